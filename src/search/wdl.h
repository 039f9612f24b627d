// The win/draw/loss expectation of a search score, for "UCI_ShowWDL": the
// chances, in per mille, that the side to move wins, draws or loses a game
// from a position with that score and that much material on the board, as
// Quindle's own self-play games turned out (docs/wdl.md: the data and the
// fit, which quindle-wdlfit reproduces).
//
// The model is logistic in the score s: win = 1 / (1 + exp((a - s) / b)),
// loss = 1 / (1 + exp((a + s) / b)), draw = the rest. a is the score at
// which a win is as likely as not, b how quickly the chances change with
// the score; both are quadratic in the material t = m / 78, m the men's
// values added up (pawn 1, knight and bishop 3, rook 5, queen 9, 78 at the
// start), since the same score means another outcome with few men left
// (where many an edge is a draw) than on a full board. Each search style
// has its own coefficients, since their scores have different scales.
#pragma once

#include "board/board.h"

struct WdlModel {
  double a[3];  // a = a[0] + a[1] t + a[2] t^2
  double b[3];  // b = b[0] + b[1] t + b[2] t^2
};

// The fitted models (docs/wdl.md).
extern const WdlModel WdlModelClassic;
extern const WdlModel WdlModelModern;

// Material of the board for the model: the men's values added up, both sides.
int wdl_material(const Board& board);

// The model's chances of a win and of a loss (draw: 1 - win - loss) for a
// centipawn score and a material; a is held at 0 or more and b at 1 or more,
// so that win + loss never exceeds 1 and both are monotonic in the score.
void wdl_chances(const WdlModel& model, double score, int material, double& win, double& loss);

// Per mille for a search score (mate scores included): win + draw + loss is
// 1000, win never falls and loss never rises as the score grows.
struct WinDrawLoss {
  int win;
  int draw;
  int loss;
};
WinDrawLoss wdl_from_score(const WdlModel& model, int score, int material);
