// Standard input as the engine reads it: lines up to the longest allowed,
// the rest of a longer line thrown away with a word about it, and lines that
// arrive in pieces, which never hold up a running search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

constexpr size_t LineMax = 65535;
const char* const TooLongLine = "info string input line longer than 65535 characters: the rest of it was ignored";

struct Session {
  EngineProcess engine;
  Session() {
    engine.read_line();
    engine.send("setoption name OwnBook value false");
    engine.send("isready");
    EXPECT_EQ(engine.read_line().value_or("<none>"), "readyok");
  }
};

bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(ConsoleInputTest, TheRestOfAnOverLongLineIsThrownAway) {
  struct Case {
    const char* why;
    std::string line;       // sent with a line feed, then "isready"
    bool too_long;          // the engine says the line was too long
    bool searches;          // a "go" ran before "readyok"
  };
  const std::string set_book = "setoption name BookFile value ";
  // Blanks after the moves are allowed, so the line can be padded to a length.
  const std::string moves = "position startpos moves e2e4";
  const Case cases[] = {
      {"a line of the longest length is read whole", moves + std::string(LineMax - moves.size(), ' '), false,
       false},
      {"the same with CR LF", moves + std::string(LineMax - moves.size(), ' ') + "\r", false, false},
      {"the tail beyond the longest length runs no command",
       set_book + std::string(LineMax - set_book.size(), 'a') + "go depth 1", true, false},
      {"a tail much longer than the buffer", set_book + std::string(3 * LineMax, 'a') + "go depth 1", true, false},
  };
  for (const Case& c : cases) {
    Session s;
    s.engine.send(c.line);
    s.engine.send("isready");
    const auto lines = s.engine.read_until("readyok", 10000);
    ASSERT_TRUE(lines.has_value()) << c.why;
    EXPECT_EQ(std::count(lines->begin(), lines->end(), TooLongLine), c.too_long ? 1 : 0) << c.why;
    EXPECT_EQ(has_line_starting(*lines, "bestmove") || has_line_starting(*lines, "info depth"), c.searches)
        << c.why;
    // The line's head was taken: the position after e2e4 is set, so the
    // answer is a move of Black.
    if (!c.too_long) {
      s.engine.send("go depth 1");
      const auto answer = s.engine.read_until("bestmove", 10000);
      ASSERT_TRUE(answer.has_value()) << c.why;
      const char rank = answer->back().at(std::string("bestmove ").size() + 1);
      EXPECT_TRUE(rank == '7' || rank == '8') << c.why << ": " << answer->back();
    }
    s.engine.send("quit");
    EXPECT_EQ(s.engine.wait_exit(), 0) << c.why;
  }
}

TEST(ConsoleInputTest, AnUnfinishedLineNeverHoldsUpASearch) {
  Session s;
  s.engine.send("position startpos moves e2e4 e7e5 g1f3 b8c6");
  s.engine.send("go wtime 2000 btime 2000");
  s.engine.send_raw("isre");
  // The search ends by its clock while the line is still unfinished.
  const auto answer = s.engine.read_until("bestmove", 10000);
  ASSERT_TRUE(answer.has_value());
  s.engine.send_raw("ady\n");
  EXPECT_EQ(s.engine.read_line(5000).value_or("<none>"), "readyok");
}

TEST(ConsoleInputTest, ALineSentInPiecesIsOneCommandDuringASearch) {
  Session s;
  s.engine.send("position startpos");
  s.engine.send("go infinite");
  s.engine.send_raw("isre");
  const std::vector<std::string> meanwhile = s.engine.read_for(300);
  EXPECT_FALSE(has_line_starting(meanwhile, "readyok"));
  EXPECT_FALSE(has_line_starting(meanwhile, "bestmove"));
  s.engine.send_raw("ady\n");
  const auto ready = s.engine.read_until("readyok", 5000);
  ASSERT_TRUE(ready.has_value());
  EXPECT_FALSE(has_line_starting(*ready, "bestmove"));
  s.engine.send("stop");
  EXPECT_TRUE(s.engine.read_until("bestmove", 5000).has_value());
}

}  // namespace
