/*
 * Checks the opening and endgame values of the piece-square table for chosen pieces and squares.
 * Option text is turned into settings by eval_settings_from_options, and psq_table_build applies
 * their weights; built without settings, the table is neutral. The options belong to a shared
 * engine, so a test that changes them restores the defaults itself.
 */
#include <gtest/gtest.h>

#include "engine/protocol.h"
#include "support/test_engine.h"
#include "eval/piece_square.h"

namespace {

// Piece indexes and 64-indexes used by the table below.
constexpr int WhitePawn = 0, BlackPawn = 1, WhiteKnight = 2, WhiteBishop = 4, WhiteRook = 6, WhiteQueen = 8,
              WhiteKing = 10, BlackKing = 11;

// Counts from a1 = 0 along the ranks to h8 = 63: "e4" gives 3 * 8 + 4 = 28. The name must be a
// lower-case file letter and a rank digit.
constexpr int square(const char* name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

struct PsqCase {
  const char* reason;
  int piece;
  const char* square;
  int opening;
  int endgame;
};

void expect_table(const PsqTable& table, const PsqCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PsqCase& c = cases[i];
    EXPECT_EQ(table.values[c.piece][square(c.square)][PsqOpening], c.opening) << c.reason;
    EXPECT_EQ(table.values[c.piece][square(c.square)][PsqEndgame], c.endgame) << c.reason;
  }
}

TEST(PieceSquareTest, NeutralWeights) {
  PsqTable table;
  psq_table_build(table);
  const PsqCase cases[] = {
      {"knight in the far corner", WhiteKnight, "a8", -135, -40},
      {"knight in the centre", WhiteKnight, "e4", 15, 10},
      {"central pawn", WhitePawn, "e4", 25, 0},
      {"pawn on d3", WhitePawn, "d3", 15, 0},
      {"bishop in the corner on the long diagonal", WhiteBishop, "a1", -18, -18},
      {"bishop at home", WhiteBishop, "c1", -16, -9},
      {"rook on d1", WhiteRook, "d1", 3, 0},
      {"queen at home", WhiteQueen, "d1", -5, -8},
      {"castled king", WhiteKing, "g1", 50, -48},
      {"king at home", WhiteKing, "e1", 10, -24},
      {"black king is the negated mirror", BlackKing, "g8", -50, 48},
      {"black pawn is the negated mirror", BlackPawn, "e5", -25, 0},
  };
  expect_table(table, cases, std::size(cases));
}

TEST(PieceSquareTest, WeightsScaleTheirOwnColumnsOnly) {
  option_init_defaults(test_engine());
  // Half activity turns the knight's -135 into -67.5, stored as -67; a rounding-down shift would
  // give -68. The king's endgame value follows activity too, so -48 becomes -24 although King
  // Safety is 0.
  option_assign(test_engine(), "Piece Activity", "50");
  option_assign(test_engine(), "King Safety", "0");
  PsqTable table;
  psq_table_build(table, eval_settings_from_options(test_engine()));
  const PsqCase cases[] = {
      {"activity halves the knight, truncating toward zero", WhiteKnight, "a8", -67, -20},
      {"king safety weighs the king's opening only", WhiteKing, "g1", 0, -24},
      {"pawns follow pawn structure, still neutral", WhitePawn, "e4", 25, 0},
  };
  expect_table(table, cases, std::size(cases));
  option_init_defaults(test_engine());
}

TEST(PieceSquareTest, WeightFormula) {
  // A weight is percent * 256 / 100, rounded to nearest: 1 percent is 2.56 and gives 3.
  struct Case {
    const char* value;
    int weight;
  } cases[] = {{"100", 256}, {"50", 128}, {"0", 0}, {"400", 1024}, {"1", 3},
               // The option holds values outside 0..400 at its ends.
               {"1000", 1024}, {"99999999999", 1024}, {"-8388608", 0}};
  for (const auto& c : cases) {
    option_assign(test_engine(), "Material", c.value);
    EXPECT_EQ(eval_weight_from_percent(eval_settings_from_options(test_engine()).material), c.weight) << c.value;
  }
  option_init_defaults(test_engine());
}

}  // namespace
