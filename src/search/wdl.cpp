#include "search/wdl.h"

#include <cmath>

#include "base/score.h"

// Fitted by quindle-wdlfit to 2000 self-play games of each style at 25000
// nodes a move (docs/wdl.md).
const WdlModel WdlModelClassic = {{263.73, -550.59, 359.47}, {112.41, -183.19, 264.81}};
const WdlModel WdlModelModern = {{658.81, -1223.84, 664.53}, {105.89, 130.09, -114.50}};

int wdl_material(const Board& board) {
  // kind_count by piece index: P p N n B b R r Q q K k.
  static constexpr int values[12] = {1, 1, 3, 3, 3, 3, 5, 5, 9, 9, 0, 0};
  int material = 0;
  for (int i = 0; i < 12; ++i) material += values[i] * board.kind_count[i];
  return material;
}

void wdl_chances(const WdlModel& model, double score, int material, double& win, double& loss) {
  // Beyond the start's material (promotions) the model is not extended.
  const double t = (material < 0 ? 0 : material > 78 ? 78 : material) / 78.0;
  double a = model.a[0] + (model.a[1] + model.a[2] * t) * t;
  double b = model.b[0] + (model.b[1] + model.b[2] * t) * t;
  if (a < 0.0) a = 0.0;
  if (b < 1.0) b = 1.0;
  win = 1.0 / (1.0 + std::exp((a - score) / b));
  loss = 1.0 / (1.0 + std::exp((a + score) / b));
}

WinDrawLoss wdl_from_score(const WdlModel& model, int score, int material) {
  if (score > MateBound) return {1000, 0, 0};
  if (score < -MateBound) return {0, 0, 1000};
  double win = 0.0;
  double loss = 0.0;
  wdl_chances(model, score, material, win, loss);
  // Each rounded on its own, so that each stays monotonic; the draw takes
  // what is left (a >= 0 keeps it at 0 or more, but for both rounding up).
  const int w = static_cast<int>(std::lround(win * 1000.0));
  int l = static_cast<int>(std::lround(loss * 1000.0));
  if (l > 1000 - w) l = 1000 - w;
  return {w, 1000 - w - l, l};
}
