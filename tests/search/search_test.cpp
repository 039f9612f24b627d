// The search as a whole, run in-process through the command loop: mates,
// tactics, the depth cap of a lone legal move, no legal move, determinism,
// and the root's reports. The tests of what every search must do run with
// each search style.
#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/attack.h"
#include "board/movegen.h"
#include "search/hash_table.h"
#include "search_test_support.h"
#include "support/search_lines.h"

namespace {

// Runs its tests once per "Search Style", set before and reset after each.
class SearchStyleTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The style is set as an option of the shared engine, so it stays in force for each search the
  // test makes.
  void SetUp() override { run_commands({std::string("setoption name Search Style value ") + GetParam()}); }
  // The plain SearchTest tests use the same engine and set no style first, so Classic has to be
  // put back.
  void TearDown() override { run_commands({"setoption name Search Style value Classic"}); }
};
INSTANTIATE_TEST_SUITE_P(Styles, SearchStyleTest, ::testing::Values("Classic", "Modern"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(SearchStyleTest, MatesAreFoundAndReported) {
  // Each row gives a name, the position, the command, the expected score and the expected move. In
  // the second row d1d8 is no mate, because the rook on b8 takes back; b1b8 captures that rook and
  // mates.
  const MateCase cases[] = {
      {"back-rank mate in 1", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 2", "mate 1", "d1d8"},
      {"mate in 1 with two rooks", "1r4k1/5ppp/8/8/8/8/5PPP/1R1R2K1 w - - 0 1", "go depth 3", "mate 1", "b1b8"},
      {"scholar's mate", "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "go depth 3", "mate 1",
       "f3f7"},
  };
  for (const MateCase& c : cases) expect_mate_case(c);
  // ForcedMates is a shared table; its rows get the same check as the ones above.
  for (const MateCase& c : ForcedMates) expect_mate_case(c);
}

TEST_P(SearchStyleTest, TacticsAtSmallDepth) {
  // The score field is left empty because these rows are judged by the best move alone.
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
  // The Modern style prunes and reduces more at the same nominal depth, quiet
  // sacrifices such as the queen to g6 most: it gets five plies more here.
  const bool modern = std::string(GetParam()) == "Modern";
  for (const MateCase& c : cases) {
    std::string go = c.go;
    // Position 9 is just behind "go depth ", so "go depth 4" becomes "go depth 9" and "go depth 6"
    // becomes "go depth 11". Each command in the table must therefore have exactly this form.
    if (modern) go = "go depth " + std::to_string(std::stoi(go.substr(9)) + 5);
    EXPECT_EQ(bestmove_of(search(c.fen, go)), c.bestmove) << c.name;
  }
}

TEST_P(SearchStyleTest, LoneLegalMoveCapsTheDepthAtFour) {
  // White's king on a1 can only take the rook on b2.
  const char* fen = "k7/8/8/8/8/8/1r6/K7 w - - 0 1";
  // The cap replaces the limit asked for and is not merely an upper bound: depth 10 stops early,
  // depth 2 is carried on to 4, and a move time of ten minutes ends as soon as iteration 4 is
  // done.
  for (const char* go : {"go depth 10", "go depth 2", "go movetime 600000"}) {
    const SearchRecord lines = search(fen, go);
    std::string deepest;
    for (const std::string& line : lines)
      if (std::regex_match(line, std::regex("info depth [0-9]+"))) deepest = line;
    EXPECT_EQ(deepest, "info depth 4") << go;
    // The header alone does not show that an iteration finished; a line with seldepth proves that
    // depth 4 reported something as well.
    EXPECT_NE(last_starting(lines, "info depth 4 seldepth"), "") << go;
    // last_starting gives an empty string when no line begins with the text, so this says that
    // depth 5 was never begun.
    EXPECT_EQ(last_starting(lines, "info depth 5"), "") << go;
    EXPECT_EQ(bestmove_of(lines), "a1b2") << go;
  }
}

// Without a legal move the search still runs four iterations, although depth 9 is asked for. The
// score tells the two cases apart: in check it is mate 0, otherwise a draw.
TEST_P(SearchStyleTest, NoLegalMoveAnswersTheNullMove) {
  struct Case {
    const char* reason;
    const char* fen;
    const char* score_line;  // the one score line, before the empty iterations
  } cases[] = {
      {"mated: mate 0", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "info depth 0 score mate 0"},
      {"stalemated: a draw", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
  };
  for (const Case& c : cases) {
    const char* fen = c.fen;
    const SearchRecord lines = search(fen, "go depth 9");
    EXPECT_EQ(last_starting(lines, "bestmove"), "bestmove 0000") << fen;
    EXPECT_NE(last_starting(lines, "info depth 4 seldepth"), "") << fen;
    EXPECT_EQ(last_starting(lines, "info depth 5"), "") << fen;
    // Reading the last score line also shows that none of the empty iterations added a score after
    // it.
    EXPECT_EQ(last_score_line(lines), c.score_line) << c.reason;
    // Looks past the printed "0000" into the engine: no move from an earlier search may remain as
    // the best one.
    EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_move, MoveNone);
  }
}

TEST_P(SearchStyleTest, PonderMoveOnlyWithASecondMove) {
  // Mate in one: the line ends with the mating move.
  SearchRecord lines = search("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 3");
  // An exact comparison: a ponder move after the mating move would make it fail.
  EXPECT_EQ(last_starting(lines, "bestmove"), "bestmove d1d8");
  lines = search(StartFen, "go depth 4");
  // Four plies from the start position leave room for a reply, so the ponder part is required
  // here.
  EXPECT_TRUE(std::regex_match(last_starting(lines, "bestmove"), std::regex("bestmove [a-h][1-8][a-h][1-8] ponder [a-h][1-8][a-h][1-8]")));
}

TEST(SearchTest, DepthOneReportsInCanonicalOrderOfEqualScores) {
  // With an empty table and no captures the root is ordered by from-square
  // and to-square: the first pass searches b1a3 first and reports it, then
  // every move that scores better.
  const SearchRecord lines = search(StartFen, "go depth 1");
  std::vector<std::string> pvs;
  for (const std::string& line : lines)
    if (line.find(" score ") != std::string::npos) pvs.push_back(line.substr(line.find(" pv ") + 4));
  ASSERT_FALSE(pvs.empty());
  EXPECT_EQ(pvs[0], "b1a3");
  // Sixteen pawn moves and four knight moves. The list is read from the engine after the search,
  // so no other search may run in between.
  EXPECT_EQ(search_test_engine().search.main_thread().root_state.root_list.count, 20);
  // After the pass the list is sorted by value, the first move the best.
  EXPECT_EQ(move_text(search_test_engine().search.main_thread().root_state.root_list.moves[0]), bestmove_of(lines));
  // Comparing neighbours is enough to show that the whole list never rises. Equal scores are
  // allowed.
  for (int i = 1; i < search_test_engine().search.main_thread().root_state.root_list.count; ++i)
    EXPECT_GE(search_test_engine().search.main_thread().root_state.root_list.scores[i - 1], search_test_engine().search.main_thread().root_state.root_list.scores[i]);
}

TEST_P(SearchStyleTest, SameCommandsGiveTheSameLines) {
  const char* positions[] = {
      StartFen,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  for (const char* fen : positions) {
    // The same search runs twice in one engine. The lines agree only if nothing the first run
    // learned reaches the second.
    const std::vector<std::string> first = without_clock(search(fen, "go depth 7"));
    const std::vector<std::string> second = without_clock(search(fen, "go depth 7"));
    EXPECT_EQ(first, second) << fen;
    // Keeps the comparison from passing on two nearly empty outputs.
    EXPECT_GT(first.size(), 10u);
  }
}

TEST_P(SearchStyleTest, PrincipalVariationsAreLegal) {
  const char* fens[] = {
      StartFen,
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "8/5pk1/6p1/8/3R4/6P1/5PK1/r7 w - - 0 40",
  };
  for (const char* fen : fens) {
    const SearchRecord lines = search(fen, "go depth 8");
    int checked = 0;
    for (const std::string& line : lines) {
      const size_t at = line.find(" pv ");
      // Headers, closing lines and the answer carry no line of moves and are skipped.
      if (at == std::string::npos) continue;
      Board board;
      // The board is set up anew for each line, because play_words moves the pieces on it.
      board_from_fen(board, fen);
      int plies = 0;
      // Stops at the first illegal word and prints the line; the moves after it would have no
      // meaning on this board.
      ASSERT_TRUE(play_words(board, line.substr(at + 4), plies)) << line;
      checked += plies;
    }
    // Shows that real moves were played. If no line had a pv, the loop would check nothing and
    // still pass.
    EXPECT_GT(checked, 8) << fen;
  }
}

TEST_P(SearchStyleTest, QuiescenceKeepsEvasionsThatCapturePruningWouldDrop) {
  // After b1a3 d8h4 every White evasion loses material by exchange; capture
  // pruning used to drop them all and score the position as mated at once.
  // (g2g3 blocks, and only h4g3 then mates: mate in two, not in one.)
  const char* fen = "rnbqkbnr/2pp1ppp/4p3/pp6/5P2/1P5P/P1PPP1P1/RNBQKBNR w KQkq - 0 4";
  const SearchRecord lines = search(fen, "go depth 1");
  for (const std::string& line : lines) {
    // "mate -1" would mean that d8h4 already mates after White's first move, although g2g3 can
    // still block.
    if (line.find(" score mate -1 ") != std::string::npos) ADD_FAILURE() << "false mate: " << line;
    if (line.find(" pv b1a3 ") != std::string::npos) {
      // The line is b1a3 d8h4 g2g3 h4g3, four plies in which White makes two moves before being
      // mated, hence -2. The trailing space in the search text above selects lines that have a
      // reply after b1a3.
      EXPECT_EQ(score_of(line), "mate -2") << line;
    }
  }
}

TEST_P(SearchStyleTest, EveryReportedMateLineEndsInMate) {
  // Positions of random men on random squares, searched at depths 6 to 8:
  // every exact "score mate" line of every iteration must play out to a
  // checkmate at the distance it names. (A bound's line stops at its
  // cut-off; only its moves are checked.) The first rows are those where
  // the quiescence search, taking a side in check whose evasions had all
  // been pruned as mated, reported mates that were not there.
  struct Case {
    const char* reason;
    const char* fen;
    int depth;
  } cases[] = {
      {"false mate -1 at depth 1: the c7 pawn's queening check was taken for mate",
       "k7/P1P5/1B6/P1K1P3/1N6/p4pbr/8/8 b - - 0 1", 6},
      {"false mate 9 at depth 5", "1K6/Q3Pb2/8/8/4r3/1P6/2kn1N1P/5R2 w - - 0 1", 6},
      {"false mate 5 at depth 2", "q4n2/k5b1/5B2/1p6/p2K1p1p/1r6/8/3Q4 b - - 0 1", 7},
      {"false mate 3 at depth 2", "1B1q4/8/6p1/k1p5/6p1/2K3b1/p1Q4R/8 b - - 0 1", 8},
      {"false mate -2 at depth 1", "8/5P2/3qkpP1/2R5/p5nQ/PP1b1pp1/p7/2KR3n w - - 0 1", 8},
      {"false mate -3 at depth 2", "K2Q4/2P5/3B4/1r1n4/4b1n1/1p1q4/2Nr4/5k2 w - - 0 1", 8},
      {"false mate -4 at depth 5", "3r4/8/1pk2p2/7n/8/8/3q1B2/6K1 w - - 0 1", 8},
      {"queen and knight against a bare king's side", "kr6/6p1/2P5/8/8/8/6q1/1n1K4 w - - 0 1", 8},
      {"both queens on, both kings open", "3Q4/5q2/8/P1r5/3PK3/1n1RB3/4kPPP/8 b - - 0 1", 8},
      {"queen and bishop against an exposed king", "2r5/3Kpk2/8/2p1B3/1p6/5q2/8/8 b - - 0 1", 8},
      {"kings on the back ranks, rooks and queen", "K5k1/3qp3/4r3/5R2/2p1P3/PpP3P1/8/8 b - - 0 1", 7},
      {"queen, rook and knight against a bare king", "8/8/1Q6/3K4/8/2N4k/8/4R3 b - - 0 1", 8},
      {"mates in the middle of the board", "4K3/2k4b/5NpB/1P3P1P/5r2/PP1Q4/5p1n/8 w - - 0 1", 8},
      {"a king in the corner behind its pawns", "8/5p2/8/1PP1p3/5NB1/2RP4/1Q6/1K4k1 b - - 0 1", 8},
      {"both sides promote", "2K2b2/8/k1P2p1R/3PP3/5q2/1Q3Bp1/6p1/8 w - - 0 1", 8},
      {"queen and knight close to the king", "5B2/3pP2k/3p4/p2Q1K2/2N4p/PR3P1p/8/7n w - - 0 1", 7},
      {"a king walked up the board", "2R5/5q2/2N1P2K/3P4/1P2p1P1/3Pr3/3p1k2/8 b - - 0 1", 8},
      {"a promotion with check", "8/5r2/3R4/5QP1/8/7K/p1B1kp2/8 w - - 0 1", 7},
  };
  for (const Case& c : cases) {
    // Looks at every line of the output, not just the last, because a false mate may show at a low
    // depth and be corrected by a deeper iteration.
    for (const std::string& line : search(c.fen, "go depth " + std::to_string(c.depth))) {
      const std::string score = score_of(line);
      // Centipawn scores and lines whose score is not a mate are of no interest here.
      if (score.rfind("mate ", 0) != 0) continue;
      Board end;
      board_from_fen(end, c.fen);
      int length = 0;
      // Legality is checked before the bound test below, so the moves of a bound's line are
      // covered too.
      ASSERT_TRUE(play_words(end, line.substr(line.find(" pv ") + 4), length)) << c.reason << ": " << line;
      // The text is found in both "lowerbound " and "upperbound ".
      if (line.find("bound ") != std::string::npos) continue;
      const int mate = std::stoi(score.substr(5));
      EXPECT_TRUE(board_checkmated(end)) << c.reason << ": " << line;
      // The side to move makes the first and the last move of its own mate, so "mate 3" needs 2 *
      // 3 - 1 = 5 plies. When it is mated the opponent moves last, so "mate -2" needs 4.
      EXPECT_EQ(length, mate > 0 ? 2 * mate - 1 : -2 * mate) << c.reason << ": " << line;
    }
  }
}

TEST_P(SearchStyleTest, NodeCapEndsTheSearchOnTheSameNodeEveryTime) {
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  search(fen, "go depth 1");
  // The size of a complete first iteration, against which the caps below are set. It depends on
  // the style and is therefore measured, not written down.
  const uint64_t depth_one = search_nodes(search_test_engine().search);
  struct Case {
    const char* reason;
    // The row with 12345 lies between multiples of 10000, the poll period after a reset. If the
    // limit were looked at only at those multiples, that search would run on to 20000 nodes and
    // fail the upper bound below.
    uint64_t cap;
  } cases[] = {
      {"a cap below depth 1's nodes: depth 1 still completes", depth_one / 2},
      {"no cap at all is 0: depth 1 completes", 0},
      {"a cap just above depth 1", depth_one + 7},
      {"a cap between two polls", 12345},
      {"a large cap", 200000},
  };
  for (const Case& c : cases) {
    const std::string go = "go nodes " + std::to_string(c.cap);
    const SearchRecord first = search(fen, go);
    const uint64_t nodes = search_nodes(search_test_engine().search);
    EXPECT_NE(bestmove_of(first), "") << c.reason;
    EXPECT_NE(last_starting(first, "info depth 1 seldepth"), "") << c.reason;
    // A cap the first iteration already reaches cannot cut it short: the count equals that of "go
    // depth 1", and depth 2 is not begun.
    if (c.cap <= depth_one) {
      EXPECT_EQ(nodes, depth_one) << c.reason;
      EXPECT_EQ(last_starting(first, "info depth 2"), "") << c.reason;
    } else {
      EXPECT_GE(nodes, c.cap) << c.reason;
      // The search may pass the cap by one node at most, so for 200000 the count is 200000 or
      // 200001.
      EXPECT_LE(nodes, c.cap + 1) << c.reason;
    }
    EXPECT_EQ(without_clock(search(fen, go)), without_clock(first)) << c.reason;
    // Reads the count left by the repeated search in the line above, so the two checks must stay
    // in this order.
    EXPECT_EQ(search_nodes(search_test_engine().search), nodes) << c.reason;
  }
}

TEST_P(SearchStyleTest, SearchmovesRestrictsTheRoot) {
  // White wins the rook on d5 with d2d5; "searchmoves" may keep the root
  // from it.
  const char* fen = "4k3/8/8/3r4/8/8/3R4/4K3 w - - 0 1";
  Board board;
  board_from_fen(board, fen);
  // The number of moves the root must hold when no restriction applies.
  const size_t legal = legal_moves(board).size();
  struct Case {
    const char* reason;
    const char* go;
    // Written in alphabetical order, since the root is sorted before it is compared.
    std::vector<std::string> root;  // empty: every legal move
    const char* best;               // nullptr: any move of the root
  } cases[] = {
      {"the winning capture is not among them", "go depth 5 searchmoves e1f1 e1f2", {"e1f1", "e1f2"}, nullptr},
      {"a single move is searched to the depth asked", "go depth 6 searchmoves e1e2", {"e1e2"}, "e1e2"},
      {"illegal words are skipped", "go depth 5 searchmoves d2d6 d2d4 h1h2 e1f1", {"d2d4", "e1f1"}, nullptr},
      {"none legal: every move", "go depth 5 searchmoves h1h2", {}, "d2d5"},
  };
  for (const Case& c : cases) {
    const SearchRecord lines = search(fen, c.go);
    std::vector<std::string> root;
    // A reference to the engine's own list, which still holds the moves of the search just made.
    // It must be read before the next search.
    const MoveList& root_list = search_test_engine().search.main_thread().root_state.root_list;
    for (int i = 0; i < root_list.count; ++i) root.push_back(move_text(root_list.moves[i]));
    // The search orders the root by its own rules; sorting makes the comparison depend on which
    // moves are there and not on their rank.
    std::sort(root.begin(), root.end());
    // An empty list stands for an unrestricted root. Counting is enough in that case, as no
    // particular moves are expected to be missing.
    if (c.root.empty()) {
      EXPECT_EQ(root.size(), legal) << c.reason;
    } else {
      EXPECT_EQ(root, c.root) << c.reason;
    }
    const std::string best = bestmove_of(lines);
    // Whatever the search prefers, the answer must come from the root it was given. In the first
    // row it may therefore not be d2d5, although that wins a rook.
    EXPECT_NE(std::find(root.begin(), root.end(), best), root.end()) << c.reason << ": " << best;
    if (c.best != nullptr) {
      EXPECT_EQ(best, c.best) << c.reason;
    }
  }
  // One wanted move is not one legal move: the root holds only e1e2, and yet the search goes
  // beyond depth 4 to the depth asked.
  EXPECT_NE(last_starting(search(fen, "go depth 6 searchmoves e1e2"), "info depth 6 seldepth"), "")
      << "the one-move depth cap does not apply to a restricted root";
}

TEST(SearchTest, SearchOptionsTakeEffectAtTheNextGo) {
  const char* fen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
  search(fen, "go depth 6");
  // The node count with the default options is the yardstick for both comparisons below.
  const uint64_t pruned = search_nodes(search_test_engine().search);
  run_commands({"setoption name History Pruning value false", "setoption name Futility Pruning value false",
                "setoption name NullMove Pruning value Never"});
  search(fen, "go depth 6");
  const uint64_t full = search_nodes(search_test_engine().search);
  // The flags are read after the "go", which is when the options reach the parameters. The option
  // commands alone are not tested here.
  EXPECT_FALSE(search_test_engine().search.params.history_pruning);
  EXPECT_FALSE(search_test_engine().search.params.null_move_enabled);
  // With the three kinds of pruning off, the same depth must visit more nodes. The count is
  // compared rather than the move, which may well stay the same.
  EXPECT_GT(full, pruned);
  run_commands({"setoption name History Pruning value true", "setoption name Futility Pruning value true",
                "setoption name NullMove Pruning value Always"});
  search(fen, "go depth 6");
  // Equality also shows that the unpruned search left nothing behind that changes this one.
  EXPECT_EQ(search_nodes(search_test_engine().search), pruned) << "back to the defaults, back to the same tree";
}

TEST(SearchTest, ParametersFromOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    // A pointer to a member lets each row name the flag it checks, so one loop can serve them all.
    bool SearchParameters::*flag;
    bool expected;
  };
  // The rows build on each other and must keep their order: "sometimes" is not a known value, and
  // it leaves the flag true only because the row before it chose Fail High.
  const Case flags[] = {
      {"null move Always", {"setoption name NullMove Pruning value always"}, &SearchParameters::null_move_fail_high_only,
       false},
      {"null move Fail High in any letter case", {"setoption name NullMove Pruning value fail high"},
       &SearchParameters::null_move_fail_high_only, true},
      {"null move other text keeps the value before", {"setoption name NullMove Pruning value sometimes"},
       &SearchParameters::null_move_fail_high_only, true},
      {"null move Never", {"setoption name NullMove Pruning value NEVER"}, &SearchParameters::null_move_enabled, false},
      {"verification Endgame", {"setoption name Verification Search value Endgame"},
       &SearchParameters::verification_endgame_only, true},
      {"verification Never", {"setoption name Verification Search value never"},
       &SearchParameters::verification_enabled, false},
  };
  for (const Case& c : flags) {
    run_commands(c.commands);
    // Copies the options into the parameters directly, so no search is needed to see their effect.
    search_parameters_from_options(search_test_engine(), search_test_engine().search.params);
    EXPECT_EQ(search_test_engine().search.params.*c.flag, c.expected) << c.name;
  }
  run_commands({"setoption name History Threshold value 60", "setoption name Quiescence Check Plies value 2",
                "setoption name Futility Base value 99999999999"});
  search_parameters_from_options(search_test_engine(), search_test_engine().search.params);
  // The option and the parameter use different scales: 60 is stored as 9830.
  EXPECT_EQ(search_test_engine().search.params.history_threshold, 9830);
  // The plies are converted as well: a wish for 2 becomes the limit -1.
  EXPECT_EQ(search_test_engine().search.params.quiescence_check_limit, -1);
  EXPECT_EQ(search_test_engine().search.params.futility_base, 500) << "held at the top of its range";
  run_commands({"setoption name Search Style value Modern"});
  search_parameters_from_options(search_test_engine(), search_test_engine().search.params);
  // The check plies option still stands at 2 from the commands above, yet the limit is now 1
  // instead of -1: the Modern style overrides the option.
  EXPECT_EQ(search_test_engine().search.params.quiescence_check_limit, 1) << "Modern's quiescence search takes no quiet checks";
  run_commands({"setoption name Search Style value Classic"});
  // Back to the defaults for the other tests.
  run_commands({"setoption name NullMove Pruning value Always", "setoption name Verification Search value Always",
                "setoption name Quiescence Check Plies value 1", "setoption name Futility Base value 80"});
  // Changing the options alone leaves the parameters as they were, so they are copied once more
  // before the two flags are checked.
  search_parameters_from_options(search_test_engine(), search_test_engine().search.params);
  EXPECT_FALSE(search_test_engine().search.params.null_move_fail_high_only);
  EXPECT_FALSE(search_test_engine().search.params.verification_endgame_only);
}

TEST_P(SearchStyleTest, ExtremeOptionValuesStillSearch) {
  // Values far outside the announced ranges are held inside them; the
  // search parameters would stand them without arithmetic overflow anyway,
  // and a search to a fixed depth still ends.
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
  // The two lists pull in opposite directions. The first puts margins at the top and reductions at
  // the bottom, the second does the reverse, so both ends of those ranges are tried.
  for (const auto& commands : extremes) {
    run_commands(commands);
    const std::vector<std::string> lines =
        search("r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", "go depth 4");
    // With such values no particular move can be expected; the test asks only that the search ends
    // and answers.
    EXPECT_NE(bestmove_of(lines), "");
  }
  // Names all eight options that the two lists touch. An option added to either list must be added
  // here too, or its extreme value would reach later tests.
  run_commands({"setoption name Futility Base value 80", "setoption name Futility Step value 20",
                "setoption name Futility Depth value 3", "setoption name Delta Margin value 50",
                "setoption name History Threshold value 60", "setoption name Quiescence Check Plies value 1",
                "setoption name NullMove Reduction value 3", "setoption name Verification Reduction value 5"});
}

TEST(SearchTest, StateResetKeepsTheDepthAndTheClock) {
  // Each field is first given a value that a reset would have to change, so afterwards a field
  // that was kept can be told from one that was cleared.
  search_test_engine().search.main_thread().best_line.line_depth = 7;
  search_test_engine().search.clock.clock_started = true;
  search_test_engine().search.clock.start_wall = 12.5;
  search_test_engine().search.limits.depth_capped = true;
  search_test_engine().search.main_thread().root_state.easy_move = true;
  search_test_engine().search.control.stop_requested = true;
  search_test_engine().search.main_thread().best_line.line_move = 123;
  // Called directly, without a search around it, so the checks below see the work of the reset
  // alone.
  search_state_reset(search_test_engine().search);
  // The depth and the two clock fields must survive, so the reset cannot be replaced by building a
  // new state from scratch.
  EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_depth, 7);
  EXPECT_TRUE(search_test_engine().search.clock.clock_started);
  EXPECT_EQ(search_test_engine().search.clock.start_wall, 12.5);
  EXPECT_FALSE(search_test_engine().search.limits.depth_capped);
  EXPECT_FALSE(search_test_engine().search.main_thread().root_state.easy_move);
  EXPECT_FALSE(search_test_engine().search.control.stop_requested);
  // The countdown begins at a full period, so the two numbers must agree after a reset.
  EXPECT_EQ(search_test_engine().search.main_thread().poll_countdown, 10000);
  EXPECT_EQ(search_test_engine().search.control.poll_period, 10000);
  EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_move, MoveNone);
  // The stored line is emptied by its first entry; what stands behind it is not checked.
  EXPECT_EQ(search_test_engine().search.main_thread().best_line.line_pv[0], MoveNone);
}

}  // namespace
