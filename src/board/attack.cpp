// Attack tests on the square-difference tables: attacked squares, checkers,
// pins and checking moves.
#include "board/attack.h"

#include "board/move.h"

namespace {

// These pointers aim at the middle of the tables, so a negative square difference can be the index
// directly.
constexpr const int* flags_at = delta_flags + DeltaOffset;
constexpr const int* step_at = delta_step + DeltaOffset;
constexpr const int* line_step_at = delta_line_step + DeltaOffset;

}  // namespace

bool attack_square_by(const Board& b, Square sq, int colour) {
  const int* grid = b.grid;
  // Looks backwards from the target: a pawn of this colour attacking sq stands beside the square
  // one pawn step behind it.
  const Square p = sq - pawn_step[colour];
  const int pawn = pawn_code[colour];
  if (grid[p + 1] == pawn || grid[p - 1] == pawn) return true;
  for (const int* x = b.piece_list[colour]; *x != 0; ++x) {
    const Square from = *x;
    const int d = sq - from;
    // The table drops men whose kind cannot attack along this difference, before any walk.
    if (!(flags_at[d] & grid[from])) continue;
    const int step = step_at[d];
    // For a knight or adjacent king the first step already lands on sq. A slider with d = 45 has
    // step 15 and needs from + 15 and from + 30 empty.
    Square s = from + step;
    while (s != sq && grid[s] == NoPiece) s += step;
    if (s == sq) return true;
  }
  return false;
}

void attack_list_checkers(const Board& b, CheckerList& out) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int opp = me ^ 1;
  const Square king = b.piece_list[me][0];
  const int pawn = pawn_code[opp];
  int n = 0;
  const Square p = king - pawn_step[opp];
  if (grid[p + 1] == pawn) {
    out.squares[n] = p + 1;
    out.steps[n] = 0;
    ++n;
  }
  if (grid[p - 1] == pawn) {
    out.squares[n] = p - 1;
    out.steps[n] = 0;
    ++n;
  }
  // Starts after entry 0, the enemy king, which cannot give check.
  for (const int* x = b.piece_list[opp] + 1; *x != 0; ++x) {
    const Square from = *x;
    const int code = grid[from];
    const int d = king - from;
    if (!(flags_at[d] & code)) continue;
    // No legal position has more than two checkers (set-up refuses three),
    // so the record never takes a third.
    if (code & KnightBit) {
      if (n < 2) {
        out.squares[n] = from;
        out.steps[n] = 0;
        ++n;
      }
    } else if (code & SliderBits) {
      const int step = line_step_at[d];
      Square s = from + step;
      while (s != king && grid[s] == NoPiece) s += step;
      if (s == king && n < 2) {
        out.squares[n] = from;
        out.steps[n] = -step;
        ++n;
      }
    }
  }
  // At most two checkers are stored, so the terminator fits in the three-element arrays.
  out.squares[n] = 0;
  out.steps[n] = 0;
  out.count = n;
}

// Walks from sq both ways along the line through the king: the first man one way must be the king,
// the first the other way an enemy slider. Neither loop tests for the edge, so squares around the
// board must not hold NoPiece.
bool attack_piece_pinned(const Board& b, Square sq, int colour) {
  const int* grid = b.grid;
  const Square king = b.piece_list[colour][0];
  const int step = line_step_at[king - sq];
  if (step == 0) return false;
  Square s = sq + step;
  while (grid[s] == NoPiece) s += step;
  if (s != king) return false;
  s = sq - step;
  while (grid[s] == NoPiece) s -= step;
  const int code = grid[s];
  // The slider must move along this kind of line: with step 16 a man with only DiagonalBit does
  // not pin.
  return (code & colour_flag(colour ^ 1)) && (step_line_flags[StepOffset + step] & code);
}

bool move_gives_check(Move m, Board& b) {
  const int me = b.side_to_move;
  const Square king = b.piece_list[me ^ 1][0];
  // Special moves are tried on the board itself; others are judged from the unchanged grid.
  if (move_is_special(m)) {
    UndoRecord undo;
    make_move(b, m, undo);
    const bool check = attack_square_by(b, king, me);
    unmake_move(b, m, undo);
    return check;
  }
  const int* grid = b.grid;
  const Square from = move_from(m);
  const Square to = move_to(m);
  const int code = grid[from];

  // Direct check by the moved man from its new square. The origin still counts as occupied, but a
  // slider passing back through it would already have attacked the king.
  const int d = king - to;
  if (flags_at[d] & code) {
    const int step = step_at[d];
    Square s = to + step;
    while (s != king && grid[s] == NoPiece) s += step;
    if (s == king) return true;
  }

  // Discovered check: the origin must have a clear line to the king and an own slider as the first
  // man behind it.
  const int line = line_step_at[king - from];
  if (line != 0) {
    Square s = from + line;
    while (s != king && grid[s] == NoPiece) s += line;
    if (s == king) {
      s = from - line;
      while (grid[s] == NoPiece) s -= line;
      const int x = grid[s];
      // A man staying on the line still blocks it: if king - from is 48 and the man moves 16
      // nearer, the step remains 16 and nothing is uncovered.
      if ((x & colour_flag(me)) && (step_line_flags[StepOffset + line] & x) && line_step_at[king - to] != line)
        return true;
    }
  }
  return false;
}
