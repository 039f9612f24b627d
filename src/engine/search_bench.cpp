// The search bench shared by "quindle bench" (both search styles) and the
// quindle-bench tool (one style).
#include "engine/search_bench.h"


#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "engine/protocol.h"
#include "eval/nnue.h"
#include "search/search.h"

namespace {

// Drives a whole Engine through UCI command lines and measures its searches over a fixed position
// list. bench_run and bench_run_styles each own an Engine and get their report stream from
// bench_start. Options are then set, "isready" is sent and bench_search_positions adds up nodes
// and time, which bench_report_totals prints. Once bench_start has given a stream, each way out of
// a run closes it.
struct BenchPosition {
  const char* fen;
  int depth;
};

// Openings, middlegames, endgames and a few mates.
constexpr BenchPosition bench_positions[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 11},
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 11},
    {"rnbqkb1r/pp2pppp/3p1n2/8/3NP3/8/PPP2PPP/RNBQKB1R w KQkq - 1 5", 10},
    {"r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3", 10},
    {"rnbqkb1r/ppp1pppp/5n2/3p4/2PP4/8/PP2PPPP/RNBQKBNR w KQkq - 1 3", 10},
    {"rnbqk2r/ppp1ppbp/3p1np1/8/2PPP3/2N5/PP3PPP/R1BQKBNR w KQkq - 0 5", 10},
    {"rnbqkbnr/pp3ppp/4p3/2ppP3/3P4/8/PPP2PPP/RNBQKBNR w KQkq c6 0 4", 10},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 9},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 9},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 9},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 9},
    {"r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8", 10},
    {"2rq1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1PN1PN2/PB2BPPP/2RQ1RK1 w - - 0 11", 9},
    {"r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1B3/PPPQ1PPP/R4RK1 w - - 0 11", 9},
    {"3r1rk1/p4ppp/1qp1bn2/4p3/4P3/1BN2Q2/PPP2PPP/3R1RK1 w - - 0 17", 9},
    {"r1b2rk1/2q1bppp/p2ppn2/1p6/3BPP2/2NB1Q2/PPP3PP/R4R1K w - - 0 14", 9},
    {"2kr3r/ppp2ppp/2n5/2b1p3/4P1b1/2PP1N2/PP3PPP/RNB2RK1 w - - 0 11", 9},
    {"6k1/pp3ppp/4p3/3p4/3P4/P3P3/1P3PPP/6K1 w - - 0 30", 14},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 12},
    {"8/8/8/4k3/8/4K3/4P3/8 w - - 0 1", 16},
    {"8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40", 12},
    {"1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1", 13},
    {"4k3/8/3PK3/8/8/8/8/8 w - - 0 1", 16},
    {"8/8/1k6/8/8/8/1P6/1K6 w - - 0 1", 16},
    {"6k1/5p2/6p1/8/7P/8/1B3PK1/3b4 w - - 0 45", 12},
    {"8/6k1/8/3n4/8/3N4/4K3/8 w - - 0 50", 12},
    {"8/8/8/8/4k3/8/3q4/1K6 b - - 0 1", 12},
    {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", 8},
    {"r1b2k1r/ppp1bppp/8/1B1Q4/5q2/2P5/PPP2PPP/R3R1K1 w - - 1 12", 8},
    {"r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 8", 8},
    {"8/8/8/8/4k3/8/8/2QK4 w - - 0 1", 12},
};

// The search styles "quindle bench" runs the positions in, in this order.
constexpr const char* bench_styles[] = {"Classic", "Modern"};

// Runs one command line through the engine's command loop, to its end.
void command(Engine& engine, const std::string& text) {
  // uci_execute takes a writable char*, so it gets a local copy and the caller's text stays as it
  // was.
  std::string line = text;
  uci_execute(engine, line.data());
  // A "go" returns while its search still runs on the search thread. Without this wait the clock
  // and the node count in bench_search_positions would be read in mid-search.
  engine_wait_search(engine);
}

}  // namespace

// Leaves depth untouched unless the whole text is accepted.
bool bench_parse_depth(const char* text, int& depth) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Text without digits leaves end at its start, and "12x" leaves it at the "x"; both are refused.
  // A number too large for long comes back as the largest long and fails the upper bound.
  if (end == text || *end != '\0' || value < 1 || value > 63) return false;
  depth = static_cast<int>(value);
  return true;
}

namespace {

// Sends the report to the original standard output and the engine's own
// lines there only when verbose (else nowhere), starts the engine and sets
// the bench's "OwnBook" and "Hash". The report stream, or nullptr when it
// cannot be set up.
FILE* bench_start(Engine& engine, bool verbose) {
  FILE* report = engine_startup_in_process(engine, verbose);
  if (report == nullptr) return nullptr;
  // A book answer would take the place of a search, and its position would then add no proper node
  // count.
  command(engine, "setoption name OwnBook value false");
  // The table size affects which entries survive and so the node count; one fixed size keeps runs
  // comparable. Settings given to bench_run come later and can replace both of these.
  command(engine, "setoption name Hash value 16");
  return report;
}

// Sums over one pass of the positions, or over several passes when bench_run_styles adds them
// together.
struct BenchTotals {
  uint64_t nodes = 0;
  double seconds = 0.0;
};

// Searches every position with the options as they stand, one report line each.
BenchTotals bench_search_positions(Engine& engine, FILE* report, int forced_depth) {
  const int count = static_cast<int>(sizeof bench_positions / sizeof bench_positions[0]);
  BenchTotals totals;
  for (int i = 0; i < count; ++i) {
    const BenchPosition& p = bench_positions[i];
    // A forced_depth of 0 or less keeps the position's own depth: the first position is searched
    // to 11, but to 5 when 5 is forced.
    const int depth = forced_depth > 0 ? forced_depth : p.depth;
    // Empties what the previous search left in the tables, so that a position's count doesn't
    // depend on its place in the list.
    command(engine, "ucinewgame");
    command(engine, std::string("position fen ") + p.fen);
    // Started only after the reset and the position set-up, so neither counts towards the search
    // time.
    const auto start = std::chrono::steady_clock::now();
    command(engine, "go depth " + std::to_string(depth));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Safe to read here because command has waited for the search thread and its helpers.
    const uint64_t nodes = search_nodes(engine.search);
    totals.nodes += nodes;
    totals.seconds += seconds;
    std::fprintf(report, "Position %2d/%d  depth %2d  nodes %10llu  time %7.0f ms  %s\n", i + 1, count, depth,
                 static_cast<unsigned long long>(nodes), seconds * 1000.0, p.fen);
    // Shows each line as soon as its search ends, even when the report is buffered.
    std::fflush(report);
  }
  return totals;
}

// The closing lines every bench report ends with; testing frameworks read
// the last two.
void bench_report_totals(FILE* report, const BenchTotals& totals) {
  std::fprintf(report, "\nTotal time (ms) : %.0f\n", totals.seconds * 1000.0);
  std::fprintf(report, "Nodes searched: %llu\n", static_cast<unsigned long long>(totals.nodes));
  // Gives 0 instead of dividing by a zero time; 3000000 nodes in 1.5 s give 2000000.
  const double speed = totals.seconds > 0.0 ? static_cast<double>(totals.nodes) / totals.seconds : 0.0;
  std::fprintf(report, "Nodes/second: %.0f\n", speed);
}

}  // namespace

int bench_run(int forced_depth, bool verbose, const std::vector<std::string>& options) {
  const auto owner = std::make_unique<Engine>();
  Engine& engine = *owner;
  FILE* report = bench_start(engine, verbose);
  if (report == nullptr) return 1;
  std::string shown;
  for (const std::string& setting : options) {
    const size_t equals = setting.find('=');
    // Splits at the first "=", so a value may itself contain one: "EvalFile=a=b" sets EvalFile to
    // "a=b". A setting without "=" and an unknown name both end as nullptr and share the message
    // below.
    const OptionEntry* row = equals == std::string::npos ? nullptr : option_lookup(engine, setting.substr(0, equals).c_str());
    if (row == nullptr) {
      std::fprintf(stderr, "bench: no option setting \"%s\" (NAME=VALUE with a known NAME)\n", setting.c_str());
      std::fclose(report);
      return 2;
    }
    // A value the option cannot take would be kept out by setoption, and the
    // bench would measure the old value under the new setting's name.
    const OptionValueCheck check = option_value_check(*row, setting.c_str() + equals + 1);
    // Only a refusal ends the run; a spin value outside its range counts as Moved and goes on to
    // setoption.
    if (check.outcome == OptionValueOutcome::Refused) {
      std::fprintf(stderr, "bench: %s takes %s, not \"%s\"\n", row->name, check.range.c_str(),
                   setting.c_str() + equals + 1);
      std::fclose(report);
      return 2;
    }
    command(engine, "setoption name " + setting.substr(0, equals) + " value " + setting.substr(equals + 1));
    shown += (shown.empty() ? "" : ", ") + setting;
  }
  // Sent after the last setting and outside the timed part, so any work it causes sees the chosen
  // options and adds nothing to the totals.
  command(engine, "isready");
  if (!options.empty()) {
    std::fprintf(report, "Options: %s\n", shown.c_str());
    std::fprintf(report, "Network: %s\n\n",
                 nnue_network(engine.network) == nullptr ? "none" : nnue_network_name(engine.network).c_str());
  }
  // The position lines come before the totals, because the argument is evaluated before the call.
  bench_report_totals(report, bench_search_positions(engine, report, forced_depth));
  std::fclose(report);
  return 0;
}

int bench_run_styles(int forced_depth) {
  const auto owner = std::make_unique<Engine>();
  Engine& engine = *owner;
  FILE* report = bench_start(engine, false);
  if (report == nullptr) return 1;
  command(engine, "isready");
  // Indexed like bench_styles, so a style's name and its totals share one subscript.
  BenchTotals styles[std::size(bench_styles)];
  BenchTotals all;
  for (size_t s = 0; s < std::size(bench_styles); ++s) {
    // Both styles run on the same Engine; the "ucinewgame" before each position keeps the second
    // from starting on the first's tables.
    command(engine, std::string("setoption name Search Style value ") + bench_styles[s]);
    std::fprintf(report, "%sSearch style %s\n", s == 0 ? "" : "\n", bench_styles[s]);
    styles[s] = bench_search_positions(engine, report, forced_depth);
    all.nodes += styles[s].nodes;
    all.seconds += styles[s].seconds;
  }
  std::fprintf(report, "\n");
  // A second loop, so that the per-style lines stand together after all the position lines.
  for (size_t s = 0; s < std::size(bench_styles); ++s)
    std::fprintf(report, "%s: %llu nodes, %.0f ms\n", bench_styles[s], static_cast<unsigned long long>(styles[s].nodes),
                 styles[s].seconds * 1000.0);
  bench_report_totals(report, all);
  std::fclose(report);
  return 0;
}
