// Move generation, legality and static exchange: the generators of each kind
// of move in their fixed order, the legal-move list of the root and the book,
// check evasions and quiet checks, the king-safety test of a pseudo-legal
// move, the test of a move taken from elsewhere, and the exchange value.
#pragma once

#include "board/attack.h"
#include "board/board.h"
#include "board/move.h"

// ---- Generators --------------------------------------------------------------------
// They append to the list unless said otherwise and never test its capacity:
// board_init_list refuses the sets of men whose moves could overflow it.

// Clears the list and fills it with the legal moves of the board (the game
// Board unless another is given).
void movegen_legal(MoveList& list, Board& board);

// All pseudo-legal moves except castling and en passant.
void movegen_all(MoveList& list, const Board& board);
// Captures and promotions (quiet promotions included), no en passant.
void movegen_captures(MoveList& list, const Board& board);
// Non-capturing, non-promoting moves, castling included.
void movegen_quiets(MoveList& list, const Board& board);
// Castling moves whose conditions hold (side to move not in check).
void movegen_castles(MoveList& list, const Board& board);
// En-passant captures.
void movegen_en_passant(MoveList& list, const Board& board);

// Clears the list and fills it with the answers to the check described by
// checkers. With stop_at_first, gives true at the first move found instead
// of adding it. With legal_only, every move listed is legal.
bool movegen_evasions(MoveList& list, Board& board, const CheckerList& checkers, bool legal_only,
                      bool stop_at_first);
// Moves of the knights, bishops, rooks and queens of the side to move to sq.
bool movegen_pieces_to(MoveList& list, const Board& board, Square to, bool legal_only, bool stop_at_first);
// Some legal evasion exists.
bool movegen_has_evasion(Board& board, const CheckerList& checkers);
// The side to move is in check and has no legal evasion.
bool board_checkmated(Board& board);
// Appends m if, once made, the opponent's king is attacked.
void movegen_add_if_checking(MoveList& list, Move m, Board& board);
// Quiet moves that give check (a move can be listed twice).
void movegen_quiet_checks(MoveList& list, Board& board);

// ---- Legality ------------------------------------------------------------------------

// A pseudo-legal move of a side not in check (or an evasion from
// movegen_evasions) does not leave the own king attacked. En passant is made
// and taken back on the board.
bool move_keeps_king_safe(Move m, Board& board);

// m is a pseudo-legal move of the position (exact 16-bit match).
bool move_is_generated(Move m, const Board& board);

// ---- Static exchange --------------------------------------------------------------------

// The attackers of one colour on one square, by descending piece code; the
// last entry is the least valuable. Sixteen entries: one colour has at most
// 16 men and each joins at most once.
struct AttackerList {
  int count;
  Square squares[16];
};

// Adds every man of that colour that attacks the square directly.
void exchange_collect_attackers(AttackerList& list, const Board& board, Square to, int colour);

// The material the move gains for the mover by the capture sequence on its
// destination (negative when it loses material).
int exchange_value(Move m, const Board& board);

// The same outcome where either side may stop capturing whenever going on
// would lose more (the usual swap-off), as the Modern search uses it.
int exchange_exact(Move m, const Board& board);
