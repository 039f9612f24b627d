/*
 * Turns percentage settings into weights and builds the placement table from small file and rank
 * profiles. White's unweighted values are computed first, then scaled into the even piece indices,
 * and Black's odd indices are derived from those finished entries. The passes must therefore run
 * in that order.
 */
#include "eval/piece_square.h"

#include "eval/evaluate.h"

// Adding 50 rounds a non-negative percentage to the nearest weight: 100 gives 256 and 35 gives 90
// (from 89.6). The bound limits weights to +-2560.
int eval_weight_from_percent(int percent) {
  // Values outside the announced 0..400 are used as sent, up to a bound that
  // keeps every weighted score inside int arithmetic.
  int value = percent;
  if (value > WeightOptionBound) value = WeightOptionBound;
  if (value < -WeightOptionBound) value = -WeightOptionBound;
  return (value * 256 + 50) / 100;
}

namespace {

// Profiles by file (a..h) or by rank (1..8).
constexpr int pawn_file[8] = {-3, -1, 0, 1, 1, 0, -1, -3};
// The profiles named "line" are symmetric and serve for files and ranks alike.
constexpr int knight_line[8] = {-4, -2, 0, 1, 1, 0, -2, -4};
constexpr int knight_rank[8] = {-2, -1, 0, 1, 2, 3, 2, 1};
constexpr int bishop_line[8] = {-3, -1, 0, 1, 1, 0, -1, -3};
constexpr int rook_file[8] = {-2, -1, 0, 1, 1, 0, -1, -2};
constexpr int queen_line[8] = {-3, -1, 0, 1, 1, 0, -1, -3};
constexpr int king_file[8] = {3, 4, 2, 0, 0, 2, 4, 3};
constexpr int king_rank[8] = {1, 0, -2, -3, -4, -5, -6, -7};

constexpr int square_at(int file, int rank) { return rank * 8 + file; }

struct WhiteTables {
  int opening[6][64];
  int endgame[6][64];
};

// Square i is rank * 8 + file with a1 = 0, and the first index is the kind, pawn 0 to king 5. A
// knight on b1 gets -10 for its file and -20 - 10 for its rank, -40 in the opening.
void psq_build_white(WhiteTables& t) {
  for (int i = 0; i < 64; ++i) {
    const int f = i % 8;
    const int r = i / 8;
    // Pawn.
    t.opening[0][i] = 5 * pawn_file[f];
    t.endgame[0][i] = 0;
    // Knight.
    t.opening[1][i] = 5 * knight_line[f] + 5 * knight_line[r] + 5 * knight_rank[r];
    t.endgame[1][i] = 5 * knight_line[f] + 5 * knight_line[r];
    // Bishop.
    t.opening[2][i] = 2 * bishop_line[f] + 2 * bishop_line[r];
    if (r == 0) t.opening[2][i] -= 10;
    // Squares on either long diagonal; a bishop on a1 ends at -6 - 6 - 10 + 4 = -18.
    if (f == r || f + r == 7) t.opening[2][i] += 4;
    t.endgame[2][i] = 3 * bishop_line[f] + 3 * bishop_line[r];
    // Rook.
    t.opening[3][i] = 3 * rook_file[f];
    t.endgame[3][i] = 0;
    // Queen.
    t.opening[4][i] = r == 0 ? -5 : 0;
    t.endgame[4][i] = 4 * queen_line[f] + 4 * queen_line[r];
    // King.
    t.opening[5][i] = 10 * king_file[f] + 10 * king_rank[r];
    // The endgame king takes the queen's centralising profile instead of its own: 24 on d4, -72 in
    // a corner, where the opening rewards the back rank.
    t.endgame[5][i] = 12 * queen_line[f] + 12 * queen_line[r];
  }
  // Central pawns, and knights stuck in the far corners.
  for (int file : {3, 4}) {
    // Ranks count from 0, so these are the third to fifth ranks; a pawn on d4 totals 5 + 20 = 25.
    t.opening[0][square_at(file, 2)] += 10;
    t.opening[0][square_at(file, 3)] += 20;
    t.opening[0][square_at(file, 4)] += 10;
  }
  t.opening[1][square_at(0, 7)] -= 100;
  t.opening[1][square_at(7, 7)] -= 100;
}

}  // namespace

void psq_table_build(PsqTable& table, const EvalSettings& settings) {
  const int weight_pawns = eval_weight_from_percent(settings.pawn_structure);
  const int weight_activity = eval_weight_from_percent(settings.piece_activity);
  const int weight_king = eval_weight_from_percent(settings.king_safety);

  WhiteTables white{};
  psq_build_white(white);

  for (int kind = 0; kind < 6; ++kind) {
    const int opening_weight = kind == 0 ? weight_pawns : kind == 5 ? weight_king : weight_activity;
    // The king's endgame values follow piece activity; king safety scales only its opening ones.
    const int endgame_weight = kind == 0 ? weight_pawns : weight_activity;
    for (int i = 0; i < 64; ++i) {
      int16_t* entry = table.values[2 * kind][i];
      // The cast cannot overflow: the largest unweighted value is 135 in size (a knight on a8 or
      // h8), at most 1350 at the weight bound.
      entry[PsqOpening] = static_cast<int16_t>(eval_weighted(white.opening[kind][i], opening_weight));
      entry[PsqEndgame] = static_cast<int16_t>(eval_weighted(white.endgame[kind][i], endgame_weight));
    }
  }
  // Black is the negated vertical mirror of White, so the Board's sums are
  // White minus Black.
  for (int kind = 0; kind < 6; ++kind) {
    for (int i = 0; i < 64; ++i) {
      // i ^ 56 flips the rank and keeps the file, so Black's e7 (52) negates White's e2 (12).
      // Negating the weighted value makes mirrored men cancel exactly.
      table.values[2 * kind + 1][i][PsqOpening] = static_cast<int16_t>(-table.values[2 * kind][i ^ 56][PsqOpening]);
      table.values[2 * kind + 1][i][PsqEndgame] = static_cast<int16_t>(-table.values[2 * kind][i ^ 56][PsqEndgame]);
    }
  }
}
