// The win/draw/loss model: per mille that add up to 1000, a win that never
// falls and a loss that never rises as the score grows, mates as certain,
// for both styles' fitted models and a model with a negative draw margin.
#include <gtest/gtest.h>

#include "base/score.h"
#include "search/wdl.h"

namespace {

TEST(WdlTest, ChancesAddUpAndMoveTheRightWayWithTheScore) {
  struct Case {
    const char* reason;
    WdlModel model;
  } cases[] = {
      {"Classic", WdlModelClassic},
      {"Modern", WdlModelModern},
      {"a negative margin is held at 0: no draw below nothing", {{-50.0, 0.0, 0.0}, {80.0, 0.0, 0.0}}},
      {"a slope below 1 is held at 1", {{40.0, 0.0, 0.0}, {-5.0, 0.0, 0.0}}},
  };
  for (const Case& c : cases) {
    for (int material : {0, 4, 12, 30, 50, 78, 100}) {
      WinDrawLoss before = wdl_from_score(c.model, -MateBound, material);
      for (int score = -MateBound; score <= MateBound; score += score > -3000 && score < 3000 ? 1 : 97) {
        const WinDrawLoss now = wdl_from_score(c.model, score, material);
        ASSERT_EQ(now.win + now.draw + now.loss, 1000) << c.reason << ", score " << score << ", material " << material;
        ASSERT_GE(now.draw, 0) << c.reason << ", score " << score;
        ASSERT_GE(now.win, before.win) << c.reason << ", score " << score << ", material " << material;
        ASSERT_LE(now.loss, before.loss) << c.reason << ", score " << score << ", material " << material;
        before = now;
      }
      const WinDrawLoss even = wdl_from_score(c.model, 0, material);
      EXPECT_EQ(even.win, even.loss) << c.reason << ": an even score is as likely won as lost";
    }
  }
}

TEST(WdlTest, MatesAreCertainAndBigScoresAlmostSo) {
  for (const WdlModel& model : {WdlModelClassic, WdlModelModern}) {
    const WinDrawLoss mating = wdl_from_score(model, MateValue - 3, 30);
    const WinDrawLoss mated = wdl_from_score(model, -MateValue + 4, 30);
    EXPECT_EQ(mating.win, 1000);
    EXPECT_EQ(mated.loss, 1000);
    EXPECT_GE(wdl_from_score(model, 1500, 40).win, 950);
    EXPECT_GE(wdl_from_score(model, -1500, 40).loss, 950);
    // The side to move's win at a score is the other side's loss at its negation.
    for (int score : {-400, -75, 0, 20, 130, 600}) {
      EXPECT_EQ(wdl_from_score(model, score, 45).win, wdl_from_score(model, -score, 45).loss) << score;
      EXPECT_EQ(wdl_from_score(model, score, 45).draw, wdl_from_score(model, -score, 45).draw) << score;
    }
  }
}

}  // namespace
