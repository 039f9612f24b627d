// Shared helpers of the board tests: positions, board set-up, field-by-field
// comparison, and a walk over every node of a legal move tree.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/piece_square.h"

inline constexpr const char* KiwipeteFen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
inline constexpr const char* Position3Fen = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
inline constexpr const char* Position4Fen = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
inline constexpr const char* Position5Fen = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";
inline constexpr const char* Position6Fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";

// Positions for the property walks: the standard six and a few with
// en passant, promotions, checks and castling close at hand.
inline const std::vector<std::string>& walk_positions() {
  static const std::vector<std::string> fens = {
      StartFen,
      KiwipeteFen,
      Position3Fen,
      Position4Fen,
      Position5Fen,
      Position6Fen,
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",  // en passant at once
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",                        // promotions both ways
      "r3k2r/8/8/8/3q4/8/8/R3K2R w KQkq - 0 1",                          // castling under fire
      "8/8/8/KPp4r/8/8/8/7k w - c6 0 1",                                  // en passant opening a rank
      "4k3/8/8/2b5/8/8/1r6/R3K2R w KQ - 0 1",                             // castling across attacks
      // Chess960: kings and rooks on the squares castling ends on, a rook
      // screening the king's destination, two rooks on one side.
      "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1",
      "k7/8/8/8/8/8/8/rR2K2R w BH - 0 1",
      "r3k1rr/8/8/8/8/8/8/RR2K2R w HBha - 0 1",
      "1r2k1r1/3q4/8/8/8/8/2Q5/1R2K1R1 w BGbg - 0 1",
  };
  return fens;
}

// The test name of each walk position, in the order of walk_positions.
inline std::string walk_position_name(const ::testing::TestParamInfo<std::string>& info) {
  static const char* const names[] = {
      "Start",
      "Kiwipete",
      "Position3",
      "Position4",
      "Position5",
      "Position6",
      "EnPassantAtOnce",
      "PromotionsBothWays",
      "CastlingUnderFire",
      "EnPassantOpeningARank",
      "CastlingAcrossAttacks",
      "Chess960KingAndRooksOnTheEndSquares",
      "Chess960RookScreeningTheDestination",
      "Chess960TwoRooksOnOneSide",
      "Chess960QueensBesideTheRooks",
  };
  constexpr size_t Named = sizeof names / sizeof names[0];
  return info.index < Named ? names[info.index] : "Walk" + std::to_string(info.index);
}

// A board set up from FEN (the process ends on a bad one).
// The piece-square table of the default settings: the Boards of the tests
// sum it, so that a missed update of the sums shows (a flat table hides it).
inline const PsqTable& board_test_psq() {
  static const PsqTable table = [] {
    PsqTable built{};
    psq_table_build(built);
    return built;
  }();
  return table;
}

inline Board board_of(const char* fen) {
  Board board;
  board.psq = &board_test_psq();
  board_from_fen(board, fen);
  return board;
}

inline std::string move_text(Move m) {
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

inline std::vector<std::string> move_texts(const MoveList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count; ++i) texts.push_back(move_text(list.moves[i]));
  return texts;
}

// Every field of two Boards, lists in order; key_history below history_top.
inline ::testing::AssertionResult boards_equal(const Board& a, const Board& b) {
  auto same = [](const auto& x, const auto& y) { return std::equal(std::begin(x), std::end(x), std::begin(y)); };
  std::string differs;
  if (!same(a.grid, b.grid)) differs += " grid";
  if (!same(a.list_index, b.list_index)) differs += " list_index";
  for (int c = 0; c < 2; ++c) {
    if (!std::equal(a.piece_list[c], a.piece_list[c] + a.piece_count[c] + 1, b.piece_list[c])) differs += " piece_list";
    if (!std::equal(a.pawn_list[c], a.pawn_list[c] + a.pawn_count[c] + 1, b.pawn_list[c])) differs += " pawn_list";
    if (!same(a.pawn_ranks[c], b.pawn_ranks[c])) differs += " pawn_ranks";
  }
  if (!same(a.piece_count, b.piece_count)) differs += " piece_count";
  if (!same(a.pawn_count, b.pawn_count)) differs += " pawn_count";
  if (a.men_total != b.men_total) differs += " men_total";
  if (!same(a.kind_count, b.kind_count)) differs += " kind_count";
  if (a.side_to_move != b.side_to_move) differs += " side_to_move";
  if (a.castle_rights != b.castle_rights) differs += " castle_rights";
  if (!same(a.castle_rook, b.castle_rook)) differs += " castle_rook";
  if (!same(a.castle_mask, b.castle_mask)) differs += " castle_mask";
  if (a.chess960 != b.chess960) differs += " chess960";
  if (a.ep_target != b.ep_target) differs += " ep_target";
  if (a.halfmove_clock != b.halfmove_clock) differs += " halfmove_clock";
  if (a.history_top != b.history_top) differs += " history_top";
  if (a.recapture_square != b.recapture_square) differs += " recapture_square";
  if (a.psq_opening != b.psq_opening || a.psq_endgame != b.psq_endgame) differs += " psq";
  if (a.hash_key != b.hash_key) differs += " hash_key";
  if (a.pawn_hash_key != b.pawn_hash_key) differs += " pawn_hash_key";
  if (a.material_hash_key != b.material_hash_key) differs += " material_hash_key";
  if (a.history_top == b.history_top && !std::equal(a.key_history, a.key_history + a.history_top, b.key_history))
    differs += " key_history";
  if (differs.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fields differ:" << differs;
}

// Calls visit at every node of the legal move tree down to depth (the root
// included), with the moves that led there.
inline void walk_tree(Board& board, int depth, const std::function<void(Board&, const std::vector<Move>&)>& visit,
                      std::vector<Move>& path) {
  visit(board, path);
  if (depth == 0) return;
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i) {
    UndoRecord undo;
    make_move(board, list.moves[i], undo);
    path.push_back(list.moves[i]);
    walk_tree(board, depth - 1, visit, path);
    path.pop_back();
    unmake_move(board, list.moves[i], undo);
  }
}

inline void walk_tree(Board& board, int depth, const std::function<void(Board&, const std::vector<Move>&)>& visit) {
  std::vector<Move> path;
  walk_tree(board, depth, visit, path);
}

inline std::string path_text(const std::vector<Move>& path) {
  std::string text;
  for (Move m : path) text += move_text(m) + " ";
  return text;
}

// The pseudo-legal moves, castling and en passant included.
inline void pseudo_legal_moves(MoveList& list, const Board& board) {
  list.count = 0;
  movegen_all(list, board);
  movegen_en_passant(list, board);
  movegen_castles(list, board);
}

// Whether the mover's king is attacked once the move is made: the reference
// legality test.
inline bool leaves_king_attacked(Board& board, Move m) {
  const int me = board.side_to_move;
  UndoRecord undo;
  make_move(board, m, undo);
  const bool attacked = attack_square_by(board, board.piece_list[me][0], me ^ 1);
  unmake_move(board, m, undo);
  return attacked;
}

// Whether the opponent's king is attacked once the move is made.
inline bool gives_check_by_making(Board& board, Move m) {
  const int me = board.side_to_move;
  UndoRecord undo;
  make_move(board, m, undo);
  const bool attacked = attack_square_by(board, board.piece_list[me ^ 1][0], me);
  unmake_move(board, m, undo);
  return attacked;
}
