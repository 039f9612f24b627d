// Attack tables and attack tests: which kinds attack along a square
// difference, whether a square is attacked, who gives check, whether a man is
// pinned, and whether a move gives check.
#pragma once

#include "board/board.h"
#include "board/move.h"

// ---- Tables over a square difference --------------------------------------------
// Indexed by (destination - origin) + DeltaOffset, differences -119 .. 119.

constexpr int DeltaOffset = 119;
constexpr int DeltaCount = 239;
// Indexed by unit step + StepOffset, steps -17 .. 17.
constexpr int StepOffset = 17;
constexpr int StepCount = 35;

namespace attack_tables_detail {
struct DeltaTables {
  int delta_flags[DeltaCount];      // kinds that attack along the difference
  int delta_step[DeltaCount];       // unit step of a line, or the knight jump itself
  int delta_line_step[DeltaCount];  // unit step of a line, 0 on knight jumps
  int delta_distance[DeltaCount];   // king distance, -1 outside the 15x15 offsets
  int step_line_flags[StepCount];   // 32 diagonal steps, 64 orthogonal steps
};
constexpr int abs_of(int v) { return v < 0 ? -v : v; }
constexpr DeltaTables make_delta_tables() {
  DeltaTables t{};
  for (int i = 0; i < DeltaCount; ++i) {
    t.delta_flags[i] = 0;
    t.delta_step[i] = 0;
    t.delta_line_step[i] = 0;
    t.delta_distance[i] = -1;
  }
  for (int i = 0; i < StepCount; ++i) t.step_line_flags[i] = 0;
  for (int rank = -7; rank <= 7; ++rank)
    for (int file = -7; file <= 7; ++file) {
      const int df = abs_of(file), dr = abs_of(rank);
      t.delta_distance[DeltaOffset + file + 16 * rank] = df > dr ? df : dr;
    }
  constexpr int diagonal[4] = {-17, -15, 15, 17};
  constexpr int orthogonal[4] = {-16, -1, 1, 16};
  constexpr int knight[8] = {-33, -31, -18, -14, 14, 18, 31, 33};
  for (int s : diagonal) {
    t.step_line_flags[StepOffset + s] = DiagonalBit;
    for (int k = 1; k <= 7; ++k) {
      t.delta_flags[DeltaOffset + k * s] |= DiagonalBit;
      t.delta_step[DeltaOffset + k * s] = s;
      t.delta_line_step[DeltaOffset + k * s] = s;
    }
    t.delta_flags[DeltaOffset + s] |= KingBit;
  }
  for (int s : orthogonal) {
    t.step_line_flags[StepOffset + s] = OrthogonalBit;
    for (int k = 1; k <= 7; ++k) {
      t.delta_flags[DeltaOffset + k * s] |= OrthogonalBit;
      t.delta_step[DeltaOffset + k * s] = s;
      t.delta_line_step[DeltaOffset + k * s] = s;
    }
    t.delta_flags[DeltaOffset + s] |= KingBit;
  }
  for (int s : knight) {
    t.delta_flags[DeltaOffset + s] |= KnightBit;
    t.delta_step[DeltaOffset + s] = s;
  }
  t.delta_flags[DeltaOffset + 15] |= WhitePawnBit;
  t.delta_flags[DeltaOffset + 17] |= WhitePawnBit;
  t.delta_flags[DeltaOffset - 15] |= BlackPawnBit;
  t.delta_flags[DeltaOffset - 17] |= BlackPawnBit;
  return t;
}
inline constexpr DeltaTables delta_tables = make_delta_tables();
}  // namespace attack_tables_detail

inline constexpr const int (&delta_flags)[DeltaCount] = attack_tables_detail::delta_tables.delta_flags;
inline constexpr const int (&delta_step)[DeltaCount] = attack_tables_detail::delta_tables.delta_step;
inline constexpr const int (&delta_line_step)[DeltaCount] = attack_tables_detail::delta_tables.delta_line_step;
inline constexpr const int (&delta_distance)[DeltaCount] = attack_tables_detail::delta_tables.delta_distance;
inline constexpr const int (&step_line_flags)[StepCount] = attack_tables_detail::delta_tables.step_line_flags;

// ---- Checkers ---------------------------------------------------------------------

// The men giving check to the side to move: squares and, for sliders, the
// unit step from the king towards the checker (0 for pawns and knights);
// both 0-terminated.
struct CheckerList {
  int count;
  Square squares[3];
  int steps[3];
};

// ---- Tests --------------------------------------------------------------------------

// Some man of that colour attacks the square (pawns first, then the piece
// list, king included).
bool attack_square_by(const Board& board, Square sq, int colour);

// The men of the side not to move that attack the king of the side to move.
void attack_list_checkers(const Board& board, CheckerList& out);

// The man on sq stands alone between the king of that colour and an enemy
// slider on one line.
bool attack_piece_pinned(const Board& board, Square sq, int colour);

// After the move the king of the side not to move would be attacked. Special
// moves are made and taken back on the board, so it is not const.
bool move_gives_check(Move m, Board& board);
