// The quindle-perft tool: its divide output, and the same divide compared
// with an independent move generator where one is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/perft.h"
#include "board_fixture.h"

namespace {

const char* const ReferenceEngine = "/usr/games/stockfish";

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

struct Divide {
  std::vector<std::pair<std::string, uint64_t>> moves;  // in output order
  uint64_t total = 0;
  bool has_total = false;
};

// Lines "MOVE COUNT" (or "MOVE: COUNT"), and "total N" or "Nodes searched: N".
Divide parse_divide(const std::string& output) {
  Divide d;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "total" || first == "Nodes") {
      std::string word;
      if (first == "Nodes") words >> word;  // "searched:"
      if (words >> d.total) d.has_total = true;
      continue;
    }
    if (!first.empty() && first.back() == ':') first.pop_back();
    uint64_t count;
    if (first.size() >= 4 && first.size() <= 5 && first[0] >= 'a' && first[0] <= 'h' && (words >> count))
      d.moves.emplace_back(first, count);
  }
  return d;
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

Divide run_tool(const std::string& fen, int depth, bool chess960 = false) {
  const std::string tool = std::string(QUINDLE_TOOL_DIR) + "/quindle-perft";
  return parse_divide(
      run_command(tool + (chess960 ? " --chess960" : "") + " --fen " + quote(fen) + " " + std::to_string(depth)));
}

TEST(PerftTool, DivideInGenerationOrder) {
  const Divide d = run_tool(KiwipeteFen, 2);
  ASSERT_TRUE(d.has_total);
  EXPECT_EQ(d.total, 2039u);
  Board b = board_of(KiwipeteFen);
  MoveList list;
  movegen_legal(list, b);
  ASSERT_EQ(d.moves.size(), static_cast<size_t>(list.count));
  uint64_t sum = 0;
  for (int i = 0; i < list.count; ++i) {
    EXPECT_EQ(d.moves[i].first, move_text(list.moves[i]));
    UndoRecord undo;
    make_move(b, list.moves[i], undo);
    EXPECT_EQ(d.moves[i].second, perft_count(b, 1)) << d.moves[i].first;
    unmake_move(b, list.moves[i], undo);
    sum += d.moves[i].second;
  }
  EXPECT_EQ(sum, d.total);
}

TEST(PerftTool, DefaultsToTheStartPosition) {
  const std::string tool = std::string(QUINDLE_TOOL_DIR) + "/quindle-perft";
  const Divide d = parse_divide(run_command(tool + " 3"));
  EXPECT_EQ(d.total, 8902u);
  EXPECT_EQ(d.moves.size(), 20u);
  const Divide positional = parse_divide(run_command(tool + " " + quote(Position3Fen) + " 3"));
  EXPECT_EQ(positional.total, 2812u);
  const Divide words = parse_divide(run_command(tool + " --fen " + Position3Fen + " 3"));
  EXPECT_EQ(words.total, 2812u);
}

TEST(PerftTool, RefusesBadArguments) {
  const std::string tool = std::string(QUINDLE_TOOL_DIR) + "/quindle-perft";
  EXPECT_NE(std::system((tool + " > /dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((tool + " x > /dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((tool + " --fen > /dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((tool + " --fen 'rnbqkbnr/pppp w' 2 > /dev/null 2>&1").c_str()), 0);
}

// Positions rich in the special moves: castling across attacked squares,
// en passant with pins and discovered checks, promotions with capture.
const char* const OracleCases[][2] = {
    {StartFen, "5"},
    {KiwipeteFen, "4"},
    {Position3Fen, "5"},
    {Position4Fen, "4"},
    {Position5Fen, "4"},
    {Position6Fen, "4"},
    {"8/8/8/KPp4r/8/8/8/7k w - c6 0 1", "5"},
    {"8/8/3k4/8/2pP4/8/B7/4K3 b - d3 0 1", "5"},
    {"r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", "4"},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", "4"},
    {"8/P1k5/K7/8/8/8/8/8 w - - 0 1", "6"},
    {"4k3/1P6/8/8/8/8/K7/8 w - - 0 1", "6"},
    {"2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", "6"},
    {"8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", "5"},
    {"r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", "4"},
    // Set up: en passant onto the line of a sliding check, blocking it, and
    // one that would block but opens the king's rank.
    {"8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1", "5"},
    {"8/8/8/8/2pP4/k6R/8/4K3 b - d3 0 1", "5"},
    {"8/8/8/8/2kPp2R/8/8/5B1K b - d3 0 1", "5"},
};

// Chess960 positions, divided with castling as the king taking its rook:
// kings and rooks on the castling destinations, a rook screening the king's
// destination, inner rooks, queens attacking the crossed squares.
const char* const Chess960OracleCases[][2] = {
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1", "4"},
    {"2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1", "4"},
    {"k7/8/8/8/8/8/8/rR2K2R w BH - 0 1", "4"},
    {"r3k1rr/8/8/8/8/8/8/RR2K2R w HBha - 0 1", "3"},
    {"1r2k1r1/3q4/8/8/8/8/2Q5/1R2K1R1 w BGbg - 0 1", "3"},
    {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", "4"},
};

// The divide of each case compared move by move with the reference engine.
void compare_with_reference(const char* const (*cases)[2], size_t count, bool chess960) {
  char path[] = "/tmp/quindle-perft-oracle-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t i = 0; i < count; ++i) {
    const std::string fen = cases[i][0];
    const int depth = std::atoi(cases[i][1]);
    {
      std::ofstream commands(path);
      if (chess960) commands << "setoption name UCI_Chess960 value true\n";
      commands << "position fen " << fen << "\ngo perft " << depth << "\nquit\n";
    }
    const Divide reference = parse_divide(run_command(std::string(ReferenceEngine) + " < " + path));
    const Divide ours = run_tool(fen, depth, chess960);
    ASSERT_TRUE(reference.has_total) << fen;
    std::map<std::string, uint64_t> expected(reference.moves.begin(), reference.moves.end());
    std::map<std::string, uint64_t> got(ours.moves.begin(), ours.moves.end());
    EXPECT_EQ(got, expected) << fen;
    EXPECT_EQ(ours.total, reference.total) << fen;
  }
  unlink(path);
}

TEST(PerftOracle, DivideMatchesReferenceEngine) {
  if (access(ReferenceEngine, X_OK) != 0) GTEST_SKIP() << ReferenceEngine << " is not installed";
  compare_with_reference(OracleCases, std::size(OracleCases), false);
}

TEST(PerftOracle, Chess960DivideMatchesReferenceEngine) {
  if (access(ReferenceEngine, X_OK) != 0) GTEST_SKIP() << ReferenceEngine << " is not installed";
  compare_with_reference(Chess960OracleCases, std::size(Chess960OracleCases), true);
}

}  // namespace
