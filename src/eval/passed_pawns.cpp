// Passed pawns: a bonus that grows with the pawn's rank and, in the endgame,
// with how free its path is, how far the kings stand from its next square and
// whether the lone enemy king can still catch it.
#include "board/attack.h"
#include "board/movegen.h"
#include "eval/evaluate.h"

namespace {

int distance(Square a, Square b) { return delta_distance[DeltaOffset + b - a]; }

// Some man of colour c (its king included) stands on the column in front of
// the relative row.
bool own_man_in_front(const Board& board, int c, int col, int row) {
  for (const int* p = board.piece_list[c]; *p != 0; ++p) {
    if (square_column(*p) == col && (square_row(*p) ^ rank_flip[c]) > row) return true;
  }
  return false;
}

}  // namespace

void passed_pawns_evaluate(const Board& board, const PawnEntry& pawns, int out[2][2]) {
  for (int c = 0; c < 2; ++c) {
    out[c][0] = out[c][1] = 0;
    const int o = c ^ 1;
    const Square own_king = board.piece_list[c][0];
    const Square enemy_king = board.piece_list[o][0];
    for (int files = pawns.passed_files[c]; files != 0; files &= files - 1) {
      const int col = set_first[files];
      const int row = set_last[board.pawn_ranks[c][col]];
      const Square sq = (c == White ? row << 4 : (15 - row) << 4) | col;
      const Square stop = sq + pawn_step[c];
      const Square prom = (c == White ? 0xB0 : 0x40) | col;

      out[c][0] += rank_interpolate(10, 70, row);

      bool unstoppable = false;
      if (board.piece_count[o] == 1) {
        if (!own_man_in_front(board, c, col, row)) {
          const Square from = row == 5 ? stop : sq;
          const int tempo = board.side_to_move == o ? 1 : 0;
          unstoppable = distance(prom, enemy_king) > distance(prom, from) + tempo;
        }
        if (!unstoppable && distance(own_king, prom) <= 1 && distance(own_king, sq) <= 1 &&
            !((col == 4 || col == 11) && square_column(own_king) == col))
          unstoppable = true;
      }
      int base;
      if (unstoppable) {
        base = 920;
      } else if (board.grid[stop] == NoPiece && exchange_value(move_make(sq, stop), board) >= 0) {
        base = 180;
      } else {
        base = 120;
      }

      const int delta = base - 5 * distance(own_king, stop) + 20 * distance(enemy_king, stop);
      out[c][1] += 20;
      if (delta > 0) out[c][1] += (delta * passer_rank_factor[row] + 128) / 256;
    }
  }
}
