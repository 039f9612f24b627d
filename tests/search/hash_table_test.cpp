/*
 * Runs the transposition table through its one global, hash_table, and checks entries by looking
 * straight into the array. Keys made by cluster_key share a low half, so they compete for the same
 * four neighbouring entries, while the high half tells them apart; slot then shows which entry a
 * store chose. The fixture releases and reallocates the table around each of its tests, because
 * dates, counters and entries would otherwise carry over from one test to the next. The size and
 * mate value tests call plain functions and need no table.
 */
#include "search/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/move.h"
#include "engine/protocol.h"
#include "search_test_support.h"

namespace {

// Keys of one cluster: the same low half, different high halves.
HashKey cluster_key(uint32_t low, uint32_t high) { return (static_cast<HashKey>(high) << 32) | low; }

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test_engine();
    option_assign("Hash", "4");
    // The old array is released before a new one is allocated, here and wherever the size changes.
    // Tests rely on the fresh table being empty.
    hash_release();
    hash_alloc(option_as_int("Hash"));
  }
  void TearDown() override {
    // Puts the size back to 16 for whatever runs next in the same process, since both the option
    // and the table are global.
    option_assign("Hash", "16");
    hash_release();
    hash_alloc(option_as_int("Hash"));
  }
  // The masked low half picks the first entry of a cluster and i steps through it. The largest
  // start index in the 4 megabyte table is 262143, so i = 3 reaches 262146, the last of its 262147
  // entries.
  static HashEntry& slot(uint32_t low, int i) { return hash_table.entries[(low & hash_table.index_mask) + i]; }
};

struct SizeCase {
  const char* name;
  int megabytes;
  uint32_t entries;
};

TEST(HashTableSize, EntryCountByOption) {
  // The count is a power of two, so that a mask can replace a division: 16 megabytes over 2^20
  // entries makes 16 bytes an entry. Sizes between two powers round down. Note that this function
  // turns 3 into 16 megabytes, whereas the same 3 given through the option ends at 4.
  const SizeCase cases[] = {
      {"sixteen megabytes", 16, 1u << 20},
      {"twenty rounds down to sixteen", 20, 1u << 20},
      {"three is below the minimum", 3, 1u << 20},
      {"zero is below the minimum", 0, 1u << 20},
      {"four is the smallest size", 4, 1u << 18},
      {"five rounds down to four", 5, 1u << 18},
      {"the largest declared size", 1024, 1u << 26},
      {"between 1024 and 2048 the rule gives 1024", 1500, 1u << 26},
      {"2048 would wrap and is held at 1024", 2048, 1u << 26},
      {"far beyond is held at 1024", 1000000, 1u << 26},
      {"negative counts as large", -1, 1u << 26},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(hash_entries_for_megabytes(c.megabytes), c.entries) << c.name;
}

TEST_F(HashTableTest, AllocationFromTheOption) {
  option_assign("Hash", "16");
  hash_release();
  hash_alloc(option_as_int("Hash"));
  // The three entries beyond the power of two let a cluster start at the last masked index without
  // running past the array.
  EXPECT_EQ(hash_table.entry_count, (1u << 20) + 3);
  EXPECT_EQ(hash_table.index_mask, (1u << 20) - 1);
  option_assign("Hash", "3");  // held at the smallest size, 4
  hash_release();
  hash_alloc(option_as_int("Hash"));
  EXPECT_EQ(hash_table.entry_count, (1u << 18) + 3);
  hash_release();
  EXPECT_EQ(hash_table.entries, nullptr);
  EXPECT_EQ(hash_table.entry_count, 0u);
  EXPECT_EQ(hash_table.index_mask, 0u);
  // Without an array a probe misses, a store does nothing, the fill reads 0.
  EXPECT_EQ(hash_probe(cluster_key(5, 7)), nullptr);
  hash_store(cluster_key(5, 7), 100, 3, 10, 20);
  EXPECT_EQ(hash_fill_permille(), 0.0);
  // Nothing is expected here beyond returning normally with no array. TearDown then releases a
  // second time, so releasing an empty table has to work too.
  hash_clear();
}

TEST_F(HashTableTest, ClearedTableMissesAndFillsTheFirstEntry) {
  hash_store(cluster_key(40, 9), 77, 4, 5, 6);
  hash_clear();
  EXPECT_EQ(hash_table.date, 0);
  // Age is the distance back from the current date modulo 16. At date 0, an entry dated 1 is (0 -
  // 1) mod 16 = 15 searches old, and one dated 15 is 1 old.
  EXPECT_EQ(hash_table.date_age[1], 15);
  EXPECT_EQ(hash_table.date_age[15], 1);
  EXPECT_EQ(hash_probe(cluster_key(40, 9)), nullptr);
  const HashEntry& e = slot(40, 0);
  EXPECT_EQ(e.lock, 0u);
  // -128 is below every depth a search stores, so an empty entry loses to any real one. The bounds
  // -30000 and 30000 together exclude nothing.
  EXPECT_EQ(e.depth, -128);
  EXPECT_EQ(e.min_value, -30000);
  EXPECT_EQ(e.max_value, 30000);

  hash_store(cluster_key(40, 9), 77, 4, 5, 6);
  // The low half, 40, chose the entry, so only the high half, 9, has to be kept as the lock.
  EXPECT_EQ(slot(40, 0).lock, 9u);
  HashEntry* hit = hash_probe(cluster_key(40, 9));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit, &slot(40, 0));
  EXPECT_EQ(hit->move, 77);
  EXPECT_EQ(hit->move_depth, 4);
  EXPECT_EQ(hit->min_depth, 4);
  EXPECT_EQ(hit->min_value, 5);
  EXPECT_EQ(hit->max_depth, 4);
  EXPECT_EQ(hit->max_value, 6);
}

TEST_F(HashTableTest, ReplacementPrefersOldThenShallowThenEarlier) {
  const uint32_t low = 1000;
  // Four stores fill slots 0 to 3 with depths 5, 2, 7 and 2. The fifth key finds slots 1 and 3
  // tied at depth 2 and takes slot 1.
  hash_store(cluster_key(low, 1), 0, 5, 0, 30000);
  hash_store(cluster_key(low, 2), 0, 2, 0, 30000);
  hash_store(cluster_key(low, 3), 0, 7, 0, 30000);
  hash_store(cluster_key(low, 4), 0, 2, 0, 30000);
  // All current: the shallowest, the earlier of two equal.
  hash_store(cluster_key(low, 5), 0, 3, 0, 30000);
  EXPECT_EQ(slot(low, 1).lock, 5u);
  EXPECT_EQ(slot(low, 3).lock, 4u);

  // An entry of an older search goes first, however deep; a probe hit
  // makes an entry current again.
  hash_date_advance();
  ASSERT_NE(hash_probe(cluster_key(low, 1)), nullptr);
  ASSERT_NE(hash_probe(cluster_key(low, 5)), nullptr);
  ASSERT_NE(hash_probe(cluster_key(low, 4)), nullptr);
  // Slots 0, 1 and 3 were just probed and are current, which leaves slot 2 as the only old one. It
  // is given up although its depth 7 is the greatest and the newcomer has depth 1.
  hash_store(cluster_key(low, 6), 0, 1, 0, 30000);
  EXPECT_EQ(slot(low, 2).lock, 6u) << "the depth-7 entry of the older search is replaced";
  EXPECT_EQ(slot(low, 2).depth, 1);
}

TEST_F(HashTableTest, SameKeyKeepsDeeperBoundsAndMoves) {
  const HashKey key = cluster_key(77, 123);
  hash_store(key, 100, 6, 100, 200);
  // The upper bound 150 is tighter than 200, yet it is ignored because it comes from depth 3 and
  // the stored one from depth 6.
  hash_store(key, 101, 3, 50, 150);
  // The pointer stays good for the rest of the test, as further stores of this key rewrite the
  // same entry.
  HashEntry* e = hash_probe(key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->move, 100) << "a shallower move does not replace a deeper one";
  EXPECT_EQ(e->depth, 6);
  EXPECT_EQ(e->min_depth, 6);
  EXPECT_EQ(e->min_value, 100);
  EXPECT_EQ(e->max_depth, 6);
  EXPECT_EQ(e->max_value, 200);

  hash_store(key, 102, 6, -30000, 30000);
  EXPECT_EQ(e->move, 102) << "a move at least as deep replaces";
  hash_store(key, MoveNone, 9, -30000, 30000);
  EXPECT_EQ(e->move, 102) << "no move keeps the move";
  EXPECT_EQ(e->depth, 9);
  EXPECT_EQ(e->min_value, 100) << "a lower bound of -30000 is none";
  EXPECT_EQ(e->max_value, 200) << "an upper bound of 30000 is none";

  // Bounds of different depths side by side.
  hash_store(key, MoveNone, 8, 120, 30000);
  // The entry's own depth is 9 by now, but each bound carries the depth it was proved at: 8 for
  // the new lower one, still 6 for the upper one.
  EXPECT_EQ(e->min_depth, 8);
  EXPECT_EQ(e->min_value, 120);
  EXPECT_EQ(e->max_depth, 6);
  EXPECT_EQ(e->max_value, 200);
}

TEST_F(HashTableTest, AbsentBoundsOfANewEntry) {
  const HashKey key = cluster_key(900, 31);
  hash_store(key, MoveNone, 4, -30000, 250);
  const HashEntry* e = hash_probe(key);
  ASSERT_NE(e, nullptr);
  // With no move given, the move depth stays at its empty value, so a later move of any depth can
  // enter.
  EXPECT_EQ(e->move_depth, -128);
  EXPECT_EQ(e->min_depth, -128);
  EXPECT_EQ(e->max_depth, 4);
  EXPECT_EQ(e->max_value, 250);
}

TEST(HashTableValues, MateValuesCountFromTheStoringNode) {
  struct Case {
    const char* name;
    int value, height, table;
  };
  // A mate value is counted from the root during search and from the node in the table. At height
  // 4, -29990 is stored as -29990 - 4 = -29994, and 29990 as 29994. Values within 29744 of zero
  // pass through unchanged both ways.
  const Case cases[] = {
      {"mated in 10 from the root at height 4", -30000 + 10, 4, -30000 + 6},
      {"mating value at height 4", 30000 - 10, 4, 30000 - 6},
      {"the largest plain value is not moved", 29744, 100, 29744},
      {"the smallest plain value is not moved", -29744, 100, -29744},
      {"an ordinary value", 123, 17, 123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_table(c.value, c.height), c.table) << c.name;
    EXPECT_EQ(value_from_table(c.table, c.height), c.value) << c.name;
  }
  // The same entry reached at another height gives another distance: -29994 + 6 = -29988, mated in
  // 12 from the root.
  EXPECT_EQ(value_from_table(-30000 + 6, 6), -30000 + 12) << "read at height 6";
}

TEST_F(HashTableTest, DateWrapsAfterSixteenSearches) {
  const HashKey key = cluster_key(3000, 55);
  hash_store(key, MoveNone, 3, 0, 30000);
  const int stored_date = hash_table.date;
  for (int i = 0; i < 15; ++i) hash_date_advance();
  // Fifteen advances are the most that can be told apart with sixteen dates.
  EXPECT_EQ(hash_table.date_age[stored_date], 15);
  hash_store(key, MoveNone, 3, 0, 30000);
  EXPECT_EQ(hash_table.hash_entries_dated, 1u) << "15 searches old: dated again";

  for (int i = 0; i < 16; ++i) hash_date_advance();
  // 15 + 16 = 31 advances in all, which is 15 modulo 16. The counter of dated entries started
  // again on the way, so the 0 below is not left over from the 1 above.
  EXPECT_EQ(hash_table.date, (stored_date + 15) % 16);
  EXPECT_EQ(hash_table.date_age[hash_table.date], 0);
  hash_store(key, MoveNone, 3, 0, 30000);
  EXPECT_EQ(hash_table.hash_entries_dated, 0u) << "exactly 16 searches old looks current";
}

TEST_F(HashTableTest, FillCountsWritesIntoOlderEntries) {
  hash_date_advance();
  // Steps of 4 give each key a cluster that overlaps no other, so no store can push out an earlier
  // one. The date was advanced first because writes into entries of the current date are not
  // counted.
  for (uint32_t i = 0; i < 100; ++i) hash_store(cluster_key(i * 4, 1000 + i), MoveNone, 1, 0, 30000);
  EXPECT_EQ(hash_table.hash_entries_dated, 100u);
  // Rewriting current entries does not count.
  for (uint32_t i = 0; i < 100; ++i) hash_store(cluster_key(i * 4, 1000 + i), MoveNone, 2, 0, 30000);
  EXPECT_EQ(hash_table.hash_entries_dated, 100u);
  EXPECT_DOUBLE_EQ(hash_fill_permille(), 100.0 * 1000.0 / hash_table.entry_count);
}

TEST_F(HashTableTest, LineStoreCarriesMovesOnly) {
  static Board search_board;
  board_from_fen(search_board, StartFen);
  const HashKey start_key = search_board.hash_key;
  const Move e2e4 = move_named(search_board, "e2e4");
  UndoRecord undo;
  // Black's reply has to be encoded on the Board after e2e4. The move is then taken back, since
  // the line is stored from the root position.
  make_move(search_board, e2e4, undo);
  const HashKey after_key = search_board.hash_key;
  const Move e7e5 = move_named(search_board, "e7e5");
  unmake_move(search_board, e2e4, undo);

  // An entry with a searched move keeps it; a line move fills a new entry.
  hash_store(after_key, move_named(search_board, "g1f3") /* any code */, 3, 10, 30000);
  const Move searched_move = hash_probe(after_key)->move;

  const Move line[] = {e2e4, e7e5, MoveNone};
  const Board before = search_board;
  line_store_in_hash(search_board, line);
  EXPECT_EQ(search_board.hash_key, before.hash_key) << "the Board is unchanged";
  EXPECT_EQ(search_board.history_top, before.history_top);
  EXPECT_EQ(std::memcmp(search_board.grid, before.grid, sizeof before.grid), 0);

  const HashEntry* start = hash_probe(start_key);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->move, e2e4);
  // -127 is one above the empty -128: a line move fills an entry that has no move, but loses to a
  // move from any real search depth. The bounds remain absent.
  EXPECT_EQ(start->move_depth, -127);
  EXPECT_EQ(start->min_depth, -128);
  EXPECT_EQ(start->max_depth, -128);
  const HashEntry* after = hash_probe(after_key);
  ASSERT_NE(after, nullptr);
  // The searched move has depth 3, well above -127, so e7e5 is not written over it.
  EXPECT_EQ(after->move, searched_move);
  EXPECT_EQ(after->min_depth, 3);

  // A line store replaces a move stored the same way.
  const Move other[] = {move_named(search_board, "d2d4"), MoveNull};
  line_store_in_hash(search_board, other);
  // Both moves have depth -127, and an equal depth replaces. This line ends in MoveNull, which
  // stops the walk just as MoveNone does.
  EXPECT_EQ(hash_probe(start_key)->move, other[0]);
}

}  // namespace
