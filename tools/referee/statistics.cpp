#include "referee/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

void pentanomial_add_game(std::vector<int>& game_points, int game_index, int points2, Pentanomial& p) {
  if (game_index < 0) return;
  const size_t need = static_cast<size_t>(game_index | 1) + 1;
  if (game_points.size() < need) game_points.resize(need, -1);
  game_points[static_cast<size_t>(game_index)] = points2;
  const int partner = game_points[static_cast<size_t>(game_index ^ 1)];
  if (points2 >= 0 && partner >= 0) ++p.pairs[points2 + partner];
}

double elo_from_score(double score) {
  if (score <= 0) return -std::numeric_limits<double>::infinity();
  if (score >= 1) return std::numeric_limits<double>::infinity();
  return -400.0 * std::log10(1.0 / score - 1.0);
}

double score_from_elo(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

EloInterval elo_interval(const Pentanomial& p) {
  EloInterval e;
  const double n = static_cast<double>(p.total());
  if (n == 0) return e;
  double mean = 0;
  for (int i = 0; i < 5; ++i) mean += static_cast<double>(p.pairs[i]) * (i / 4.0);
  mean /= n;
  double variance = 0;
  for (int i = 0; i < 5; ++i) variance += static_cast<double>(p.pairs[i]) * (i / 4.0 - mean) * (i / 4.0 - mean);
  variance /= n;
  const double error = 1.959963984540054 * std::sqrt(variance / n);
  e.elo = elo_from_score(mean);
  e.low = elo_from_score(mean - error);
  e.high = elo_from_score(mean + error);
  return e;
}

SprtBounds sprt_bounds(double alpha, double beta) {
  return {std::log(beta / (1.0 - alpha)), std::log((1.0 - beta) / alpha)};
}

namespace {

// The distribution p over the pair scores a[i] = i/4 closest in likelihood
// to the observed frequencies f whose mean is s: p[i] = f[i] / (1 + λ (a[i] -
// s)), with λ the root of sum f[i] (a[i] - s) / (1 + λ (a[i] - s)) = 0, a
// function that falls from +inf to -inf over the λ that keep every
// denominator positive, so bisection finds it.
void most_likely_with_mean(const double f[5], double s, double p[5]) {
  double low = -1.0 / (1.0 - s), high = 1.0 / s;  // the scores span 0 .. 1
  for (int step = 0; step < 200; ++step) {
    const double lambda = (low + high) / 2;
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
      const double d = i / 4.0 - s;
      sum += f[i] * d / (1.0 + lambda * d);
    }
    (sum > 0 ? low : high) = lambda;
  }
  const double lambda = (low + high) / 2;
  double total = 0;
  for (int i = 0; i < 5; ++i) total += p[i] = f[i] / (1.0 + lambda * (i / 4.0 - s));
  for (int i = 0; i < 5; ++i) p[i] /= total;
}

}  // namespace

double sprt_llr(const Pentanomial& p, double elo0, double elo1) {
  if (p.total() == 0) return 0;
  double counts[5], n = 0;
  for (int i = 0; i < 5; ++i) n += counts[i] = p.pairs[i] > 0 ? static_cast<double>(p.pairs[i]) : 1e-3;
  double f[5];
  for (int i = 0; i < 5; ++i) f[i] = counts[i] / n;
  double p0[5], p1[5];
  most_likely_with_mean(f, score_from_elo(elo0), p0);
  most_likely_with_mean(f, score_from_elo(elo1), p1);
  double llr = 0;
  for (int i = 0; i < 5; ++i) llr += counts[i] * std::log(p1[i] / p0[i]);
  return llr;
}

SprtVerdict sprt_verdict(double llr, const SprtBounds& bounds) {
  if (llr <= bounds.lower) return SprtVerdict::AcceptH0;
  if (llr >= bounds.upper) return SprtVerdict::AcceptH1;
  return SprtVerdict::Continue;
}
