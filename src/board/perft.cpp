// Perft counting on the engine's generators.
#include "board/perft.h"

#include "board/attack.h"
#include "board/movegen.h"

// Counts leaves by walking the legal move tree depth-first on a single board, so each make_move
// must be paired with its unmake_move before the next move is tried.
void perft_legal_moves(MoveList& list, Board& board) { movegen_legal(list, board); }

uint64_t perft_count(Board& board, int depth) {
  if (depth <= 0) return 1;
  MoveList list;
  movegen_legal(list, board);
  uint64_t total = 0;
  for (int i = 0; i < list.count; ++i) {
    UndoRecord undo;
    make_move(board, list.moves[i], undo);
    // At depth 1 the move just made is itself the leaf; a mate or stalemate reached earlier has an
    // empty list and adds 0.
    total += depth == 1 ? 1 : perft_count(board, depth - 1);
    unmake_move(board, list.moves[i], undo);
  }
  return total;
}

uint64_t perft_divide(Board& board, int depth, const std::function<void(Move, uint64_t)>& report) {
  if (depth <= 0) return 1;
  MoveList list;
  perft_legal_moves(list, board);
  uint64_t total = 0;
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    uint64_t count = 1;
    if (depth > 1) {
      UndoRecord undo;
      make_move(board, m, undo);
      count = perft_count(board, depth - 1);
      unmake_move(board, m, undo);
    }
    // The board is back in the divided position by the time report runs.
    report(m, count);
    total += count;
  }
  return total;
}
