// Moves: the 16-bit move code, the move list, the UCI move text, and the
// operations that play and take back a move (or a null move) on a Board.
#pragma once

#include <cstdint>

#include "board/board.h"

// ---- Move code ----------------------------------------------------------------
// Bits 0-5 destination (64-index), 6-11 origin (64-index), 12-13 promotion
// kind (0 knight, 1 bishop, 2 rook, 3 queen; only with flag 2), 14-15 flag
// (0 ordinary, 1 castling, 2 promotion, 3 en passant).
using Move = uint16_t;

constexpr Move MoveNone = 0;
constexpr Move MoveNull = 11;  // a1 to d2: a pairing no chess move has

constexpr int MoveFlagMask = 0xC000;
constexpr int MoveFlagCastle = 0x4000;
constexpr int MoveFlagPromotion = 0x8000;
constexpr int MoveFlagEnPassant = 0xC000;
constexpr int MovePromoteKnight = 0x8000;
constexpr int MovePromoteBishop = 0x9000;
constexpr int MovePromoteRook = 0xA000;
constexpr int MovePromoteQueen = 0xB000;

// Type bits of the four promotion kinds.
inline constexpr int promotion_kinds[4] = {16, 32, 64, 96};

constexpr Move move_make(Square from, Square to) {
  return static_cast<Move>((index_of_square[from] << 6) | index_of_square[to]);
}
constexpr Move move_make_flagged(Square from, Square to, int flags) {
  return static_cast<Move>((index_of_square[from] << 6) | index_of_square[to] | flags);
}
constexpr int move_from_index(Move m) { return (m >> 6) & 63; }
constexpr int move_to_index(Move m) { return m & 63; }
// 64-index i to Square: rank * 16 + file + 0x44 = i + (i & 56) + 0x44.
constexpr Square square_from_index(int i) { return i + (i & 56) + 0x44; }
constexpr Square move_from(Move m) { return square_from_index((m >> 6) & 63); }
constexpr Square move_to(Move m) { return square_from_index(m & 63); }
constexpr bool move_is_promotion(Move m) { return (m & MoveFlagMask) == MoveFlagPromotion; }
constexpr bool move_is_en_passant(Move m) { return m > 0xBFFF; }
constexpr bool move_is_castle(Move m) { return m >= 0x4000 && m <= 0x7FFF; }
constexpr bool move_is_special(Move m) { return m > 0x3FFF; }

// The right a castling move uses (0 K, 1 Q, 2 k, 3 q): its colour from the
// king's rank, its side from the king's destination (c-file long, g-file
// short). A castling move is the king's move to its destination; the rook's
// square comes from the board (castle_rook), since in Chess960 it may be
// any square of the first rank, and the king may stay where it stands.
constexpr int castle_index_of(Move m) { return (move_from_index(m) >= 56 ? 2 : 0) | ((m & 7) == 2 ? 1 : 0); }

// The man a move takes on its destination: NoPiece for castling, whose
// destination may hold the castling king or rook in Chess960, and for en
// passant, whose victim stands behind the destination.
inline int move_victim(const Board& board, Move m) { return move_is_castle(m) ? NoPiece : board.grid[move_to(m)]; }

// The piece code a promotion creates: the kind's type bits plus white's flag
// when the destination is on rank 8, black's otherwise.
constexpr int move_promotion_piece(Move m) {
  return promotion_kinds[(m >> 12) & 3] | ((m & 63) >= 56 ? WhiteBit : BlackBit);
}

// ---- Move list ------------------------------------------------------------------

constexpr int MoveListCapacity = 256;

struct MoveList {
  int count;
  Move moves[MoveListCapacity];
  int16_t scores[MoveListCapacity];
};

// ---- Move text --------------------------------------------------------------------

// Writes the UCI text of a move (e2e4, e7e8q, "null" for MoveNull; MoveNone
// comes out as a1a1). False, and nothing written, when size is below 6.
bool move_format(Move m, char* text, int size);
// The same in the board's notation: with board.chess960, castling is
// written as the king taking its own rook (e1h1, b8a8); without it too when
// the king does not move two columns (a Chess960 start set up in standard
// mode), since the king's move alone would not name the castling.
bool move_format(Move m, const Board& board, char* text, int size);

// The Square named by a two-character text ("a1".."h8") that ends there,
// else NoSquare.
Square square_from_text(const char* text);

// The Move a UCI move token at text describes on the board, or MoveNone;
// length receives the token's length (4, or 5 with a promotion letter; the
// remaining length when the text ends within four characters). The
// castling and en-passant flags come from the board; legality is not tested.
// A king moving two columns is read as castling; with board.chess960, so is
// the king taking its own rook of a castling right, and without it the same
// for a castling whose king does not move two columns.
Move move_parse(const Board& board, const char* text, int& length);

// ---- Make and unmake ----------------------------------------------------------------

// What make_move saves to take the move back.
struct UndoRecord {
  int captured;            // non-zero if the move removed a man
  int capture_square;
  int capture_piece;
  int capture_list_index;
  int pawn_list_index;     // promotions: the pawn's position in its list
  int side_to_move;
  int castle_rights;
  int ep_target;
  int halfmove_clock;
  int recapture_square;
  int psq_opening;
  int psq_endgame;
  HashKey hash_key;
  HashKey pawn_hash_key;
  HashKey material_hash_key;
};

// What make_null_move saves.
struct NullMoveRecord {
  int side_to_move;
  int ep_target;
  int halfmove_clock;
  int recapture_square;
  HashKey hash_key;
};

// Plays a pseudo-legal move of the side to move (no validation).
void make_move(Board& board, Move m, UndoRecord& undo);
// Takes back the move last made with that record; every field returns.
void unmake_move(Board& board, Move m, const UndoRecord& undo);
// Passes the turn (the search's null move) and takes it back.
void make_null_move(Board& board, NullMoveRecord& saved);
void unmake_null_move(Board& board, const NullMoveRecord& saved);

// The three square updates shared by make and unmake; with update, the
// piece-square sums and the keys follow the change.
void board_remove_piece(Board& board, Square sq, int code, bool update);
void board_place_piece(Board& board, Square sq, int code, int list_position, bool update);
void board_shift_piece(Board& board, Square from, Square to, int code, bool update);
