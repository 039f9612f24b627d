// Shared helpers of the evaluation tests: the evaluation set-up with chosen
// options (re-runnable, as the engine runs it once per process), positions on
// the evaluated Board with its caches, and the colour-flipped mirror of a
// Board.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "engine/protocol.h"
#include "support/test_engine.h"
#include "eval/evaluate.h"
#include "eval/piece_square.h"

// The tables the tests evaluate with, the Board they evaluate (which sums
// the tables' piece-square table), and the caches its evaluations use.
inline EvalTables& eval_tables() {
  static EvalTables tables;
  return tables;
}
inline Board& eval_board() {
  static Board board;
  board.psq = &eval_tables().psq;
  return board;
}
inline EvalCaches& eval_caches() {
  static EvalCaches caches;
  return caches;
}

// Runs the start-up tables and builds the evaluation tables with the
// options of a text such as "Pawn Structure=50;King Safety=0" (empty: the
// defaults), as the engine does before its first "isready".
inline void eval_setup(const std::string& options = "") {
  option_init_defaults(test_engine());
  board_tables_init();
  rank_set_tables_init();
  king_zone_init();
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find(';', start);
    if (end == std::string::npos) end = options.size();
    const std::string setting = options.substr(start, end - start);
    const size_t equals = setting.find('=');
    const bool known = equals != std::string::npos &&
                       option_assign(test_engine(), setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str());
    EXPECT_TRUE(known) << "bad option setting in a test: " << setting;
    start = end + 1;
  }
  eval_tables_build(eval_tables(), eval_settings_from_options(test_engine()));
  eval_caches().clear();
}

// Puts a position on the evaluated Board (after eval_setup, so that its
// piece-square sums come from the finished table).
inline void eval_position(const char* fen) { board_from_fen(eval_board(), fen); }

inline int eval_of(const char* fen) {
  eval_position(fen);
  return evaluate(eval_tables(), eval_board(), eval_caches());
}

inline EvalBreakdown explain_of(const char* fen) {
  eval_position(fen);
  EvalBreakdown detail;
  evaluate_explained(eval_tables(), eval_board(), eval_caches(), detail);
  return detail;
}

inline MaterialEntry material_of(const char* fen) {
  eval_position(fen);
  MaterialEntry entry;
  material_probe(eval_tables(), eval_board(), eval_caches(), entry);
  return entry;
}

inline PawnEntry pawns_of(const char* fen) {
  eval_position(fen);
  PawnEntry entry;
  pawn_probe(eval_tables(), eval_board(), eval_caches(), entry);
  return entry;
}

// The Square named by "a1".."h8".
constexpr Square sq(const char* name) { return square_make(name[0] - 'a', name[1] - '1'); }

// The board turned top to bottom with the colours swapped: the same position
// seen from the other side, set up from scratch (lists in set-up order).
inline void board_colour_mirror(const Board& from, Board& to) {
  to.psq = from.psq;
  for (int& cell : to.grid) cell = OffBoard;
  for (int i = 0; i < 64; ++i) {
    const Square s = square_of_index[i];
    const int code = from.grid[s];
    int flipped = NoPiece;
    if (code != NoPiece) flipped = (code & PawnBits) != 0 ? code ^ 15 : code ^ 3;
    to.grid[s ^ 0xF0] = flipped;
  }
  to.side_to_move = from.side_to_move ^ 1;
  to.castle_rights = ((from.castle_rights & 3) << 2) | (from.castle_rights >> 2);
  for (int r = 0; r < 4; ++r) to.castle_rook[r ^ 2] = from.castle_rook[r] ^ 0xF0;
  to.ep_target = from.ep_target != 0 ? from.ep_target ^ 0xF0 : 0;
  to.halfmove_clock = 0;
  board_init_list(to);
}
