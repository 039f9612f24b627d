// The commands for people and testers, through the real binary: "go perft"
// counts the legal move tree move by move and answers no "bestmove", "d"
// shows the board with its FEN and key, "eval" the value quindle-eval shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

// The engine with its banner read.
struct Session {
  // Each Session starts an engine process of its own, so options and positions set in one table
  // row cannot reach the next.
  EngineProcess engine;
  // The banner is read and dropped here, so the first line run() returns already belongs to the
  // first command. Otherwise it would shift lines[0] and the exact line counts checked below.
  Session() { engine.read_line(); }
  // Every line up to the given last one, after sending the commands.
  std::vector<std::string> run(const std::vector<std::string>& commands, const std::string& last) {
    for (const std::string& command : commands) engine.send(command);
    // The callers pass only the start of the last line, such as "Nodes searched: ", and find the
    // whole line at the back of the result. A read that fails becomes an empty vector, so they
    // check the size or emptiness before using back().
    return engine.read_until(last, 60000).value_or(std::vector<std::string>{});
  }
};

// Each row is checked in three ways that must agree: the number of move lines, the sum of their
// counts and the total printed. At depth 1 each move counts 1, so the count and the total are
// equal, as in the 26 and 26 of the Chess960 row.
TEST(InspectTest, GoPerftCountsEveryRootMoveAndTheTotal) {
  struct Case {
    const char* reason;
    std::vector<std::string> setup;
    int depth;
    int moves;
    uint64_t total;
    const char* line;  // one of the move lines
  } cases[] = {
      {"the start position", {"position startpos"}, 3, 20, 8902, "e2e4: 600"},
      {"castling both ways, en passant and pins", {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"},
       2, 48, 2039, "e1g1: 43"},
      {"a rook and pawn ending with checks along the rank", {"position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}, 3,
       14, 2812, "b4f4: 41"},
      {"promotions with captures", {"position fen r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"}, 2, 6,
       264, "b4c5: 42"},
      {"the game Board after its moves", {"position startpos moves e2e4"}, 1, 20, 20, "g8f6: 1"},
      {"Chess960 notation: castling as the king taking its rook",
       {"setoption name UCI_Chess960 value true", "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"}, 1, 26, 26,
       "e1h1: 1"},
  };
  // Group 1 is the move with an optional promotion letter, group 2 the count under it. The whole
  // line must match, so a trailing blank or other text is a failure.
  static const std::regex move_line("([a-h][1-8][a-h][1-8][nbrq]?): ([0-9]+)");
  for (const Case& c : cases) {
    Session s;
    std::vector<std::string> commands = c.setup;
    commands.push_back("go perft " + std::to_string(c.depth));
    const std::vector<std::string> lines = s.run(commands, "Nodes searched: ");
    // Two lines are the least that the indexing of the last and the last but one below needs.
    ASSERT_GE(lines.size(), 2u) << c.reason;
    EXPECT_EQ(lines.back(), "Nodes searched: " + std::to_string(c.total)) << c.reason;
    EXPECT_EQ(lines[lines.size() - 2], "") << c.reason << ": an empty line before the total";
    uint64_t sum = 0;
    int moves = 0;
    bool line_seen = false;
    // The last two lines, the empty one and the total, are not move lines. Adding 2 to i rather
    // than subtracting it from the unsigned size keeps the bound from wrapping round.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
      std::smatch m;
      if (!std::regex_match(lines[i], m, move_line)) {
        ADD_FAILURE() << c.reason << ": " << lines[i];
        continue;
      }
      // The counts under the root moves must add up to the total: for the start position at depth
      // 3, 20 lines that sum to 8902, of which e2e4 gives 600.
      sum += std::stoull(m[2]);
      ++moves;
      line_seen = line_seen || lines[i] == c.line;
    }
    EXPECT_EQ(moves, c.moves) << c.reason;
    EXPECT_EQ(sum, c.total) << c.reason;
    EXPECT_TRUE(line_seen) << c.reason << ": " << c.line;
    // No answer follows: the next line is the one to "isready".
    s.engine.send("isready");
    EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok") << c.reason;
  }
}

// The rows cover a missing depth, one below and one above the range 1 to 20, a word that is no
// number, and a second word after a good depth.
TEST(InspectTest, GoPerftRefusesADepthItCannotTake) {
  for (const char* go : {"go perft", "go perft 0", "go perft 21", "go perft x", "go perft 3 4"}) {
    Session s;
    // The "isready" behind the command marks the end of the answer. Exactly two lines mean one
    // refusal and then "readyok", with no count started.
    const std::vector<std::string> lines = s.run({go, "isready"}, "readyok");
    ASSERT_EQ(lines.size(), 2u) << go;
    // rfind with position 0 tests only the start of the line, so text after "expected" may change
    // freely.
    EXPECT_EQ(lines[0].rfind("info string go perft: a depth from 1 to 20 expected", 0), 0u) << go << ": " << lines[0];
  }
}

// The expected FENs pin the counters too. In the a2a4 row the pawn move sets the 3 back to 0,
// while the 37 stays because Black has yet to move; a3 is named because the pawn on b4 can capture
// there.
TEST(InspectTest, DShowsTheBoardItsFenAndItsKey) {
  struct Case {
    const char* reason;
    const char* position;
    const char* fen;
    const char* key;  // the book's key of the position
  } cases[] = {
      {"the start position", "position startpos", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "463B96181691FC9C"},
      {"after moves: the move number counts on, no capture en passant possible",
       "position startpos moves e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
       "0844931A6EF4B9A0"},
      {"a FEN's numbers and an en passant capture that is possible",
       "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 3 37 moves a2a4",
       "r3k2r/p1ppqpb1/bn2pnp1/3PN3/Pp2P3/2N2Q1p/1PPBBPPP/R3K2R b KQkq a3 0 37", nullptr},
      {"a FEN without its move numbers", "position fen 4k3/8/8/8/8/8/8/4K2R w K -", "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
       nullptr},
  };
  for (const Case& c : cases) {
    Session s;
    const std::vector<std::string> lines = s.run({c.position, "d"}, "Key: ");
    ASSERT_GE(lines.size(), 14u) << c.reason;
    EXPECT_EQ(lines[0], "   +-----------------+") << c.reason;
    // The FEN has to come directly before the key, which is the line that ends the read.
    EXPECT_EQ(lines[lines.size() - 2], std::string("Fen: ") + c.fen) << c.reason;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("Key: [0-9A-F]{16}"))) << c.reason << ": " << lines.back();
    // Rows without a known key have only its form checked, 16 upper-case hexadecimal digits, and
    // the round trip below.
    if (c.key != nullptr) {
      EXPECT_EQ(lines.back(), std::string("Key: ") + c.key) << c.reason;
    }
    // The FEN shown sets up the same position: the same key.
    const std::vector<std::string> again = s.run({std::string("position fen ") + c.fen, "d"}, "Key: ");
    ASSERT_FALSE(again.empty()) << c.reason;
    EXPECT_EQ(again.back(), lines.back()) << c.reason;
  }
}

// The line of quindle-eval's report that starts with the word.
std::string eval_tool_line(const std::vector<std::string>& arguments, const std::string& start) {
  EngineProcess tool(arguments, std::string(QUINDLE_TOOL_DIR) + "/quindle-eval");
  for (const std::string& line : tool.read_for(10000))
    if (line.rfind(start, 0) == 0) return line;
  // The engine's line always starts with the word asked for, so this text can never equal it: a
  // tool that prints nothing fitting fails the comparison.
  return "<none>";
}

TEST(InspectTest, EvalShowsWhatTheEvalToolShowsInTheActiveStyle) {
  const char* fens[] = {
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
      "8/5k2/8/3P4/8/8/5K2/8 b - - 0 50",
  };
  for (const char* fen : fens) {
    {
      // Classic: the hand-written evaluation term by term, its value last.
      Session s;
      const std::vector<std::string> lines = s.run({std::string("position fen ") + fen, "eval"}, "Value: ");
      ASSERT_FALSE(lines.empty()) << fen;
      EXPECT_EQ(lines.back(), eval_tool_line({fen}, "Value: ")) << fen;
      bool terms = false;
      for (const std::string& line : lines) terms = terms || line.rfind("king safety ", 0) == 0;
      EXPECT_TRUE(terms) << fen;
    }
    {
      // Modern: the network's value, as the search would take it.
      Session s;
      // The style is set before "eval" is sent, as it decides which report comes. Without a
      // "Network: " line the read yields nothing and the check for an empty result fails.
      const std::vector<std::string> lines =
          s.run({"setoption name Search Style value Modern", std::string("position fen ") + fen, "eval"}, "Network: ");
      ASSERT_FALSE(lines.empty()) << fen;
      EXPECT_EQ(lines.back(), eval_tool_line({fen}, "Network: ")) << fen;
    }
  }
}

}  // namespace
