// The match statistics: pair counting, the Elo estimate with its 95%
// interval, and the SPRT's log-likelihood ratio and bounds. The expected
// figures were computed apart from this code, from the definitions (the
// constrained maximum likelihood solved by Newton's method instead of
// bisection).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "referee/statistics.h"

namespace {

// Checks the match statistics from counting to verdict against fixed figures. Games become pairs,
// sorted by the points engine 1 took from both: pairs[i] counts those worth i/2 points. These five
// counts are the sole input of the Elo estimate and of the log-likelihood ratio, which is then
// held against the SPRT bounds. One table of cases serves both the estimate and the ratio.
Pentanomial pentanomial_of(std::initializer_list<long long> counts) {
  Pentanomial p;
  int i = 0;
  for (long long n : counts) p.pairs[i++] = n;
  return p;
}

TEST(PentanomialTest, GamesArePairedByOpeningInWhateverOrderTheyEnd) {
  struct Case {
    const char* name;
    // A win is 2, a draw 1, a loss 0 and a game without result -1. Games 2k and 2k+1 form a pair:
    // a win in game 0 and a draw in game 1 add up to 3, so pairs[3] goes up by one.
    std::vector<std::pair<int, int>> games;  // game index, engine 1's doubled score
    Pentanomial expected;
  };
  const Case cases[] = {
      {"a won pair and a lost pair", {{0, 2}, {1, 2}, {2, 0}, {3, 0}}, pentanomial_of({1, 0, 0, 0, 1})},
      {"the second game ends first", {{1, 1}, {0, 2}}, pentanomial_of({0, 0, 0, 1, 0})},
      {"a win and a loss are one point", {{5, 0}, {4, 2}}, pentanomial_of({0, 0, 1, 0, 0})},
      {"a lone game counts no pair", {{0, 2}, {1, 1}, {2, 2}}, pentanomial_of({0, 0, 0, 1, 0})},
      {"a game without result leaves its pair out", {{0, -1}, {1, 2}, {2, 1}, {3, 0}},
       pentanomial_of({0, 1, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> points;
    Pentanomial p;
    // The vector carries earlier results from call to call. A pair is counted when its second game
    // arrives, so one match needs the same vector throughout.
    for (const auto& [index, points2] : c.games) pentanomial_add_game(points, index, points2, p);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.pairs[i], c.expected.pairs[i]) << "pairs scoring " << i / 2.0;
  }
}

TEST(EloTest, LogisticScoreAndEloAreInverse) {
  EXPECT_NEAR(elo_from_score(0.5), 0.0, 1e-12);
  EXPECT_NEAR(elo_from_score(0.75), 190.848501887865, 1e-9);  // 400 log10(3)
  // The score is 1 / (1 + 10^(-elo/400)), and -400 gives 1 / (1 + 10).
  EXPECT_NEAR(score_from_elo(-400), 1.0 / 11, 1e-12);
  for (double elo : {-300.0, -5.0, 0.0, 42.0, 250.0}) EXPECT_NEAR(elo_from_score(score_from_elo(elo)), elo, 1e-9);
  // A score of 1 or 0 has no finite rating, and the sign tells the two apart.
  EXPECT_TRUE(std::isinf(elo_from_score(1.0)) && elo_from_score(1.0) > 0);
  EXPECT_TRUE(std::isinf(elo_from_score(0.0)) && elo_from_score(0.0) < 0);
}

struct StatisticsCase {
  const char* name;
  Pentanomial pairs;
  double elo0, elo1;
  double llr;              // computed apart
  double elo, low, high;   // the estimate and its 95% interval, computed apart
};

// In the second case 360 pairs take 770 of 1440 half points, a score of 0.5347, and 400
// log10(0.5347 / 0.4653) is about 24.17. The fourth case has an empty count, which must not turn a
// logarithm into NaN.
const StatisticsCase statistics_cases[] = {
    {"an even symmetric match", pentanomial_of({5, 10, 20, 10, 5}), 0, 5, -0.0172534255, 0.0, -53.1579797801,
     53.1579797801},
    {"a small gain, near the upper bound", pentanomial_of({10, 60, 180, 90, 20}), 0, 5, 1.7212227469, 24.1663689887,
     8.7897602289, 39.6381431704},
    {"a clear loss against negative bounds", pentanomial_of({30, 40, 20, 8, 2}), -10, 0, -2.5675789421,
     -164.0697860356, -208.5787928460, -124.0900582537},
    {"no lost pair (an empty count)", pentanomial_of({0, 12, 40, 30, 8}), 0, 10, 2.5401814129, 66.4243670259,
     36.1721044822, 97.7083860655},
    {"a long match with a narrow interval", pentanomial_of({1000, 3000, 8000, 3500, 1100}), 0, 2, 7.7439674413,
     7.3265348897, 4.8245683435, 9.8292614437},
};

TEST(EloTest, EstimateAndIntervalFromThePairs) {
  for (const auto& c : statistics_cases) {
    SCOPED_TRACE(c.name);
    const EloInterval e = elo_interval(c.pairs);
    EXPECT_NEAR(e.elo, c.elo, 1e-6);
    EXPECT_NEAR(e.low, c.low, 1e-6);
    EXPECT_NEAR(e.high, c.high, 1e-6);
    // The limits need not lie evenly around the estimate, since the Elo curve is not straight. The
    // margin is half their distance: (39.638 - 8.790) / 2 = 15.424 in the second case.
    EXPECT_NEAR(e.margin(), (c.high - c.low) / 2, 1e-6);
  }
}

TEST(EloTest, EveryPairWonIsAnInfiniteEstimate) {
  const EloInterval e = elo_interval(pentanomial_of({0, 0, 0, 0, 7}));
  EXPECT_TRUE(std::isinf(e.elo) && e.elo > 0);
}

TEST(SprtTest, LogLikelihoodRatioOfThePairs) {
  for (const auto& c : statistics_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(sprt_llr(c.pairs, c.elo0, c.elo1), c.llr, 1e-6);
  }
}

TEST(SprtTest, RatioIsZeroWithoutPairsOrWithEqualHypotheses) {
  // Without pairs there is no evidence either way, and no division by the number of pairs may
  // spoil the exact zero.
  EXPECT_EQ(sprt_llr(Pentanomial{}, 0, 5), 0.0);
  EXPECT_NEAR(sprt_llr(pentanomial_of({3, 9, 20, 11, 4}), 5, 5), 0.0, 1e-12);
}

TEST(SprtTest, BoundsAndVerdicts) {
  const SprtBounds b = sprt_bounds(0.05, 0.05);
  // With both error rates at 0.05 the bounds are plus and minus log(0.95 / 0.05), the logarithm of
  // 19.
  EXPECT_NEAR(b.lower, -2.9444389791664403, 1e-12);
  EXPECT_NEAR(b.upper, 2.9444389791664403, 1e-12);
  // Equal rates would hide swapped arguments. With 0.05 and 0.1 the bounds are about -2.251 and
  // 2.890.
  const SprtBounds asymmetric = sprt_bounds(0.05, 0.1);
  EXPECT_NEAR(asymmetric.lower, std::log(0.1 / 0.95), 1e-12);
  EXPECT_NEAR(asymmetric.upper, std::log(0.9 / 0.05), 1e-12);
  EXPECT_EQ(sprt_verdict(-3.0, b), SprtVerdict::AcceptH0);
  EXPECT_EQ(sprt_verdict(0.0, b), SprtVerdict::Continue);
  // Just beyond the upper bound of about 2.944.
  EXPECT_EQ(sprt_verdict(2.95, b), SprtVerdict::AcceptH1);
}

}  // namespace
