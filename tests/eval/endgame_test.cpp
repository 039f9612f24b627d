// Endgame knowledge: draw_recognised, the side-flag tests and the ending
// recognisers as they set the working draw scales, and the normalised list.
#include <gtest/gtest.h>

#include "eval_fixture.h"

namespace {

// One row of the draw_recognised table. The reason and the FEN are printed when a row fails, so a
// row can be found without counting.
struct DrawCase {
  const char* reason;
  const char* fen;
  bool drawn;
};

// The set-up must come before the first eval_position, because the Board sums its piece-square
// values from the finished table. It runs once, as the rows share the default options.
TEST(EndgameTest, DrawRecognised) {
  eval_setup();
  // Many rows come in pairs that change one fact, so a rule that is too wide or too narrow fails
  // one of the two. For the bishop rows add file and rank, both counted from 0: a8 gives 0+7, odd;
  // c1 gives 2+0, even, so that bishop cannot cover a8; d1 gives 3+0, odd, so it can. In the last
  // two rows the king on c7 stands ahead of the a2 pawn, while on c2 it is level with it.
  const DrawCase cases[] = {
      {"bare kings e1, e8", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
      {"bare kings e4, a1", "8/8/8/8/4K3/8/8/k7 b - - 0 1", true},
      {"knight against bare king", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", true},
      {"black bishop against bare king", "4k3/8/8/2b5/8/8/8/4K3 w - - 0 1", true},
      {"rook against bare king is not a recognised draw", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false},
      {"start position", StartFen, false},
      {"rook pawn, defending king in the corner", "k7/P7/8/8/8/8/8/K7 w - - 0 1", true},
      {"rook pawn, bishop cannot cover a8", "k7/8/P7/8/8/8/8/K1B5 w - - 0 1", true},
      {"rook pawn, bishop covers a8", "k7/8/P7/8/8/8/8/K2B4 w - - 0 1", false},
      {"h-pawn whose bishop covers h8", "7k/8/7P/8/8/8/8/2B2K2 w - - 0 1", false},
      {"h-pawn whose bishop cannot cover h8", "7k/8/7P/8/8/8/8/3B1K2 w - - 0 1", true},
      {"black h-pawn, bishop cannot cover h1", "k7/8/8/2b5/8/7p/8/7K w - - 0 1", true},
      {"black h-pawn, bishop covers h1", "k7/8/8/3b4/8/7p/8/7K w - - 0 1", false},
      {"bishops on squares of one colour", "4k1b1/8/8/8/8/8/8/4KB2 w - - 0 1", true},
      {"bishops on squares of different colour", "4kb2/8/8/8/8/8/8/4KB2 w - - 0 1", false},
      {"e7 pawn, defender to move, king not diagonally behind", "4k3/4P3/4K3/8/8/8/8/8 b - - 0 1", true},
      {"e7 pawn, white to move", "4k3/4P3/4K3/8/8/8/8/8 w - - 0 1", false},
      {"black e2 pawn, defender to move", "8/8/8/8/8/4k3/4p3/4K3 w - - 0 1", true},
      {"black e2 pawn, black to move", "8/8/8/8/8/4k3/4p3/4K3 b - - 0 1", false},
      {"defending king in front of a pawn on its fifth rank", "8/8/4k3/4P3/4K3/8/8/8 w - - 0 1", true},
      {"pawn at home with its king behind it", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
      {"a2 pawn, kings a1 and c7: the defender is ahead", "8/2k5/8/8/8/8/P7/K7 w - - 0 1", true},
      {"a2 pawn, kings a1 and c2: the defender is not ahead", "8/8/8/8/8/8/P1k5/K7 w - - 0 1", false},
  };
  // The Board is static and refilled for each row, while the caches are cleared only by
  // eval_setup. A row therefore runs with whatever earlier rows left in them, and its answer must
  // not depend on that.
  for (const DrawCase& c : cases) {
    eval_position(c.fen);
    EXPECT_EQ(draw_recognised(eval_tables(), eval_board(), eval_caches()), c.drawn) << c.reason << ": " << c.fen;
  }
}

// Scales count in sixteenths: 16 leaves a side's advantage whole, 8 halves it and 0 removes it.
struct ScaleCase {
  const char* reason;
  const char* fen;
  int white_scale, black_scale;
};

// The working scales after the side-flag tests and the ending recognisers.
// A recognised ending sets both to 1, but each stays capped by the
// material's own scale, so a side whose scale is 0 keeps 0.
TEST(EndgameTest, WorkingDrawScales) {
  eval_setup();
  // The rows for one rule differ by a square or two. The bishop on h3 reaches c8 along g4, f5, e6
  // and d7, so it stops the c5 pawn and White's scale drops to 1; with Black's own king on d7 the
  // line is cut and the scale is 8. The knight on a5 reaches c6, which is on the c5 pawn's path.
  // Against the a6 pawn the knight on b6 reaches only a8, which does not count, while from c6 it
  // reaches a7.
  const ScaleCase cases[] = {
      {"bishop, e8, pawn d3: white king behind the pawn", "4k3/2b5/8/3K4/8/3p4/8/7N b - - 0 1", 0, 4},
      {"white king d1 in front, on the colour the bishop lacks", "4k3/2b5/8/8/8/3p4/8/3K3N b - - 0 1", 0, 1},
      {"white king in front on the bishop's colour", "4k3/2b5/8/8/8/3p4/3K4/7N b - - 0 1", 0, 4},
      {"rook pawns with the wrong bishop", "k7/8/P7/P7/8/8/8/K1B5 w - - 0 1", 0, 2},
      {"rook pawns with the right bishop", "k7/8/P7/P7/8/8/8/K2B4 w - - 0 1", 16, 2},
      {"knight and pawn, defending king in front", "8/4k3/8/4P3/8/8/8/1N2K1b1 w - - 0 1", 1, 0},
      {"knight and pawn, defending king beside the file", "8/3k4/8/4P3/8/8/8/1N2K1b1 w - - 0 1", 4, 0},
      {"knight and a7 pawn, king in the corner", "k7/P7/2N5/8/8/8/8/K7 w - - 0 1", 1, 1},
      {"pawn a7, king b8 against queen: drawn", "1K6/P7/8/8/8/8/6k1/q7 w - - 0 1", 1, 1},
      {"pawn c7, king c8 against queen: drawn", "2K5/2P5/8/8/8/8/8/q6k w - - 0 1", 1, 1},
      {"pawn c7, king c8, defending king near", "2K5/2P5/8/5k2/8/8/8/q7 w - - 0 1", 16, 16},
      {"d-pawn against queen: no rule", "8/8/8/8/8/8/1k1p3Q/6K1 w - - 0 1", 16, 16},
      {"pawn against rook, the rook's king far", "7k/8/2P5/2K5/8/8/8/7r w - - 0 1", 1, 1},
      {"pawn against rook, the rook's king near", "4k3/8/2P5/2K5/8/8/8/7r w - - 0 1", 8, 16},
      {"bishop covers the pawn's path", "7k/8/8/2P5/8/7b/8/K7 w - - 0 1", 1, 0},
      {"bishop's own king blocks its diagonal", "8/3k4/8/2P5/8/7b/8/K7 w - - 0 1", 8, 0},
      {"bishop off the pawn's path", "7k/8/8/2P5/8/8/8/b3K3 w - - 0 1", 8, 0},
      {"black pawn, mirrored twice, bishop covers f1", "k7/8/B7/8/5p2/8/8/7K w - - 0 1", 0, 1},
      {"knight reaches the pawn's path", "7k/8/8/n1P5/8/8/8/K7 w - - 0 1", 1, 0},
      {"knight far from the pawn", "7k/8/8/2P5/8/8/8/K6n w - - 0 1", 8, 0},
      {"rook pawn: the promotion square does not count for the knight", "7k/8/Pn6/8/8/8/8/K7 w - - 0 1", 8, 0},
      {"rook pawn: the knight reaches a7", "7k/8/P1n5/8/8/8/8/K7 w - - 0 1", 1, 0},
      {"rook and pawn against rook, king in front", "r7/2k5/8/8/2P5/8/8/2K4R w - - 0 1", 1, 1},
      {"rook and pawn against rook, king aside", "r7/6k1/8/8/2P5/8/8/2K4R w - - 0 1", 16, 2},
      {"opposite bishops, the defender's covers the path", "7k/8/8/2P5/8/7b/8/K1B5 w - - 0 1", 1, 0},
      {"bishops of one colour", "7k/8/8/2P5/8/7b/8/K2B4 w - - 0 1", 4, 0},
  };
  for (const ScaleCase& c : cases) {
    // The breakdown is read here because the value alone would not show both scales.
    const EvalBreakdown d = explain_of(c.fen);
    EXPECT_EQ(d.draw_scale[White], c.white_scale) << c.reason << ": " << c.fen;
    EXPECT_EQ(d.draw_scale[Black], c.black_scale) << c.reason << ": " << c.fen;
  }
}

// The recognisers can be written for one pawn direction and one half of the board only if this
// list holds its order and its mirroring.
TEST(EndgameTest, EndingListIsNormalisedForThePawnSide) {
  eval_setup();
  // Black pawn on f4: mirrored left to right (file f to c) and top to
  // bottom, so that it moves up from c5.
  eval_position("k7/8/B7/8/5p2/8/8/7K w - - 0 1");
  // Room for 32 men and the closing 0.
  Square list[33];
  // The colour passed is the pawn side, whose men come first, king at the front; the other side
  // follows in the same way. Each square is mirrored on its own: f4 goes from file f to c and from
  // rank 4 to 5, giving c5, and a6 becomes h3.
  ending_square_list(eval_board(), Black, list);
  EXPECT_EQ(list[0], sq("h1")) << "black king a8";
  EXPECT_EQ(list[1], sq("c5")) << "black pawn f4";
  EXPECT_EQ(list[2], sq("a8")) << "white king h1";
  EXPECT_EQ(list[3], sq("h3")) << "white bishop a6";
  EXPECT_EQ(list[4], 0);
  // White pawn on the queen's side: nothing changes.
  eval_position("4k3/8/8/8/8/8/1P6/4K3 w - - 0 1");
  // The array is reused on purpose of the check below: entry 3 still holds h3 from the first call,
  // so the 0 expected there proves that the shorter list of three men is closed again.
  ending_square_list(eval_board(), White, list);
  EXPECT_EQ(list[0], sq("e1"));
  EXPECT_EQ(list[1], sq("b2"));
  EXPECT_EQ(list[2], sq("e8"));
  EXPECT_EQ(list[3], 0);
}

}  // namespace
