// Piece-square table: a placement value for every man by piece index and
// square, one for the opening and one for the endgame. The Board keeps running
// sums of it; the evaluation never sums it itself.
#pragma once

#include <cstdint>

enum PsqPhase { PsqOpening = 0, PsqEndgame = 1 };

// psq_table[piece index][64-index][PsqOpening or PsqEndgame]. All zero until
// psq_tables_init runs; built once by the evaluation set-up.
extern int16_t psq_table[12][64][2];

// An evaluation option (0..400 per cent) as a weight where 256 is neutral.
// Values beyond +-WeightOptionBound count as that bound.
constexpr int WeightOptionBound = 1000;
int eval_weight_from_option(const char* option_name);

// A score weighted by a weight from eval_weight_from_option, truncating
// toward zero.
constexpr int eval_weighted(int score, int weight) { return score * weight / 256; }

// Builds psq_table from "Pawn Structure", "Piece Activity" and "King Safety".
void psq_tables_init();
