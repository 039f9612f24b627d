// Move generation speed: perft 6 from the start position and perft 5 from
// "Kiwipete", every leaf made and unmade with the engine's own code (no bulk
// counting at the last ply). One run each, timed with a wall clock; the
// node counts are checked so a fast but wrong generator cannot pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/perft.h"

namespace {

struct PerftCase {
  const char* name;
  const char* fen;
  int depth;
  uint64_t nodes;
};

constexpr PerftCase perft_cases[] = {
    {"start", StartFen, 6, 119060324},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5, 193690690},
};

Board bench_board;

void bench_perft(benchmark::State& state, const PerftCase& c) {
  board_from_fen(bench_board, c.fen);
  uint64_t nodes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    nodes = perft_count(bench_board, c.depth);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(nodes);
  }
  if (nodes != c.nodes) state.SkipWithError("wrong node count");
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nps"] = benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  std::printf("perft %d %s: %llu nodes, %.2f s, %.1f M nodes/s\n", c.depth, c.name,
              static_cast<unsigned long long>(nodes), seconds / static_cast<double>(state.iterations()),
              static_cast<double>(nodes) * static_cast<double>(state.iterations()) / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  board_tables_init();
  for (const PerftCase& c : perft_cases) {
    benchmark::RegisterBenchmark((std::string("perft/") + c.name).c_str(), bench_perft, c)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
