// King safety: the king-zone lists, the shelter and storm values, the attack
// count, and when a king is examined at all.
#include <gtest/gtest.h>

#include "board/attack.h"
#include "eval_fixture.h"

namespace {

TEST(KingSafetyTest, ZoneListsHoldTheTargetsOfTheFirstPlacements) {
  eval_setup();
  auto list = [](int group, int d) { return king_zone_targets[group][DeltaOffset + d]; };
  // A knight a jump away from the king reaches only one square next to it.
  EXPECT_EQ(list(0, 33)[0], 18);
  EXPECT_EQ(list(0, 33)[1], 0);
  // A knight on the king's square reaches none.
  EXPECT_EQ(list(0, 0)[0], 0);
  // A rook two files away on the king's rank: the square between.
  EXPECT_EQ(list(2, 2)[0], 1);
  EXPECT_EQ(list(2, 2)[1], 0);
  // A queen three ranks above and one file right of the king: found first
  // for the king on a1 (down the file to b2), then for b1 (diagonally to a2).
  EXPECT_EQ(list(3, -49)[0], -32);
  EXPECT_EQ(list(3, -49)[1], -34);
  EXPECT_EQ(list(3, -49)[2], 0);
}

struct ShelterCase {
  const char* reason;
  const char* fen;
  const char* king;
  int colour;
  int value;
};

TEST(KingSafetyTest, ShelterAndStorm) {
  eval_setup();
  const ShelterCase cases[] = {
      {"f2, g2, h2: no shelter gap, raised to 11", "4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", "g1", White, 11},
      {"no h-pawn", "4k3/8/8/8/8/8/5PP1/6K1 w - - 0 1", "g1", White, 36},
      {"g-pawn on the third rank", "4k3/8/8/8/8/6P1/5P1P/6K1 w - - 0 1", "g1", White, 22},
      {"black pawn on g3 storms the open g-file", "4k3/8/8/8/8/6p1/5P1P/6K1 w - - 0 1", "g1", White, 132},
      {"black pawn on g4 on a full shelter", "4k3/8/8/8/6p1/8/5PPP/6K1 w - - 0 1", "g1", White, 41},
      {"no pawns at all", "4k3/8/8/8/8/8/8/6K1 w - - 0 1", "g1", White, 144},
      {"a-file king: no file beyond the edge", "4k3/8/8/8/8/8/8/K7 w - - 0 1", "a1", White, 108},
      {"h-file king behind g2, h2", "4k3/8/8/8/8/8/6PP/7K w - - 0 1", "h1", White, 11},
      {"pawns behind the king do not shelter it", "4k3/8/8/8/8/6K1/5PPP/8 w - - 0 1", "g3", White, 144},
      {"black king behind f7, g7, h7", "6k1/5ppp/8/8/8/8/8/4K3 w - - 0 1", "g8", Black, 11},
      {"white pawn g5 storms the black king", "6k1/5ppp/8/6P1/8/8/8/4K3 w - - 0 1", "g8", Black, 41},
      {"white pawn g6 on its sixth rank", "6k1/5p1p/6P1/8/8/8/8/4K3 w - - 0 1", "g8", Black, 132},
      {"a pawn on its seventh no longer storms", "6k1/5pPp/8/8/8/8/8/4K3 w - - 0 1", "g8", Black, 72},
      {"the castling square of a king still at home", StartFen, "g1", White, 11},
  };
  for (const ShelterCase& c : cases) {
    eval_position(c.fen);
    EXPECT_EQ(king_shelter_value(eval_board(), sq(c.king), c.colour), c.value) << c.reason;
  }
}

struct SafetyCase {
  const char* reason;
  const char* fen;
  int white, black;
};

TEST(KingSafetyTest, AttacksAndShelterTerms) {
  eval_setup();
  const SafetyCase cases[] = {
      {"start position: shelter 11 each, no attacks", StartFen, -11, -11},
      {"queen and rook: 6 units, two attackers", "k7/8/8/8/7q/8/5PPP/4r1K1 w - - 0 1", -60 - 11, 0},
      {"a third attacker: 7 units", "k7/8/8/8/7q/5n2/5PPP/4r1K1 w - - 0 1", -105 - 11, 0},
      {"a single attacking queen costs nothing", "kn6/8/8/8/7q/8/5PPP/6K1 w - - 0 1", -11, 0},
      {"the queen's lines blocked: one attacker left", "k7/8/8/8/7q/6PP/5P2/4r1K1 w - - 0 1", -33, 0},
      {"queen alone: the king is not examined", "k7/8/8/8/7q/8/5PPP/6K1 w - - 0 1", 0, 0},
      {"two rooks but no queen: not examined", "k7/8/8/8/7r/8/5PPP/4r1K1 w - - 0 1", 0, 0},
      {"the castling square shelters a king still at home", "rq2k3/8/8/8/8/8/5PPP/4K2R w K - 0 1", -(108 + 11) / 2, 0},
      {"without the right only the king's own square counts", "rq2k3/8/8/8/8/8/5PPP/4K2R w - - 0 1", -108, 0},
  };
  for (const SafetyCase& c : cases) {
    eval_position(c.fen);
    MaterialEntry material;
    material_probe(eval_tables(), eval_board(), eval_caches(), material);
    int out[2];
    king_safety_evaluate(eval_board(), material, out);
    EXPECT_EQ(out[White], c.white) << c.reason;
    EXPECT_EQ(out[Black], c.black) << c.reason;
  }
}

}  // namespace
