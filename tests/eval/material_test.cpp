// The material table: entries of characteristic signatures, the ending
// kinds, the weight, saturation of the 16-bit balances, and the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval_fixture.h"

namespace {

// Expected fields of one entry. Both balances count White's men minus Black's, so a row where
// Black is ahead is negative: two pawns against a rook give 2 * 70 - 500 = -360 in the opening and
// 2 * 90 - 500 = -320 in the endgame.
struct EntryCase {
  const char* reason;
  const char* fen;
  int kind, draw_flags, white_flags, black_flags, white_scale, black_scale, phase, opening, endgame;
};

TEST(MaterialTest, EntriesOfCharacteristicSignatures) {
  eval_setup();
  // The rows agree with one set of values, which helps when adding another. A second bishop adds a
  // pair bonus: 2 * 375 + 50 = 800 and 2 * 350 + 70 = 770. The phase fits 24 units, 1 for a minor
  // piece, 2 for a rook and 4 for a queen: queen against rook leaves 18 of 24, and 256 * 18 / 24 =
  // 192. Pawns do not lower it, so a lone pawn still has phase 256.
  const EntryCase cases[] = {
      {"start position", StartFen, 0, 0, 8, 8, 16, 16, 0, 0, 0},
      {"bare kings", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 1, 1, 0, 0, 2, 2, 256, 0, 0},
      {"bishop against bare king", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 2, 1, 0, 0, 0, 2, 245, 375, 350},
      {"pawn against bare king", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 6, 1, 1, 0, 16, 2, 256, 70, 90},
      {"queen against queen", "3qk3/8/8/8/8/8/8/3QK3 w - - 0 1", 8, 0, 0, 0, 0, 0, 171, 0, 0},
      {"rook against rook", "r3k3/8/8/8/8/8/8/R3K3 w - - 0 1", 11, 0, 0, 0, 0, 0, 213, 0, 0},
      {"white rook against black pawn", "4k3/4p3/8/8/8/8/8/R3K3 w - - 0 1", 12, 0, 0, 3, 16, 8, 235, 430, 410},
      {"bishop against bishop", "2b1k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 14, 3, 0, 0, 0, 0, 235, 0, 0},
      {"bishop and pawn against bishop", "2b1k3/8/8/8/8/8/4P3/2B1K3 w - - 0 1", 26, 2, 3, 0, 4, 0, 235, 70, 90},
      {"two knights against bare king", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", 0, 0, 0, 0, 0, 2, 235, 700, 590},
      {"two knights against a pawn may still win", "4k3/4p3/8/8/8/8/8/1N2KN2 w - - 0 1", 0, 0, 0, 3, 1, 8, 235, 630,
       500},
      {"two bishops against bare king", "4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", 0, 0, 0, 0, 16, 2, 235, 800, 770},
      {"two bishops against a knight", "1n2k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", 0, 0, 0, 0, 8, 0, 224, 450, 475},
      {"rook against bishop", "2b1k3/8/8/8/8/8/8/R3K3 w - - 0 1", 0, 0, 0, 0, 2, 0, 224, 125, 150},
      {"rook against knight", "1n2k3/8/8/8/8/8/8/R3K3 w - - 0 1", 0, 0, 0, 0, 2, 0, 224, 150, 205},
      {"queen against rook", "r3k3/8/8/8/8/8/8/3QK3 w - - 0 1", 0, 0, 0, 0, 16, 2, 192, 500, 400},
      {"knight and pawn against knight", "1n2k3/8/8/8/8/8/4P3/1N2K3 w - - 0 1", 0, 0, 4, 0, 4, 0, 235, 70, 90},
      {"two pawns against rook", "r3k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", 0, 0, 3, 0, 16, 16, 235, -360, -320},
      {"bishop and pawn against rook", "r3k3/8/8/8/8/8/4P3/2B1K3 w - - 0 1", 0, 0, 3, 0, 4, 2, 224, -55, -60},
      {"two queens against one: only black faces a second piece", "3qk3/8/8/8/8/8/8/2QQK3 w - - 0 1", 0, 0, 0, 8, 16,
       2, 128, 1000, 900},
  };
  // The checks are EXPECT, so one run reports each wrong field of each row.
  for (const EntryCase& c : cases) {
    const MaterialEntry e = material_of(c.fen);
    EXPECT_EQ(e.ending_kind, c.kind) << c.reason;
    EXPECT_EQ(e.draw_flags, c.draw_flags) << c.reason;
    EXPECT_EQ(e.side_flags[White], c.white_flags) << c.reason;
    EXPECT_EQ(e.side_flags[Black], c.black_flags) << c.reason;
    EXPECT_EQ(e.draw_scale[White], c.white_scale) << c.reason;
    EXPECT_EQ(e.draw_scale[Black], c.black_scale) << c.reason;
    EXPECT_EQ(e.game_phase, c.phase) << c.reason;
    EXPECT_EQ(e.material_opening, c.opening) << c.reason;
    EXPECT_EQ(e.material_endgame, c.endgame) << c.reason;
  }
}

// Kind counts from the men besides the kings, white's and black's, written
// as letters ("RP", "R").
void counts_of(const char* white, const char* black, int counts[12]) {
  // The index is twice the kind plus the colour, white even and black odd. The kings at 10 and 11
  // are set here, so "RP" against "R" gives counts[0], counts[6], counts[7] and both kings 1.
  for (int i = 0; i < 12; ++i) counts[i] = 0;
  counts[10] = counts[11] = 1;
  // A letter's place in this string is its kind number. A letter outside it would make strchr
  // return null and the index meaningless, so a king must not be written in the arguments.
  const char* letters = "PNBRQ";
  for (int colour = 0; colour < 2; ++colour)
    for (const char* m = colour == 0 ? white : black; *m != '\0'; ++m)
      counts[2 * (std::strchr(letters, *m) - letters) + colour] += 1;
}

TEST(MaterialTest, EndingKinds) {
  struct KindCase {
    const char* white;
    const char* black;
    int kind;
  };
  // Each ending with unlike sides stands here for both colours, since the two have kinds of their
  // own. The EndingNone rows are near neighbours of the recognised ones, one man more, fewer or
  // different.
  const KindCase cases[] = {
      {"", "", EndingKK},          {"B", "", EndingKBK},         {"", "B", EndingKKB},
      {"N", "", EndingKNK},        {"", "N", EndingKKN},         {"P", "", EndingKPK},
      {"", "P", EndingKKP},        {"Q", "Q", EndingKQKQ},       {"Q", "P", EndingKQKP},
      {"P", "Q", EndingKPKQ},      {"R", "R", EndingKRKR},       {"R", "P", EndingKRKP},
      {"P", "R", EndingKPKR},      {"B", "B", EndingKBKB},       {"B", "P", EndingKBKP},
      {"P", "B", EndingKPKB},      {"BP", "", EndingKBPK},       {"", "BP", EndingKKBP},
      {"N", "N", EndingKNKN},      {"N", "P", EndingKNKP},       {"P", "N", EndingKPKN},
      {"NP", "", EndingKNPK},      {"", "NP", EndingKKNP},       {"RP", "R", EndingKRPKR},
      {"R", "RP", EndingKRKRP},    {"BP", "B", EndingKBPKB},     {"B", "BP", EndingKBKBP},
      {"R", "", EndingNone},       {"Q", "", EndingNone},        {"N", "B", EndingNone},
      {"Q", "R", EndingNone},      {"P", "P", EndingNone},       {"PP", "", EndingNone},
      {"BN", "", EndingNone},      {"RP", "B", EndingNone},      {"BP", "N", EndingNone},
      {"B", "NP", EndingNone},     {"RP", "RP", EndingNone},
  };
  for (const KindCase& c : cases) {
    int counts[12];
    counts_of(c.white, c.black, counts);
    MaterialEntry e;
    material_compute(eval_tables(), e, counts);
    EXPECT_EQ(e.ending_kind, c.kind) << "K" << c.white << " against K" << c.black;
    // Kind 0 is EndingNone, which the lower bound shuts out. The numbers follow the ending kinds,
    // so a renumbering must be carried over to this line and to the kind column of the entry table
    // above.
    const bool recognisable = c.kind >= 1 && (c.kind <= 7 || c.kind == 14 || c.kind == 17 || c.kind == 18);
    EXPECT_EQ((e.draw_flags & DrawFlagRecognisable) != 0, recognisable) << "K" << c.white << " against K" << c.black;
  }
}

TEST(MaterialTest, OppositeBishopCandidates) {
  struct FlagCase {
    const char* white;
    const char* black;
    bool candidate;
  };
  // The counts do not tell the colour of a bishop's square, so the flag can mark no more than a
  // candidate. It wants exactly one bishop each, no other piece, and pawn counts at most 2 apart.
  const FlagCase cases[] = {
      {"BPPP", "BP", true},   // pawn counts differ by 2
      {"BPPP", "B", false},   // by 3
      {"BN", "B", false},     // a knight as well
      {"BB", "B", false},     // two bishops
      {"BPPPPP", "BPPPP", true},
  };
  for (const FlagCase& c : cases) {
    int counts[12];
    counts_of(c.white, c.black, counts);
    MaterialEntry e;
    material_compute(eval_tables(), e, counts);
    EXPECT_EQ((e.draw_flags & DrawFlagOppositeBishops) != 0, c.candidate) << "K" << c.white << " against K" << c.black;
  }
}

TEST(MaterialTest, MaterialWeightScalesBothBalances) {
  eval_setup("Material=50");
  const MaterialEntry e = material_of("4k3/8/8/8/8/8/8/2B1K3 w - - 0 1");
  // 375 * 50 / 100 is 187.5 and loses its fraction. For Black's bishop below, rounding down would
  // give -188 and make the value depend on the colour.
  EXPECT_EQ(e.material_opening, 187);
  EXPECT_EQ(e.material_endgame, 175);
  EXPECT_EQ(material_of("2b1k3/8/8/8/8/8/8/4K3 w - - 0 1").material_opening, -187) << "truncated toward zero";
}

// Nine queens with both rooks, bishops and knights against a bare king is the
// largest balance of a legal position: 11500 in the opening. It fits up to
// "Material" 284 and saturates from 285 on instead of wrapping around.
TEST(MaterialTest, BalancesSaturateInsteadOfWrapping) {
  // 9 * 1000 + 2 * 500 + 2 * 375 + 50 for the bishop pair + 2 * 350 = 11500.
  int counts[12];
  counts_of("QQQQQQQQQRRBBNN", "", counts);
  struct WeightCase {
    const char* material;
    int white_opening;
  };
  // The expected 32658, not 32660, fits a weight rounded to 256ths: 284 per cent is 727 / 256, and
  // 11500 * 727 / 256 is 32658 after truncation. 285 per cent rounds to 730 / 256, which gives
  // 32792, beyond the 16-bit maximum of 32767.
  const WeightCase cases[] = {{"100", 11500}, {"284", 32658}, {"285", 32767}, {"400", 32767}};
  for (const WeightCase& c : cases) {
    eval_setup(std::string("Material=") + c.material);
    MaterialEntry e;
    material_compute(eval_tables(), e, counts);
    EXPECT_EQ(e.material_opening, c.white_opening) << "Material " << c.material;
    int mirrored[12];
    // Flipping the lowest bit of the index swaps the white and black count of each kind.
    for (int i = 0; i < 12; ++i) mirrored[i] = counts[i ^ 1];
    material_compute(eval_tables(), e, mirrored);
    // The 16-bit range reaches one further below zero, so a saturated black balance is -32768 and
    // not the negated white one.
    EXPECT_EQ(e.material_opening, c.white_opening == 32767 ? -32768 : -c.white_opening) << "Material " << c.material;
  }
}

TEST(MaterialTest, ProbeFillsTheSlotAndReadsItBack) {
  eval_setup();
  eval_position("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  const HashKey key = eval_board().material_hash_key;
  // The mask picks a slot from the low half of the key, and the high half is stored in the slot to
  // tell positions apart. The reference lets the test watch and change the cache's own slot.
  MaterialEntry& slot = eval_caches().material[key_low(key) & (MaterialTableSize - 1)];
  EXPECT_EQ(slot.key_high, 0u);
  MaterialEntry e;
  material_probe(eval_tables(), eval_board(), eval_caches(), e);
  EXPECT_EQ(slot.key_high, key_high(key));
  EXPECT_EQ(slot.game_phase, 256);
  // The true phase here is 256, so reading 77 back can come from the stored slot alone.
  slot.game_phase = 77;  // a hit copies the slot, it does not recompute
  material_probe(eval_tables(), eval_board(), eval_caches(), e);
  EXPECT_EQ(e.game_phase, 77);
}

}  // namespace
