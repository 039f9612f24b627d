// Speed of the search: "go depth N" from a fresh "ucinewgame" on an opening,
// a middlegame and an endgame, run through the engine's command loop with the
// book off. Reports nodes per second; quindle-bench gives the full list and
// the node-count fingerprint.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "engine/protocol.h"
#include "search/search.h"

namespace {

void engine_ready() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  engine_startup();
  std::string commands[] = {"setoption name OwnBook value false", "setoption name Hash value 16", "isready"};
  for (std::string& c : commands) uci_execute(c.data());
}

// Runs the commands with the engine's output sent to /dev/null.
void quietly(std::initializer_list<std::string> lines) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
  for (std::string line : lines) {
    uci_execute(line.data());
    engine_wait_search();
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

void search_position(benchmark::State& state, const char* fen, int depth) {
  engine_ready();
  uint64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quietly({"ucinewgame", std::string("position fen ") + fen});
    state.ResumeTiming();
    quietly({"go depth " + std::to_string(depth)});
    nodes += search_nodes(engine_search);
  }
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}

void BM_SearchOpening(benchmark::State& state) {
  search_position(state, "rnbqkb1r/pp2pppp/3p1n2/8/3NP3/8/PPP2PPP/RNBQKB1R w KQkq - 1 5", 9);
}
void BM_SearchMiddlegame(benchmark::State& state) {
  search_position(state, "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 8);
}
void BM_SearchEndgame(benchmark::State& state) {
  search_position(state, "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40", 11);
}

BENCHMARK(BM_SearchOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMiddlegame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEndgame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
