// quindle-referee: plays engine-against-engine games the way a chess
// interface does, counts every way an engine can misbehave on the way, and
// measures which of two engines (or two option sets of one) plays better.
//
// Each side runs as a child process driven over pipes with the UCI commands
// an interface sends; the games, clocks and checks are in referee/game.h.
// Games start from the openings of an EPD file (each opening played twice,
// once with each engine as White; the openings drawn in a seeded order) or
// from a built-in list. The match stops after a fixed number of games or,
// with --sprt, when a sequential probability ratio test over game pairs
// decides between elo0 and elo1 (referee/statistics.h); the summary gives the
// Elo difference with its 95% error bar, the LLR with its bounds, W/D/L and
// the pentanomial counts.
//
// Games run in --concurrency worker processes, each with its own pair of
// engines, taking games from a queue in shared memory; the workers send one
// fixed-size report per game to the parent, which adds them up, prints
// progress and stops the queue once the test is decided.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "board/board.h"
#include "referee/chess.h"
#include "referee/config.h"
#include "referee/engine_process.h"
#include "referee/game.h"
#include "referee/openings.h"
#include "referee/plot.h"
#include "referee/statistics.h"

#ifndef QUINDLE_DEFAULT_OPENINGS
// With an empty path the access check in arguments_read fails, and the openings fall back to
// "builtin".
#define QUINDLE_DEFAULT_OPENINGS ""
#endif
#ifndef QUINDLE_CHESS960_OPENINGS
// With an empty path --chess960 is refused unless --openings names a readable file, since there is
// no built-in list to fall back on.
#define QUINDLE_CHESS960_OPENINGS ""
#endif

namespace {

// Set by SIGINT or SIGTERM: the parent stops the queue, the games under way
// finish, and the summary covers the games played.
volatile sig_atomic_t stop_requested = 0;

// Only sets the flag, as little else is allowed inside a signal handler; the report loop in main
// does the stopping.
void stop_on_signal(int) { stop_requested = 1; }

// ---- Totals ---------------------------------------------------------------------------

struct Totals {
  int games = 0;
  int wins[3] = {0, 0, 0};        // white, black, draw
  // Draws stand in the middle here but last in wins above, so the two arrays cannot share an
  // index.
  int engine1[3] = {0, 0, 0};     // engine 1's wins, draws, losses
  int reasons[ReasonCount] = {};
  long long plies = 0;
  // Holds the added-up counters and the extremes of all reports; its per-game fields, such as the
  // outcome, are not kept up.
  GameReport sum = report_empty(0);
  // Indexed by game number rather than by arrival, because parallel workers finish their games out
  // of order and a pair can only be counted when both of its games are in.
  std::vector<int> game_points;   // engine 1's doubled score of every game, -1 none yet
  Pentanomial pairs;
};

// Adds one report to the totals. The counters are added for every report, the game's result only
// for those that stand for a game. A new counter in GameReport has to be added here too, or the
// summary will not show it.
void totals_add(Totals& t, const GameReport& r) {
  GameReport& s = t.sum;
  s.crashes += r.crashes;
  s.hangs += r.hangs;
  s.illegal_moves += r.illegal_moves;
  s.time_losses += r.time_losses;
  s.illegal_info += r.illegal_info;
  s.null_in_pv += r.null_in_pv;
  s.stray_output += r.stray_output;
  s.within_tolerance += r.within_tolerance;
  s.moves_timed += r.moves_timed;
  s.total_move_ms += r.total_move_ms;
  // Extremes are merged by max and min, not added: overruns of 3 and 7 ms give 7.
  s.max_overrun_ms = std::max(s.max_overrun_ms, r.max_overrun_ms);
  s.min_spare_ms = std::min(s.min_spare_ms, r.min_spare_ms);
  s.stops_sent += r.stops_sent;
  s.slow_stops += r.slow_stops;
  s.max_stop_latency_ms = std::max(s.max_stop_latency_ms, r.max_stop_latency_ms);
  s.isready_in_search += r.isready_in_search;
  s.readyok_before_bestmove += r.readyok_before_bestmove;
  s.option_changes += r.option_changes;
  s.extra_newgames += r.extra_newgames;
  s.restarts += r.restarts;
  s.ponder_hits += r.ponder_hits;
  s.ponder_misses += r.ponder_misses;
  s.searched_moves += r.searched_moves;
  s.depth_total += r.depth_total;
  s.unfinished_moves += r.unfinished_moves;
  // A negative index marks a worker's closing report. What it counted is already in the sums
  // above, but it has no game, result or pair to add.
  if (r.game_index < 0) return;
  ++t.games;
  t.plies += r.plies;
  t.reasons[r.reason]++;
  // wins has three slots, for White, Black and draw; an outcome beyond OutcomeDraw has none and
  // would write past the array.
  if (r.outcome <= OutcomeDraw) t.wins[r.outcome]++;
  // The score is doubled to stay whole: a win is 2, a draw 1, a loss 0. So 2 - points2 gives slot
  // 0 for a win, 1 for a draw and 2 for a loss. A negative value means no score and leaves engine1
  // alone.
  const int points2 = report_engine1_points2(r);
  if (points2 >= 0) t.engine1[2 - points2]++;
  pentanomial_add_game(t.game_points, r.game_index, points2, t.pairs);
}

// Writes the sign in both directions, as "+12.3" or "-58.4", and spells out infinity itself so
// that the text does not depend on printf.
std::string elo_text(double elo) {
  if (std::isinf(elo)) return elo > 0 ? "+inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", elo);
  return text;
}

// "Elo -58.4 +- 40.1" from the pairs so far.
std::string estimate_text(const Pentanomial& p) {
  // Without a finished pair there is no sample to estimate from, so elo_interval is not asked.
  if (p.total() == 0) return "Elo (no pair yet)";
  const EloInterval e = elo_interval(p);
  char margin[32];
  std::snprintf(margin, sizeof margin, "%.1f", e.margin());
  // An infinite estimate has no useful margin, so it is shown alone.
  if (!std::isfinite(e.elo)) return "Elo " + elo_text(e.elo);
  return "Elo " + elo_text(e.elo) + " +- " + margin;
}

// The pair counts in the order Pentanomial stores them, parted by single blanks, for both the
// progress line and the summary.
std::string pentanomial_text(const Pentanomial& p) {
  std::string text;
  for (long long n : p.pairs) {
    if (!text.empty()) text += ' ';
    text += std::to_string(n);
  }
  return text;
}

// Writes one line to standard error, which leaves standard output to the header and the summary.
// fault_in_game speaks of the game just reported, while the fault count covers the match so far.
void progress_print(const RefereeConfig& cfg, const Totals& t, bool fault_in_game) {
  const GameReport& s = t.sum;
  // With --sprt the number of games is only an upper limit, so the "/N" part is left out.
  std::string line = "[referee] " + std::to_string(t.games) + (cfg.sprt ? "" : "/" + std::to_string(cfg.games)) +
                     " games: engine1 +" + std::to_string(t.engine1[0]) + " =" + std::to_string(t.engine1[1]) +
                     " -" + std::to_string(t.engine1[2]) + ", " + estimate_text(t.pairs) + ", pairs " +
                     pentanomial_text(t.pairs);
  if (cfg.sprt) {
    const SprtBounds b = sprt_bounds(cfg.alpha, cfg.beta);
    char llr[96];
    std::snprintf(llr, sizeof llr, ", LLR %.2f (%.2f, %.2f)", sprt_llr(t.pairs, cfg.elo0, cfg.elo1), b.lower,
                  b.upper);
    line += llr;
  }
  // Counts the four faults that are named here. Illegal info moves and stray output are not in
  // this figure, though they too turn the final result to FAULTS.
  const int faults = s.crashes + s.hangs + s.illegal_moves + s.time_losses;
  if (faults) line += ", faults " + std::to_string(faults);
  if (fault_in_game) line += " (fault in this game, see log)";
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Prints the totals as one "name value" line each on standard output. Some lines depend on the
// run: the soak counters need --soak, the ponder lines at least one hit or miss, and the Elo line
// a finished pair. A reader of this output should therefore go by the names, not by line
// positions.
void summary_print(const RefereeConfig& cfg, const Totals& t, double wall_seconds) {
  const GameReport& s = t.sum;
  // A negative value would mean that no move overran its clock; it is shown as 0.
  const double max_overrun = std::max(0.0, s.max_overrun_ms);
  std::printf("games %d\n", t.games);
  std::printf("white wins %d\n", t.wins[0]);
  std::printf("black wins %d\n", t.wins[1]);
  std::printf("draws %d\n", t.wins[2]);
  std::printf("crashes %d\n", s.crashes);
  std::printf("hangs %d\n", s.hangs);
  std::printf("illegal moves %d\n", s.illegal_moves);
  std::printf("time losses %d\n", s.time_losses);
  std::printf("max overrun ms %.0f\n", max_overrun);
  std::printf("illegal info moves %d\n", s.illegal_info);
  std::printf("stray output %d\n", s.stray_output);
  std::printf("overruns within tolerance %d\n", s.within_tolerance);
  // With no timed move the minimum has no meaning, so 0 is printed; the averages below test their
  // divisors for the same reason.
  std::printf("min spare ms %.0f\n", s.moves_timed ? s.min_spare_ms : 0.0);
  std::printf("plies %lld\n", t.plies);
  std::printf("average move ms %.1f\n", s.moves_timed ? s.total_move_ms / s.moves_timed : 0.0);
  std::printf("searched moves %d\n", s.searched_moves);
  std::printf("average depth %.2f\n", s.searched_moves ? static_cast<double>(s.depth_total) / s.searched_moves : 0.0);
  std::printf("answers before depth 1 completed %d\n", s.unfinished_moves);
  for (int r = 0; r < ReasonCount; ++r)
    if (t.reasons[r]) std::printf("ended by %s %d\n", reason_names[r], t.reasons[r]);
  // A win counts one point and a draw half. With 5 wins, 4 draws and 1 loss engine 1 has 7.0
  // points and engine 2, whose wins are engine 1's losses, has 3.0.
  std::printf("engine1 points %.1f\n", t.engine1[0] + t.engine1[1] / 2.0);
  std::printf("engine2 points %.1f\n", t.engine1[2] + t.engine1[1] / 2.0);
  if (cfg.soak) {
    std::printf("option changes %d\n", s.option_changes);
    std::printf("extra ucinewgame %d\n", s.extra_newgames);
    std::printf("engine restarts %d\n", s.restarts);
    std::printf("stops sent %d\n", s.stops_sent);
    std::printf("max stop latency ms %.0f\n", s.max_stop_latency_ms);
    std::printf("slow stops %d\n", s.slow_stops);
    std::printf("isready during search %d\n", s.isready_in_search);
    std::printf("readyok before bestmove %d\n", s.readyok_before_bestmove);
  }
  if (s.ponder_hits + s.ponder_misses) {
    std::printf("ponder hits %d\n", s.ponder_hits);
    std::printf("ponder misses %d\n", s.ponder_misses);
  }
  if (s.null_in_pv) std::printf("null moves in pv %d\n", s.null_in_pv);
  std::printf("wall seconds %.0f\n", wall_seconds);

  // The match: engine 1's score against engine 2.
  std::printf("engine1 wins %d\n", t.engine1[0]);
  std::printf("engine1 draws %d\n", t.engine1[1]);
  std::printf("engine1 losses %d\n", t.engine1[2]);
  std::printf("pairs %lld\n", t.pairs.total());
  std::printf("pentanomial %s\n", pentanomial_text(t.pairs).c_str());
  if (t.pairs.total() > 0) {
    const EloInterval e = elo_interval(t.pairs);
    // The estimate is infinite when the pairs all went one way; then there is no interval to
    // print, and the sign tells which way they went.
    if (std::isfinite(e.elo))
      std::printf("elo %s +- %.1f (95%%: %s .. %s, logistic, from %lld pairs)\n", elo_text(e.elo).c_str(),
                  e.margin(), elo_text(e.low).c_str(), elo_text(e.high).c_str(), t.pairs.total());
    else
      std::printf("elo %s (every pair %s, %lld pairs)\n", elo_text(e.elo).c_str(), e.elo > 0 ? "won" : "lost",
                  t.pairs.total());
  }
  if (cfg.sprt) {
    const SprtBounds b = sprt_bounds(cfg.alpha, cfg.beta);
    // Worked out afresh from the final totals. Games that were under way when the test was decided
    // are included, so the ratio may have moved since, even back between the bounds, and the line
    // then says "inconclusive".
    const double llr = sprt_llr(t.pairs, cfg.elo0, cfg.elo1);
    const SprtVerdict v = sprt_verdict(llr, b);
    std::printf("sprt elo0 %g elo1 %g alpha %g beta %g\n", cfg.elo0, cfg.elo1, cfg.alpha, cfg.beta);
    std::printf("llr %.3f (bounds %.3f, %.3f)\n", llr, b.lower, b.upper);
    std::printf("sprt %s\n", v == SprtVerdict::AcceptH1   ? "H1 accepted (engine1 stronger by elo1)"
                             : v == SprtVerdict::AcceptH0 ? "H0 accepted (engine1 not stronger by elo1)"
                                                          : "inconclusive");
  }
}

// ---- The course of the match --------------------------------------------------------

// After each game: the Elo estimate with its 95% interval, and the LLR.
struct CourseSample {
  int games;
  EloInterval elo;
  // False until the first pair is complete; the elo field then holds only its default values and
  // must not be drawn.
  bool has_elo;
  // Stays 0 in a match without --sprt.
  double llr;
};

// Must be called after totals_add has taken in the game, so that the sample includes it. One
// sample is kept for each game, which makes the x axis of the chart the number of games reported.
CourseSample course_sample(const RefereeConfig& cfg, const Totals& t) {
  CourseSample c{t.games, EloInterval{}, t.pairs.total() > 0, 0.0};
  if (c.has_elo) c.elo = elo_interval(t.pairs);
  if (cfg.sprt) c.llr = sprt_llr(t.pairs, cfg.elo0, cfg.elo1);
  return c;
}

// With --sprt the LLR against its bounds, else the Elo estimate with its
// 95% band (while every pair is won or lost it is infinite and not drawn).
PlotChart course_chart(const RefereeConfig& cfg, const std::vector<CourseSample>& course, const std::string names[2]) {
  PlotChart chart;
  chart.x_title = "games";
  const std::string match = names[0] + " (engine1) against " + names[1] + " (engine2), " +
                            clock_text(cfg);
  if (cfg.sprt) {
    const SprtBounds b = sprt_bounds(cfg.alpha, cfg.beta);
    char title[160];
    std::snprintf(title, sizeof title, "SPRT elo0 %g elo1 %g: ", cfg.elo0, cfg.elo1);
    chart.title = title + match;
    chart.y_title = "log-likelihood ratio";
    char lower[64], upper[64];
    std::snprintf(lower, sizeof lower, "%.2f: H0 accepted", b.lower);
    std::snprintf(upper, sizeof upper, "%.2f: H1 accepted", b.upper);
    // The two bounds are drawn as lines, so the chart shows how near the ratio came to a decision;
    // the zero line marks evidence for neither side.
    chart.references = {{b.lower, lower}, {b.upper, upper}, {0.0, "0"}};
    for (const CourseSample& c : course) {
      PlotPoint p;
      p.x = c.games;
      p.y = c.llr;
      chart.points.push_back(p);
    }
  } else {
    chart.title = "Elo with its 95% interval: " + match;
    chart.y_title = "Elo of engine1";
    chart.references = {{0.0, "equal"}};
    for (const CourseSample& c : course) {
      // Samples from before the first finished pair have no estimate and leave a gap at the left
      // of the chart.
      if (!c.has_elo) continue;
      PlotPoint p;
      p.x = c.games;
      p.y = c.elo.elo;
      p.low = c.elo.low;
      p.high = c.elo.high;
      // The band needs both ends: an interval with one infinite end is passed on as a bare point.
      p.has_range = std::isfinite(c.elo.low) && std::isfinite(c.elo.high);
      chart.points.push_back(p);
    }
  }
  return chart;
}

// ---- Arguments -----------------------------------------------------------------------

[[noreturn]] void usage_exit(const char* message) {
  // A null message, as "--help" gives, prints the usage text alone. The exit status is 2 in either
  // case.
  if (message) std::fprintf(stderr, "quindle-referee: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-referee --engine PATH [options]\n"
               "  --engine PATH          both sides (or --engine1 PATH / --engine2 PATH)\n"
               "  --engine-cmd \"CMD ..\"  engine 2 as a command line split at blanks\n"
               "                         (e.g. a sanitizer build; --engine1-cmd for engine 1)\n"
               "  --games N              games to play; with --sprt the most to play (default 10)\n"
               "  --time MS --inc MS     clock per side and increment (default 10000 + 100)\n"
               "  --time1 MS --inc1 MS   engine 1's own clock and increment (time odds;\n"
               "                         --time2, --inc2: engine 2's), else --time, --inc\n"
               "  --movestogo N          N moves per period, the base time added each period\n"
               "  --seed S               seed of every random choice (default 1)\n"
               "  --openings FILE        EPD/FEN openings, each played with both colours, drawn\n"
               "                         in an order shuffled by the seed (default: the repo's\n"
               "                         2moves_v1.epd; the soak's default is \"builtin\")\n"
               "  --openings builtin     the built-in opening lines and endings\n"
               "  --startpos             every game from the start position\n"
               "  --chess960             Chess960: \"UCI_Chess960\" set in both engines, castling\n"
               "                         as the king taking its rook (default openings: the\n"
               "                         repo's chess960-3moves.epd)\n"
               "  --setoption NAME=VALUE sent to both engines after \"uci\" (repeatable)\n"
               "  --option1 NAME=VALUE   sent to engine 1 only (--option2: engine 2; repeatable)\n"
               "  --sprt                 stop when the SPRT decides (with --elo0, --elo1,\n"
               "                         --alpha, --beta; default 0, 5, 0.05, 0.05)\n"
               "  --progress N           a progress line every N games (default: a twentieth\n"
               "                         of --games; with --sprt every 10)\n"
               "  --soak                 random options, restarts, isready, stop and ucinewgame\n"
               "  --restart-every K      soak: restart the engines every K games (default 10)\n"
               "  --max-plies N          adjudicate a draw after N plies (default 300)\n"
               "  --tolerance MS         overrun allowed before a time loss (default 50)\n"
               "  --grace MS             wait past the clock before a hang (default 5000)\n"
               "  --log FILE             game log (default referee.log)\n"
               "  --svg FILE             the course of the match as an SVG chart: the Elo with\n"
               "                         its 95%% interval after each game, or with --sprt the LLR\n"
               "                         against its bounds\n"
               "  --concurrency C        games in parallel (default 1)\n"
               "  --ponder               ponder: \"go ponder\" on the expected reply, then\n"
               "                         \"ponderhit\" or \"stop\" (soak: a quarter of the games)\n"
               "  --quiet                no progress lines on standard error\n"
               "SIGINT or SIGTERM stops the match: the games under way finish, then the summary.\n");
  std::exit(2);
}

// Reads a whole number or ends the program. The whole text must be used up, so "10s" is refused,
// and errno catches values too large for long long. The range is checked before the cast, so high
// must not exceed what an int holds; the largest limit passed here is 100000000.
int number_argument(const char* text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) usage_exit((std::string("bad number: ") + text).c_str());
  return static_cast<int>(v);
}

double real_argument(const char* text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Written as a negated "within range" so that NaN, for which both comparisons are false, is
  // refused as well.
  if (errno || end == text || *end || !(v >= low && v <= high))
    usage_exit((std::string("bad number: ") + text).c_str());
  return v;
}

OptionSetting option_argument(const std::string& text, const std::string& flag) {
  // Splits at the first "=", so a value may contain more of them: "Name=a=b" gives "Name" and
  // "a=b". An empty value is allowed, an empty name is not.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) usage_exit((flag + " needs NAME=VALUE").c_str());
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Works in two stages: the loop only stores what was given, and the checks and defaults that
// depend on several arguments follow once all are known. So the order of the arguments does not
// matter, except that a later value replaces an earlier one and options keep their order.
RefereeConfig arguments_read(int argc, char** argv) {
  RefereeConfig cfg;
  bool games_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Hands out the argument after the current one and moves i past it, so each call uses up one
    // word of the command line.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_exit(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--engine") {
      // Fetched once and used for both sides; a second call of value() would swallow the next
      // argument.
      const char* v = value();
      cfg.command[0] = {v};
      cfg.command[1] = {v};
    } else if (a == "--engine1") cfg.command[0] = {value()};
    else if (a == "--engine2") cfg.command[1] = {value()};
    else if (a == "--engine-cmd" || a == "--engine2-cmd") cfg.command[1] = split_words(value());
    else if (a == "--engine1-cmd") cfg.command[0] = split_words(value());
    else if (a == "--games") {
      cfg.games = number_argument(value(), 0, 100000000);
      // Remembered because the default number of games cannot be told from the same number given
      // by hand, and --sprt replaces only the default.
      games_given = true;
    } else if (a == "--time") cfg.time_ms = number_argument(value(), 1, 100000000);
    else if (a == "--inc") cfg.inc_ms = number_argument(value(), 0, 100000000);
    else if (a == "--time1" || a == "--time2") cfg.engine_time_ms[a == "--time2"] = number_argument(value(), 1, 100000000);
    else if (a == "--inc1" || a == "--inc2") cfg.engine_inc_ms[a == "--inc2"] = number_argument(value(), 0, 100000000);
    else if (a == "--movestogo") cfg.moves_per_period = number_argument(value(), 0, 1000);
    else if (a == "--seed") cfg.seed = static_cast<uint64_t>(std::strtoull(value(), nullptr, 10));
    else if (a == "--soak") cfg.soak = true;
    else if (a == "--restart-every") cfg.restart_every = number_argument(value(), 1, 100000000);
    else if (a == "--max-plies") cfg.max_plies = number_argument(value(), 1, 100000);
    else if (a == "--tolerance") cfg.tolerance_ms = number_argument(value(), 0, 100000000);
    else if (a == "--grace") cfg.grace_ms = number_argument(value(), 0, 100000000);
    else if (a == "--log") cfg.log_path = value();
    else if (a == "--svg") cfg.svg_path = value();
    else if (a == "--concurrency") cfg.concurrency = number_argument(value(), 1, 256);
    else if (a == "--setoption") {
      const OptionSetting o = option_argument(value(), a);
      // Goes into both lists at this point, so it keeps its place among the --option1 and
      // --option2 settings around it.
      cfg.options[0].push_back(o);
      cfg.options[1].push_back(o);
    } else if (a == "--option1") cfg.options[0].push_back(option_argument(value(), a));
    else if (a == "--option2") cfg.options[1].push_back(option_argument(value(), a));
    else if (a == "--openings") cfg.openings_path = value();
    else if (a == "--startpos") cfg.startpos = true;
    else if (a == "--chess960") cfg.chess960 = true;
    else if (a == "--sprt") cfg.sprt = true;
    else if (a == "--elo0") cfg.elo0 = real_argument(value(), -2000, 2000);
    else if (a == "--elo1") cfg.elo1 = real_argument(value(), -2000, 2000);
    else if (a == "--alpha") cfg.alpha = real_argument(value(), 1e-6, 0.5);
    else if (a == "--beta") cfg.beta = real_argument(value(), 1e-6, 0.5);
    else if (a == "--progress") cfg.progress_every = number_argument(value(), 1, 100000000);
    else if (a == "--quiet") cfg.quiet = true;
    else if (a == "--ponder") cfg.ponder = true;
    else if (a == "--help" || a == "-h") usage_exit(nullptr);
    else usage_exit(("unknown argument " + a).c_str());
  }
  for (int i = 0; i < 2; ++i) {
    if (cfg.command[i].empty()) usage_exit("no engine given (--engine PATH)");
    const std::string& program = cfg.command[i][0];
    // Only a name with a slash is a path that can be checked here. A bare name passes, and
    // engines_probe finds out whether it starts.
    if (program.find('/') != std::string::npos && access(program.c_str(), X_OK) != 0)
      usage_exit(("cannot run " + program).c_str());
  }
  // The test weighs elo1 against elo0; with equal or swapped values its two outcomes would lose
  // their meaning.
  if (cfg.sprt && !(cfg.elo1 > cfg.elo0)) usage_exit("--elo1 must be above --elo0");
  // A test normally ends by its bounds, so without --games the limit is raised far above the usual
  // default.
  if (cfg.sprt && !games_given) cfg.games = 100000;
  // The default file is the source tree's; an installed referee whose tree
  // is gone falls back to the built-in list.
  if (cfg.chess960) {
    // Chess960 games from Chess960 openings (the built-in list is standard
    // chess), with the option that makes both engines speak the notation.
    if (cfg.openings_path.empty()) cfg.openings_path = QUINDLE_CHESS960_OPENINGS;
    // access also fails for an empty path, so the same test covers a build that sets no Chess960
    // file.
    if (cfg.openings_path == "builtin" || access(cfg.openings_path.c_str(), R_OK) != 0)
      usage_exit("--chess960 needs an openings file of Chess960 positions (--openings FILE)");
    // Put in front, so it comes before the settings from the command line in each engine's list.
    // It is then checked by engines_probe like the others, and an engine that does not accept it
    // ends the run before the first game.
    for (auto& options : cfg.options) options.insert(options.begin(), OptionSetting{"UCI_Chess960", "true"});
  }
  // Not reached with an empty path under --chess960, which has settled its file above. A soak goes
  // to the built-in list even when the default file is readable.
  if (cfg.openings_path.empty())
    cfg.openings_path = !cfg.soak && access(QUINDLE_DEFAULT_OPENINGS, R_OK) == 0 ? QUINDLE_DEFAULT_OPENINGS : "builtin";
  // Zero means not given, since --progress takes 1 or more. A twentieth of 200 games is 10; for 10
  // games the division gives 0 and is raised to 1, because main divides by this number.
  if (cfg.progress_every == 0) cfg.progress_every = cfg.sprt ? 10 : std::max(1, cfg.games / 20);
  // More workers than games would start engines for nothing: 8 asked for with 3 games become 3. At
  // least one remains, even with --games 0.
  cfg.concurrency = std::max(1, std::min(cfg.concurrency, std::max(1, cfg.games)));
  return cfg;
}

// Joins the words by blanks for display only; words that contain blanks are not quoted, so the
// text cannot be split back reliably.
std::string command_text(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& w : command) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Starts each engine once before the match: its name, and every option the
// match sets checked against the options it announces. False, with the
// reason printed, when an engine does not start or refuses a setting.
bool engines_probe(const RefereeConfig& cfg, std::string names[2]) {
  for (int i = 0; i < 2; ++i) {
    ChildEngine e;
    e.command = cfg.command[i];
    e.label = i == 0 ? "engine1" : "engine2";
    if (!child_start(e) || !child_send(e, "uci")) {
      std::fprintf(stderr, "quindle-referee: %s cannot be started\n", e.label.c_str());
      return false;
    }
    std::vector<EngineOption> announced;
    // One deadline for the whole answer, not for each line: an engine that keeps printing without
    // "uciok" still runs out of time after ten seconds plus the grace period.
    const double deadline = now_ms() + 10000.0 + cfg.grace_ms;
    std::string line;
    bool uciok = false;
    // Any read result other than a line ends the wait with uciok still false, so failure and
    // timeout are handled together below.
    while (!uciok && child_read_line(e, line, deadline) == ReadResult::Line) {
      EngineOption o;
      if (engine_option_read(line, o)) announced.push_back(o);
      else if (line.rfind("id name ", 0) == 0) names[i] = line.substr(8);
      else if (line == "uciok") uciok = true;
    }
    std::string how;
    if (!uciok) {
      child_kill(e);
      // The dump is taken from the ended child and printed with the message, as it is the main
      // clue to why the engine did not answer.
      std::fprintf(stderr, "quindle-referee: %s gave no \"uciok\"\n%s", e.label.c_str(), child_dump(e).c_str());
      return false;
    }
    // The announced options are all that is needed from here on, so the engine is sent away before
    // its settings are checked and the early return below leaves no child running.
    child_quit(e, how);
    for (const auto& o : cfg.options[i]) {
      // An empty text means that the setting is accepted; otherwise it is the reason, and the
      // first one ends the probe.
      const std::string why = engine_option_check(announced, o);
      if (!why.empty()) {
        std::fprintf(stderr, "quindle-referee: %s (%s): %s\n", e.label.c_str(), names[i].c_str(), why.c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Runs the match in a fixed order: arguments, openings and engine probe, output files, shared
// queue and pipe, workers, report loop, summary. Whatever the workers need is built before fork,
// since they get it as copies of the parent's memory. The exit status is 2 when the set-up fails,
// 1 when the match had faults or the chart could not be written, and 0 otherwise.
int main(int argc, char** argv) {
  const RefereeConfig cfg = arguments_read(argc, argv);
  // Writing to an engine that has died would otherwise kill the process; ignored, the write fails
  // with an error instead. The workers inherit the setting.
  signal(SIGPIPE, SIG_IGN);
  // No SA_RESTART: a signal interrupts the parent's read of the reports.
  struct sigaction on_stop {};
  on_stop.sa_handler = stop_on_signal;
  sigemptyset(&on_stop.sa_mask);
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);
  board_tables_init();

  Openings openings;
  std::string error;
  const bool openings_read = cfg.openings_path == "builtin"
                                 ? openings_builtin(openings, error)
                                 : openings_read_file(cfg.openings_path, cfg.seed, openings, error);
  if (!openings_read) {
    std::fprintf(stderr, "quindle-referee: %s\n", error.c_str());
    return 2;
  }
  std::string names[2];
  // Comes before the log is opened, because opening it empties the file: a mistyped option leaves
  // the log of the last match as it was.
  if (!engines_probe(cfg, names)) return 2;

  // The workers all write through this one descriptor, and O_APPEND puts each write at the end of
  // the file. O_CLOEXEC keeps it out of the engine processes.
  const int log_fd = open(cfg.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    std::fprintf(stderr, "quindle-referee: cannot write %s: %s\n", cfg.log_path.c_str(), std::strerror(errno));
    return 2;
  }
  // The chart is written at the end; a path that cannot be written is
  // found out before the games are played.
  if (!cfg.svg_path.empty()) {
    // Opening for writing empties an existing chart of that name at once, not only when the match
    // ends.
    FILE* chart = std::fopen(cfg.svg_path.c_str(), "w");
    if (chart == nullptr) {
      std::fprintf(stderr, "quindle-referee: cannot write %s: %s\n", cfg.svg_path.c_str(), std::strerror(errno));
      return 2;
    }
    std::fclose(chart);
  }
  std::printf("referee: %s%d games, %s%s, concurrency %d, seed %llu%s\n", cfg.sprt ? "at most " : "",
              cfg.games, clock_text(cfg).c_str(),
              cfg.moves_per_period ? (", movestogo " + std::to_string(cfg.moves_per_period)).c_str() : "",
              cfg.concurrency, static_cast<unsigned long long>(cfg.seed), cfg.soak ? ", soak" : "");
  for (int i = 0; i < 2; ++i)
    std::printf("engine%d: %s (%s), options: %s\n", i + 1, command_text(cfg.command[i]).c_str(), names[i].c_str(),
                options_text(cfg.options[i]).c_str());
  std::printf("openings: %s (%zu)\n", cfg.startpos ? "start position" : cfg.openings_path.c_str(),
              cfg.startpos ? size_t{1} : openings.starts.size());
  if (cfg.sprt) {
    const SprtBounds b = sprt_bounds(cfg.alpha, cfg.beta);
    std::printf("sprt: elo0 %g elo1 %g alpha %g beta %g (logistic Elo, pentanomial), bounds %.3f %.3f\n", cfg.elo0,
                cfg.elo1, cfg.alpha, cfg.beta, b.lower, b.upper);
  }
  std::printf("log: %s\n", cfg.log_path.c_str());
  // Text still in the buffer at fork would be copied into each worker and might be printed more
  // than once.
  std::fflush(stdout);

  // The queue lives in memory the workers share with the parent.
  void* shared = mmap(nullptr, sizeof(WorkQueue), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("quindle-referee: mmap");
    return 2;
  }
  // Built in place in the shared mapping, so that parent and workers see the same counter and stop
  // flag. An ordinary object would be copied by fork, and a stop set by the parent would not reach
  // the workers.
  WorkQueue* queue = new (shared) WorkQueue;

  int report_pipe[2];
  // O_CLOEXEC matters here: an engine that inherited the write end would hold the pipe open, and
  // the parent would wait for its end even after the workers had gone.
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    std::perror("quindle-referee: pipe");
    return 2;
  }
  const double started = now_ms();
  std::vector<pid_t> workers;
  // Taken before fork so that a worker can tell whether its parent is still the same process.
  const pid_t parent = getpid();
  for (int id = 0; id < cfg.concurrency; ++id) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("quindle-referee: fork");
      return 2;
    }
    if (pid == 0) {
      // Has the kernel kill the worker when the parent dies. If the parent died before this call
      // no signal would come, so the parent's id is compared right after it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      // An interrupt from the terminal reaches the whole process group: the
      // workers and their engines (which inherit the setting) play on, and
      // the parent stops the match.
      signal(SIGINT, SIG_IGN);
      // The inherited handler would only set a flag in the worker's own copy of memory, which the
      // parent's loop does not see; the default action lets SIGTERM end the worker.
      signal(SIGTERM, SIG_DFL);
      close(report_pipe[0]);
      worker_main(cfg, openings, *queue, id, report_pipe[1], log_fd);
      // _exit leaves out the exit handlers and stdio buffers inherited from the parent. Status 0
      // is what the parent later takes as a proper end.
      _exit(0);
    }
    workers.push_back(pid);
  }
  // The parent must give up its own write end: read reports the end of the pipe only when no
  // process holds one, and the loop below would otherwise not finish.
  close(report_pipe[1]);

  Totals totals;
  std::vector<CourseSample> course;
  int closings = 0;
  GameReport r;
  size_t have = 0;
  // Reports arrive as the raw bytes of a GameReport, which works because both sides run the same
  // program. The type must therefore stay free of pointers and of members that own memory.
  char* bytes = reinterpret_cast<char*>(&r);
  const SprtBounds bounds = sprt_bounds(cfg.alpha, cfg.beta);
  bool decided = false;
  bool interrupted = false;
  for (;;) {
    // Looked at before each read. The second flag makes the message and the store happen once,
    // however many signals arrive.
    if (stop_requested && !interrupted) {
      interrupted = true;
      queue->stop.store(1);
      std::fprintf(stderr, "[referee] stopping: the games under way finish, no new one starts\n");
    }
    // Asks only for what is missing from the current report, so one read cannot run into the next.
    // If 40 bytes of a report are in, the next read starts behind them.
    const ssize_t n = read(report_pipe[0], bytes + have, sizeof r - have);
    // Goes back to the top, where stop_requested is looked at; that is how a signal takes effect
    // while no report is coming in.
    if (n < 0 && errno == EINTR) continue;
    // Zero means that all workers have closed their ends, the normal way out. A read error also
    // ends the loop, and the check of the reported games below then shows whether any are missing.
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have < sizeof r) continue;
    have = 0;
    totals_add(totals, r);
    // A closing report goes into the totals but gives no chart sample and no progress line. Each
    // worker is expected to send one, which is checked at the end.
    if (r.game_index < 0) {
      ++closings;
      continue;
    }
    course.push_back(course_sample(cfg, totals));
    // The test stops at the first crossing of a bound. Later games still enter the totals, but
    // they cannot take the decision back.
    if (cfg.sprt && !decided &&
        sprt_verdict(sprt_llr(totals.pairs, cfg.elo0, cfg.elo1), bounds) != SprtVerdict::Continue) {
      // Decided: the games under way finish, no new one starts.
      decided = true;
      queue->stop.store(1);
    }
    // Besides every progress_every-th game, a game with a fault gets a line at once, and so does
    // each game that comes in after the decision.
    if (!cfg.quiet && (totals.games % cfg.progress_every == 0 || report_faults(r) > 0 || decided))
      progress_print(cfg, totals, report_faults(r) > 0);
  }
  bool workers_clean = true;
  // Collects each worker's exit status after the pipe has been read to its end. A worker that was
  // killed by a signal or ended with another status than 0 makes the match count as not fully
  // reported.
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) workers_clean = false;
  }
  close(log_fd);
  // Every game a worker took must have been reported: all of them, or those
  // taken before a decided test stopped the queue.
  const int games_taken = std::min(queue->next_game.load(), cfg.games);

  summary_print(cfg, totals, (now_ms() - started) / 1000.0);
  if (interrupted) std::printf("stopped by a signal after %d games\n", totals.games);
  // Starts as true so that a match without --svg is not marked down for a chart nobody asked for.
  bool chart_written = true;
  if (!cfg.svg_path.empty()) {
    std::string chart_error;
    chart_written = plot_write(course_chart(cfg, course, names), cfg.svg_path, chart_error);
    if (chart_written)
      std::printf("svg %s\n", cfg.svg_path.c_str());
    else
      std::printf("svg not written: %s\n", chart_error.c_str());
  }
  const GameReport& s = totals.sum;
  // Asks for four things: workers that ended properly, a closing report from each, a result for
  // every game taken, and, unless the match was stopped early, all games taken. With 4 workers and
  // 100 games that is 4 closings and 100 reports.
  const bool all_reported = workers_clean && closings == cfg.concurrency && totals.games == games_taken &&
                            (decided || interrupted || games_taken == cfg.games);
  // Adds the faults of the engines to those of the match itself. Slow stops, null moves in a pv
  // and overruns within the tolerance are printed in the summary but do not change the result.
  const bool clean = all_reported && s.crashes == 0 && s.hangs == 0 && s.illegal_moves == 0 &&
                     s.time_losses == 0 && s.illegal_info == 0 && s.stray_output == 0;
  if (!all_reported)
    std::printf("referee fault: %d of %d games reported, %d of %d workers closed\n", totals.games,
                games_taken, closings, cfg.concurrency);
  std::printf("%s\n", clean ? "result clean" : "result FAULTS (see the log)");
  // A chart that could not be written changes only the exit status; the result line above speaks
  // of the games alone.
  return clean && chart_written ? 0 : 1;
}
