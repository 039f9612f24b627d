// Properties over every position of small move trees: the Board's
// piece-square sums agree with a recomputation, the evaluation of the
// colour-flipped mirror is the same from the side to move's view, and the
// breakdown is the value evaluate returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_fixture.h"
#include "eval_fixture.h"

namespace {

struct TreeStart {
  const char* fen;
  int depth;
};

// The standard walk positions, and endings where passed pawns, the square
// rule, the recognisers and the draw scales are at work.
std::vector<TreeStart> tree_starts() {
  std::vector<TreeStart> starts;
  for (const std::string& fen : walk_positions()) starts.push_back({fen.c_str(), 3});
  const TreeStart endings[] = {
      {"8/8/8/3k4/8/8/2PK4/8 w - - 0 1", 5},
      {"8/p7/8/1P6/8/k7/8/4K3 w - - 0 1", 5},
      {"4k3/2b5/8/3K4/8/3p4/8/7N b - - 0 1", 4},
      {"1K6/P7/8/8/8/8/6k1/q7 w - - 0 1", 4},
      {"r7/2k5/8/8/2P5/8/8/2K4R w - - 0 1", 4},
      {"7k/8/8/2P5/8/7b/8/K1B5 w - - 0 1", 4},
      {"6k1/5ppp/8/8/8/8/PB3PPP/1b4K1 w - - 0 1", 3},
      {"2r3k1/pp3ppp/8/3P4/8/8/PP3PPP/2R3K1 b - - 0 1", 3},
      {"8/5k2/8/2Pp4/8/8/5K2/8 w - d6 0 1", 5},
  };
  for (const TreeStart& s : endings) starts.push_back(s);
  return starts;
}

// Everything of a Board that the evaluation reads: all fields before the
// key history.
constexpr size_t BoardPrefix = offsetof(Board, key_history);

TEST(EvalPropertyTest, PieceSquareSumsMatchARecomputation) {
  eval_setup("Pawn Structure=80;Piece Activity=130;King Safety=60");
  long nodes = 0, mismatches = 0;
  for (const TreeStart& start : tree_starts()) {
    board_from_fen(eval_board(), start.fen);
    walk_tree(eval_board(), start.depth, [&](Board& board, const std::vector<Move>& path) {
      int opening = 0, endgame = 0;
      for (int i = 0; i < 64; ++i) {
        const int code = board.grid[square_of_index[i]];
        if (code == NoPiece) continue;
        opening += eval_tables().psq.values[piece_index[code]][i][PsqOpening];
        endgame += eval_tables().psq.values[piece_index[code]][i][PsqEndgame];
      }
      ++nodes;
      if (opening != board.psq_opening || endgame != board.psq_endgame) {
        if (++mismatches <= 5)
          ADD_FAILURE() << start.fen << " moves " << path_text(path) << ": sums " << board.psq_opening << ", "
                        << board.psq_endgame << " against " << opening << ", " << endgame;
      }
    });
  }
  EXPECT_EQ(mismatches, 0) << "of " << nodes << " positions";
  EXPECT_GT(nodes, 200000);
}

// King safety is left out (weight 0): the king-zone lists are built per
// square difference for the first placements met, and so are not
// mirror-symmetric.
TEST(EvalPropertyTest, ColourMirrorHasTheSameValue) {
  eval_setup("King Safety=0");
  static Board mirror;
  static Board saved;
  long nodes = 0, mismatches = 0;
  for (const TreeStart& start : tree_starts()) {
    board_from_fen(eval_board(), start.fen);
    walk_tree(eval_board(), start.depth, [&](Board&, const std::vector<Move>& path) {
      const int value = evaluate(eval_tables(), eval_board(), eval_caches());
      board_colour_mirror(eval_board(), mirror);
      std::memcpy(static_cast<void*>(&saved), &eval_board(), BoardPrefix);
      std::memcpy(static_cast<void*>(&eval_board()), &mirror, BoardPrefix);
      const int mirrored = evaluate(eval_tables(), eval_board(), eval_caches());
      std::memcpy(static_cast<void*>(&eval_board()), &saved, BoardPrefix);
      ++nodes;
      if (value != mirrored && ++mismatches <= 5)
        ADD_FAILURE() << start.fen << " moves " << path_text(path) << ": " << value << " against " << mirrored
                      << " in the mirror";
    });
  }
  EXPECT_EQ(mismatches, 0) << "of " << nodes << " positions";
}

TEST(EvalPropertyTest, BreakdownIsTheValue) {
  eval_setup("Material=90;Passed Pawns=170");
  long mismatches = 0;
  for (const TreeStart& start : tree_starts()) {
    if (start.depth > 3) continue;
    board_from_fen(eval_board(), start.fen);
    walk_tree(eval_board(), 2, [&](Board&, const std::vector<Move>& path) {
      const int value = evaluate(eval_tables(), eval_board(), eval_caches());
      EvalBreakdown detail;
      if (evaluate_explained(eval_tables(), eval_board(), eval_caches(), detail) != value && ++mismatches <= 5)
        ADD_FAILURE() << start.fen << " moves " << path_text(path);
    });
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
