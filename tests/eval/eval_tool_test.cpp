// The eval tool as a user runs it: the diagram, the term table and the value
// line, options applied before the set-up, and its errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "eval/nnue.h"
#include "eval/nnue_fixture.h"
#include "support/engine_process.h"

namespace {

// The folder is a macro supplied by the build, so the tests run the tool that was built with them.
const std::string EvalTool = std::string(QUINDLE_TOOL_DIR) + "/quindle-eval";

// Normal output is kept as lines and error output as one text, so a message on the wrong stream
// makes a test fail.
struct ToolRun {
  std::vector<std::string> lines;
  int status;
  std::string errors;
};

// The order matters: the output is read first, with a limit, then the exit is awaited, and the
// error output is taken last, when the tool has ended.
ToolRun run_tool(const std::vector<std::string>& arguments) {
  EngineProcess tool(arguments, EvalTool);
  ToolRun run;
  run.lines = tool.read_for(5000);
  run.status = tool.wait_exit();
  run.errors = tool.error_output();
  return run;
}

// Searching backwards from position 0 can match only at the start of a line, so this is a prefix
// test. Spaces count, and the rest of the line is free.
bool has_line(const ToolRun& run, const std::string& start) {
  for (const std::string& line : run.lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// The value is the side to move's: 1.e4 is worth 44 to White, so Black to move sees -44. The space
// after the 0 in the phase line keeps a longer number from matching. For the groups only the names
// are checked, not their numbers.
TEST(EvalToolTest, ShowsTheTermsAndTheValue) {
  const ToolRun run = run_tool({"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has_line(run, " 4 | . . . . P . . . |")) << "the diagram";
  EXPECT_TRUE(has_line(run, " Black to move"));
  EXPECT_TRUE(has_line(run, "Phase:        0 "));
  EXPECT_TRUE(has_line(run, "Draw scales:  White 16/16, Black 16/16"));
  for (const char* group : {"material", "piece-square", "pawns", "piece activity", "king safety", "passed pawns",
                            "patterns"})
    EXPECT_TRUE(has_line(run, group)) << group;
  EXPECT_TRUE(has_line(run, "Value:        -44 (side to move)"));
}

// The weight goes into the tables as they are built, so an option applied later would leave the
// knight move its worth and the value would not be +0.
TEST(EvalToolTest, OptionsApplyBeforeTheSetUp) {
  // The FEN may also come as separate words.
  const ToolRun run = run_tool({"--option", "Piece Activity=0", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R", "b",
                                "KQkq", "-", "1", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has_line(run, "Value:        +0 (side to move)"));
}

// Rook against rook has both scales at 0, so no term could change the result. Stopping early is a
// normal end, with status 0.
TEST(EvalToolTest, DrawnPositionStopsEarly) {
  const ToolRun run = run_tool({"4k3/8/8/8/8/8/8/r3K2R w - - 0 1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has_line(run, "Both draw scales are 0"));
  EXPECT_TRUE(has_line(run, "Value:        +0 (side to move)"));
}

// WDL and DTZ are signed for the side to move, so the same rook ending shows +2 with White to move
// and -2 with Black.
TEST(EvalToolTest, TablesGiveWdlAndDtzWhenAPathIsSet) {
  const std::string tables = "SyzygyPath=" + std::string(QUINDLE_SOURCE_DIR) + "/tests/data/syzygy";
  struct Case {
    const char* reason;
    std::vector<std::string> arguments;
    std::vector<std::string> expected;  // line starts; empty: no table lines at all
  } cases[] = {
      {"a won rook ending", {"--option", tables, "8/8/8/4k3/8/8/8/R3K3 w - - 0 1"},
       {"Tables:       4 men loaded from 1 folder", "WDL:          +2 (win", "DTZ:          +27"}},
      {"the same, the losing side to move", {"--option", tables, "8/8/8/4k3/8/8/8/R3K3 b - - 0 1"},
       {"WDL:          -2 (loss", "DTZ:          -28"}},
      {"a balance the tables lack", {"--option", tables, "4k3/8/8/8/8/8/8/RN2K3 w - - 0 1"},
       {"              the position is not in the tables"}},
      {"a missing folder", {"--option", "SyzygyPath=/no/such/folder", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1"},
       {"Tables:       0 men loaded from 0 folders, 1 entries skipped"}},
      {"no path", {"8/8/8/4k3/8/8/8/R3K3 w - - 0 1"}, {}},
  };
  for (const Case& c : cases) {
    // Each row starts a new process, so a path set in one row cannot reach the next.
    const ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.status, 0) << c.reason;
    // The evaluation must be shown in every row: a missing folder or a position outside the tables
    // is reported but does not end the run.
    EXPECT_TRUE(has_line(run, "Value:")) << c.reason;
    for (const std::string& start : c.expected) EXPECT_TRUE(has_line(run, start)) << c.reason << ": " << start;
    // With nothing expected the loop above checks nothing, so the absence of table lines needs its
    // own test.
    if (c.expected.empty()) {
      EXPECT_FALSE(has_line(run, "Tables:")) << c.reason;
    }
  }
}

// The expected value is computed in this process from the same bytes that are written to the file,
// so the tool's reading and evaluation are compared with a direct call.
TEST(EvalToolTest, NetworkValueFollowsWhenANetworkIsInUse) {
  const std::string directory = nnue_scratch_directory();
  // With an empty name the paths below would point into the root folder, so the test stops here.
  ASSERT_FALSE(directory.empty());
  const std::vector<uint8_t> bytes = network_file(random_network(4));
  const std::string path = write_bytes(directory + "/net.nnue", bytes);
  const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1";
  auto net = std::make_unique<Network>();
  std::string error;
  ASSERT_TRUE(nnue_read(*net, bytes.data(), bytes.size(), error)) << error;
  Board board;
  board_from_fen(board, fen);
  char expected[160];
  // If a long path overfills the buffer, the text is cut short but is still a prefix of the tool's
  // line, so has_line can match it.
  std::snprintf(expected, sizeof expected, "Network:      %+d (side to move; %s)", nnue_evaluate(*net, board),
                path.c_str());

  // The switch and the option are two ways to name the file and must give the same line.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--evalfile", path, fen}, std::vector<std::string>{"--option", "EvalFile=" + path, fen}}) {
    const ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(has_line(run, "Value:        "));
    EXPECT_TRUE(has_line(run, expected)) << expected;
  }
  // Without a file only the built-in network (if the build has one) is shown.
  EXPECT_EQ(has_line(run_tool({fen}), "Network:"), nnue_builtin_size != 0);

  // A network that was asked for but cannot be opened ends the run with status 2.
  const ToolRun bad = run_tool({"--evalfile", directory + "/missing.nnue", fen});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find("quindle-eval: EvalFile " + directory + "/missing.nnue: cannot open it"), std::string::npos)
      << bad.errors;
}

// Refused options end with status 2, a bad FEN with status 1.
TEST(EvalToolTest, BadInputEndsWithAMessage) {
  const ToolRun unknown = run_tool({"--option", "No Such Option=3", "8/8/8/8/8/8/8/8 w - - 0 1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.errors.find("no option named \"No Such Option\""), std::string::npos);
  const ToolRun refused = run_tool({"--option", "Search Style=Bogus", "8/8/8/8/8/8/8/8 w - - 0 1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("Search Style takes Classic or Modern, not \"Bogus\""), std::string::npos)
      << refused.errors;
  // The last rank has only seven men. The first seven ranks with their slashes take characters 0
  // to 34 and RNBQKBN takes 35 to 41, so the error is found at the space, position 42. The whole
  // error text is compared, so nothing else may be printed there.
  const ToolRun bad_fen = run_tool({"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1"});
  EXPECT_EQ(bad_fen.status, 1);
  EXPECT_EQ(bad_fen.errors, "board_from_fen(): bad FEN (pos=42)\n");
}

}  // namespace
