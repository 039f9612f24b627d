// The search's answers through the real binary, as a chess interface sees
// them: the line sequence of a "go", mates, the answer without a legal
// move, and identical lines for identical commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/search_lines.h"

namespace {

// A move as from-square, to-square and an optional promotion letter, such as "e7e8q". The null
// move "0000" does not match, so a pattern built on this also demands a real move.
const std::string Move = "[a-h][1-8][a-h][1-8][nbrq]?";
// At least one move, separated by single spaces, with no space at the end.
const std::string Pv = Move + "( " + Move + ")*";

// The engine with its banner read and the book off.
struct Session {
  EngineProcess engine;
  explicit Session(const char* style) {
    // Takes the banner line off the output first; otherwise it would turn up as the first line of
    // the next read.
    engine.read_line();
    engine.send("setoption name OwnBook value false");
    engine.send(std::string("setoption name Search Style value ") + style);
  }
  // Sends the lines and reads up to and including "bestmove".
  std::vector<std::string> go(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) engine.send(c);
    auto lines = engine.read_until("bestmove", 60000);
    // A non-fatal check: after a timeout the caller goes on with an empty list.
    EXPECT_TRUE(lines.has_value());
    return lines.value_or(std::vector<std::string>{});
  }
};

// The whole line must fit the pattern, so text before or after it is a mismatch.
bool matches(const std::string& line, const std::string& pattern) { return std::regex_match(line, std::regex(pattern)); }

// Checks the lines of one "go depth N": per iteration its header, any number
// of score and current-move lines of that depth, its closing line; then the
// three lines of the answer.
void expect_sequence(const std::vector<std::string>& lines, int depth) {
  size_t i = 0;
  // Past the end it hands out a placeholder that fits none of the patterns, so output that is too
  // short fails the checks instead of being read out of bounds.
  auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : std::string("<missing>"); };
  for (int d = 1; d <= depth; ++d) {
    const std::string ds = std::to_string(d);
    EXPECT_EQ(next(), "info depth " + ds);
    int scores = 0;
    // The iteration's closing line also begins with "info depth N seldepth " but has no " score ",
    // and that ends the loop. The space after the depth keeps depth 1 apart from depth 10.
    while (i < lines.size() && lines[i].rfind("info depth " + ds + " seldepth ", 0) == 0 &&
           lines[i].find(" score ") != std::string::npos) {
      EXPECT_TRUE(matches(lines[i], "info depth " + ds +
                                        " seldepth [0-9]+ score (cp|mate) -?[0-9]+( lowerbound| upperbound)? time "
                                        "[0-9]+ nodes [0-9]+ nps [0-9]+ pv " + Pv))
          << lines[i];
      ++scores;
      ++i;
      while (i < lines.size() && lines[i].rfind("info currmove ", 0) == 0) ++i;
    }
    // The first iteration has no earlier result to rest on and must report a score; a later one
    // may close without a new score line.
    EXPECT_GE(scores, d == 1 ? 1 : 0);
    EXPECT_TRUE(matches(next(), "info depth " + ds + " seldepth [0-9]+ time [0-9]+ nodes [0-9]+ nps [0-9]+"));
  }
  EXPECT_TRUE(matches(next(), "info time [0-9]+ nodes [0-9]+ nps [0-9]+ cpuload [0-9]+"));
  EXPECT_TRUE(matches(next(), "info hashfull [0-9]+"));
  EXPECT_TRUE(matches(next(), "bestmove " + Move + "( ponder " + Move + ")?"));
  // Nothing may follow the answer, and no line may have been left unread.
  EXPECT_EQ(i, lines.size());
}

// Every test runs once per "Search Style".
class SearchProtocolTest : public ::testing::TestWithParam<const char*> {};
// The style's name becomes the suffix of the test's name, so a failure shows which style it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Styles, SearchProtocolTest, ::testing::Values("Classic", "Modern"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(SearchProtocolTest, GoDepthOneLineSequence) {
  Session s(GetParam());
  const auto lines = s.go({"position startpos", "go depth 1"});
  expect_sequence(lines, 1);
  EXPECT_TRUE(matches(lines.back(), "bestmove " + Move)) << "one ply: no reply in the line";
}

TEST_P(SearchProtocolTest, GoDepthFiveLineSequence) {
  Session s(GetParam());
  const auto lines = s.go({"position startpos", "go depth 5"});
  expect_sequence(lines, 5);
  EXPECT_TRUE(matches(lines.back(), "bestmove " + Move + " ponder " + Move));
  // Node counts only grow from one iteration to the next.
  long long previous = -1;
  for (const std::string& line : lines) {
    std::smatch m;
    // Picks the closing lines only: in a score line " score" stands between the seldepth number
    // and "time", so it does not match.
    if (std::regex_match(line, m, std::regex("info depth [0-9]+ seldepth [0-9]+ time [0-9]+ nodes ([0-9]+) nps.*"))) {
      const long long nodes = std::stoll(m[1].str());
      // Strictly greater, so an iteration that searched nothing new would fail here. The start
      // value -1 lets the first count pass whatever it is.
      EXPECT_GT(nodes, previous);
      previous = nodes;
    }
  }
}

TEST_P(SearchProtocolTest, GoMateTwo) {
  Session s(GetParam());
  const auto lines =
      s.go({"position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", "go mate 2"});
  // A mate in two takes 2 * 2 - 1 = 3 plies, and the output must hold exactly the iterations 1 to
  // 3.
  expect_sequence(lines, 3);
  std::string last_score;
  for (const std::string& line : lines)
    if (line.find(" score ") != std::string::npos) last_score = line;
  EXPECT_NE(last_score.find(" score mate 2 "), std::string::npos) << last_score;
  // Thirteen characters are "bestmove " and a four-letter move; a ponder move after it is not
  // compared.
  EXPECT_EQ(lines.back().substr(0, 13), "bestmove d5f6");
}

// Black's king has no move, but the a2 pawn can promote, so this is not stalemate. White mates on
// the next move, which makes two plies and "mate -1". Depths 2, 3 and 4 each see it, hence at
// least three lines.
TEST_P(SearchProtocolTest, MatedSideSeesMateMinusOne) {
  Session s(GetParam());
  const auto lines = s.go({"position fen 7k/5Q2/6K1/8/8/8/p7/8 b - - 0 1", "go depth 4"});
  int mated_lines = 0;
  for (const std::string& line : lines)
    if (line.find(" score mate -1 ") != std::string::npos) ++mated_lines;
  EXPECT_GE(mated_lines, 3) << "from depth 2 on every iteration sees the mate";
}

TEST_P(SearchProtocolTest, NoLegalMoveGivesTheNullMove) {
  Session s(GetParam());
  const auto lines = s.go({"position fen R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "go depth 2"});
  EXPECT_EQ(lines.back(), "bestmove 0000");
  // Four empty iterations, then the answer.
  int headers = 0;
  // The full match counts bare headers only; a line that goes on after the depth number, such as a
  // score line, is not counted.
  for (const std::string& line : lines)
    if (matches(line, "info depth [0-9]+")) ++headers;
  EXPECT_EQ(headers, 4);
}

// The rook on b2 covers a2 and b1 and is itself undefended, so taking it is White's one legal
// move. Depth 20 is asked for, yet exactly four iterations must appear.
TEST_P(SearchProtocolTest, LoneLegalMoveStopsAtDepthFour) {
  Session s(GetParam());
  const auto lines = s.go({"position fen k7/8/8/8/8/8/1r6/K7 w - - 0 1", "go depth 20"});
  expect_sequence(lines, 4);
  EXPECT_EQ(lines.back().substr(0, 13), "bestmove a1b2");
}

TEST_P(SearchProtocolTest, TwoRunsPrintTheSameLines) {
  const std::vector<std::string> commands = {
      "ucinewgame", "position startpos moves e2e4 c7c5 g1f3", "go depth 8",
  };
  // Each run has its own engine process, so nothing one run leaves in memory can help the other.
  std::vector<std::string> runs[2];
  for (auto& run : runs) {
    Session s(GetParam());
    run = without_clock(s.go(commands));
    // A second search in the same process, after the first filled the table.
    for (const std::string& line : without_clock(s.go({"position startpos moves e2e4 c7c5 g1f3 d7d6", "go depth 7"})))
      run.push_back(line);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Guards against two outputs that agree because they are nearly empty.
  EXPECT_GT(runs[0].size(), 20u);
}

TEST_P(SearchProtocolTest, GoFormsThatMustAnswer) {
  // Each "go" answers by itself, promptly, and the engine goes on reading.
  struct Case {
    const char* reason;
    const char* go;
    const char* said;  // a line the engine must print first, or nullptr
  } cases[] = {
      {"a node limit", "go nodes 3000", nullptr},
      {"a node limit of 0 still completes depth 1", "go nodes 0", nullptr},
      {"negative clocks count as 0", "go wtime -100 btime -100 winc 1000 binc 1000", nullptr},
      {"a keyword without its number is skipped", "go depth 3 movetime", "info string go: movetime without its number is ignored"},
      {"searchmoves with a depth", "go searchmoves e2e4 d2d4 depth 4", nullptr},
  };
  for (const Case& c : cases) {
    Session s(GetParam());
    s.engine.send("position startpos");
    const long long start = monotonic_ms();
    const auto lines = s.go({c.go});
    // The position is sent before the clock starts; the time covers the "go" up to its "bestmove".
    EXPECT_LT(monotonic_ms() - start, 3000) << c.reason;
    ASSERT_FALSE(lines.empty()) << c.reason;
    EXPECT_TRUE(matches(lines.back(), "bestmove " + Move + "( ponder " + Move + ")?")) << c.reason;
    if (c.said != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.said), lines.end()) << c.reason;
    }
    // The next line read must be "readyok". This shows that the engine still takes commands and
    // that it printed nothing after "bestmove".
    s.engine.send("isready");
    EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok") << c.reason;
  }
}

TEST_P(SearchProtocolTest, BareGoAndAMissingNumberSearchUntilStop) {
  for (const char* go : {"go", "go depth", "go wtime"}) {
    Session s(GetParam());
    s.engine.send("position startpos");
    s.engine.send(go);
    std::vector<std::string> early;
    // The bare "go" has no keyword to complain about. For the others go + 3 skips "go ", so "go
    // depth" expects "info string go: depth without its number is ignored".
    if (std::string(go) != "go") {
      // The complaint comes first, however slowly the build starts.
      early = s.engine.read_until("info string", 5000).value_or(std::vector<std::string>{});
      EXPECT_EQ(early.empty() ? "" : early.front(), std::string("info string go: ") + (go + 3) +
                                                        " without its number is ignored")
          << go;
    }
    // Listens for a while before "stop" is sent, so that an answer given too early is caught by
    // the loop below.
    for (const std::string& line : s.engine.read_for(400)) early.push_back(line);
    for (const std::string& line : early) EXPECT_NE(line.rfind("bestmove", 0), 0u) << go << ": " << line;
    s.engine.send("stop");
    const auto lines = s.engine.read_until("bestmove", 3000);
    ASSERT_TRUE(lines.has_value()) << go;
    EXPECT_TRUE(matches(lines->back(), "bestmove " + Move + "( ponder " + Move + ")?")) << go;
  }
}

TEST_P(SearchProtocolTest, ClearingTheTablesGivesAFreshEnginesLines) {
  const std::vector<std::string> search = {"position startpos moves d2d4 g8f6 c2c4", "go depth 8"};
  Session fresh(GetParam());
  // The reference comes from a process that has searched nothing before.
  const auto expected = without_clock(fresh.go(search));

  struct Case {
    const char* reason;
    const char* command;  // nullptr: nothing cleared
    bool same;
  } cases[] = {
      {"the button", "setoption name Clear Hash", true},
      {"the button pressed with a value, in lower case", "setoption name clear hash value true", true},
      {"a new game", "ucinewgame", true},
      {"nothing cleared: the table of the earlier searches changes the lines", nullptr, false},
  };
  for (const Case& c : cases) {
    Session s(GetParam());
    // Fills the tables with this search and a different one, so that leftovers are there to be
    // cleared.
    s.go(search);
    s.go({"position startpos moves e2e4 e7e5", "go depth 7"});
    if (c.command != nullptr) s.engine.send(c.command);
    // Compares the outcome with c.same, so the last row must differ. Without that row the test
    // could not tell a working clear from a table that never influences the output.
    EXPECT_EQ(without_clock(s.go(search)) == expected, c.same) << c.reason;
  }
}

}  // namespace
