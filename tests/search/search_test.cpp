// The search as a whole, run in-process through the command loop: mates,
// tactics, the depth cap of a lone legal move, no legal move, determinism,
// and the root's reports.
#include "search/search.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search/hash_table.h"
#include "search_test_support.h"
#include "support/search_lines.h"

namespace {

std::vector<std::string> search(const std::string& fen, const std::string& go) {
  return run_commands({"ucinewgame", "position fen " + fen, go});
}

std::string last_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(prefix, 0) == 0) return *it;
  return "";
}

// The last score line ("info depth ... score ...").
std::string last_score(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find(" score ") != std::string::npos) return *it;
  return "";
}

std::string score_of(const std::string& line) {
  static const std::regex pattern(" score ((cp|mate) -?[0-9]+)");
  std::smatch m;
  return std::regex_search(line, m, pattern) ? m[1].str() : "";
}

std::string bestmove_of(const std::vector<std::string>& lines) {
  const std::string line = last_starting(lines, "bestmove ");
  return line.empty() ? "" : line.substr(9, line.find(' ', 9) - 9);
}

struct MateCase {
  const char* name;
  const char* fen;
  const char* go;
  const char* score;
  const char* bestmove;
};

TEST(SearchTest, MatesAreFoundAndReported) {
  const MateCase cases[] = {
      {"back-rank mate in 1", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 2", "mate 1", "d1d8"},
      {"mate in 1 with two rooks", "1r4k1/5ppp/8/8/8/8/5PPP/1R1R2K1 w - - 0 1", "go depth 3", "mate 1", "b1b8"},
      {"scholar's mate", "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "go depth 3", "mate 1",
       "f3f7"},
      {"knight sacrifice then mate", "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", "go mate 2",
       "mate 2", "d5f6"},
      {"queen sacrifice then mate", "r1b2k1r/ppp1bppp/8/1B1Q4/5q2/2P5/PPP2PPP/R3R1K1 w - - 1 12", "go mate 2", "mate 2",
       "d5d8"},
      {"black mates in 3", "r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 8", "go mate 3", "mate 3",
       "f8c5"},
      {"mated whatever it promotes to", "7k/5Q2/6K1/8/8/8/p7/8 b - - 0 1", "go depth 3", "mate -1", ""},
  };
  for (const MateCase& c : cases) {
    const std::vector<std::string> lines = search(c.fen, c.go);
    EXPECT_EQ(score_of(last_score(lines)), c.score) << c.name;
    if (c.bestmove[0] != '\0') {
      EXPECT_EQ(bestmove_of(lines), c.bestmove) << c.name;
    }
    EXPECT_NE(bestmove_of(lines), "") << c.name;
  }
}

TEST(SearchTest, TacticsAtSmallDepth) {
  const MateCase cases[] = {
      {"knight fork of king and queen", "q3k3/8/8/3N4/8/8/8/4K3 w - - 0 1", "go depth 4", "", "d5c7"},
      {"an undefended rook", "4k3/8/8/3r4/8/8/3R4/4K3 w - - 0 1", "go depth 4", "", "d2d5"},
      {"the bishop takes the rook", "6k1/5ppp/8/8/1b6/8/5PPP/2B1R1K1 b - - 0 1", "go depth 4", "", "b4e1"},
      {"queen to g6 breaks the king side", "2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1", "go depth 6",
       "", "g3g6"},
      {"queen takes h7 with check", "r1bq2rk/pp3pbp/2p1p1pQ/7P/3P4/2PB1N2/PP3PPR/2KR4 w - - 0 1", "go depth 6", "",
       "h6h7"},
      {"rook to f7 decides", "r4q1k/p2bR1rp/2p2Q1N/5p2/5p2/2P5/PP3PPP/R5K1 w - - 0 1", "go depth 6", "", "e7f7"},
      {"queen takes f8 with check", "5rk1/pp4p1/2n1p2p/2Npq3/2p5/6P1/P3P1BP/R4Q1K w - - 0 1", "go depth 6", "",
       "f1f8"},
      {"skewer from the side", "R7/P4k2/8/8/8/8/r7/6K1 w - - 0 1", "go depth 6", "", "a8h8"},
  };
  for (const MateCase& c : cases) EXPECT_EQ(bestmove_of(search(c.fen, c.go)), c.bestmove) << c.name;
}

TEST(SearchTest, LoneLegalMoveCapsTheDepthAtFour) {
  // White's king on a1 can only take the rook on b2.
  const char* fen = "k7/8/8/8/8/8/1r6/K7 w - - 0 1";
  for (const char* go : {"go depth 10", "go depth 2", "go "}) {
    const std::vector<std::string> lines = search(fen, go);
    std::string deepest;
    for (const std::string& line : lines)
      if (std::regex_match(line, std::regex("info depth [0-9]+"))) deepest = line;
    EXPECT_EQ(deepest, "info depth 4") << go;
    EXPECT_NE(last_starting(lines, "info depth 4 seldepth"), "") << go;
    EXPECT_EQ(last_starting(lines, "info depth 5"), "") << go;
    EXPECT_EQ(bestmove_of(lines), "a1b2") << go;
  }
}

TEST(SearchTest, NoLegalMoveAnswersTheNullMove) {
  const char* fens[] = {
      "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // mated
      "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",     // stalemated
  };
  for (const char* fen : fens) {
    const std::vector<std::string> lines = search(fen, "go depth 9");
    EXPECT_EQ(last_starting(lines, "bestmove"), "bestmove 0000") << fen;
    EXPECT_NE(last_starting(lines, "info depth 4 seldepth"), "") << fen;
    EXPECT_EQ(last_starting(lines, "info depth 5"), "") << fen;
    EXPECT_EQ(last_score(lines), "") << "no move, no score line: " << fen;
    EXPECT_EQ(best_line.line_move, MoveNone);
  }
}

TEST(SearchTest, PonderMoveOnlyWithASecondMove) {
  // Mate in one: the line ends with the mating move.
  std::vector<std::string> lines = search("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 3");
  EXPECT_EQ(last_starting(lines, "bestmove"), "bestmove d1d8");
  lines = search(StartFen, "go depth 4");
  EXPECT_TRUE(std::regex_match(last_starting(lines, "bestmove"), std::regex("bestmove [a-h][1-8][a-h][1-8] ponder [a-h][1-8][a-h][1-8]")));
}

TEST(SearchTest, DepthOneReportsInCanonicalOrderOfEqualScores) {
  // With an empty table and no captures the root is ordered by from-square
  // and to-square: the first pass searches b1a3 first and reports it, then
  // every move that scores better.
  const std::vector<std::string> lines = search(StartFen, "go depth 1");
  std::vector<std::string> pvs;
  for (const std::string& line : lines)
    if (line.find(" score ") != std::string::npos) pvs.push_back(line.substr(line.find(" pv ") + 4));
  ASSERT_FALSE(pvs.empty());
  EXPECT_EQ(pvs[0], "b1a3");
  EXPECT_EQ(root_state.root_list.count, 20);
  // After the pass the list is sorted by value, the first move the best.
  EXPECT_EQ(move_text(root_state.root_list.moves[0]), bestmove_of(lines));
  for (int i = 1; i < root_state.root_list.count; ++i)
    EXPECT_GE(root_state.root_list.scores[i - 1], root_state.root_list.scores[i]);
}

TEST(SearchTest, SameCommandsGiveTheSameLines) {
  const char* positions[] = {
      StartFen,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  for (const char* fen : positions) {
    const std::vector<std::string> first = without_clock(search(fen, "go depth 7"));
    const std::vector<std::string> second = without_clock(search(fen, "go depth 7"));
    EXPECT_EQ(first, second) << fen;
    EXPECT_GT(first.size(), 10u);
  }
}

TEST(SearchTest, PrincipalVariationsAreLegal) {
  const char* fens[] = {
      StartFen,
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40",
  };
  for (const char* fen : fens) {
    const std::vector<std::string> lines = search(fen, "go depth 8");
    int checked = 0;
    for (const std::string& line : lines) {
      const size_t at = line.find(" pv ");
      if (at == std::string::npos) continue;
      Board board;
      board_from_fen(board, fen);
      size_t pos = at + 4;
      while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(pos, end - pos);
        bool found = false;
        for (Move m : legal_moves(board)) {
          if (move_text(m) == word) {
            UndoRecord undo;
            make_move(board, m, undo);
            found = true;
            break;
          }
        }
        ASSERT_TRUE(found) << word << " in " << line;
        ++checked;
        pos = end + 1;
      }
    }
    EXPECT_GT(checked, 8) << fen;
  }
}

TEST(SearchTest, SearchOptionsTakeEffectAtTheNextGo) {
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  search(fen, "go depth 6");
  const uint64_t pruned = search_progress.nodes;
  run_commands({"setoption name History Pruning value false", "setoption name Futility Pruning value false",
                "setoption name NullMove Pruning value Never"});
  search(fen, "go depth 6");
  const uint64_t full = search_progress.nodes;
  EXPECT_FALSE(search_parameters.history_pruning);
  EXPECT_FALSE(search_parameters.null_move_enabled);
  EXPECT_GT(full, pruned);
  run_commands({"setoption name History Pruning value true", "setoption name Futility Pruning value true",
                "setoption name NullMove Pruning value Always"});
  search(fen, "go depth 6");
  EXPECT_EQ(search_progress.nodes, pruned) << "back to the defaults, back to the same tree";
}

TEST(SearchTest, ParametersFromOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    bool SearchParameters::*flag;
    bool expected;
  };
  const Case flags[] = {
      {"null move Always", {"setoption name NullMove Pruning value always"}, &SearchParameters::null_move_fail_high_only,
       false},
      {"null move other text acts as Fail High", {"setoption name NullMove Pruning value sometimes"},
       &SearchParameters::null_move_fail_high_only, true},
      {"null move Never", {"setoption name NullMove Pruning value NEVER"}, &SearchParameters::null_move_enabled, false},
      {"verification Endgame", {"setoption name Verification Search value Endgame"},
       &SearchParameters::verification_endgame_only, true},
      {"verification Never", {"setoption name Verification Search value never"},
       &SearchParameters::verification_enabled, false},
  };
  for (const Case& c : flags) {
    run_commands(c.commands);
    search_parameters_from_options();
    EXPECT_EQ(search_parameters.*c.flag, c.expected) << c.name;
  }
  run_commands({"setoption name History Threshold value 60", "setoption name Quiescence Check Plies value 2",
                "setoption name Futility Base value 99999999999"});
  search_parameters_from_options();
  EXPECT_EQ(search_parameters.history_threshold, 9830);
  EXPECT_EQ(search_parameters.quiescence_check_limit, -1);
  EXPECT_EQ(search_parameters.futility_base, 1000000) << "held where arithmetic cannot overflow";
  // Back to the defaults for the other tests.
  run_commands({"setoption name NullMove Pruning value Always", "setoption name Verification Search value Always",
                "setoption name Quiescence Check Plies value 1", "setoption name Futility Base value 80"});
  search_parameters_from_options();
  EXPECT_FALSE(search_parameters.null_move_fail_high_only);
  EXPECT_FALSE(search_parameters.verification_endgame_only);
}

TEST(SearchTest, ExtremeOptionValuesStillSearch) {
  // Values far outside the announced ranges are used as sent, without
  // arithmetic overflow, and a search to a fixed depth still ends.
  const std::vector<std::string> extremes[] = {
      {"setoption name Futility Base value 2147483647", "setoption name Futility Step value 2147483647",
       "setoption name Futility Depth value 2147483647", "setoption name Delta Margin value 2147483647",
       "setoption name History Threshold value 2147483647", "setoption name NullMove Reduction value -2147483648",
       "setoption name Verification Reduction value -2147483648"},
      {"setoption name Futility Base value -2147483648", "setoption name Futility Step value -2147483648",
       "setoption name Delta Margin value -2147483648", "setoption name History Threshold value -2147483648",
       "setoption name Quiescence Check Plies value -2147483648", "setoption name NullMove Reduction value 2147483647",
       "setoption name Verification Reduction value 2147483647"},
  };
  for (const auto& commands : extremes) {
    run_commands(commands);
    const std::vector<std::string> lines =
        search("r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", "go depth 4");
    EXPECT_NE(bestmove_of(lines), "");
  }
  run_commands({"setoption name Futility Base value 80", "setoption name Futility Step value 20",
                "setoption name Futility Depth value 3", "setoption name Delta Margin value 50",
                "setoption name History Threshold value 60", "setoption name Quiescence Check Plies value 1",
                "setoption name NullMove Reduction value 3", "setoption name Verification Reduction value 5"});
}

TEST(SearchTest, StateResetKeepsTheDepthAndTheClock) {
  best_line.line_depth = 7;
  search_progress.clock_started = true;
  search_progress.start_wall = 12.5;
  search_limits.depth_capped = true;
  root_state.easy_move = true;
  search_control.stop_requested = true;
  best_line.line_move = 123;
  search_state_reset();
  EXPECT_EQ(best_line.line_depth, 7);
  EXPECT_TRUE(search_progress.clock_started);
  EXPECT_EQ(search_progress.start_wall, 12.5);
  EXPECT_FALSE(search_limits.depth_capped);
  EXPECT_FALSE(root_state.easy_move);
  EXPECT_FALSE(search_control.stop_requested);
  EXPECT_EQ(search_control.poll_countdown, 10000);
  EXPECT_EQ(search_control.poll_period, 10000);
  EXPECT_EQ(best_line.line_move, MoveNone);
  EXPECT_EQ(best_line.line_pv[0], MoveNone);
}

}  // namespace
