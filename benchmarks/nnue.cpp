// Speed of the network evaluation's steps on a middlegame position, by path
// (0 plain, 1 AVX2, skipped where the processor lacks it) and network width
// (256, 512): a full refresh, the change of one move, the incremental update
// by it, and the output. Random weights: the speed does not depend on them.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/nnue.h"

namespace {

struct BenchNetwork {
  std::unique_ptr<Network> net = std::make_unique<Network>();
  Board board;
  Move move = MoveNone;  // a capture of the position
  BenchNetwork() {
    board_tables_init();
    std::mt19937 random(1);
    // Every entry is filled, so that the network is whole at any width.
    for (int16_t& w : net->ft_weights) w = static_cast<int16_t>(static_cast<int>(random() % 121) - 60);
    for (int16_t& b : net->ft_bias) b = static_cast<int16_t>(static_cast<int>(random() % 61) - 30);
    for (int16_t& w : net->out_weights) w = static_cast<int16_t>(static_cast<int>(random() % 121) - 60);
    for (int32_t& b : net->out_bias) b = 0;
    board_from_fen(board, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    MoveList list;
    list.count = 0;
    movegen_captures(list, board);
    move = list.moves[0];
  }
};

// The network at the run's width.
BenchNetwork& bench_network(const benchmark::State& state) {
  static BenchNetwork b;
  b.net->hidden = static_cast<int>(state.range(1));
  return b;
}

// The path of the run, or false (the run skipped) where it cannot run.
bool bench_path(benchmark::State& state, NnuePath& path) {
  path = state.range(0) == 0 ? NnuePath::Plain : NnuePath::Avx2;
  if (nnue_path_supported(path)) return true;
  state.SkipWithError("the processor has no AVX2");
  return false;
}

void BM_NnueRefresh(benchmark::State& state) {
  NnuePath path;
  if (!bench_path(state, path)) return;
  BenchNetwork& b = bench_network(state);
  Accumulator acc;
  for (auto _ : state) {
    nnue_refresh(*b.net, b.board, acc, path);
    benchmark::DoNotOptimize(acc.values[0][0]);
  }
}
BENCHMARK(BM_NnueRefresh)->ArgsProduct({{0, 1}, {NnueHidden, NnueMaxHidden}});

void BM_NnueMoveDelta(benchmark::State& state) {
  BenchNetwork& b = bench_network(state);
  FeatureDelta delta;
  for (auto _ : state) {
    nnue_move_delta(*b.net, b.board, b.move, delta);
    benchmark::DoNotOptimize(delta.removed[0][0]);
  }
}
BENCHMARK(BM_NnueMoveDelta)->Args({0, NnueHidden});

void BM_NnueUpdate(benchmark::State& state) {
  NnuePath path;
  if (!bench_path(state, path)) return;
  BenchNetwork& b = bench_network(state);
  Accumulator parent, child;
  nnue_refresh(*b.net, b.board, parent, path);
  FeatureDelta delta;
  nnue_move_delta(*b.net, b.board, b.move, delta);
  for (auto _ : state) {
    nnue_update(*b.net, parent, delta, child, path);
    benchmark::DoNotOptimize(child.values[0][0]);
  }
}
BENCHMARK(BM_NnueUpdate)->ArgsProduct({{0, 1}, {NnueHidden, NnueMaxHidden}});

void BM_NnueOutput(benchmark::State& state) {
  NnuePath path;
  if (!bench_path(state, path)) return;
  BenchNetwork& b = bench_network(state);
  Accumulator acc;
  nnue_refresh(*b.net, b.board, acc, path);
  for (auto _ : state) benchmark::DoNotOptimize(nnue_output(*b.net, acc, White, nnue_output_bucket(b.board.men_total), path));
}
BENCHMARK(BM_NnueOutput)->ArgsProduct({{0, 1}, {NnueHidden, NnueMaxHidden}});

}  // namespace

BENCHMARK_MAIN();
