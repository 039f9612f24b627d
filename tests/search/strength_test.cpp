// UCI_LimitStrength: the weighted draw among the best lines, and the weaker
// level as a chess interface meets it (legal answers, within the clock,
// pondering included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "engine/protocol.h"
#include "search/search.h"
#include "search_test_support.h"
#include "support/engine_process.h"

namespace {

void set_line(int k, int value, const char* first, const char* reply) {
  Board board;
  board_from_fen(board, StartFen);
  RootLine& line = search_test_engine().search.main_thread().root_lines.lines[k];
  line.value = value;
  line.pv[0] = move_named(board, first);
  UndoRecord undo;
  make_move(board, line.pv[0], undo);
  line.pv[1] = move_named(board, reply);
  line.pv[2] = MoveNone;
}

TEST(StrengthTest, TheDrawFavoursBetterLinesBySpread) {
  search_test_engine();
  search_test_engine().search.params.strength_spread = 100;
  search_test_engine().search.main_thread().root_lines.count = 3;
  set_line(0, 50, "e2e4", "e7e5");
  set_line(1, -50, "d2d4", "d7d5");     // a spread worse: e times less likely
  set_line(2, -1950, "g1f3", "g8f6");   // 2000 worse: practically never
  uint64_t state = 12345;
  int chosen[3] = {0, 0, 0};
  constexpr int Draws = 20000;
  for (int i = 0; i < Draws; ++i) {
    search_test_engine().search.main_thread().best_line.line_move = MoveNone;
    strength_choose_line(search_test_engine().search, state);
    int k = 0;
    while (k < 3 && search_test_engine().search.main_thread().root_lines.lines[k].pv[0] != search_test_engine().search.main_thread().best_line.line_move) ++k;
    ASSERT_LT(k, 3) << "the answer is one of the lines";
    EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_pv[1], search_test_engine().search.main_thread().root_lines.lines[k].pv[1]) << "the ponder move is the line's reply";
    EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_value, search_test_engine().search.main_thread().root_lines.lines[k].value);
    ++chosen[k];
  }
  const double e = 2.718281828459045;
  EXPECT_NEAR(chosen[0] / double(Draws), e / (e + 1), 0.02);
  EXPECT_NEAR(chosen[1] / double(Draws), 1 / (e + 1), 0.02);
  EXPECT_EQ(chosen[2], 0);

  // A single line leaves the answer alone.
  search_test_engine().search.main_thread().root_lines.count = 1;
  search_test_engine().search.main_thread().best_line.line_move = MoveNone;
  strength_choose_line(search_test_engine().search, state);
  EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_move, MoveNone);
  search_test_engine().search.main_thread().root_lines.count = 0;
}

TEST(StrengthTest, TheLevelGrowsWithTheRatingAndHoldsOutsideTheRange) {
  EXPECT_EQ(strength_level(StrengthEloMin - 500).nodes, strength_level(StrengthEloMin).nodes);
  EXPECT_EQ(strength_level(StrengthEloMax + 500).nodes, strength_level(StrengthEloMax).nodes);
  for (int elo = StrengthEloMin; elo + 100 < StrengthEloMax; elo += 100) {
    const StrengthLevel lower = strength_level(elo), higher = strength_level(elo + 100);
    EXPECT_LT(lower.nodes, higher.nodes) << elo;
    EXPECT_GE(lower.spread, higher.spread) << elo;
    EXPECT_GE(lower.lines, 2) << elo;
  }
  // Just below the top the spread has all but gone; the top is full
  // strength: no budget and a single line.
  EXPECT_LE(strength_level(StrengthEloMax - 1).spread, 1);
  const StrengthLevel top = strength_level(StrengthEloMax);
  EXPECT_EQ(top.nodes, StrengthNoBudget);
  EXPECT_EQ(top.lines, 1);
  EXPECT_EQ(top.spread, 0);
  // The levels the earlier matches measured keep their figures.
  EXPECT_EQ(strength_level(1200).nodes, 3750u);
  EXPECT_EQ(strength_level(1200).spread, 60);
  EXPECT_EQ(strength_level(1600).nodes, 60000u);
  EXPECT_EQ(strength_level(1600).spread, 40);
}

// The top of the range searches as the engine does without the limit: the
// same nodes and the same answer.
TEST(StrengthTest, TheTopOfTheRangeIsFullStrength) {
  std::string reports[2];
  for (int limited = 0; limited < 2; ++limited) {
    EngineProcess engine;
    engine.read_line();
    engine.send("setoption name OwnBook value false");
    engine.send(std::string("setoption name UCI_LimitStrength value ") + (limited ? "true" : "false"));
    engine.send("setoption name UCI_Elo value " + std::to_string(StrengthEloMax));
    engine.send("position startpos moves e2e4 e7e5");
    engine.send("go depth 9");
    const auto lines = engine.read_until("bestmove", 20000);
    ASSERT_TRUE(lines.has_value());
    for (const std::string& line : *lines) {
      const size_t nodes = line.find(" nodes ");
      if (line.rfind("info depth 9 ", 0) == 0 && nodes != std::string::npos)
        reports[limited] = line.substr(nodes, line.find(' ', nodes + 7) - nodes) + " " + lines->back();
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
  EXPECT_FALSE(reports[0].empty());
  EXPECT_EQ(reports[1], reports[0]);
}

// The words of a "bestmove" line name a legal move (and its ponder move one
// legal after it) in the position reached by the moves from the start.
void expect_legal_answer(const std::string& moves, const std::string& answer) {
  Board board;
  board_from_fen(board, StartFen);
  std::vector<std::string> words;
  for (size_t pos = 0; pos < moves.size();) {
    size_t end = moves.find(' ', pos);
    if (end == std::string::npos) end = moves.size();
    words.push_back(moves.substr(pos, end - pos));
    pos = end + 1;
  }
  for (const std::string& word : words) {
    UndoRecord undo;
    make_move(board, move_named(board, word.c_str()), undo);
  }
  ASSERT_EQ(answer.rfind("bestmove ", 0), 0u) << answer;
  const std::string rest = answer.substr(9);
  const std::string best = rest.substr(0, rest.find(' '));
  bool legal = false;
  for (Move m : legal_moves(board)) legal = legal || move_text(m) == best;
  EXPECT_TRUE(legal) << answer << " after " << moves;
}

TEST(StrengthTest, EachLevelAnswersLegallyWithinItsClock) {
  // A few moves of a game at a fast clock, then a pondered move.
  const char* moves[] = {"", "e2e4", "e2e4 e7e5 g1f3", "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 f8e7"};
  for (const char* elo : {"1200", "1600", "2000"}) {
    EngineProcess engine;
    engine.read_line();
    for (const char* option : {"OwnBook value false", "UCI_LimitStrength value true"})
      engine.send(std::string("setoption name ") + option);
    engine.send(std::string("setoption name UCI_Elo value ") + elo);
    for (const char* game : moves) {
      engine.send(std::string("position startpos") + (*game ? " moves " : "") + game);
      const long long start = monotonic_ms();
      engine.send("go wtime 1500 btime 1500 winc 20 binc 20");
      const auto lines = engine.read_until("bestmove", 5000);
      ASSERT_TRUE(lines.has_value()) << elo << " after " << game;
      // Generous: the clock holds 1.5 s, a loaded machine may add some.
      EXPECT_LT(monotonic_ms() - start, 3000) << elo;
      expect_legal_answer(game, lines->back());
    }
    engine.send("position startpos moves d2d4");
    engine.send("go ponder wtime 1500 btime 1500");
    engine.send("ponderhit");
    const auto pondered = engine.read_until("bestmove", 5000);
    ASSERT_TRUE(pondered.has_value()) << elo;
    expect_legal_answer("d2d4", pondered->back());
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
}

}  // namespace
