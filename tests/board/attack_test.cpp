// Attack tables and attack tests: table entries, attacked squares,
// checkers, pins and checking moves in hand-made positions (the tree
// properties in the generator tests compare them with making the moves).
#include <gtest/gtest.h>

#include "board/attack.h"
#include "board/move.h"
#include "board_fixture.h"

namespace {

Square sq(const char* text) { return square_from_text(text); }

// The length argument is required by move_parse but not used here. The parsed move is not checked
// in this helper, so the caller asserts move_is_generated before relying on it.
Move parse(const Board& b, const char* text) {
  int length;
  return move_parse(b, text, length);
}

TEST(AttackTables, Entries) {
  struct Case {
    int delta;
    // Bits as the rows pin them down: 4 and 8 for the diagonal steps up and down the board that
    // pawns capture on, 16 for a knight jump, 32 for a diagonal, 64 for a rank or file, 128 for
    // adjacent squares.
    int flags;
    // Also set for knight jumps, where it is the whole delta, while line_step stays 0 because no
    // line joins the squares. Delta 33 gives 33 and 0, delta 34 gives 17 in both.
    int step;
    int line_step;
    // King moves between the squares, so 119 = 7 * 17 gives 7 and 35 (two ranks, three files)
    // gives 3. Delta 8 gives -1, since files differ by at most 7 and no two squares are 8 apart.
    int distance;
  };
  const Case cases[] = {
      {17, 4 | 32 | 128, 17, 17, 1},  {-17, 8 | 32 | 128, -17, -17, 1}, {15, 4 | 32 | 128, 15, 15, 1},
      {-15, 8 | 32 | 128, -15, -15, 1}, {16, 64 | 128, 16, 16, 1},     {1, 64 | 128, 1, 1, 1},
      {32, 64, 16, 16, 2},            {34, 32, 17, 17, 2},             {33, 16, 33, 0, 2},
      {-31, 16, -31, 0, 2},           {119, 32, 17, 17, 7},            {-112, 64, -16, -16, 7},
      {7, 64, 1, 1, 7},               {8, 0, 0, 0, -1},                {18, 16, 18, 0, 2},
      {35, 0, 0, 0, 3},               {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The four expectations carry no message, so the trace names the failing delta.
    SCOPED_TRACE(c.delta);
    // Deltas run from negative to positive, and DeltaOffset shifts them into the range of array
    // indexes.
    EXPECT_EQ(delta_flags[DeltaOffset + c.delta], c.flags);
    EXPECT_EQ(delta_step[DeltaOffset + c.delta], c.step);
    EXPECT_EQ(delta_line_step[DeltaOffset + c.delta], c.line_step);
    EXPECT_EQ(delta_distance[DeltaOffset + c.delta], c.distance);
  }
  // Walks every step in the range, so that values which are not line steps, such as 0 or the
  // knight's 14, are also shown to hold no line flag.
  for (int s = -17; s <= 17; ++s) {
    const int expected = (s == -17 || s == -15 || s == 15 || s == 17) ? 32 : (s == -16 || s == -1 || s == 1 || s == 16) ? 64 : 0;
    EXPECT_EQ(step_line_flags[StepOffset + s], expected) << s;
  }
}

TEST(AttackSquareBy, Cases) {
  struct Case {
    const char* why;
    const char* fen;
    const char* square;
    // The attacking side, which need not be the side to move: the d7 pawn attacks c6 for Black
    // although White is to move.
    int colour;
    bool attacked;
  };
  // Several cases differ in one detail only. The a1 rook attacks a8 on an open file, and a pawn on
  // a4 stops it.
  const Case cases[] = {
      {"king attacks adjacent squares", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "d2", White, true},
      {"king does not reach two squares", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e3", White, false},
      {"white pawn attacks forward diagonally", "4k3/8/8/8/8/8/4P3/K7 w - - 0 1", "f3", White, true},
      {"white pawn not straight ahead", "4k3/8/8/8/8/8/4P3/K7 w - - 0 1", "e3", White, false},
      {"black pawn attacks downwards", "4k3/3p4/8/8/8/8/8/K7 w - - 0 1", "c6", Black, true},
      {"black pawn not upwards", "4k3/3p4/8/8/8/8/8/K7 w - - 0 1", "c8", Black, false},
      {"rook along an open file", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a8", White, true},
      {"rook blocked", "4k3/8/8/8/P7/8/8/R3K3 w - - 0 1", "a8", White, false},
      {"bishop on a diagonal", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", "h6", White, true},
      {"knight jump", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", "c3", White, true},
      {"knight ignores blockers", "4k3/8/8/8/8/PPP5/PPP5/1N2K3 w - - 0 1", "c3", White, true},
      {"other colour does not count", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a8", Black, false},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    EXPECT_EQ(attack_square_by(b, sq(c.square), c.colour), c.attacked) << c.why;
  }
}

TEST(AttackListCheckers, Cases) {
  struct Case {
    const char* why;
    const char* fen;
    std::vector<std::pair<const char*, int>> checkers;  // square, step from the king
  };
  // Steps lead from the king towards a sliding checker: e1 to a1 is -1, h8 to a1 is -17. Pawns and
  // knights have step 0 because nothing can be put in between. The order of entries is part of the
  // expectation.
  const Case cases[] = {
      {"no check", StartFen, {}},
      {"rook and knight, in list order", "4k3/8/8/8/8/3n4/8/r3K3 w - - 0 1", {{"a1", -1}, {"d3", 0}}},
      {"pawns first, east then west", "4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", {{"d2", 0}}},
      {"pawn before an earlier-listed rook", "4k3/3P4/8/8/8/8/8/4R1K1 b - - 0 1", {{"d7", 0}, {"e1", -16}}},
      {"bishop on the long diagonal", "7k/8/8/8/8/8/8/B3K3 b - - 0 1", {{"a1", -17}}},
      {"queen from above", "4q3/8/8/8/8/8/8/4K2k w - - 0 1", {{"e8", 16}}},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    CheckerList list;
    attack_list_checkers(b, list);
    // Must stop the test on a mismatch, because the loop below indexes the list by the expected
    // count.
    ASSERT_EQ(list.count, static_cast<int>(c.checkers.size())) << c.why;
    for (size_t i = 0; i < c.checkers.size(); ++i) {
      EXPECT_EQ(list.squares[i], sq(c.checkers[i].first)) << c.why;
      EXPECT_EQ(list.steps[i], c.checkers[i].second) << c.why;
    }
    // The entry after the last checker must be zero in both arrays, even when there is no check
    // and that entry is the first.
    EXPECT_EQ(list.squares[list.count], 0);
    EXPECT_EQ(list.steps[list.count], 0);
  }
}

TEST(AttackPiecePinned, Cases) {
  struct Case {
    const char* why;
    const char* fen;
    const char* square;
    bool pinned;
  };
  // A pin needs a clear line from king to man and, beyond the man, an enemy slider of the right
  // kind as the next piece. With the king on e1 and a man on d2, a bishop on b4 pins but a rook
  // there does not.
  const Case cases[] = {
      {"knight between king and rook", "4k3/8/8/8/8/8/8/r2NK3 w - - 0 1", "d1", true},
      {"second man between", "4k3/8/8/8/8/8/8/rN1NK3 w - - 0 1", "d1", false},
      {"enemy man between knight and rook", "4k3/8/8/8/8/8/8/rn1NK3 w - - 0 1", "d1", false},
      {"bishop pins along a diagonal", "4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1", "d2", true},
      {"rook does not pin on a diagonal", "4k3/8/8/8/1r6/8/3N4/4K3 w - - 0 1", "d2", false},
      {"own slider behind does not pin", "4k3/8/8/8/8/8/8/R2NK3 w - - 0 1", "d1", false},
      {"not on a line with the king", "4k3/8/8/8/8/8/2N5/r3K3 w - - 0 1", "c2", false},
      {"edge behind the man", "4k3/8/8/8/8/8/8/N3K3 w - - 0 1", "a1", false},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    // The colour is fixed, so each case must place a white man and a white king.
    EXPECT_EQ(attack_piece_pinned(b, sq(c.square), White), c.pinned) << c.why;
  }
}

TEST(MoveGivesCheck, Cases) {
  struct Case {
    const char* why;
    const char* fen;
    const char* move;
    bool check;
  };
  // Covers direct checks, discovered checks and moves that shift or remove a second piece.
  // Castling e1g1 brings the rook to f1, facing a king on f8. Capturing b5c6 en passant clears
  // both b5 and c5, so the a5 rook reaches the king on h5.
  const Case cases[] = {
      {"rook moves onto the king's rank", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", true},
      {"pawn staying on the rook's line discovers nothing", "4k3/8/8/8/4P3/8/8/4R1K1 w - - 0 1", "e4e5", false},
      {"bishop leaving the rook's line discovers check", "4k3/8/8/8/4B3/8/8/4R1K1 w - - 0 1", "e4d3", true},
      {"pawn push discovers the bishop", "7k/8/8/8/8/2P5/1B6/6K1 w - - 0 1", "c3c4", true},
      {"knight jump to g7 checks", "4k3/8/8/7N/8/8/8/4K3 w - - 0 1", "h5g7", true},
      {"knight jump to f6 checks", "4k3/8/8/7N/8/8/8/4K3 w - - 0 1", "h5f6", true},
      {"knight jump to f4 does not", "4k3/8/8/7N/8/8/8/4K3 w - - 0 1", "h5f4", false},
      {"pawn capture checks", "4k3/5p2/4P3/8/8/8/8/4K3 w - - 0 1", "e6f7", true},
      {"pawn push one rank short", "4k3/8/8/5P2/8/8/8/4K3 w - - 0 1", "f5f6", false},
      {"pawn push to f7 checks", "4k3/8/5P2/8/8/8/8/4K3 w - - 0 1", "f6f7", true},
      {"castling puts the rook on the king's file", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", true},
      {"castling without check", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", false},
      {"promotion checks along the rank", "3k4/7P/8/8/8/8/8/4K3 w - - 0 1", "h7h8q", true},
      {"knight promotion checks", "8/4P3/2k5/8/8/8/8/4K3 w - - 0 1", "e7e8n", false},
      {"knight promotion checks d6", "8/4P3/3k4/8/8/8/8/4K3 w - - 0 1", "e7e8n", true},
      {"en passant discovers the rook", "8/8/8/KPp4k/8/8/8/8 w - c6 0 1", "b5c6", false},
      {"en passant opens the rank", "8/8/8/RPp4k/8/8/8/4K3 w - c6 0 1", "b5c6", true},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    const Move m = parse(b, c.move);
    // Guards the table itself: a move that the position does not allow stops the test here instead
    // of showing up as a wrong check answer.
    ASSERT_TRUE(move_is_generated(m, b)) << c.why;
    EXPECT_EQ(move_gives_check(m, b), c.check) << c.why;
    // A second answer for the same move, held to the same expected value, so a wrong entry in the
    // table can be told from a wrong prediction.
    EXPECT_EQ(gives_check_by_making(b, m), c.check) << c.why;
  }
}

}  // namespace
