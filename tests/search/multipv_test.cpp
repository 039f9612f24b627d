// MultiPV through the command loop: one line per wanted root move at every
// depth, in order of value, each a legal line with its own first move; the
// answer is line 1; a single line is reported exactly as without the option.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "engine/protocol.h"
#include "search_test_support.h"

namespace {

// One MultiPV report reduced to what the tests compare. Centipawns and mates share one scale in
// value, so lines can be ordered with a plain comparison.
struct PvLine {
  int depth;
  int multipv;
  int value;  // centipawns; a mate in n as 100000 - n, being mated in n as -100000 + n
  std::string pv;
};

// Keeps the input order and drops what does not match in full: lines without a multipv field, and
// scores marked lowerbound or upperbound, because that word would stand between the number and
// "time".
std::vector<PvLine> multipv_lines(const std::vector<std::string>& lines) {
  static const std::regex pattern(
      "info depth ([0-9]+) seldepth [0-9]+ multipv ([0-9]+) score (cp|mate) (-?[0-9]+) time [0-9]+ nodes [0-9]+ nps [0-9]+ pv (.*)");
  std::vector<PvLine> out;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    const int number = std::stoi(m[4]);
    // A nearer mate ranks above a farther one, and a later loss above an earlier one: "mate 2"
    // gives 99998 and "mate 5" 99995, while "mate -3" gives -100000 + 3 = -99997 and "mate -1"
    // gives -99999.
    const int value = m[3] == "cp" ? number : number > 0 ? 100000 - number : -100000 - number;
    out.push_back({std::stoi(m[1]), std::stoi(m[2]), value, m[5]});
  }
  return out;
}

// Blanks the figures that vary with machine speed but leaves the node count, so equal texts also
// mean equally large searches: " time 12 nodes 500 nps 41666" becomes " time _ nodes 500 nps _".
std::vector<std::string> without_clock(const std::vector<std::string>& lines) {
  static const std::regex clock(" (time|nps|cpuload) [0-9]+");
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(std::regex_replace(line, clock, " $1 _"));
  return out;
}

std::vector<std::string> search_with(const std::vector<std::string>& options, const std::string& fen,
                                     const std::string& go) {
  // The options go ahead of the "go" so that they are in force when the search starts.
  std::vector<std::string> commands = options;
  commands.insert(commands.end(), {"ucinewgame", "position fen " + fen, go});
  std::vector<std::string> lines = run_commands(commands).lines;
  // The answers to the options (a value moved into the range) are not the search's.
  std::erase_if(lines, [](const std::string& line) { return line.rfind("info string setoption: ", 0) == 0; });
  // The engine outlives this call, so its options are put back after the search and the next call
  // starts from the same state. OwnBook is switched off after the defaults are loaded, so that
  // loading them cannot undo it.
  option_init_defaults(search_test_engine());
  option_assign(search_test_engine(), "OwnBook", "false");
  return lines;
}

class MultiPvTest : public testing::Test {
 protected:
  void SetUp() override { search_test_engine(); }
};

TEST_F(MultiPvTest, EveryDepthEndsWithTheWantedLinesInOrderOfValue) {
  struct Case {
    const char* reason;
    const char* fen;
    int multipv;
    int depth;
    // The smaller of multipv and the number of legal moves. With the king on e1 and a pawn on e2
    // there are six moves, so asking for 30 lines gives 6.
    int lines;  // expected per depth
  } cases[] = {
      {"three lines from the start position", StartFen, 3, 6, 3},
      {"more lines than legal moves: one per move", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 30, 5, 6},
      {"a middlegame full of captures", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4, 5,
       4},
      {"a mate in two and the lines that do not mate",
       "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", 2, 4, 2},
  };
  for (const char* style : {"Classic", "Modern"})
  for (const Case& c : cases) {
    const std::vector<std::string> lines =
        search_with({std::string("setoption name Search Style value ") + style,
                     "setoption name MultiPV value " + std::to_string(c.multipv)},
                    c.fen, "go depth " + std::to_string(c.depth));
    const std::vector<PvLine> reported = multipv_lines(lines);
    for (int depth = 1; depth <= c.depth; ++depth) {
      // The block that closes the iteration: its last c.lines lines.
      std::vector<PvLine> block;
      for (const PvLine& line : reported)
        if (line.depth == depth) block.push_back(line);
      // Must be an ASSERT: with fewer lines than wanted, the erase below would compute an iterator
      // before the start of the block.
      ASSERT_GE(block.size(), static_cast<size_t>(c.lines)) << style << ": " << c.reason << ", depth " << depth;
      block.erase(block.begin(), block.end() - c.lines);
      std::vector<std::string> first_moves;
      for (int k = 0; k < c.lines; ++k) {
        const PvLine& line = block[k];
        EXPECT_EQ(line.multipv, k + 1) << style << ": " << c.reason << ", depth " << depth;
        // Equal values may stand next to each other; only a rise from one line to the next is
        // wrong.
        if (k > 0) {
          EXPECT_LE(line.value, block[k - 1].value) << c.reason << ", depth " << depth << ": " << line.pv;
        }
        EXPECT_TRUE(line_is_legal(c.fen, line.pv)) << c.reason << ": " << line.pv;
        // A line of one move has no space; find then returns npos and substr yields the whole
        // text.
        const std::string first = line.pv.substr(0, line.pv.find(' '));
        for (const std::string& earlier : first_moves) EXPECT_NE(first, earlier) << style << ": " << c.reason << ", depth " << depth;
        first_moves.push_back(first);
      }
      if (depth == c.depth) {
        // The answer is line 1, its ponder move line 1's reply.
        const std::string& line1 = block[0].pv;
        const size_t second = line1.find(' ');
        // For "e2e4 e7e5 g1f3" second is 4 and the next space is at 9, so the reply has 9 - 4 - 1
        // = 4 characters, "e7e5". When the line ends after the reply, the count becomes huge and
        // substr cuts it at the end of the text.
        const std::string expected =
            second == std::string::npos
                ? "bestmove " + line1
                : "bestmove " + line1.substr(0, second) + " ponder " +
                      line1.substr(second + 1, line1.find(' ', second + 1) - second - 1);
        EXPECT_EQ(lines.back(), expected) << c.reason;
      }
    }
  }
}

TEST_F(MultiPvTest, OneLineIsReportedExactlyAsWithoutTheOption) {
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  for (const char* style : {"Classic", "Modern"}) {
    const std::string style_option = std::string("setoption name Search Style value ") + style;
    const std::vector<std::string> plain = without_clock(search_with({style_option}, fen, "go depth 7"));
    // Without this, two empty outputs would compare equal and the test would pass on nothing.
    ASSERT_GT(plain.size(), 10u);
    // The values 0 and -3 must act as 1. Any answer about moving them into the range is removed by
    // search_with, so it does not disturb the comparison.
    for (const char* value : {"1", "0", "-3"}) {
      EXPECT_EQ(without_clock(search_with({style_option, std::string("setoption name MultiPV value ") + value}, fen,
                                          "go depth 7")),
                plain)
          << style << ", MultiPV " << value;
    }
  }
}

TEST_F(MultiPvTest, AValueBeyondTheMaximumActsAsTheMaximum) {
  // The start position has 20 moves: both give one line per move.
  const std::vector<std::string> most = search_with({"setoption name MultiPV value 256"}, StartFen, "go depth 3");
  EXPECT_EQ(without_clock(search_with({"setoption name MultiPV value 99999999999"}, StartFen, "go depth 3")),
            without_clock(most));
  int lines_at_depth_three = 0;
  for (const PvLine& line : multipv_lines(most)) lines_at_depth_three += line.depth == 3 && line.multipv > 1;
  EXPECT_EQ(lines_at_depth_three, 19);
}

}  // namespace
