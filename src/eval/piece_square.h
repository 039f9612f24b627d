// Piece-square table: a placement value for every man by piece index and
// square, one for the opening and one for the endgame, built from the
// evaluation settings. The Board keeps running sums of the table it refers
// to; the evaluation never sums it itself.
#pragma once

#include <cstdint>

#include "board/board.h"  // PsqTable, which the Board keeps its sums of

// The five per-cent settings of the evaluation (the options "Material",
// "Pawn Structure", "Piece Activity", "King Safety" and "Passed Pawns"),
// given to the set-up steps; 100 is neutral.
struct EvalSettings {
  int material = 100;
  int pawn_structure = 100;
  int piece_activity = 100;
  int king_safety = 100;
  int passed_pawns = 100;
};

// An evaluation setting (0..400 per cent) as a weight where 256 is neutral.
// Values beyond +-WeightOptionBound count as that bound.
constexpr int WeightOptionBound = 1000;
int eval_weight_from_percent(int percent);

// A score weighted by a weight from eval_weight_from_percent, truncating
// toward zero.
constexpr int eval_weighted(int score, int weight) { return score * weight / 256; }

// Builds a piece-square table from the pawn-structure, piece-activity and
// king-safety settings.
void psq_table_build(PsqTable& table, const EvalSettings& settings = EvalSettings{});
