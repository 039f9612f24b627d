/*
 * Writes the clocks as text, and starts and scores the per-game reports.
 */
#include "referee/config.h"

#include "referee/chess.h"

std::string clock_text(const RefereeConfig& cfg) {
  auto one = [&cfg](int engine) {
    return std::to_string(engine_clock_ms(cfg, engine)) + "+" + std::to_string(engine_increment_ms(cfg, engine)) + " ms";
  };
  const bool odds = engine_clock_ms(cfg, 0) != engine_clock_ms(cfg, 1) ||
                    engine_increment_ms(cfg, 0) != engine_increment_ms(cfg, 1);
  return odds ? one(0) + " against " + one(1) : one(0);
}

GameReport report_empty(int game_index) {
  GameReport r{};
  r.game_index = game_index;
  r.outcome = OutcomeNone;
  r.reason = ReasonNone;
  // Extreme starting values, so that the first real maximum or minimum replaces them.
  r.max_overrun_ms = -1e18;
  r.min_spare_ms = 1e18;
  return r;
}

int report_engine1_points2(const GameReport& r) {
  if (r.game_index < 0 || r.outcome == OutcomeNone) return -1;
  if (r.outcome == OutcomeDraw) return 1;
  // With white_engine 1, a Black win gives 1 - 1 = 0: engine 1 won and scores 2.
  const int winner = r.outcome == OutcomeWhite ? r.white_engine : 1 - r.white_engine;
  return winner == 0 ? 2 : 0;
}
