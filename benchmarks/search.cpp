// Speed of the search: "go depth N" from a fresh "ucinewgame" on an opening,
// a middlegame and an endgame, run through the engine's command loop with the
// book off. Reports nodes per second; quindle-bench gives the full list and
// the node-count fingerprint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/protocol.h"
#include "search/search.h"

namespace {

// The engine of the benchmarks, started once; its lines go nowhere.
Engine& engine_ready() {
  static const auto engine = [] {
    auto made = std::make_unique<Engine>();
    made->sink = [](void*, const char*, size_t) {};
    engine_startup(*made);
    std::string commands[] = {"setoption name OwnBook value false", "setoption name Hash value 16", "isready"};
    for (std::string& c : commands) uci_execute(*made, c.data());
    return made;
  }();
  return *engine;
}

// Runs the commands, each to its end.
void quietly(Engine& engine, std::initializer_list<std::string> lines) {
  for (std::string line : lines) {
    uci_execute(engine, line.data());
    engine_wait_search(engine);
  }
}

void search_position(benchmark::State& state, const char* fen, int depth) {
  Engine& engine = engine_ready();
  uint64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quietly(engine, {"ucinewgame", std::string("position fen ") + fen});
    state.ResumeTiming();
    quietly(engine, {"go depth " + std::to_string(depth)});
    nodes += search_nodes(engine.search);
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
