// The tactics runner: best moves in algebraic notation are matched against
// the engine's answers in coordinates, moves to avoid are honoured, a broken
// suite is refused with its line, and an engine that fails is reported.
#include <gtest/gtest.h>

#include <string>

#include "tools/tool_run.h"

namespace {

// Runs the tactics program on a small suite and reads the verdicts from its output and exit
// status. run_tactics writes the suite to a file of its own and starts the tool with either a
// scripted engine, whose answer is known, or the real one. Misses leave the exit status at 0, an
// engine that fails gives 1 and a refused suite gives 2.
struct TacticsRun {
  int exit_status;
  std::string output;
};

// Further options go last on the command line. The file name suite.epd matters, because error
// messages quote it.
TacticsRun run_tactics(const std::string& engine, const std::string& epd, const std::string& more = "") {
  TacticsRun run;
  run.exit_status = run_command(std::string(QUINDLE_TOOL_DIR) + "/quindle-tactics --engine " + engine + " --epd " +
                                    write_file("suite.epd", epd) + " --movetime 100 " + more,
                                run.output);
  return run;
}

// Every answer of the fake engine is 1. e4 (e2e4).
const char* const e4_suite =
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - bm e4; id \"e4 is best\";\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - bm d4 Nf3; id \"e4 is not among the best\";\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - am e4; id \"e4 to be avoided\";\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - am a3; id \"a3 to be avoided\";\n";

TEST(TacticsTest, AnswersAreCountedAgainstBestAndAvoidedMoves) {
  // The same verdicts must come out with one worker and with two, so the lines are looked up by
  // their id and not by their place.
  for (const char* concurrency : {"1", "2"}) {
    SCOPED_TRACE(concurrency);
    const TacticsRun run = run_tactics(fake_engine("echo 'bestmove e2e4'"), e4_suite,
                                       std::string("--concurrency ") + concurrency);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("e4 is best solved: played e2e4"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("e4 is not among the best missed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("e4 to be avoided missed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("a3 to be avoided solved"), std::string::npos) << run.output;
    // The first and the last are solved: e4 is the best move there, and it is not the a3 to be
    // avoided.
    EXPECT_NE(run.output.find("solved 2 of 4"), std::string::npos) << run.output;
  }
}

TEST(TacticsTest, TheEngineFindsMatesWrittenWithCaptureCheckAndPromotion) {
  const char* suite =
      "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - bm Qxf7#; id \"scholar\";\n"
      "6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8+; id \"back rank\";\n"
      "8/1P4k1/8/8/8/8/6K1/1r6 w - - bm bxa8=Q; id \"no promotion there\";\n";
  // In the third position a8 is empty, so the pawn on b7 has nothing to take. That one line
  // refuses the suite, although the first two are sound.
  const TacticsRun refused = run_tactics(QUINDLE_BINARY, suite);
  EXPECT_EQ(refused.exit_status, 2) << "bxa8=Q captures nothing: " << refused.output;
  EXPECT_NE(refused.output.find("suite.epd:3: bm bxa8=Q"), std::string::npos) << refused.output;

  // Keeps the first two lines and puts a real capture on b8 in place of the third. Ra8 and axb8=Q
  // both mate but are written with "+", so that sign must be accepted for a mating move.
  const std::string good = std::string(suite).substr(0, std::string(suite).find("8/1P4k1")) +
                           "1r4k1/P7/6K1/8/8/8/8/8 w - - bm axb8=Q+; id \"promotion\";\n";
  const TacticsRun run = run_tactics(QUINDLE_BINARY, good, "--setoption OwnBook=false");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("solved 3 of 3"), std::string::npos) << run.output;
}

TEST(TacticsTest, AnEngineThatGivesNoAnswerIsAFailureNotAMiss) {
  // The fake engine stays silent on "go", and the short grace keeps the wait for each of the four
  // positions small.
  const TacticsRun run = run_tactics(fake_engine(":"), e4_suite, "--quiet --grace 200");
  EXPECT_EQ(run.exit_status, 1) << run.output;
  // Each position counts as a failure of its own, so the run goes on after the first.
  EXPECT_NE(run.output.find("engine failures 4"), std::string::npos) << run.output;
}

}  // namespace
