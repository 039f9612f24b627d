// Legality of single moves and the static exchange value.
#include <gtest/gtest.h>

#include "board/movegen.h"
#include "board_fixture.h"

namespace {

// The consumed length is dropped because these tests pass one whole token. A text that does not
// parse comes back as a move the tables do not want, and the move_is_generated check in each test
// stops on it.
Move parse(const Board& b, const char* text) {
  int length;
  return move_parse(b, text, length);
}

TEST(MoveKeepsKingSafe, Cases) {
  struct Case {
    const char* why;
    const char* fen;
    const char* move;
    bool safe;
  };
  // The pin rows turn on whether the line to the king stays blocked. With rook a1, our man on d1
  // and king e1, going to b1 keeps the line shut and going to d5 opens it. In the en passant rows
  // b5 and c5 leave the fifth rank together, so the rook on h5 reaches the king on a5 unless the
  // pawn on g5 stands between.
  const Case cases[] = {
      {"pinned knight may not move", "4k3/8/8/8/8/8/8/r2NK3 w - - 0 1", "d1c3", false},
      {"pinned rook moves along the pin", "4k3/8/8/8/8/8/8/r2RK3 w - - 0 1", "d1b1", true},
      {"pinned rook takes the pinner", "4k3/8/8/8/8/8/8/r2RK3 w - - 0 1", "d1a1", true},
      {"pinned rook may not leave the line", "4k3/8/8/8/8/8/8/r2RK3 w - - 0 1", "d1d5", false},
      {"pinned bishop along its diagonal", "4k3/8/8/8/1b6/8/3B4/4K3 w - - 0 1", "d2c3", true},
      {"pinned pawn may not push off the diagonal", "4k3/8/8/8/1b6/8/3P4/4K3 w - - 0 1", "d2d3", false},
      {"a man with two men behind it is free", "4k3/8/8/8/8/8/8/rN1NK3 w - - 0 1", "d1c3", true},
      {"king may not step into an attack", "3rk3/8/8/8/8/8/8/4K3 w - - 0 1", "e1d2", false},
      {"king steps to a free square", "3rk3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f2", true},
      {"castling into an attacked g1", "4k3/8/8/8/8/8/6r1/4K2R w K - 0 1", "e1g1", false},
      {"en passant that opens the rank to the king", "8/8/8/KPp4r/8/8/8/7k w - c6 0 1", "b5c6", false},
      {"en passant with the rank closed", "8/8/8/KPp3Pr/8/8/8/7k w - c6 0 1", "b5c6", true},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    const Move m = parse(b, c.move);
    // The safety question is put only for moves the generator itself yields, so a mistyped row
    // fails here instead of passing by chance as an unsafe move. ASSERT leaves the test at the
    // first such row.
    ASSERT_TRUE(move_is_generated(m, b)) << c.why;
    EXPECT_EQ(move_keeps_king_safe(m, b), c.safe) << c.why;
    // A fresh setup from the same FEN is the reference: if the safety check alters the board while
    // it looks, every field has to be back when it returns.
    EXPECT_TRUE(boards_equal(b, board_of(c.fen))) << c.why;
  }
}

TEST(ExchangeValue, Table) {
  // No men other than those named attack the destination. value: the
  // Classic exchange_value; exact: exchange_exact, where a side stops
  // capturing when going on would lose.
  struct Case {
    const char* why;
    const char* fen;
    const char* move;
    int value;
    int exact;
  };
  // Values are seen from the side that moves, with pawn 100, knight and bishop 325, rook 500,
  // queen 1000 and king 10000. In the queen-against-rook row the full run is 100 - 100 + 1000 =
  // 1000, while the exact value stays 100 because Black does not recapture. A promotion adds the
  // new piece less the pawn, so a7b8q gives 500 + 900 = 1400. In the last row Black wins a knight
  // and loses a queen to a promoting pawn: 325 - 1000 - 900 = -1575.
  const Case cases[] = {
      {"pawn takes an undefended knight", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 325, 325},
      {"knight takes a pawn defended by a pawn", "4k3/8/4p3/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", -225, -225},
      {"queen takes a pawn defended by a pawn", "4k3/8/4p3/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", -900, -900},
      {"pawn takes pawn; their queen, our rook: the rook's reply counts in full",
       "3q3k/8/8/3p4/4P3/8/8/3R3K w - - 0 1", "e4d5", 1000, 100},
      {"pawn takes pawn; their rook, our queen", "3r3k/8/8/3p4/4P3/8/8/3Q3K w - - 0 1", "e4d5", 500, 100},
      {"rook takes an undefended bishop", "4k3/8/8/8/8/8/8/R2bK3 w - - 0 1", "a1d1", 325, 325},
      {"quiet move to an undefended square", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a4", 0, 0},
      {"quiet move to a square a pawn attacks", "4k3/8/8/3p4/8/8/1N6/4K3 w - - 0 1", "b2c4", -325, -325},
      {"the same square defended by our other knight", "4k3/8/8/3p4/8/N7/1N6/4K3 w - - 0 1", "b2c4", -225, -225},
      {"rook takes a defended pawn with our queen behind it (x-ray)", "3r2k1/8/8/3p4/8/8/3R4/3Q2K1 w - - 0 1", "d2d5",
       100, 100},
      {"the same without the queen", "3r2k1/8/8/3p4/8/8/3R4/6K1 w - - 0 1", "d2d5", -400, -400},
      {"their x-ray: a second bishop behind the first", "4k3/b7/1b6/8/8/1N2P3/8/4K3 w - - 0 1", "b3d4", -100, -100},
      {"the same without the second bishop", "4k3/8/1b6/8/8/1N2P3/8/4K3 w - - 0 1", "b3d4", 0, 0},
      {"promotion to a queen on an undefended square", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 900, 900},
      {"promotion taking a rook", "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", 1400, 1400},
      {"under-promotion to a knight", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", 225, 225},
      {"en passant on an undefended square", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 100, 100},
      {"king takes a defended pawn", "4k3/8/8/8/8/3p4/4p3/4K3 w - - 0 1", "e1e2", -9900, -9900},
      // Where the Classic value runs the sequence to its end and the exact one
      // lets a side stop.
      {"they keep their rook rather than give it for the knight", "3r3k/8/8/3p4/8/2N5/8/3R3K w - - 0 1", "c3d5",
       275, 100},
      {"we stop after losing the knight rather than give the rook too", "3r3k/1b6/8/3p4/8/2N5/8/3R3K w - - 0 1",
       "c3d5", -400, -225},
      {"pawn recapture on the last rank counts as a queen", "3N3k/2P5/8/8/8/8/K7/3q4 b - - 0 1", "d1d8", -1575, -1575},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    const Move m = parse(b, c.move);
    ASSERT_TRUE(move_is_generated(m, b)) << c.why;
    EXPECT_EQ(exchange_value(m, b), c.value) << c.why;
    // Both functions see the same move on the same const board, so a row where the two numbers
    // differ shows the effect of stopping early and nothing else.
    EXPECT_EQ(exchange_exact(m, b), c.exact) << c.why;
  }
}

TEST(ExchangeCollectAttackers, CodeOrderPawnsLast) {
  // Black attackers of e4: queen e7 (file), rook a4 (rank), bishop h1
  // (diagonal), knights c3 and f6, pawns d5 and f5.
  const Board b = board_of("4k3/4q3/5n2/3p1p2/r7/2n5/8/4K2b w - - 0 1");
  AttackerList list;
  // The count is zeroed by the caller before the list is handed over.
  list.count = 0;
  // White is to move in this position, yet Black's men are asked for: the colour argument decides
  // whose attackers are listed, not the side to move.
  exchange_collect_attackers(list, b, square_from_text("e4"), Black);
  std::vector<int> codes;
  // The list holds squares, so the piece codes are read back from the grid. Codes cannot tell the
  // two knights or the two pawns apart, which is why the square of the last entry gets its own
  // check.
  for (int i = 0; i < list.count; ++i) codes.push_back(b.grid[list.squares[i]]);
  EXPECT_EQ(codes, (std::vector<int>{BlackQueen, BlackRook, BlackBishop, BlackKnight, BlackKnight, BlackPawn, BlackPawn}));
  // The pawn on the lower column is taken first: it is last.
  EXPECT_EQ(list.squares[list.count - 1], square_from_text("d5"));
}

}  // namespace
