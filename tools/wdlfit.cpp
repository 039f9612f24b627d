// quindle-wdlfit: fits the win/draw/loss model of "UCI_ShowWDL"
// (search/wdl.h) to self-play games, and shows how well it fits.
//
//   quindle-wdlfit FILE...
//
// The files are quindle-datagen's records: quiet positions of self-play
// games with the search's score (side to move's view) and the game's
// result. Each position's outcome for the side to move is a win, a draw or
// a loss; the model's six coefficients are those under which the outcomes
// are most likely (the multinomial log-likelihood, maximised by a simplex
// search from a start that fits any data roughly). Positions whose score
// is beyond 2000 centipawns are left out: their games were all but decided.
// Prints the coefficients as a WdlModel initialiser, the mean log-loss of
// the fit beside that of a model that ignores the score, and a calibration
// table: the outcomes seen and predicted by score range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "datagen/record.h"
#include "search/wdl.h"

namespace {

constexpr int ScoreLimit = 2000;

// Outcomes seen at one score and material, from the side to move's view.
struct Cell {
  int score;
  int material;
  double count[3];  // win, draw, loss
};

int record_material(const TrainingRecord& r) {
  static constexpr int kind_value[6] = {1, 3, 3, 5, 9, 0};
  int material = 0;
  for (int bit = 0, man = 0; bit < 64; ++bit)
    if ((r.occupancy >> bit) & 1) material += kind_value[r.men[man++] & 7];
  return material;
}

bool read_cells(const char* path, std::map<std::pair<int, int>, Cell>& cells, long long& positions) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  uint8_t bytes[RecordSize];
  while (std::fread(bytes, 1, RecordSize, file) == RecordSize) {
    TrainingRecord r;
    if (!record_unpack(bytes, r) || r.score > ScoreLimit || r.score < -ScoreLimit) continue;
    // The result is White's: 2 a white win. Seen from the side to move:
    // 0 win, 1 draw, 2 loss.
    const int white_outcome = 2 - r.result;
    const int outcome = r.side_to_move == 0 ? white_outcome : 2 - white_outcome;
    const int material = record_material(r);
    Cell& cell = cells[{r.score, material}];
    cell.score = r.score;
    cell.material = material;
    cell.count[outcome] += 1.0;
    ++positions;
  }
  std::fclose(file);
  return true;
}

WdlModel model_of(const double p[6]) { return WdlModel{{p[0], p[1], p[2]}, {p[3], p[4], p[5]}}; }

// The mean negative log-likelihood of the outcomes under the model.
double log_loss(const std::vector<Cell>& cells, const WdlModel& model) {
  double sum = 0.0;
  double total = 0.0;
  for (const Cell& c : cells) {
    double win = 0.0;
    double loss = 0.0;
    wdl_chances(model, c.score, c.material, win, loss);
    const double draw = std::max(1.0 - win - loss, 1e-12);
    sum -= c.count[0] * std::log(std::max(win, 1e-12)) + c.count[1] * std::log(draw) +
           c.count[2] * std::log(std::max(loss, 1e-12));
    total += c.count[0] + c.count[1] + c.count[2];
  }
  return sum / total;
}

// Nelder and Mead's simplex search for the least log-loss from the start,
// with restarts around the best point until a restart gains nothing.
void fit(const std::vector<Cell>& cells, double p[6]) {
  constexpr int N = 6;
  auto f = [&](const double* x) { return log_loss(cells, model_of(x)); };
  double best = f(p);
  for (int restart = 0; restart < 20; ++restart) {
    double simplex[N + 1][N];
    double value[N + 1];
    for (int i = 0; i <= N; ++i) {
      for (int j = 0; j < N; ++j) simplex[i][j] = p[j];
      if (i > 0) simplex[i][i - 1] += std::max(10.0, std::fabs(p[i - 1]) * 0.2);
      value[i] = f(simplex[i]);
    }
    for (int step = 0; step < 3000; ++step) {
      int order[N + 1];
      for (int i = 0; i <= N; ++i) order[i] = i;
      std::sort(order, order + N + 1, [&](int x, int y) { return value[x] < value[y]; });
      const int lo = order[0], hi = order[N], second = order[N - 1];
      if (value[hi] - value[lo] < 1e-10) break;
      double centre[N] = {};
      for (int i = 0; i <= N; ++i)
        if (i != hi)
          for (int j = 0; j < N; ++j) centre[j] += simplex[i][j] / N;
      auto toward = [&](double k, double* out) {
        for (int j = 0; j < N; ++j) out[j] = centre[j] + k * (simplex[hi][j] - centre[j]);
        return f(out);
      };
      double reflected[N], other[N];
      const double r = toward(-1.0, reflected);
      if (r < value[lo]) {
        const double e = toward(-2.0, other);
        if (e < r) {
          std::copy(other, other + N, simplex[hi]);
          value[hi] = e;
        } else {
          std::copy(reflected, reflected + N, simplex[hi]);
          value[hi] = r;
        }
      } else if (r < value[second]) {
        std::copy(reflected, reflected + N, simplex[hi]);
        value[hi] = r;
      } else {
        const double c = toward(0.5, other);
        if (c < value[hi]) {
          std::copy(other, other + N, simplex[hi]);
          value[hi] = c;
        } else {
          for (int i = 0; i <= N; ++i) {
            if (i == lo) continue;
            for (int j = 0; j < N; ++j) simplex[i][j] = simplex[lo][j] + 0.5 * (simplex[i][j] - simplex[lo][j]);
            value[i] = f(simplex[i]);
          }
        }
      }
    }
    const int lo = static_cast<int>(std::min_element(value, value + N + 1) - value);
    const bool gained = value[lo] < best - 1e-9;
    if (value[lo] < best) {
      best = value[lo];
      std::copy(simplex[lo], simplex[lo] + N, p);
    }
    if (!gained) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: quindle-wdlfit FILE...  (quindle-datagen records)\n");
    return 2;
  }
  board_tables_init();
  std::map<std::pair<int, int>, Cell> by_key;
  long long positions = 0;
  for (int i = 1; i < argc; ++i)
    if (!read_cells(argv[i], by_key, positions)) return 2;
  std::vector<Cell> cells;
  double seen[3] = {0.0, 0.0, 0.0};
  for (const auto& [key, cell] : by_key) {
    cells.push_back(cell);
    for (int k = 0; k < 3; ++k) seen[k] += cell.count[k];
  }
  if (positions == 0) {
    std::fprintf(stderr, "quindle-wdlfit: no position with a score within %d\n", ScoreLimit);
    return 2;
  }
  std::printf("positions %lld: wins %.0f, draws %.0f, losses %.0f (side to move)\n", positions, seen[0], seen[1],
              seen[2]);

  double p[6] = {100.0, 0.0, 0.0, 100.0, 0.0, 0.0};
  fit(cells, p);
  std::printf("model {{%.2f, %.2f, %.2f}, {%.2f, %.2f, %.2f}}\n", p[0], p[1], p[2], p[3], p[4], p[5]);
  const WdlModel model = model_of(p);
  const double shares[3] = {seen[0] / positions, seen[1] / positions, seen[2] / positions};
  double blind = 0.0;
  for (double s : shares) blind -= s * std::log(std::max(s, 1e-12));
  std::printf("mean log-loss %.4f (the outcome shares alone, without the score: %.4f)\n", log_loss(cells, model),
              blind);

  // Calibration: per score range, the outcomes seen and the mean prediction.
  static constexpr int edges[] = {-2000, -400, -200, -100, -50, -20, 20, 50, 100, 200, 400, 2001};
  std::printf("\nscore range      positions   seen W/D/L per mille   model W/D/L per mille\n");
  for (size_t e = 0; e + 1 < sizeof edges / sizeof edges[0]; ++e) {
    double n = 0.0, observed[3] = {0, 0, 0}, predicted[3] = {0, 0, 0};
    for (const Cell& c : cells) {
      if (c.score < edges[e] || c.score >= edges[e + 1]) continue;
      const double count = c.count[0] + c.count[1] + c.count[2];
      double win = 0.0, loss = 0.0;
      wdl_chances(model, c.score, c.material, win, loss);
      n += count;
      for (int k = 0; k < 3; ++k) observed[k] += c.count[k];
      predicted[0] += count * win;
      predicted[1] += count * (1.0 - win - loss);
      predicted[2] += count * loss;
    }
    if (n == 0) continue;
    std::printf("%5d .. %5d  %10.0f   %5.0f %5.0f %5.0f      %5.0f %5.0f %5.0f\n", edges[e], edges[e + 1] - 1, n,
                1000 * observed[0] / n, 1000 * observed[1] / n, 1000 * observed[2] / n, 1000 * predicted[0] / n,
                1000 * predicted[1] / n, 1000 * predicted[2] / n);
  }

  // What the model says at a few scores for a full board, a middlegame and an ending.
  std::printf("\nmaterial  score:");
  static constexpr int scores[] = {-300, -100, -50, 0, 50, 100, 200, 300, 500};
  for (int s : scores) std::printf(" %13d", s);
  std::printf("\n");
  for (int material : {78, 50, 30, 12}) {
    std::printf("%8d        ", material);
    for (int s : scores) {
      const WinDrawLoss w = wdl_from_score(model, s, material);
      std::printf("  %3d/%3d/%3d", w.win, w.draw, w.loss);
    }
    std::printf("\n");
  }
  return 0;
}
