// Pawn structure: the rank-set tables, the pawn entries of characteristic
// skeletons (scores per colour and the recorded facts), and the weight.
#include <gtest/gtest.h>

#include "eval_fixture.h"

namespace {

// The tables are indexed by board row, where 4 is the first rank and 11 the eighth, and a set
// holds one bit per rank, with bit 0 for row 4. So rank_below[7] covers rows 4 to 6, which is
// 0x07.
TEST(PawnStructureTest, RankSetTables) {
  EXPECT_EQ(rank_below[4], 0);
  EXPECT_EQ(rank_below[7], 0x07);
  EXPECT_EQ(rank_at_or_below[7], 0x0F);
  EXPECT_EQ(rank_above[7], 0xF0);
  EXPECT_EQ(rank_above[11], 0);
  EXPECT_EQ(rank_at_or_above[4], 0xFF);
  EXPECT_EQ(rank_next1[11], 0) << "nothing beyond the eighth rank";
  EXPECT_EQ(rank_next2[10], 0x80);
  // Rows 6, 7 and 8 map to bits 2, 3 and 4, giving 0x1C.
  EXPECT_EQ(rank_next3[5], 0x1C);
  EXPECT_EQ(rank_at_or_below[3], 0) << "rows outside the board";
  // An empty set yields the opposite extremes, 11 for the first and 4 for the last, so first >
  // last marks it as empty.
  EXPECT_EQ(set_first[0], 11);
  EXPECT_EQ(set_last[0], 4);
  EXPECT_EQ(set_first[0x28], 7);
  EXPECT_EQ(set_last[0x28], 9);
  EXPECT_EQ(set_count[0xB5], 5);
  EXPECT_EQ(set_mirror[0x01], 0x80);
  EXPECT_EQ(set_mirror[0x06], 0x60);
}

// Scores are given per side, with penalties negative for the side that owns the pawns. The lone
// squares hold the row in the high hex digit and the file in the low one, both counted from 4, so
// e2 is 0x58. Black's are seen from its own side, so h6 becomes 0x6B; 0 means none.
struct PawnCase {
  const char* reason;
  const char* fen;
  int white_opening, white_endgame, black_opening, black_endgame;
  int white_flags, black_flags;
  const char* white_passed;  // files holding a passed pawn, e.g. "bc"
  const char* black_passed;
  int white_lone, black_lone;
};

// Bit 0 stands for file a, so "bc" gives 0x06 and an empty string gives 0. Letters must be
// lowercase a to h.
int file_set(const char* files) {
  int set = 0;
  for (const char* f = files; *f != '\0'; ++f) set |= 1 << (*f - 'a');
  return set;
}

TEST(PawnStructureTest, EntriesOfCharacteristicSkeletons) {
  eval_setup();
  const PawnCase cases[] = {
      {"start position", StartFen, 0, 0, 0, 0, 1, 1, "", "", 0, 0},
      {"lone e2 pawn: isolated and open, passed", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", -20, -20, 0, 0, 1, 0, "e", "",
       0x58, 0},
      {"e2 and e3: the front one doubled, both isolated", "4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", -40, -60, 0, 0, 1, 0,
       "e", "", 0x68, 0},
      {"d4 backward against e6, c5 passed", "4k3/8/4p3/2P1P3/3P4/8/8/4K3 w - - 0 1", -16, -10, -10, -20, 0, 0, "c", "",
       0, 0},
      {"c2 with b4: not backward on its second rank", "4k3/8/8/8/1P6/8/2P5/4K3 w - - 0 1", 0, 0, 0, 0, 1, 0, "bc", "",
       0, 0},
      {"d5 a candidate against c7, e5 passed", "4k3/2p5/8/3PP3/8/8/8/4K3 w - - 0 1", 20, 40, -20, -20, 0, 1, "e", "",
       0, 0},
      {"a2 and a4 on one file", "4k3/8/8/8/P7/8/P7/4K3 w - - 0 1", -40, -60, 0, 0, 1, 0, "a", "", 0x74, 0},
      {"black lone file seen from black", "4k3/8/7p/8/8/8/8/4K3 w - - 0 1", 0, 0, -20, -20, 0, 0, "", "h", 0, 0x6B},
      {"lone file with an enemy pawn ahead on a neighbouring file", "4k3/3p4/8/8/8/8/4P3/4K3 w - - 0 1", -20, -20,
       -20, -20, 1, 1, "", "", 0, 0},
  };
  for (const PawnCase& c : cases) {
    eval_position(c.fen);
    int raw[2][2];
    PawnEntry e;
    // Computing directly, not through pawns_of, exposes the per-colour scores in raw, which the
    // entry keeps only as a difference.
    pawn_compute(eval_tables(), e, eval_board(), raw);
    EXPECT_EQ(raw[White][0], c.white_opening) << c.reason;
    EXPECT_EQ(raw[White][1], c.white_endgame) << c.reason;
    EXPECT_EQ(raw[Black][0], c.black_opening) << c.reason;
    EXPECT_EQ(raw[Black][1], c.black_endgame) << c.reason;
    // The entry stores White minus Black: the candidate case gives 20 - (-20) = 40 in the opening.
    EXPECT_EQ(e.pawn_opening, c.white_opening - c.black_opening) << c.reason;
    EXPECT_EQ(e.pawn_endgame, c.white_endgame - c.black_endgame) << c.reason;
    EXPECT_EQ(e.pawn_flags[White], c.white_flags) << c.reason;
    EXPECT_EQ(e.pawn_flags[Black], c.black_flags) << c.reason;
    EXPECT_EQ(e.passed_files[White], file_set(c.white_passed)) << c.reason;
    EXPECT_EQ(e.passed_files[Black], file_set(c.black_passed)) << c.reason;
    EXPECT_EQ(e.lone_file_square[White], c.white_lone) << c.reason;
    EXPECT_EQ(e.lone_file_square[Black], c.black_lone) << c.reason;
  }
}

TEST(PawnStructureTest, WeightZeroKeepsTheFacts) {
  eval_setup("Pawn Structure=0");
  const PawnEntry e = pawns_of("4k3/8/8/8/P7/8/P7/4K3 w - - 0 1");
  EXPECT_EQ(e.pawn_opening, 0);
  EXPECT_EQ(e.pawn_endgame, 0);
  EXPECT_EQ(e.passed_files[White], file_set("a"));
  EXPECT_EQ(e.lone_file_square[White], 0x74);
  EXPECT_EQ(e.pawn_flags[White], 1);

  // The same position is read again, so this setup must not leave the entry scored at weight 0 in
  // use. Half of -40 and -60 gives -20 and -30.
  eval_setup("Pawn Structure=50");
  const PawnEntry half = pawns_of("4k3/8/8/8/P7/8/P7/4K3 w - - 0 1");
  EXPECT_EQ(half.pawn_opening, -20);
  EXPECT_EQ(half.pawn_endgame, -30);
}

// The entry is cached by the pawn key: a position with other pieces but the
// same pawns reads the stored entry.
TEST(PawnStructureTest, ProbeUsesTheCache) {
  eval_setup();
  const PawnEntry first = pawns_of("4k3/8/8/8/P7/8/P7/4K3 w - - 0 1");
  const HashKey key = eval_board().pawn_hash_key;
  // The low key part picks the slot and the high part identifies its owner. The reference matters,
  // since the edit below must reach the table itself.
  PawnEntry& slot = eval_caches().pawns[key_low(key) & (PawnTableSize - 1)];
  EXPECT_EQ(slot.key_high, key_high(key));
  // A value this skeleton would not score, so seeing it again proves the entry was read and not
  // recomputed.
  slot.pawn_opening = 1234;
  const PawnEntry second = pawns_of("r3k3/8/8/8/P7/8/P7/R3K3 b - - 0 1");
  EXPECT_EQ(second.pawn_opening, 1234);
  EXPECT_EQ(second.pawn_endgame, first.pawn_endgame);
}

}  // namespace
