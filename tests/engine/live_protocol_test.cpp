// The engine while it thinks: clocks, "stop", "ponderhit", "isready" and
// "quit" during a search, held answers; with one search thread and with
// several. Timing assertions have wide margins.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "support/engine_process.h"

namespace {

// A side to move with no legal move: every iteration is empty, so even an
// infinite search reaches its deepest iteration at once.
const char* const StalemateFen = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
const char* const MiddlegameFen = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R w KQ - 0 8";

// A search style and a number of threads.
struct Setup {
  const char* style;
  int threads;
};
// The case as gtest shows it: its style and threads, not its bytes.
void PrintTo(const Setup& setup, std::ostream* out) { *out << setup.style << ", Threads " << setup.threads; }

struct Session {
  EngineProcess engine;
  explicit Session(const Setup& setup) {
    engine.read_line();
    engine.send("setoption name OwnBook value false");
    engine.send(std::string("setoption name Search Style value ") + setup.style);
    engine.send("setoption name Threads value " + std::to_string(setup.threads));
    engine.send("isready");
    EXPECT_EQ(engine.read_line().value_or("<none>"), "readyok");
  }
  // Lines until "bestmove", or an empty list on timeout.
  std::vector<std::string> until_bestmove(int timeout_ms) {
    return engine.read_until("bestmove", timeout_ms).value_or(std::vector<std::string>{});
  }
};

// The best move of a "bestmove" line is legal in the position.
bool bestmove_is_legal(const std::string& line, const char* fen) {
  std::smatch m;
  static const std::regex pattern("^bestmove ([a-h][1-8][a-h][1-8][nbrq]?)( ponder [a-h][1-8][a-h][1-8][nbrq]?)?$");
  if (!std::regex_match(line, m, pattern)) return false;
  static Board board;
  board_from_fen(board, fen);
  int length = 0;
  const Move move = move_parse(board, m[1].str().c_str(), length);
  MoveList legal;
  movegen_legal(legal, board);
  for (int i = 0; i < legal.count; ++i) {
    if (legal.moves[i] == move) return true;
  }
  return false;
}

// Every test runs once per "Search Style" with one thread, and with helper
// threads: 4 for the Classic style, 2 for the Modern.
class LiveProtocolTest : public ::testing::TestWithParam<Setup> {};
INSTANTIATE_TEST_SUITE_P(Styles, LiveProtocolTest,
                         ::testing::Values(Setup{"Classic", 1}, Setup{"Modern", 1}, Setup{"Classic", 4},
                                           Setup{"Modern", 2}),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           const std::string style = info.param.style;
                           return info.param.threads == 1 ? style
                                                          : style + "Threads" + std::to_string(info.param.threads);
                         });

TEST_P(LiveProtocolTest, MovetimeIsKeptWithinItsLimit) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  const long long start = monotonic_ms();
  s.engine.send("go movetime 500");
  auto lines = s.until_bestmove(5000);
  const long long took = monotonic_ms() - start;
  ASSERT_FALSE(lines.empty());
  EXPECT_GE(took, 500);
  EXPECT_LT(took, 2000);
  EXPECT_TRUE(bestmove_is_legal(lines.back(), MiddlegameFen)) << lines.back();
}

TEST_P(LiveProtocolTest, ClockLimitsAreKept) {
  // 2 s on the clock and no increment: the hard limit is well below it.
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  const long long start = monotonic_ms();
  s.engine.send("go wtime 2000 btime 2000");
  auto lines = s.until_bestmove(5000);
  const long long took = monotonic_ms() - start;
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(took, 1500);
  EXPECT_TRUE(bestmove_is_legal(lines.back(), MiddlegameFen)) << lines.back();
}

TEST_P(LiveProtocolTest, InfiniteSearchEndsPromptlyOnStop) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  s.engine.send("go infinite");
  // Still searching after a while: no answer without "stop".
  auto early = s.engine.read_for(700);
  for (const auto& line : early) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
  const long long start = monotonic_ms();
  s.engine.send("stop");
  auto lines = s.until_bestmove(2000);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(monotonic_ms() - start, 1000);
  EXPECT_TRUE(bestmove_is_legal(lines.back(), MiddlegameFen)) << lines.back();
}

TEST_P(LiveProtocolTest, IsreadyIsAnsweredWhileSearching) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  s.engine.send("go infinite");
  s.engine.read_for(300);
  s.engine.send("isready");
  auto lines = s.engine.read_until("readyok", 2000);
  ASSERT_TRUE(lines.has_value());
  for (const auto& line : *lines) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
  s.engine.send("stop");
  EXPECT_FALSE(s.until_bestmove(2000).empty());
}

TEST_P(LiveProtocolTest, QuitAndEndOfInputDuringASearchEndWithStatusZero) {
  {
    Session s(GetParam());
    s.engine.send("go infinite");
    s.engine.read_for(300);
    s.engine.send("quit");
    EXPECT_EQ(s.engine.wait_exit(3000), 0);
    for (const auto& line : s.engine.read_for(100)) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
  }
  {
    Session s(GetParam());
    s.engine.send("go infinite");
    s.engine.read_for(300);
    s.engine.close_input();
    EXPECT_EQ(s.engine.wait_exit(3000), 0);
  }
}

TEST_P(LiveProtocolTest, FinishedInfiniteSearchHoldsItsAnswerAndIgnoresGoAndPosition) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + StalemateFen);
  s.engine.send("go infinite");
  auto lines = s.engine.read_until("info depth 63 seldepth", 3000);
  ASSERT_TRUE(lines.has_value()) << "the empty iterations should reach depth 63 at once";
  // Held: these are ignored, and nothing answers them.
  s.engine.send("position startpos");
  s.engine.send("go depth 1");
  s.engine.send("setoption name Hash value 8");
  for (const auto& line : s.engine.read_for(500)) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
  s.engine.send("stop");
  auto answer = s.until_bestmove(2000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), "bestmove 0000");
  // The "position startpos" sent meanwhile was ignored: the position is
  // still the stalemate.
  s.engine.send("go depth 2");
  answer = s.until_bestmove(3000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), "bestmove 0000");
}

TEST_P(LiveProtocolTest, PonderhitReleasesAHeldAnswer) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + StalemateFen);
  s.engine.send("go ponder wtime 1000 btime 1000");
  ASSERT_TRUE(s.engine.read_until("info depth 63 seldepth", 3000).has_value());
  s.engine.send("ponderhit");
  auto answer = s.until_bestmove(2000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), "bestmove 0000");
}

TEST_P(LiveProtocolTest, PonderThenPonderhitEndsByTheClock) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  s.engine.send("go ponder wtime 3000 btime 3000");
  // Pondering waits for the opponent however long it takes.
  for (const auto& line : s.engine.read_for(1500)) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
  const long long start = monotonic_ms();
  s.engine.send("ponderhit");
  // The soft limit (3 s * 0.95 - 1 over 30 moves, 20 under Modern) has
  // passed: the search ends at its next check or iteration end, within the
  // hard limit.
  auto lines = s.until_bestmove(3000);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(monotonic_ms() - start, 1500);
  EXPECT_TRUE(bestmove_is_legal(lines.back(), MiddlegameFen)) << lines.back();
}

TEST_P(LiveProtocolTest, PonderThenStopEndsAtOnce) {
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  s.engine.send("go ponder wtime 60000 btime 60000");
  s.engine.read_for(500);
  const long long start = monotonic_ms();
  s.engine.send("stop");
  auto lines = s.until_bestmove(2000);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(monotonic_ms() - start, 1000);
  EXPECT_TRUE(bestmove_is_legal(lines.back(), MiddlegameFen)) << lines.back();
}

TEST_P(LiveProtocolTest, AnExplodingFirstIterationStillObeysStopAndTheClock) {
  // Sixteen pawns about to promote: the first iteration's quiescence search
  // runs for minutes, far beyond any clock.
  const char* const fen = "8/PPPPPPPP/8/k7/7K/8/pppppppp/8 b - - 0 1";
  {
    Session s(GetParam());
    s.engine.send(std::string("position fen ") + fen);
    const long long start = monotonic_ms();
    s.engine.send("go wtime 2000 btime 2000");
    auto lines = s.until_bestmove(5000);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(monotonic_ms() - start, 2000);
    EXPECT_TRUE(bestmove_is_legal(lines.back(), fen)) << lines.back();
  }
  // Short clocks: the first iteration ends once a quarter of the clock, or
  // the movetime (but 100 ms at the least), is spent.
  for (const char* go : {"go wtime 300 btime 300", "go movetime 1", "go wtime 40 btime 40 winc 1000 binc 1000"}) {
    Session s(GetParam());
    s.engine.send(std::string("position fen ") + fen);
    const long long start = monotonic_ms();
    s.engine.send(go);
    auto lines = s.until_bestmove(5000);
    ASSERT_FALSE(lines.empty()) << go;
    EXPECT_LT(monotonic_ms() - start, 1000) << go;
    EXPECT_TRUE(bestmove_is_legal(lines.back(), fen)) << go << ": " << lines.back();
  }
  {
    Session s(GetParam());
    s.engine.send(std::string("position fen ") + fen);
    s.engine.send("go infinite");
    s.engine.read_for(500);
    const long long start = monotonic_ms();
    s.engine.send("stop");
    auto lines = s.until_bestmove(5000);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(monotonic_ms() - start, 1000);
    EXPECT_TRUE(bestmove_is_legal(lines.back(), fen)) << lines.back();
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

TEST_P(LiveProtocolTest, ShortClocksStillCompleteTheFirstIteration) {
  // Depth 1 takes a few thousand nodes here. The first root move in the
  // search's order, a4c2, scores -341; an answer from a cut-short first
  // iteration used to be that move.
  const char* const fen = "4nrk1/pp3ppp/r3p3/P5P1/qBpPnQ2/2P5/2P1B2P/1R3RK1 b - - 1 23";
  struct Case {
    const char* reason;
    const char* go;
    const char* bestmove;  // nullptr: a deeper search may choose any move
    bool timed;            // depth 1 must end within a share of the clock
  } cases[] = {
      {"the depth-1 move itself", "go depth 1", "e8d6", false},
      {"a movetime of 1 ms ends after depth 1", "go movetime 1", "e8d6", true},
      {"half a second on the clock", "go wtime 500 btime 500", nullptr, true},
      {"just over a second with increments", "go wtime 1040 btime 1040 winc 100 binc 100", nullptr, true},
  };
  for (const Case& c : cases) {
    // The sanitizer build runs the engine many times slower: there the share
    // of the clock can pass before depth 1 ends, and the exit then does what
    // it is for. The timed rows hold for the engine users run.
    if (c.timed && SanitizerBuild) continue;
    Session s(GetParam());
    s.engine.send(std::string("position fen ") + fen);
    s.engine.send(c.go);
    const auto lines = s.until_bestmove(5000);
    ASSERT_FALSE(lines.empty()) << c.reason;
    bool depth_one_done = false;
    std::string last_pv_move;
    for (const std::string& line : lines) {
      if (std::regex_match(line, std::regex("info depth 1 seldepth [0-9]+ time [0-9]+ nodes [0-9]+ nps [0-9]+")))
        depth_one_done = true;
      const size_t pv = line.find(" pv ");
      if (pv != std::string::npos) last_pv_move = line.substr(pv + 4, 4);
    }
    EXPECT_TRUE(depth_one_done) << c.reason;
    EXPECT_EQ(lines.back().substr(0, 13), "bestmove " + last_pv_move) << c.reason;
    EXPECT_NE(lines.back().substr(0, 13), "bestmove a4c2") << c.reason;
    if (c.bestmove != nullptr) {
      EXPECT_EQ(lines.back().substr(0, 13), std::string("bestmove ") + c.bestmove) << c.reason;
    }
  }
}

// Eight search threads, more than the other tests use: the helpers' wake-up
// and stop are slowest to reach every one of them.
class EightThreadsLiveProtocolTest : public ::testing::TestWithParam<Setup> {};
INSTANTIATE_TEST_SUITE_P(Styles, EightThreadsLiveProtocolTest,
                         ::testing::Values(Setup{"Classic", 8}, Setup{"Modern", 8}),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           return std::string(info.param.style) + "Threads" + std::to_string(info.param.threads);
                         });

TEST_P(EightThreadsLiveProtocolTest, ShortSearchesAreAnsweredAndTheNextCommandWaitsForTheHelpers) {
  // 10 ms on the clock leaves time for the first iteration only, which the
  // main thread searches alone; a short movetime brings the helpers in, and
  // the answer goes out before they have left their search. The command
  // sent right after it (each of which changes what the helpers read: the
  // table, the thread set, the position and the next search) is carried
  // out only once they have, and "isready" is then answered with nothing
  // from the search in between.
  const char* const fens[] = {MiddlegameFen, "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                              "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40"};
  const char* const next_commands[] = {
      "isready",
      "ucinewgame",
      "setoption name Hash value 8",
      "setoption name Clear Hash",
      "setoption name Threads value 7",
      "setoption name Threads value 8",
      "position startpos",
      "go depth 1",
  };
  Session s(GetParam());
  int round = 0;
  for (const char* next : next_commands) {
    for (int repeat = 0; repeat < 4; ++repeat, ++round) {
      const char* fen = fens[round % 3];
      const char* go = repeat % 2 == 0 ? "go wtime 10 btime 10" : "go movetime 40";
      s.engine.send(std::string("position fen ") + fen);
      s.engine.send(go);
      const auto lines = s.until_bestmove(5000);
      ASSERT_FALSE(lines.empty()) << go << ", round " << round;
      EXPECT_TRUE(bestmove_is_legal(lines.back(), fen)) << go << ", round " << round << ": " << lines.back();
      s.engine.send(next);
      if (std::string(next) == "go depth 1") {
        // A second search on the same position, started while the first
        // one's helpers may still be leaving theirs.
        const auto again = s.until_bestmove(5000);
        ASSERT_FALSE(again.empty()) << "round " << round;
        EXPECT_TRUE(bestmove_is_legal(again.back(), fen)) << "round " << round << ": " << again.back();
      }
      s.engine.send("isready");
      EXPECT_EQ(s.engine.read_line(5000).value_or("<none>"), "readyok")
          << go << ", then " << next << ", round " << round;
    }
  }
}

// Lines of a "go depth" answer without the figures that depend on time.
std::vector<std::string> timeless(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  static const std::regex figures(" (time|nps|cpuload) [0-9]+");
  for (const auto& line : lines) {
    // Progress, current-move and table-fill lines come by the clock.
    if (line.rfind("info time", 0) == 0 || line.find("currmove") != std::string::npos ||
        line.rfind("info hashfull", 0) == 0) {
      continue;
    }
    kept.push_back(std::regex_replace(line, figures, ""));
  }
  return kept;
}

TEST_P(LiveProtocolTest, CommandsIgnoredDuringASearchChangeNothing) {
  // Helpers make every search a little different from the last: the lines
  // of two runs are compared only with one thread.
  if (GetParam().threads > 1) GTEST_SKIP() << "threaded searches differ from run to run";
  std::vector<std::string> reference;
  {
    Session s(GetParam());
    s.engine.send(std::string("position fen ") + MiddlegameFen);
    s.engine.send("go depth 9");
    reference = timeless(s.until_bestmove(20000));
    s.engine.send("go depth 6");
    auto second = timeless(s.until_bestmove(20000));
    reference.insert(reference.end(), second.begin(), second.end());
  }
  ASSERT_FALSE(reference.empty());
  Session s(GetParam());
  s.engine.send(std::string("position fen ") + MiddlegameFen);
  // Written together with the "go", so they wait in the pipe and are read at
  // the search's first poll: all of them must be ignored.
  s.engine.send_raw(
      "go depth 9\n"
      "position startpos moves e2e4\n"
      "setoption name Futility Pruning value false\n"
      "setoption name Hash value 64\n"
      "ucinewgame\n"
      "go depth 2\n");
  auto lines = timeless(s.until_bestmove(20000));
  s.engine.send("go depth 6");
  auto second = timeless(s.until_bestmove(20000));
  lines.insert(lines.end(), second.begin(), second.end());
  EXPECT_EQ(lines, reference);
}

TEST_P(LiveProtocolTest, CastlingAnswersInTheNotationOfTheMode) {
  // Each position is mated by castling and by nothing else, so that
  // castling is the best move and its text is what the mode asks for: the
  // answer, the line of the "info" report and the position after it.
  struct Case {
    const char* reason;
    bool chess960;
    const char* fen;
    const char* castling;
  } cases[] = {
      {"standard: the king's two-column move", false, "8/8/8/8/8/3N4/pP6/k3K2R w K - 0 1", "e1g1"},
      {"Chess960: the king takes its rook", true, "8/8/8/8/8/3N4/pP6/k3K2R w K - 0 1", "e1h1"},
      {"Chess960: the king already on g1", true, "8/8/8/8/8/3N4/pP6/k5KR w H - 0 1", "g1h1"},
      {"Chess960: king and rook swap", true, "8/8/8/8/8/3N4/pP6/k4KR1 w G - 0 1", "f1g1"},
  };
  for (const auto& c : cases) {
    Session s(GetParam());
    s.engine.send(std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"));
    s.engine.send(std::string("position fen ") + c.fen);
    s.engine.send("go depth 2");
    const auto lines = s.until_bestmove(5000);
    ASSERT_FALSE(lines.empty()) << c.reason;
    EXPECT_EQ(lines.back(), std::string("bestmove ") + c.castling) << c.reason;
    bool reported = false;
    for (const auto& line : lines) reported |= line.find(std::string(" pv ") + c.castling) != std::string::npos;
    EXPECT_TRUE(reported) << c.reason;
    // Sent back, the same text castles: the side to move is then mated.
    s.engine.send(std::string("position fen ") + c.fen + " moves " + c.castling);
    s.engine.send("go depth 1");
    const auto after = s.until_bestmove(5000);
    ASSERT_FALSE(after.empty()) << c.reason;
    EXPECT_EQ(after.back(), "bestmove 0000") << c.reason;
  }
}

}  // namespace

namespace {

// One moment of a session: bytes written at once, then a pause before the next.
struct Step {
  const char* input;
  int pause_ms;
};

// The lines of a session that tell what the protocol did: answers, "readyok",
// the diagram's FEN and the search headers of a depth, in order.
std::vector<std::string> protocol_events(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("bestmove", 0) == 0) events.push_back("bestmove");
    if (line == "readyok" || line.rfind("Fen: ", 0) == 0) events.push_back(line);
  }
  return events;
}

}  // namespace

// The command loop reads on while the search runs on a thread of its own:
// commands at every moment of a search (written with the "go", during it,
// at once after a "stop", right at its end) must do what they did when the
// search read them itself at its looks at the limits. A search that answers
// before its first look (depth 2) never sees the commands behind it, which
// then run after it; a long one carries them out at its looks.
TEST_P(LiveProtocolTest, CommandsAtEveryMomentOfASearch) {
  const std::string start_fen = "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const std::string after_e4 = "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  struct Case {
    const char* reason;
    std::vector<Step> steps;
    bool close_input;  // the end of input after the last step
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"a short search answers before it looks: the commands behind it then run",
       {{"position startpos\ngo depth 2\nposition startpos moves e2e4\ngo depth 2\nd\nisready\n", 0}},
       false,
       {"bestmove", "bestmove", after_e4, "readyok"}},
      {"during a long search position and go are ignored, isready answered at once",
       {{"go infinite\nposition startpos moves e2e4\ngo depth 1\nisready\n", 400}, {"stop\nd\nisready\n", 0}},
       false,
       {"readyok", "bestmove", start_fen, "readyok"}},
      {"the commands right after a stop wait for its answer and then run",
       {{"go infinite\n", 300}, {"stop\nposition startpos moves e2e4\nd\ngo depth 1\nisready\n", 0}},
       false,
       {"bestmove", after_e4, "bestmove", "readyok"}},
      {"isready many times while searching, each answered before the stop behind them",
       {{"go infinite\n", 50},
        {"isready\n", 50},
        {"isready\n", 50},
        {"isready\n", 50},
        {"isready\nisready\nisready\n", 100},
        {"stop\n", 0}},
       false,
       {"readyok", "readyok", "readyok", "readyok", "readyok", "readyok", "bestmove"}},
      {"quit behind a short search: its answer, then the end", {{"go depth 2\nquit\n", 0}}, false, {"bestmove"}},
      {"quit during a long search: no answer", {{"go infinite\n", 200}, {"quit\n", 0}}, false, {}},
      {"quit right with the go of a long search: no answer", {{"go infinite\nquit\n", 0}}, false, {}},
      {"the end of input with a long search: no answer", {{"go infinite\n", 0}}, true, {}},
      {"the end of input behind a short search: its answer", {{"go depth 2\n", 0}}, true, {"bestmove"}},
      {"ponderhit then stop in one write", {{"go ponder\n", 200}, {"ponderhit\nstop\nisready\n", 0}}, false,
       {"bestmove", "readyok"}},
  };
  for (const Case& c : cases) {
    Session s(GetParam());
    std::vector<std::string> lines;
    for (const Step& step : c.steps) {
      s.engine.send_raw(step.input);
      for (const std::string& line : s.engine.read_for(step.pause_ms)) lines.push_back(line);
    }
    if (c.close_input) s.engine.close_input();
    const bool ends = c.close_input || std::string(c.steps.back().input).find("quit") != std::string::npos;
    if (ends) {
      for (const std::string& line : s.engine.read_for(3000)) lines.push_back(line);
      EXPECT_EQ(s.engine.wait_exit(3000), 0) << c.reason;
    } else {
      // Every case that does not end the process ends on its last answer or "readyok".
      auto read = s.engine.read_until(c.events.back(), 5000);
      ASSERT_TRUE(read.has_value()) << c.reason;
      lines.insert(lines.end(), read->begin(), read->end());
    }
    EXPECT_EQ(protocol_events(lines), c.events) << c.reason;
  }
}
