/*
 * Tests how the search orders its moves: the sort, the killer and history tables, the scores of a
 * move list, the check of a move that did not come from the generator, and the staged picker. The
 * fixture holds one Board and a reference to a static OrderingState that is reset before each
 * test. A test sets the position first, because the helpers read that Board, then fills the tables
 * it needs and compares the result. The helper picked runs a picker to its end, with the Classic
 * or Modern ordering, or over the evasions when the side to move is in check.
 */
#include "search/move_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search_test_support.h"

namespace {

class MoveOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test_engine();
    // The state is shared by the tests of this class, so killers or history left by one would
    // change the order the next expects.
    ordering_reset(ordering);
  }
  // The ordering data under test (static: it is large), and the Board.
  static OrderingState& test_ordering() {
    static OrderingState state;
    return state;
  }
  OrderingState& ordering = test_ordering();
  Board test_board;
  // Sets the Board from a FEN.
  Board& position(const char* fen) {
    board_from_fen(test_board, fen);
    return test_board;
  }
  // The code of a move depends on the position, as with the castling mark on e1g1, so position has
  // to be called first.
  Move named(const char* text) { return move_named(test_board, text); }
  // The legal quiet moves of the Board in generation order.
  std::vector<std::string> legal_quiets() {
    MoveList quiets;
    quiets.count = 0;
    movegen_quiets(quiets, test_board);
    std::vector<std::string> out;
    // The generator also gives moves that leave the king attacked, and these are dropped. The
    // order of the rest is kept, because the picker tests compare order as well as content.
    for (int i = 0; i < quiets.count; ++i)
      if (move_keeps_king_safe(quiets.moves[i], test_board)) out.push_back(move_text(quiets.moves[i]));
    return out;
  }
  // Every move the picker gives, as text.
  // With modern, the picker takes the Modern ordering with that counter move.
  std::vector<std::string> picked(Move tt, Move killer1, Move killer2, std::vector<int>* values = nullptr,
                                  bool modern = false, Move counter = MoveNone) {
    // The checkers decide which of the two starting stages the picker gets.
    CheckerList checkers;
    attack_list_checkers(test_board, checkers);
    MovePicker picker;
    if (checkers.count != 0) {
      // In check the caller hands the picker the evasions, as the search does.
      movegen_evasions(picker.list, test_board, checkers, true, false);
      // Scoring comes before sorting, and both before picker_init, whose starting stage here hands
      // out a list that is already in order. Height 1 matches the one given to the picker.
      move_list_score(picker.list, test_board, ordering, 1, tt);
      move_list_sort(picker.list);
      picker_init(picker, 3, 1, tt, killer1, killer2, test_board, ordering, checkers, StageStartEvasions, true);
    } else {
      picker_init(picker, 3, 1, tt, killer1, killer2, test_board, ordering, checkers, StageStartFull, false);
      // Switches an initialised picker over, so it follows picker_init. In check this branch is
      // not reached, and modern and counter have no effect.
      if (modern) picker_set_modern(picker, counter, modern_ply(ordering.modern_stack, 1));
    }
    std::vector<std::string> out;
    for (Move m = picker_next(picker); m != MoveNone; m = picker_next(picker)) {
      out.push_back(move_text(m));
      // The value belongs to the move just given, so it is read before the next call.
      if (values != nullptr) values->push_back(picker.picker_value);
    }
    // The end has to be lasting: a further call must not start a stage again.
    EXPECT_EQ(picker_next(picker), MoveNone) << "asking again after the end";
    return out;
  }
};

// Stability matters because equal scores have to come out in generation order, which the picker
// tests below rely on. In the row of extremes the two scores of 32766, at places 1 and 4, lead in
// that order, followed by 0, -28000 and -32767.
TEST(MoveListSort, DescendingAndStable) {
  struct Case {
    const char* name;
    std::vector<int> scores;
    std::vector<int> order;  // original positions after the sort
  };
  const Case cases[] = {
      {"equal scores keep their order", {5, 7, 5}, {1, 0, 2}},
      {"ascending reverses", {1, 2, 3}, {2, 1, 0}},
      {"all equal stays", {3, 3, 3, 3}, {0, 1, 2, 3}},
      {"negative and extreme scores", {-32767, 32766, 0, -28000, 32766}, {1, 4, 2, 3, 0}},
      {"one move stays", {9}, {0}},
  };
  for (const Case& c : cases) {
    MoveList list;
    list.count = static_cast<int>(c.scores.size());
    for (int i = 0; i < list.count; ++i) {
      // The codes 100, 101 and so on record each move's starting place, so 100 + order[i] tells
      // where the move now at i came from.
      list.moves[i] = static_cast<Move>(100 + i);
      list.scores[i] = static_cast<int16_t>(c.scores[i]);
    }
    move_list_sort(list);
    for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.moves[i], 100 + c.order[i]) << c.name << " at " << i;
  }
}

TEST(MoveListSort, FullListStaysInside) {
  MoveList list;
  // Filled to the last place, the list leaves no room for a sort that needs a spare slot at the
  // end.
  list.count = MoveListCapacity;
  for (int i = 0; i < list.count; ++i) {
    list.moves[i] = static_cast<Move>(i + 1);
    list.scores[i] = static_cast<int16_t>(i / 2);  // pairs of equal scores
  }
  move_list_sort(list);
  for (int i = 0; i < list.count; ++i) {
    // Scores run from 0 to 127 in pairs, so the highest pair comes first: place 0 holds move 2 *
    // 127 + 0 + 1 = 255 and place 1 holds 256, still in their first order. The formula relies on a
    // capacity of 256.
    const int pair = 127 - i / 2;
    EXPECT_EQ(list.moves[i], 2 * pair + i % 2 + 1) << i;
  }
}

TEST_F(MoveOrderTest, KillerUpdate) {
  const Move a = 100, b = 200;
  // Place 0 of a height holds the newest killer and place 1 the one before it; a new move pushes
  // the old first one down.
  killer_update(ordering, 7, a);
  EXPECT_EQ(ordering.killers[7][0], a);
  EXPECT_EQ(ordering.killers[7][1], MoveNone);
  killer_update(ordering, 7, b);
  EXPECT_EQ(ordering.killers[7][0], b);
  EXPECT_EQ(ordering.killers[7][1], a);
  killer_update(ordering, 7, b);
  EXPECT_EQ(ordering.killers[7][1], a) << "the newest killer again changes nothing";
  // Move a stands in the second place, so this update swaps the two and neither is lost or
  // doubled.
  killer_update(ordering, 7, a);
  EXPECT_EQ(ordering.killers[7][0], a);
  EXPECT_EQ(ordering.killers[7][1], b);
  EXPECT_EQ(ordering.killers[6][0], MoveNone);
}

TEST_F(MoveOrderTest, HistoryRewardHalvesTheWholeTable) {
  Board& board = position(StartFen);
  const Move g1f3 = named("g1f3");
  // The index is piece times 64 plus square. The white knight is piece 2 and f3 is 5 + 2 * 8 = 21,
  // which gives 149.
  const int index = history_index(board, g1f3);
  EXPECT_EQ(index, 2 * 64 + 21) << "white knight to f3";
  // A reward adds the square of the depth: 3 * 3 = 9.
  history_reward(ordering, board, g1f3, 3);
  EXPECT_EQ(ordering.history_score[index], 9);

  // Entries 0 and 1 belong to other moves. They show that halving reaches the whole table, and
  // their odd values show which way it rounds.
  ordering.history_score[0] = 1;
  ordering.history_score[1] = 3;
  ordering.history_score[index] = 16383 - 4;
  history_reward(ordering, board, g1f3, 2);  // exactly 16383: no halving yet
  EXPECT_EQ(ordering.history_score[index], 16383);
  EXPECT_EQ(ordering.history_score[1], 3);
  // Halving as (n + 1) / 2 turns 16384 into 8192, 3 into 2 and 1 into 1, while 0 stays 0. A move
  // that was ever rewarded therefore never drops back to zero by halving.
  history_reward(ordering, board, g1f3, 1);  // 16384: every entry halved, rounding up
  EXPECT_EQ(ordering.history_score[index], 8192);
  EXPECT_EQ(ordering.history_score[0], 1);
  EXPECT_EQ(ordering.history_score[1], 2);
  EXPECT_EQ(ordering.history_score[2], 0);
}

TEST_F(MoveOrderTest, HitAndTryCountsHalveTogether) {
  Board& board = position(StartFen);
  const Move b1c3 = named("b1c3");
  const int index = history_index(board, b1c3);
  // Both counts start at 1. The try makes it 1 hit in 2 tries; the hit then raises both counts, to
  // 2 in 3.
  history_count_try(ordering, board, b1c3);
  history_count_hit(ordering, board, b1c3);
  EXPECT_EQ(ordering.history_tried[index], 3);
  EXPECT_EQ(ordering.history_hit[index], 2);

  // One more try reaches 16384, where both counts are halved, rounding up: 1001 becomes 501.
  // Halving them together nearly keeps their ratio.
  ordering.history_tried[index] = 16383;
  ordering.history_hit[index] = 1001;
  history_count_try(ordering, board, b1c3);
  EXPECT_EQ(ordering.history_tried[index], 8192);
  EXPECT_EQ(ordering.history_hit[index], 501);
  // The hit is added before the halving: 501 becomes 502 and then 251. The other order would give
  // 252.
  ordering.history_tried[index] = 16383;
  history_count_hit(ordering, board, b1c3);
  EXPECT_EQ(ordering.history_tried[index], 8192);
  EXPECT_EQ(ordering.history_hit[index], 251);
  EXPECT_EQ(ordering.history_tried[index + 1], 1) << "other entries untouched";
}

// White: Ke1, Qd1, Nc3, Pe4. Black: Ke8, Pc6, Pd5 (defended by c6).
constexpr const char* CaptureFen = "4k3/8/2p5/3p4/4P3/2N5/8/3QK3 w - - 0 1";

TEST_F(MoveOrderTest, ANewSearchKeepsOnlyTheModernHistories) {
  // Every table written once, then a new search with and without keeping:
  // what a game has learnt stays only for the Modern search, and the
  // killers, the Classic scores and the line bookkeeping always start afresh.
  struct Case {
    const char* reason;
    bool keep_learned;
  } cases[] = {{"Classic: everything afresh, as for a new game", false},
               {"Modern: the histories and counter moves carry over", true}};
  for (const Case& c : cases) {
    // Each row starts from a full reset, so the second does not depend on what the first left
    // behind.
    ordering_reset(ordering);
    ordering.killers[3][0] = 77;
    ordering.history_score[5] = 900;
    ordering.history_hit[5] = 40;
    ordering.history_tried[5] = 80;
    ordering.counter_moves[5] = 123;
    ordering.quiet_history[1][100] = -700;
    ordering.continuation[5][6] = 450;
    // The reference points into the stack itself, so the expectations after the new search see
    // what was done to this very entry.
    ModernPly& ply = *modern_ply(ordering.modern_stack, 2);
    modern_ply_play(ply, ordering, 9);
    ply.static_eval = 35;
    ply.killers[0] = 77;
    ordering_new_search(ordering, c.keep_learned);
    EXPECT_EQ(ordering.killers[3][0], MoveNone) << c.reason;
    EXPECT_EQ(ordering.history_score[5], 0) << c.reason;
    // Hits and tries go back to 1, not 0, which is the starting state PickerStages reads as the
    // value 16384.
    EXPECT_EQ(ordering.history_hit[5], 1) << c.reason;
    EXPECT_EQ(ordering.history_tried[5], 1) << c.reason;
    EXPECT_EQ(ply.played, ModernNoMove) << c.reason;
    EXPECT_EQ(ply.continuation, nullptr) << c.reason;
    EXPECT_EQ(ply.static_eval, ValueNone) << c.reason;
    EXPECT_EQ(ply.killers[0], MoveNone) << c.reason;
    // Only these three tables follow keep_learned: they either hold the values written above or
    // are empty again.
    EXPECT_EQ(ordering.counter_moves[5], c.keep_learned ? 123 : MoveNone) << c.reason;
    EXPECT_EQ(ordering.quiet_history[1][100], c.keep_learned ? -700 : 0) << c.reason;
    EXPECT_EQ(ordering.continuation[5][6], c.keep_learned ? 450 : 0) << c.reason;
  }
}

TEST_F(MoveOrderTest, PickerStages) {
  position(CaptureFen);
  std::vector<int> values;
  // The second killer, e4d5, is a capture. It comes out once, among the good captures straight
  // after the transposition move, and not again at the killers' turn.
  const std::vector<std::string> moves = picked(named("d1d3"), named("e1f2"), named("e4d5"), &values);
  std::vector<std::string> expected = {"d1d3", "e4d5", "e1f2"};
  // The quiet moves in generation order (all history scores are 0), without
  // the transposition move and the killers.
  for (const std::string& text : legal_quiets()) {
    if (text != "d1d3" && text != "e1f2") expected.push_back(text);
  }
  expected.push_back("c3d5");  // bad captures in the order they were set aside
  // Both captures on d5 lose material, a knight or a queen for a pawn, because c6 recaptures. They
  // wait until the quiet moves are done.
  expected.push_back("d1d5");
  EXPECT_EQ(moves, expected);
  for (int v : values) EXPECT_EQ(v, 16384) << "hit 1 and try 1 at the start of a search";
}

TEST_F(MoveOrderTest, ModernPickerStages) {
  position(CaptureFen);
  // The counter move to the previous move comes after the killers; the quiet
  // moves follow by their Modern history, ties in generation order.
  ordering.quiet_history[White][named("d1h5") & 0xFFF] = 500;
  const std::vector<std::string> moves = picked(named("d1d3"), named("e1f2"), MoveNone, nullptr, true, named("c3b5"));
  // A history of 500 lifts d1h5 above the other quiet moves, which have 0, but not above the
  // killer e1f2 or the counter move c3b5.
  std::vector<std::string> expected = {"d1d3", "e4d5", "e1f2", "c3b5", "d1h5"};
  for (const std::string& text : legal_quiets()) {
    if (text != "d1d3" && text != "e1f2" && text != "c3b5" && text != "d1h5") expected.push_back(text);
  }
  expected.push_back("c3d5");
  expected.push_back("d1d5");
  EXPECT_EQ(moves, expected);
}

TEST_F(MoveOrderTest, TranspositionCaptureComesOnce) {
  position(CaptureFen);
  // The queen takes a defended pawn, so d1d5 would normally wait among the bad captures. As the
  // transposition move it comes first and has to be skipped later, which leaves c3d5 at the end.
  const std::vector<std::string> moves = picked(named("d1d5"), MoveNone, MoveNone);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0], "d1d5");
  EXPECT_EQ(std::count(moves.begin(), moves.end(), "d1d5"), 1);
  EXPECT_EQ(moves[1], "e4d5");
  EXPECT_EQ(moves.back(), "c3d5");
}

TEST_F(MoveOrderTest, KillerEqualToTranspositionMoveComesOnce) {
  position(CaptureFen);
  // Move e1e2 arrives both as the transposition move and as the first killer. The picker passes
  // over the repeat and goes on to d1a4, after the good capture e4d5.
  const std::vector<std::string> moves = picked(named("e1e2"), named("e1e2"), named("d1a4"));
  EXPECT_EQ(std::count(moves.begin(), moves.end(), "e1e2"), 1);
  ASSERT_GE(moves.size(), 3u);
  EXPECT_EQ(moves[0], "e1e2");
  EXPECT_EQ(moves[1], "e4d5");
  EXPECT_EQ(moves[2], "d1a4");
}

// White pawn e7 can take the queen on d8 or push to e8 (attacked by it).
constexpr const char* PromotionFen = "3q2k1/4P3/8/8/8/8/8/4K3 w - - 0 1";

TEST_F(MoveOrderTest, UnderPromotionsOnlyAmongBadCaptures) {
  position(PromotionFen);
  const std::vector<std::string> moves = picked(MoveNone, MoveNone, MoveNone);
  // Only the capture that makes a queen counts as good. The pushes to e8 are not among the
  // generator's quiet moves, so legal_quiets adds none of them here.
  std::vector<std::string> expected = {"e7d8q"};
  for (const std::string& text : legal_quiets()) expected.push_back(text);
  // The remaining promotions come last, even those that win the queen on d8 with a lesser piece.
  for (const char* bad : {"e7d8n", "e7d8r", "e7d8b", "e7e8q", "e7e8r", "e7e8b", "e7e8n"}) expected.push_back(bad);
  EXPECT_EQ(moves, expected);
}

TEST_F(MoveOrderTest, UnplayableTableMovesAndKillersAreDropped) {
  // The knight on c3 is pinned by the bishop on a5; e2e4 is blocked.
  position("4k3/8/8/b7/8/2N5/4P3/4K3 w - - 0 1");
  const Move pinned = named("c3d5");
  // A table move or killer may stem from another position. Here c3d5 is a proper knight move that
  // exposes the king on e1, and a7a8 starts from an empty square.
  const std::vector<std::string> moves = picked(pinned, named("e2e4"), named("a7a8"));
  EXPECT_EQ(std::count(moves.begin(), moves.end(), "c3d5"), 0);
  std::vector<std::string> legal;
  for (Move m : legal_moves(test_board)) legal.push_back(move_text(m));
  // Equal sets show that no legal move is missing and no other is added; the equal sizes below
  // then rule out repeats.
  EXPECT_EQ(std::set<std::string>(moves.begin(), moves.end()), std::set<std::string>(legal.begin(), legal.end()));
  EXPECT_EQ(moves.size(), legal.size());
}

TEST_F(MoveOrderTest, PickerGivesEveryLegalMoveOnce) {
  // The positions bring in castling, promotions and en passant on f6. In the fourth, White is in
  // check from the bishop on b6, so picked goes through its evasion branch.
  const char* fens[] = {
      StartFen,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
  };
  for (const char* fen : fens) {
    position(fen);
    const std::vector<Move> legal = legal_moves(test_board);
    std::set<std::string> expected;
    for (Move m : legal) expected.insert(move_text(m));
    // Table move and killers taken from the list itself and from elsewhere.
    const Move tt = legal.empty() ? MoveNone : legal[legal.size() / 2];
    const Move k1 = legal.size() > 3 ? legal[3] : MoveNone;
    // The code 0x0FFF sets all the bits of both squares, so origin and target are the same square
    // and no legal move can match it.
    const std::vector<std::string> moves = picked(tt, k1, static_cast<Move>(0x0FFF));
    EXPECT_EQ(std::set<std::string>(moves.begin(), moves.end()), expected) << fen;
    EXPECT_EQ(moves.size(), legal.size()) << fen;
    // Modern: a counter move from the list, equal to a killer, or unplayable.
    const Move counters[] = {legal.size() > 5 ? legal[5] : MoveNone, k1, static_cast<Move>(0x0FFF)};
    for (Move counter : counters) {
      const std::vector<std::string> modern = picked(tt, k1, static_cast<Move>(0x0FFF), nullptr, true, counter);
      EXPECT_EQ(std::set<std::string>(modern.begin(), modern.end()), expected) << fen;
      EXPECT_EQ(modern.size(), legal.size()) << fen;
    }
  }
}

TEST_F(MoveOrderTest, ListScores) {
  position(CaptureFen);
  ordering.killers[2][0] = named("e1f2");
  ordering.killers[2][1] = named("e1d2");
  ordering.history_score[history_index(test_board, named("d1a4"))] = 500;
  MoveList list;
  list.count = 0;
  const char* texts[] = {"d1d3", "e4d5", "c3d5", "d1d5", "e1f2", "e1d2", "d1a4", "c3b5"};
  for (const char* t : texts) list.moves[list.count++] = named(t);
  // The fourth argument, 2, is the height whose killers were set above.
  move_list_score(list, test_board, ordering, 2, named("d1d3"));
  // The offsets keep the groups apart: transposition move, good captures above 4000, killers at 4
  // and 3, quiet moves from -24000, bad captures near -28000. History stays below 16384, so a
  // quiet move reaches at most -7617 and cannot pass a killer. Within captures a cheaper attacker
  // scores more: on the same pawn, a pawn gets 5, a knight 4 and a queen 1.
  const int expected[] = {32766, 5 + 4000, 4 - 28000, 1 - 28000, 4, 3, 500 - 24000, -24000};
  for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.scores[i], expected[i]) << texts[i];

  position(PromotionFen);
  list.count = 0;
  const char* promotions[] = {"e7d8q", "e7d8n", "e7e8q", "e7e8n"};
  for (const char* t : promotions) list.moves[list.count++] = named(t);
  move_list_score(list, test_board, ordering, 2, MoveNone);
  // A pawn taking a queen is worth 29, whatever it becomes, but promoting to a knight puts it in
  // the bad group. The pushes have no victim and go below zero: -1 for a queen, -4 for a knight.
  const int promotion_scores[] = {29 + 4000, 29 - 28000, -1 - 28000, -4 - 28000};
  for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.scores[i], promotion_scores[i]) << promotions[i];

  // A list of one move keeps its score.
  list.count = 1;
  // Scoring would give the remaining move, e7d8q, 4029, so the 77 shows that it was left alone.
  list.scores[0] = 77;
  move_list_score(list, test_board, ordering, 2, MoveNone);
  EXPECT_EQ(list.scores[0], 77);
}

TEST_F(MoveOrderTest, PlayableMoves) {
  // White: Ke1, Rh1, Ra1, Bc1, Nb1, pawns a2 d3 e2 g2; black pawn on f3,
  // knight on g3 (it attacks f1).
  position("4k3/8/8/8/8/3P1pn1/P3P1P1/RNB1K2R w KQ - 0 1");
  // The question for each row is whether the generator could have given the move here. The code is
  // built from text without regard to legality, so impossible moves can be asked about too.
  struct Case {
    const char* name;
    const char* move;
    bool playable;
  };
  // Both castling rights are in the FEN, so the refusals come from the men on b1 and c1 and from
  // the attack on f1. For d3d5 the path is free, and only the starting rank rules it out.
  const Case cases[] = {
      {"single push", "a2a3", true},
      {"double push", "a2a4", true},
      {"double push blocked on the way", "g2g4", false},
      {"single push onto a man", "g2g3", false},
      {"pawn capture", "e2f3", true},
      {"pawn diagonal to an empty square", "a2b3", false},
      {"double push from the third rank", "d3d5", false},
      {"pawn backwards onto the last rank", "a2a1", false},
      {"knight jump", "b1d2", true},
      {"knight cannot move like a bishop", "b1c2", false},
      {"bishop along an open diagonal", "c1g5", true},
      {"rook path blocked by the own pawn", "a1a3", false},
      {"rook along the file", "h1h3", true},
      {"rook onto the own king", "h1e1", false},
      {"the opponent's man", "f3e2", false},
      {"an empty origin", "e4e5", false},
      {"long castling through men is not generated", "e1c1", false},
      {"short castling with f1 attacked is not generated", "e1g1", false},
  };
  for (const Case& c : cases) {
    const Move m = named(c.move);
    EXPECT_EQ(move_is_playable(m, test_board), c.playable) << c.name;
  }
  // The king's two-square move written as a plain move is no move.
  const Move plain = static_cast<Move>(named("e1g1") & 0x0FFF);
  EXPECT_FALSE(move_is_playable(plain, test_board));
}

}  // namespace
