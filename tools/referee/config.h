// What a referee run is asked to do, as read from its command line, and the
// per-game report a worker sends to the parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "referee/support.h"

struct RefereeConfig {
  std::vector<std::string> command[2];  // argv of engine 1 and engine 2
  int games = 10;                       // with an SPRT: at most this many
  int time_ms = 10000;
  int inc_ms = 100;
  // Time odds: engine 1's and engine 2's own clock and increment (--time1,
  // --inc1, --time2, --inc2); -1: time_ms and inc_ms.
  int engine_time_ms[2] = {-1, -1};
  int engine_inc_ms[2] = {-1, -1};
  int moves_per_period = 0;  // 0: the whole game on one clock
  uint64_t seed = 1;
  bool soak = false;
  int max_plies = 300;
  std::string log_path = "referee.log";
  std::string svg_path;  // --svg: the course of the match as a chart (none when empty)
  int concurrency = 1;
  int tolerance_ms = 50;
  int grace_ms = 5000;
  int restart_every = 10;   // soak: games between engine restarts
  bool startpos = false;    // every game from the start position
  bool chess960 = false;    // Chess960: castling written as the king taking its rook
  std::string openings_path;  // empty: the built-in list
  bool quiet = false;
  int progress_every = 0;   // games between progress lines (0: a twentieth of the games)
  bool ponder = false;      // every game with "go ponder" (soak: some games)
  std::vector<OptionSetting> options[2];  // sent to each engine after "uci"
  bool sprt = false;
  double elo0 = 0, elo1 = 5, alpha = 0.05, beta = 0.05;
};

// Plain data written by a worker to the parent in one write (smaller than
// PIPE_BUF, so reports of several workers never interleave).
struct GameReport {
  int32_t game_index;  // -1 for a worker's closing report
  int32_t outcome;     // GameOutcome
  int32_t reason;      // GameReason
  int32_t white_engine;  // 0 engine 1, 1 engine 2
  int32_t plies;
  int32_t crashes;
  int32_t hangs;
  int32_t illegal_moves;
  int32_t time_losses;
  int32_t illegal_info;     // illegal moves in "info ... pv" or "currmove", or a bad ponder move
  int32_t null_in_pv;       // "null" words in a pv
  int32_t stray_output;     // "bestmove" or "readyok" that no command asked for
  int32_t within_tolerance; // moves over the clock but within the tolerance
  int32_t moves_timed;
  double total_move_ms;
  double max_overrun_ms;    // most time used beyond the clock (negative: never beyond)
  double min_spare_ms;      // least time left on the clock after a move
  int32_t stops_sent;
  int32_t slow_stops;       // "stop" answered later than one second
  double max_stop_latency_ms;
  int32_t isready_in_search;
  int32_t readyok_before_bestmove;
  int32_t option_changes;
  int32_t extra_newgames;
  int32_t restarts;
  int32_t ponder_hits;
  int32_t ponder_misses;
  int32_t searched_moves;   // answers that came from a search (not the book)
  int32_t depth_total;      // their deepest completed iterations, added up
  int32_t unfinished_moves; // searched answers without one completed iteration
};

// The clock and increment of engine 0 or 1 (its own, or the common one).
inline int engine_clock_ms(const RefereeConfig& cfg, int engine) {
  return cfg.engine_time_ms[engine] >= 0 ? cfg.engine_time_ms[engine] : cfg.time_ms;
}
inline int engine_increment_ms(const RefereeConfig& cfg, int engine) {
  return cfg.engine_inc_ms[engine] >= 0 ? cfg.engine_inc_ms[engine] : cfg.inc_ms;
}
// "T+I ms" for both engines, or "T1+I1 ms against T2+I2 ms" with time odds.
std::string clock_text(const RefereeConfig& cfg);

GameReport report_empty(int game_index);

inline int report_faults(const GameReport& r) {
  return r.crashes + r.hangs + r.illegal_moves + r.time_losses + r.illegal_info + r.stray_output;
}

// Engine 1's score of a reported game doubled (0, 1, 2), or -1 without a result.
int report_engine1_points2(const GameReport& r);
