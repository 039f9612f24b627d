// Speed of evaluate over fixed middlegame and endgame positions, with warm
// caches (the material and pawn entries found, as almost always in a search)
// and with cold ones (both entries computed at every call).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "engine/protocol.h"
#include "eval/evaluate.h"
#include "eval/piece_square.h"

namespace {

const char* const bench_fens[] = {
    // Middlegames.
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "r1bq1rk1/pp2nppp/2n1p3/3pP3/2pP4/P1P2N2/2P1BPPP/R1BQK2R w KQ - 0 9",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1PN1PN2/PB2BPPP/2RQ1RK1 w - - 0 11",
    "r2q1rk1/1b2bppp/p2ppn2/1p6/3BP3/2NB1Q2/PPP2PPP/R4RK1 w - - 0 13",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    // Endgames.
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "8/5pk1/6p1/3R4/7P/6P1/r4PK1/8 b - - 0 40",
    "8/8/4kpp1/3p4/p2P1PP1/P3K3/8/8 w - - 0 45",
    "6k1/5ppp/8/8/8/8/PB3PPP/1b4K1 w - - 0 1",
    "8/8/8/3k4/8/8/2PK4/8 w - - 0 1",
    "k7/8/P7/8/8/8/8/K2B4 w - - 0 1",
};
constexpr int BenchCount = static_cast<int>(std::size(bench_fens));

// Everything of a Board that the evaluation reads: the fields before the
// key history.
constexpr size_t BoardPrefix = offsetof(Board, key_history);

struct BenchBoards {
  EvalTables tables;
  std::vector<Board> boards;
  Board board;  // the Board evaluated
  EvalCaches caches;
  BenchBoards() {
    board_tables_init();
    rank_set_tables_init();
    king_zone_init();
    eval_tables_build(tables);
    boards.resize(BenchCount);
    for (int i = 0; i < BenchCount; ++i) {
      boards[i].psq = &tables.psq;
      board_from_fen(boards[i], bench_fens[i]);
    }
  }
};

BenchBoards& bench_boards() {
  static BenchBoards boards;
  return boards;
}

Board& put_on_board(int i) {
  Board& board = bench_boards().board;
  std::memcpy(static_cast<void*>(&board), &bench_boards().boards[i], BoardPrefix);
  return board;
}

int evaluate_board() { return evaluate(bench_boards().tables, bench_boards().board, bench_boards().caches); }

// One position, its entries in the caches.
void BM_EvaluateWarm(benchmark::State& state) {
  put_on_board(static_cast<int>(state.range(0)));
  evaluate_board();
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_board());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateWarm)->DenseRange(0, BenchCount - 1);

// One position, both entries computed at every call: the slots are spoilt
// before each evaluate (two stores, inside the timing).
void BM_EvaluateCold(benchmark::State& state) {
  const Board& board = put_on_board(static_cast<int>(state.range(0)));
  EvalCaches& caches = bench_boards().caches;
  MaterialEntry& material = caches.material[key_low(board.material_hash_key) & (MaterialTableSize - 1)];
  PawnEntry& pawns = caches.pawns[key_low(board.pawn_hash_key) & (PawnTableSize - 1)];
  const uint32_t material_miss = ~key_high(board.material_hash_key);
  const uint32_t pawn_miss = ~key_high(board.pawn_hash_key);
  for (auto _ : state) {
    material.key_high = material_miss;
    pawns.key_high = pawn_miss;
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(evaluate_board());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateCold)->DenseRange(0, BenchCount - 1);

// The children of every position, as a search meets them: make, evaluate,
// unmake, the caches warm. BM_MakeUnmakeChildren is the same loop without
// evaluate, to subtract.
template <bool WithEvaluate>
void children_loop(benchmark::State& state) {
  std::vector<MoveList> lists(BenchCount);
  for (int i = 0; i < BenchCount; ++i) {
    movegen_legal(lists[i], put_on_board(i));
  }
  int64_t calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < BenchCount; ++i) {
      Board& board = put_on_board(i);
      const MoveList& list = lists[i];
      for (int m = 0; m < list.count; ++m) {
        UndoRecord undo;
        make_move(board, list.moves[m], undo);
        if constexpr (WithEvaluate) benchmark::DoNotOptimize(evaluate_board());
        unmake_move(board, list.moves[m], undo);
        ++calls;
      }
    }
  }
  state.SetItemsProcessed(calls);
}
void BM_EvaluateChildren(benchmark::State& state) { children_loop<true>(state); }
void BM_MakeUnmakeChildren(benchmark::State& state) { children_loop<false>(state); }
BENCHMARK(BM_EvaluateChildren);
BENCHMARK(BM_MakeUnmakeChildren);

}  // namespace

BENCHMARK_MAIN();
