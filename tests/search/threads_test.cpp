// Searches with helper threads, run in-process through the command loop:
// the answers stay legal and find the mates, the limits hold, every thread's
// nodes are counted, and one thread again searches exactly as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search/search.h"
#include "search_test_support.h"
#include "support/search_lines.h"

namespace {

// The number after " nodes " in a line, or -1.
long long nodes_of(const std::string& line) {
  static const std::regex pattern(" nodes ([0-9]+)");
  std::smatch m;
  return std::regex_search(line, m, pattern) ? std::stoll(m[1].str()) : -1;
}

struct Setup {
  const char* style;
  int threads;
};
// The case as gtest shows it: its style and threads, not its bytes.
void PrintTo(const Setup& setup, std::ostream* out) { *out << setup.style << ", Threads " << setup.threads; }

// Runs its tests with helper threads, for each search style; back to one
// thread and the Classic style after each.
class ThreadsTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    run_commands({std::string("setoption name Search Style value ") + GetParam().style,
                  "setoption name Threads value " + std::to_string(GetParam().threads)});
  }
  void TearDown() override {
    run_commands({"setoption name Search Style value Classic", "setoption name Threads value 1"});
  }
};
INSTANTIATE_TEST_SUITE_P(Setups, ThreadsTest,
                         ::testing::Values(Setup{"Classic", 2}, Setup{"Classic", 4}, Setup{"Modern", 2},
                                           Setup{"Modern", 4}),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           return std::string(info.param.style) + "Threads" + std::to_string(info.param.threads);
                         });

TEST_P(ThreadsTest, MatesAreFoundAsWithOneThread) {
  const MateCase cases[] = {
      {"back-rank mate in 1", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 4", "mate 1", "d1d8"},
  };
  for (const MateCase& c : cases) expect_mate_case(c);
  for (const MateCase& c : ForcedMates) expect_mate_case(c);
}

TEST_P(ThreadsTest, AnswersAndLinesAreLegal) {
  const char* fens[] = {
      StartFen,
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40",
  };
  for (const char* fen : fens) {
    const SearchRecord lines = search(fen, "go depth 9");
    int checked = 0;
    for (const std::string& line : lines) {
      const size_t at = line.find(" pv ");
      if (at == std::string::npos) continue;
      EXPECT_TRUE(line_is_legal(fen, line.substr(at + 4))) << line;
      ++checked;
    }
    EXPECT_GT(checked, 3) << fen;
    const std::string answer = last_starting(lines, "bestmove ");
    EXPECT_TRUE(line_is_legal(fen, answer.substr(9, answer.find(' ', 9) - 9))) << answer;
  }
}

TEST_P(ThreadsTest, EveryThreadsNodesAreCounted) {
  const SearchRecord lines = search(StartFen, "go depth 8");
  // Each helper searches at least its root before it can see the stop.
  uint64_t helpers = 0;
  for (size_t i = 1; i < search_test_engine().search.threads.size(); ++i) {
    const uint64_t nodes = search_test_engine().search.threads[i]->nodes.load();
    EXPECT_GT(nodes, 0u) << "helper " << i;
    helpers += nodes;
  }
  ASSERT_EQ(search_test_engine().search.threads.size(), static_cast<size_t>(GetParam().threads));
  const uint64_t total = search_nodes(search_test_engine().search);
  const uint64_t main = search_test_engine().search.main_thread().nodes.load();
  EXPECT_EQ(total, main + helpers);
  // The closing report goes out as the helpers are told to stop: it counts
  // every thread, without the few nodes a helper searches until it sees the
  // stop (a poll period each, and a margin for the look that just missed it).
  const long long reported = nodes_of(last_starting(lines, "info time"));
  const long long leaving = static_cast<long long>(search_test_engine().search.threads.size() - 1) * 2 * HelperPollPeriod;
  EXPECT_GT(reported, static_cast<long long>(main)) << "the closing report counts the helpers";
  EXPECT_LE(reported, static_cast<long long>(total));
  EXPECT_GE(reported, static_cast<long long>(total) - leaving) << "the closing report counts every thread";
}

TEST_P(ThreadsTest, NodeCapCountsEveryThread) {
  // The main thread looks at the total at least every 10000 of its nodes and
  // shares the rest out; a helper stops within 1000 nodes of the cap. So the
  // search ends within those margins of the cap, however the threads run.
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  for (const uint64_t cap : {60000ull, 250000ull}) {
    const SearchRecord lines = search(fen, "go nodes " + std::to_string(cap));
    const uint64_t total = search_nodes(search_test_engine().search);
    EXPECT_NE(bestmove_of(lines), "") << cap;
    EXPECT_GE(total, cap);
    EXPECT_LE(total, cap + 10000 + 1000 * search_test_engine().search.threads.size() + 1000) << cap;
  }
}

TEST_P(ThreadsTest, ShortSearchesEndWithTheHelpersIdle) {
  // 10 ms on the clock leaves time for the first iteration only, which the
  // main thread searches alone; a short movetime brings the helpers in, and
  // the answer goes out before they have left their search. Either way the
  // "go" is over only once every helper is idle (the next command may
  // change the table or the threads).
  const char* fens[] = {
      StartFen,
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40",
  };
  for (int round = 0; round < 24; ++round) {
    const char* fen = fens[round % 3];
    const bool tiny_clock = round % 2 == 0;
    const SearchRecord lines = search(fen, tiny_clock ? "go wtime 10 btime 10" : "go movetime 40");
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << "the answer is the last line, round " << round;
    const std::string answer = bestmove_of(lines);
    EXPECT_NE(answer, "") << "round " << round;
    EXPECT_TRUE(line_is_legal(fen, answer)) << "round " << round << ": " << answer;
    uint64_t helper_nodes = 0;
    for (size_t i = 1; i < search_test_engine().search.threads.size(); ++i) helper_nodes += search_test_engine().search.threads[i]->nodes.load();
    if (tiny_clock) {
      EXPECT_EQ(helper_nodes, 0u) << "the first iteration alone, round " << round;
    } else {
      EXPECT_GT(helper_nodes, 0u) << "the helpers searched, round " << round;
    }
    std::lock_guard<std::mutex> lock(search_test_engine().search.pool.mutex);
    EXPECT_EQ(search_test_engine().search.pool.running, 0) << "round " << round;
  }
}

TEST_P(ThreadsTest, SearchmovesRestrictsEveryThread) {
  const char* fen = "4k3/8/8/3r4/8/8/3R4/4K3 w - - 0 1";  // d2d5 wins the rook
  const SearchRecord lines = search(fen, "go depth 8 searchmoves e1f1 e1f2");
  const std::string best = bestmove_of(lines);
  EXPECT_TRUE(best == "e1f1" || best == "e1f2") << best;
  for (const std::string& line : lines) {
    const size_t at = line.find(" pv ");
    if (at == std::string::npos) continue;
    const std::string first = line.substr(at + 4, 4);
    EXPECT_TRUE(first == "e1f1" || first == "e1f2") << line;
  }
}

TEST_P(ThreadsTest, MultiplePrincipalVariations) {
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  run_commands({"setoption name MultiPV value 3"});
  const SearchRecord lines = search(fen, "go depth 7");
  run_commands({"setoption name MultiPV value 1"});
  // The closing report of the last pass: "multipv 1" to "multipv 3", the
  // last three lines with a multipv number.
  std::vector<std::string> firsts;
  for (auto it = lines.rbegin(); it != lines.rend() && firsts.size() < 3; ++it) {
    if (it->rfind("info depth 7 ", 0) != 0 || it->find(" multipv ") == std::string::npos) continue;
    EXPECT_NE(it->find(" multipv " + std::to_string(3 - firsts.size()) + " "), std::string::npos) << *it;
    const size_t at = it->find(" pv ");
    ASSERT_NE(at, std::string::npos) << *it;
    EXPECT_TRUE(line_is_legal(fen, it->substr(at + 4))) << *it;
    firsts.push_back(it->substr(at + 4, 4));
  }
  ASSERT_EQ(firsts.size(), 3u);
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(std::unique(firsts.begin(), firsts.end()), firsts.end()) << "three different root moves";
}

TEST(ThreadsOptionTest, ThreadCountFollowsTheOption) {
  struct Case {
    const char* reason;
    const char* value;
    size_t threads;
  } cases[] = {
      {"three", "3", 3},
      {"down to two", "2", 2},
      {"below the range is one", "0", 1},
      {"back to one", "1", 1},
  };
  for (const auto& c : cases) {
    run_commands({std::string("setoption name Threads value ") + c.value});
    EXPECT_EQ(search_test_engine().search.threads.size(), c.threads) << c.reason;
    EXPECT_EQ(search_test_engine().search.pool.workers.size(), c.threads - 1) << c.reason;
  }
}

TEST(ThreadsOptionTest, OneThreadAgainSearchesAsBefore) {
  // The same lines (and so the same nodes) as a fresh engine's, after a
  // threaded search filled the table and the helpers' state.
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  run_commands({"setoption name Threads value 1"});
  const std::vector<std::string> before = without_clock(search(fen, "go depth 8"));
  run_commands({"setoption name Threads value 4"});
  search(fen, "go depth 8");
  run_commands({"setoption name Threads value 1"});
  EXPECT_EQ(without_clock(search(fen, "go depth 8")), before);
  // Threads kept: going back to four and then to one changes nothing either.
  run_commands({"setoption name Threads value 4", "setoption name Threads value 1"});
  EXPECT_EQ(without_clock(search(fen, "go depth 8")), before);
}

}  // namespace
