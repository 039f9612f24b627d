// evaluate: whole values of characteristic positions, the passed-pawn and
// pattern terms through the breakdown, the weights, and the clamp.
#include <gtest/gtest.h>

#include <memory>

#include "eval_fixture.h"
#include "support/test_engine.h"

namespace {

struct ValueCase {
  const char* reason;
  const char* options;
  const char* fen;
  int value;
};

TEST(EvaluateTest, ValuesFromTheSideToMovesView) {
  const ValueCase cases[] = {
      {"start position, white to move", "", StartFen, 0},
      {"start position, black to move", "", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", 0},
      {"after 1.e4, white to move", "", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1", 44},
      {"after 1.e4, black to move", "", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", -44},
      {"queen against bare king", "", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 916},
      {"queen against bare king, black to move", "", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", -916},
      {"rook against rook, both scales 0", "", "4k3/8/8/8/8/8/8/r3K2R w - - 0 1", 0},
      {"rook against rook, another placement", "", "r7/5k2/8/8/2R5/8/8/1K6 b - - 0 1", 0},
      {"queen against queen, both scales 0", "", "3qk3/8/8/8/8/8/8/3QK3 w - - 0 1", 0},
      {"queen against queen, another placement", "", "8/8/3k4/8/8/2Q4q/8/K7 w - - 0 1", 0},
      {"knight against bare king: white's scale is 0", "", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", 0},
      {"bare kings keep two sixteenths", "", "8/8/8/8/4K3/8/8/k7 w - - 0 1", 12},
      {"bare kings keep two sixteenths, black to move", "", "8/8/8/8/4K3/8/8/k7 b - - 0 1", -12},
      {"bare kings on e1 and e8", "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
      {"unstoppable rook pawn by the square rule", "", "7k/P7/8/8/8/8/8/K7 w - - 0 1", 1115},
      {"unstoppable rook pawn, black to move", "", "7k/P7/8/8/8/8/8/K7 b - - 0 1", -1115},
      {"rook pawn with the defending king in the corner", "", "k7/P7/8/8/8/8/8/K7 w - - 0 1", 0},
      {"rook pawn, bishop of the wrong colour", "", "k7/8/P7/8/8/8/8/K1B5 w - - 0 1", 0},
      {"rook pawn, bishop of the right colour", "", "k7/8/P7/8/8/8/8/K2B4 w - - 0 1", 502},
      {"knight and rook pawn scaled to a sixteenth", "", "k7/P7/2N5/8/8/8/8/K7 w - - 0 1", 30},
      {"pawn on a7 against queen, drawn", "", "1K6/P7/8/8/8/8/6k1/q7 w - - 0 1", -37},
      {"d-pawn against queen, no rule applies", "", "8/8/8/8/8/8/1k1p3Q/6K1 w - - 0 1", 615},
      {"king and pawn, white to move wins", "", "4k3/4P3/4K3/8/8/8/8/8 w - - 0 1", 236},
      {"bishops of one colour: both scales 0", "", "4k1b1/8/8/8/8/8/8/4KB2 w - - 0 1", 0},
      {"bishops of different colour: both scales 0", "", "4kb2/8/8/8/8/8/8/4KB2 w - - 0 1", 0},
      {"the knight move is worth nothing without piece activity", "Piece Activity=0",
       "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1", 0},
      // The pawn's piece-square gain (+20) and king safety: White's open
      // e-file (-25) against Black's king facing the e4 pawn's storm (-16).
      {"1.e4 without piece activity keeps pawn and king terms", "Piece Activity=0",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1", 11},
  };
  std::string options = "-";
  for (const ValueCase& c : cases) {
    if (options != c.options) {
      options = c.options;
      eval_setup(options);
    }
    EXPECT_EQ(eval_of(c.fen), c.value) << c.reason << ": " << c.fen;
  }
}

struct TermCase {
  const char* reason;
  const char* fen;
  int opening;
  int endgame;
};

TEST(EvaluateTest, PassedPawnTerms) {
  eval_setup();
  const TermCase cases[] = {
      {"rook pawn on a7, unstoppable by the square rule", "7k/P7/8/8/8/8/8/K7 w - - 0 1", 70, 1045},
      {"a5 pawn, the black king too far", "8/8/8/P7/8/8/8/4K2k w - - 0 1", 28, 331},
      {"c6 pawn escorted by its king", "3k4/1K6/2P5/8/8/8/8/8 w - - 0 1", 46, 582},
      {"d5 pawn with a free path", "4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", 28, 79},
      {"d5 pawn blocked by a rook", "4k3/8/3r4/3P4/8/8/8/4K3 w - - 0 1", 28, 61},
      {"a pawn on its second rank earns 10 and 20 whatever its base", "4k3/8/8/8/8/8/3P4/3qK3 w - - 0 1", 10, 20},
      {"doubled passed pawns are scored once, for the front pawn", "4k3/8/8/3P4/8/3P4/8/4K3 w - - 0 1", 28, 79},
      {"a7 pawn escorted by its king on b8", "1K6/P7/2k5/8/8/8/8/8 b - - 0 1", 70, 975},
      {"a rook pawn with its king in front is not escorted", "K7/P7/2k5/8/8/8/8/8 b - - 0 1", 70, 180},
  };
  for (const TermCase& c : cases) {
    const EvalBreakdown d = explain_of(c.fen);
    EXPECT_EQ(d.groups[EvalPassedPawns].added_opening, c.opening) << c.reason;
    EXPECT_EQ(d.groups[EvalPassedPawns].added_endgame, c.endgame) << c.reason;
  }
}

TEST(EvaluateTest, PatternTerms) {
  eval_setup();
  const TermCase cases[] = {
      {"bishop a7 shut in by b6", "4k3/B7/1p6/8/8/8/PPP5/4K3 w - - 0 1", -100, -100},
      {"both alternatives of one line cost once", "1B2k3/B1p5/1p6/8/8/8/PPP5/4K3 w - - 0 1", -100, -100},
      {"black bishop h2 shut in by g3", "4k3/5ppp/8/8/8/6P1/7b/4K3 w - - 0 1", 100, 100},
      {"bishop h6 against g5", "4k3/8/7B/6p1/8/8/PPP5/4K3 w - - 0 1", -50, -50},
      {"d2 pawn blocked in front of its bishop", "4k3/pp6/8/8/8/3N4/3P4/2B1K3 w - - 0 1", -50, 0},
      {"black e7 pawn blocked, bishop f8", "4kb2/4p3/4N3/8/8/8/PP6/4K3 w - - 0 1", 50, 0},
      {"king b1 shuts in the rook a1", "4k3/pp6/8/8/8/8/8/RK6 w - - 0 1", -50, 0},
      {"black king g8 shuts in the rook h8", "6kr/8/8/8/8/8/PP6/4K3 w - - 0 1", 50, 0},
      {"white and black patterns cancel", "6kr/8/8/8/8/8/PP6/RK6 w - - 0 1", 0, 0},
  };
  for (const TermCase& c : cases) {
    const EvalBreakdown d = explain_of(c.fen);
    EXPECT_EQ(d.groups[EvalPatterns].added_opening, c.opening) << c.reason;
    EXPECT_EQ(d.groups[EvalPatterns].added_endgame, c.endgame) << c.reason;
  }
}

// Without piece activity the knights, bishops, rooks and queens lose their
// piece-square values and the king its endgame ones; pawns and the king's
// opening values stay, and so does the king-safety term.
TEST(EvaluateTest, PieceActivityZeroRemovesItsTermsOnly) {
  const char* fen = "r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/3P1N2/PPP2PPP/RNBQK2R w KQkq - 0 5";
  eval_setup("Piece Activity=0");
  const EvalBreakdown off = explain_of(fen);
  EXPECT_EQ(off.groups[EvalActivity].added_opening, 0);
  EXPECT_EQ(off.groups[EvalActivity].added_endgame, 0);
  EXPECT_NE(off.groups[EvalActivity].side_opening[White], 0) << "the activity is still computed, weighted 0";
  // Pawns d3 and e4 against e5 (+10 + 20 - 20) and the kings' opening
  // values (+10 - 10); nothing else.
  EXPECT_EQ(off.groups[EvalPieceSquare].added_opening, 10);
  EXPECT_EQ(off.groups[EvalPieceSquare].added_endgame, 0);

  eval_setup();
  const EvalBreakdown on = explain_of(fen);
  EXPECT_EQ(on.groups[EvalPawns].added_opening, off.groups[EvalPawns].added_opening);
  EXPECT_EQ(on.groups[EvalKingSafety].added_opening, off.groups[EvalKingSafety].added_opening);
  EXPECT_EQ(on.groups[EvalPatterns].added_opening, off.groups[EvalPatterns].added_opening);
}

TEST(EvaluateTest, WeightsScaleTheirGroups) {
  const char* fen = "4k3/8/8/3P4/8/8/8/4K3 w - - 0 1";  // passed pawn 28 and 79
  eval_setup("Passed Pawns=50;Pawn Structure=0");
  const EvalBreakdown d = explain_of(fen);
  EXPECT_EQ(d.groups[EvalPassedPawns].added_opening, 14);
  EXPECT_EQ(d.groups[EvalPassedPawns].added_endgame, 39);  // 79 * 128 / 256, truncated
  EXPECT_EQ(d.groups[EvalPawns].added_opening, 0);
  EXPECT_EQ(d.groups[EvalPawns].side_opening[White], -20) << "isolated and open, before weighting";

  eval_setup("King Safety=200");
  // White king g1 behind f2, g2, h2 against queen h4 and rook e1: attack 60,
  // shelter 11. Black's king is not examined (White has no queen).
  const EvalBreakdown k = explain_of("k7/8/8/8/7q/8/5PPP/4r1K1 w - - 0 1");
  EXPECT_EQ(k.groups[EvalKingSafety].side_opening[White], -71);
  EXPECT_EQ(k.groups[EvalKingSafety].added_opening, -142);
  EXPECT_EQ(k.groups[EvalKingSafety].added_endgame, 0) << "king safety never reaches the endgame";
}

// The breakdown is evaluate itself: the same value, and its groups add up to
// its totals.
TEST(EvaluateTest, BreakdownAddsUpToTheValue) {
  eval_setup("Pawn Structure=70;Passed Pawns=130");
  const char* fens[] = {
      StartFen,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 0 1",
      "6k1/5ppp/8/8/8/8/PB3PPP/1b4K1 w - - 0 1",
      "k7/8/P7/8/8/8/8/K1B5 w - - 0 1",
  };
  for (const char* fen : fens) {
    eval_position(fen);
    const int value = evaluate(eval_tables(), eval_board(), eval_caches());
    EvalBreakdown d;
    EXPECT_EQ(evaluate_explained(eval_tables(), eval_board(), eval_caches(), d), value) << fen;
    EXPECT_EQ(d.value, value) << fen;
    if (d.stopped_early) continue;
    int opening = 0, endgame = 0;
    for (const EvalGroupTerms& g : d.groups) {
      opening += g.added_opening;
      endgame += g.added_endgame;
    }
    EXPECT_EQ(opening, d.total_opening) << fen;
    EXPECT_EQ(endgame, d.total_endgame) << fen;
    EXPECT_EQ(d.blended, ((256 - d.material.game_phase) * opening + d.material.game_phase * endgame) / 256) << fen;
  }
}

TEST(EvaluateTest, OppositeBishopsHalveAFullScale) {
  eval_setup();
  // One bishop each, White a pawn up: the bishops on squares of different
  // colour halve White's scale of 16; on the same colour they leave it.
  const EvalBreakdown opposite = explain_of("6k1/5ppp/8/8/8/8/PB3PPP/1b4K1 w - - 0 1");
  EXPECT_TRUE(opposite.opposite_bishops);
  EXPECT_EQ(opposite.draw_scale[White], 8);
  EXPECT_EQ(opposite.scaled, opposite.blended * 8 / 16);
  const EvalBreakdown same = explain_of("6k1/5ppp/8/8/8/8/PB3PPP/2b3K1 w - - 0 1");
  EXPECT_FALSE(same.opposite_bishops);
  EXPECT_EQ(same.draw_scale[White], 16);
}

// With "Material" 400 nine queens and all pieces against a bare king come to
// more than the 16-bit balance holds: it saturates, and the final value is
// clamped to the largest value short of a mate.
TEST(EvaluateTest, ExtremeValuesSaturateAndClamp) {
  const char* white_up = "QQQ5/QQQ5/QQQ5/8/7k/8/BB6/RRNN3K w - - 0 1";
  const char* black_up = "rrnn3k/bb6/8/7K/8/qqq5/qqq5/qqq5 w - - 0 1";
  eval_setup("Material=400");
  EXPECT_EQ(material_of(white_up).material_opening, 32767);
  EXPECT_EQ(material_of(black_up).material_opening, -32768);
  EXPECT_EQ(eval_of(white_up), 29744);
  EXPECT_EQ(eval_of(black_up), -29744);
  EXPECT_EQ(eval_of("QQQ5/QQQ5/QQQ5/8/7k/8/BB6/RRNN3K b - - 0 1"), -29744);
}

// Two sets of tables built from different settings live side by side: each
// evaluator (tables, its Boards and its caches) gives the value a set-up
// with its own settings alone gives, however the evaluations interleave.
TEST(EvaluateTest, TablesOfTwoSettingsSideBySide) {
  const char* const fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  const char* const options[2] = {"", "Material=60;Pawn Structure=150;Piece Activity=0;King Safety=200"};
  int alone[2];
  for (int i = 0; i < 2; ++i) {
    eval_setup(options[i]);
    alone[i] = eval_of(fen);
  }
  ASSERT_NE(alone[0], alone[1]) << "the settings must make a difference here";

  struct Evaluator {
    EvalTables tables;
    Board board;
    EvalCaches caches;
  };
  auto evaluators = std::make_unique<Evaluator[]>(2);
  for (int i = 0; i < 2; ++i) {
    eval_setup(options[i]);
    eval_tables_build(evaluators[i].tables, eval_settings_from_options(test_engine()));
    evaluators[i].board.psq = &evaluators[i].tables.psq;
    board_from_fen(evaluators[i].board, fen);
  }
  eval_setup();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 2; ++i) {
      Evaluator& e = evaluators[i];
      EXPECT_EQ(evaluate(e.tables, e.board, e.caches), alone[i]) << "settings \"" << options[i] << "\" round " << round;
    }
}

}  // namespace
