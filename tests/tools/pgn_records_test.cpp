// Training records from a testing framework's games: the match runner's
// move comments read as scores, and quindle-datagen --from-pgn turning a
// small PGN of such games (tests/data/fastchess-games.pgn) into exactly the
// records the self-play filters keep, read back with --show.
#include <gtest/gtest.h>

#include <string>

#include "datagen/pgn_records.h"
#include "tools/tool_run.h"

namespace {

struct CommentCase {
  const char* name;
  const char* comment;
  bool known;
  bool mate;
  int value;
};

// The case as gtest shows it: its name, not its bytes.
void PrintTo(const CommentCase& c, std::ostream* out) { *out << c.name; }

class CommentScoreTest : public testing::TestWithParam<CommentCase> {};

TEST_P(CommentScoreTest, ReadsTheScoreAtTheStart) {
  const CommentCase& c = GetParam();
  const SearchScore score = comment_score(c.comment);
  EXPECT_EQ(score.known, c.known) << c.comment;
  if (!c.known) return;
  EXPECT_EQ(score.mate, c.mate) << c.comment;
  EXPECT_EQ(score.value, c.value) << c.comment;
}

const CommentCase comment_cases[] = {
    {"VerboseForm", "+0.31/12 0.123s, n=1234, sd=15", true, false, 31},
    {"CompactForm", "-1.05/9", true, false, -105},
    {"NoSign", "0.07/3", true, false, 7},
    {"RoundsAwayFromZero", "-0.305/8", true, false, -31},
    {"LargeScore", "+123.45/20", true, false, 12345},
    {"MateForTheMover", "+M5/12 0.010s", true, true, 5},
    {"MateAgainstTheMover", "-M2/30", true, true, -2},
    {"BookMove", "book", false, false, 0},
    {"NoComment", "", false, false, 0},
    {"NoDepth", "+0.31 0.123s", false, false, 0},
    {"OtherText", "unknown", false, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Comments, CommentScoreTest, testing::ValuesIn(comment_cases),
                         [](const testing::TestParamInfo<CommentCase>& info) { return std::string(info.param.name); });

// What the fixture's games give, worked out by hand: game 1's quiet moves
// with a score (no book moves, captures or mate scores), game 2's quiet
// moves out of check after the promotion, game 3's two compact comments,
// and the Chess960 game's position once no castling right is left; nothing
// of the unfinished, the time-forfeit and the broken game.
const char* const expected_records =
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2 | 40 | 1-0\n"
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2 | -35 | 1-0\n"
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3 | 38 | 1-0\n"
    "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3 | -30 | 1-0\n"
    "r1bqkbnr/1pp2ppp/p1p5/4p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 5 | 25 | 1-0\n"
    "r1bqkbnr/1pp2ppp/p1p5/4p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 1 5 | -90 | 1-0\n"
    "r1bqkbnr/1pp3pp/p1p2p2/8/3NP3/8/PPP2PPP/RNBQ1RK1 b kq - 0 7 | -100 | 1-0\n"
    "r1bqkbnr/1pp3pp/p4p2/2p5/3NP3/8/PPP2PPP/RNBQ1RK1 w kq - 0 8 | 250 | 1-0\n"
    "1Q6/5k2/8/8/8/8/6K1/4R3 b - - 0 41 | -910 | 1-0\n"
    "1Q6/8/6k1/8/8/8/6K1/4R3 w - - 1 42 | 930 | 1-0\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 | 20 | 1/2\n"
    "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1 | -15 | 1/2\n"
    "1r4r1/3k4/8/8/8/8/3K4/1R4R1 w - - 2 2 | 0 | 1/2\n";

const std::string datagen_path = QUINDLE_TOOL_DIR "/quindle-datagen";
const std::string fixture_path = QUINDLE_SOURCE_DIR "/tests/data/fastchess-games.pgn";
const std::string& datagen() { return datagen_path; }
const std::string& fixture() { return fixture_path; }

TEST(PgnRecordsTest, FrameworkGamesGiveTheRecordsOfTheSelfPlayFilters) {
  const std::string data = scratch_directory() + "/games.bin";
  std::string output;
  ASSERT_EQ(run_command(datagen() + " --from-pgn '" + fixture() + "' --output '" + data + "'", output), 0) << output;
  EXPECT_NE(output.find("games 7: 4 used (white 2, draws 2, black 0), 1 without a result, 1 cut short, 1 broken; "
                        "13 positions written"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Round \"6\"): ply 2 \"e4\""), std::string::npos) << "the broken game is named: " << output;

  std::string shown;
  ASSERT_EQ(run_command(datagen() + " --show '" + data + "'", shown), 0) << shown;
  EXPECT_EQ(shown, expected_records);

  // Converting again, from standard input, appends the same records.
  output.clear();
  ASSERT_EQ(run_command(datagen() + " --from-pgn - --output '" + data + "' --quiet < '" + fixture() + "'", output), 0)
      << output;
  shown.clear();
  ASSERT_EQ(run_command(datagen() + " --show '" + data + "'", shown), 0) << shown;
  EXPECT_EQ(shown, std::string(expected_records) + expected_records);
}

TEST(PgnRecordsTest, AMissingFileIsReportedAndTheOthersConverted) {
  const std::string data = scratch_directory() + "/games.bin";
  std::string output;
  EXPECT_EQ(run_command(datagen() + " --from-pgn /nonexistent.pgn --from-pgn '" + fixture() + "' --output '" + data + "'",
                        output),
            1);
  EXPECT_NE(output.find("/nonexistent.pgn: No such file"), std::string::npos) << output;
  EXPECT_NE(output.find("13 positions written"), std::string::npos) << output;
}

}  // namespace
