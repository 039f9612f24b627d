/*
 * Checks the transposition table from its sizing to damaged entries: how many entries an option
 * value gives, what a store replaces or merges, how ages count, and when a probe has to miss. Each
 * fixture test works on its own small table, with keys whose low half picks the cluster and whose
 * high half becomes the lock. Results are read back by probe, which also makes the entry it finds
 * current again, or by slot, which shows one place of a cluster. The expected numbers rely on a
 * freshly cleared table at date 0.
 */
#include "search/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "board/board.h"
#include "board/move.h"
#include "engine/protocol.h"
#include "search_test_support.h"

namespace {

// Keys of one cluster: the same low half, different high halves.
HashKey cluster_key(uint32_t low, uint32_t high) { return (static_cast<HashKey>(high) << 32) | low; }

// Allocating in SetUp gives each test a cleared table of 2^18 entries and 3 more, so dates, counts
// and clusters start from a known state.
class HashTableTest : public ::testing::Test {
 protected:
  // A table of the test's own, 4 MB; the engine's is not touched.
  void SetUp() override {
    search_test_engine();
    hash_alloc(table, 4);
  }
  // The option belongs to the engine the search tests share, and one test here changes it, so 16
  // is put back after each of them.
  void TearDown() override { option_assign(search_test_engine(), "Hash", "16"); }
  // Reads place i (0 to 3) of the cluster that starts at the masked low half: low 1000 and i 2
  // give entry 1002. It shows which place a store chose, which a probe cannot tell.
  HashEntry slot(uint32_t low, int i) const { return hash_entry_at(table, (low & table.index_mask) + i); }
  // The entry a probe finds, or none.
  std::optional<HashEntry> probe(HashKey key) {
    HashEntry entry;
    if (!hash_probe(table, key, entry)) return std::nullopt;
    return entry;
  }
  TranspositionTable table;
};

struct SizeCase {
  const char* name;
  int megabytes;
  // Counts the possible cluster starts, a power of two, without the 3 entries that hash_alloc
  // adds.
  uint32_t entries;
};

// An entry takes 16 bytes, so 16 MB hold 2^20 of them and 4 MB hold 2^18. The two ends differ:
// below 4 the result is that of 16 MB, not of the smallest size, while large and negative values
// stop at 2^26.
TEST(HashTableSize, EntryCountByOption) {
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
  option_assign(search_test_engine(), "Hash", "16");
  hash_alloc(table, option_as_int(search_test_engine(), "Hash"));
  // A cluster is four consecutive entries and may start at any index up to the mask. The last
  // start, 2^20 - 1, reaches index 2^20 + 2, hence the 3 extra entries.
  EXPECT_EQ(table.entry_count, (1u << 20) + 3);
  EXPECT_EQ(table.index_mask, (1u << 20) - 1);
  // The option raises 3 to 4 before the size rule sees it; passed directly, 3 would give 2^20
  // entries.
  option_assign(search_test_engine(), "Hash", "3");  // held at the smallest size, 4
  hash_alloc(table, option_as_int(search_test_engine(), "Hash"));
  EXPECT_EQ(table.entry_count, (1u << 18) + 3);
  hash_release(table);
  EXPECT_EQ(table.entries, nullptr);
  EXPECT_EQ(table.entry_count, 0u);
  EXPECT_EQ(table.index_mask, 0u);
  // Without an array a probe misses, a store does nothing, the fill reads 0.
  EXPECT_FALSE(probe(cluster_key(5, 7)));
  hash_store(table, cluster_key(5, 7), 100, 3, 10, 20);
  // The entry count is 0 here, so the plain quotient would be 0/0; the 0 has to come from a case
  // of its own.
  EXPECT_EQ(hash_fill_permille(table), 0.0);
  hash_clear(table);
}

// Tables are objects of their own: a new one is empty and cleared (date 0,
// the ages of a cleared table), and what one holds another does not see.
TEST_F(HashTableTest, TablesAreIndependent) {
  TranspositionTable other;
  EXPECT_EQ(other.entries, nullptr);
  EXPECT_EQ(other.date, 0);
  // Ages count backwards round a cycle of 16: at date 0, an entry dated 1 is 15 searches old and
  // one dated 15 is 1 search old.
  EXPECT_EQ(other.date_age[1], 15);
  EXPECT_EQ(other.date_age[15], 1);
  hash_alloc(other, 4);
  hash_store(table, cluster_key(40, 9), 77, 4, 5, 6);
  hash_date_advance(other);
  EXPECT_TRUE(probe(cluster_key(40, 9)));
  HashEntry entry;
  // Both tables have the same size, so this probe looks at the same cluster index that holds the
  // entry in the first table.
  EXPECT_FALSE(hash_probe(other, cluster_key(40, 9), entry));
  EXPECT_EQ(table.date, 0) << "the other table's date moved alone";
  EXPECT_EQ(other.date, 1);
}

TEST_F(HashTableTest, ClearedTableMissesAndFillsTheFirstEntry) {
  hash_store(table, cluster_key(40, 9), 77, 4, 5, 6);
  hash_clear(table);
  EXPECT_EQ(table.date, 0);
  EXPECT_EQ(table.date_age[1], 15);
  EXPECT_EQ(table.date_age[15], 1);
  EXPECT_FALSE(probe(cluster_key(40, 9)));
  const HashEntry e = slot(40, 0);
  EXPECT_EQ(e.lock, 0u);
  // The smallest depth and the widest bounds, -30000 to 30000, say nothing about a position.
  EXPECT_EQ(e.depth, -128);
  EXPECT_EQ(e.min_value, -30000);
  EXPECT_EQ(e.max_value, 30000);

  hash_store(table, cluster_key(40, 9), 77, 4, 5, 6);
  // The lock is the high half of the key, 9; the low half, 40, only chose the cluster.
  EXPECT_EQ(slot(40, 0).lock, 9u);
  const std::optional<HashEntry> hit = probe(cluster_key(40, 9));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->lock, slot(40, 0).lock) << "the first entry of the cluster";
  EXPECT_EQ(hit->move, 77);
  // One store with a move and both bounds gives its depth, 4, to all three parts; later stores can
  // move them apart.
  EXPECT_EQ(hit->move_depth, 4);
  EXPECT_EQ(hit->min_depth, 4);
  EXPECT_EQ(hit->min_value, 5);
  EXPECT_EQ(hit->max_depth, 4);
  EXPECT_EQ(hit->max_value, 6);
}

TEST_F(HashTableTest, ReplacementPrefersOldThenShallowThenEarlier) {
  const uint32_t low = 1000;
  // The same low half sends all four keys to one cluster, filling places 0 to 3 with depths 5, 2,
  // 7 and 2. Date and bounds are equal, so only depth and place can decide the next replacement.
  hash_store(table, cluster_key(low, 1), 0, 5, 0, 30000);
  hash_store(table, cluster_key(low, 2), 0, 2, 0, 30000);
  hash_store(table, cluster_key(low, 3), 0, 7, 0, 30000);
  hash_store(table, cluster_key(low, 4), 0, 2, 0, 30000);
  // All current: the shallowest, the earlier of two equal.
  hash_store(table, cluster_key(low, 5), 0, 3, 0, 30000);
  EXPECT_EQ(slot(low, 1).lock, 5u);
  EXPECT_EQ(slot(low, 3).lock, 4u);

  // An entry of an older search goes first, however deep; a probe hit
  // makes an entry current again.
  hash_date_advance(table);
  // Keys 1, 5 and 4 are probed and so become current; key 3 in place 2 stays one search old. Depth
  // alone would have given up place 3, with depth 2, but age is compared first.
  ASSERT_TRUE(probe(cluster_key(low, 1)));
  ASSERT_TRUE(probe(cluster_key(low, 5)));
  ASSERT_TRUE(probe(cluster_key(low, 4)));
  hash_store(table, cluster_key(low, 6), 0, 1, 0, 30000);
  EXPECT_EQ(slot(low, 2).lock, 6u) << "the depth-7 entry of the older search is replaced";
  EXPECT_EQ(slot(low, 2).depth, 1);
}

TEST_F(HashTableTest, SameKeyKeepsDeeperBoundsAndMoves) {
  const HashKey key = cluster_key(77, 123);
  hash_store(table, key, 100, 6, 100, 200);
  // Depth 3 is below the stored 6, so neither the move nor the window 50 to 150 gets in.
  hash_store(table, key, 101, 3, 50, 150);
  std::optional<HashEntry> e = probe(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->move, 100) << "a shallower move does not replace a deeper one";
  EXPECT_EQ(e->depth, 6);
  EXPECT_EQ(e->min_depth, 6);
  EXPECT_EQ(e->min_value, 100);
  EXPECT_EQ(e->max_depth, 6);
  EXPECT_EQ(e->max_value, 200);

  hash_store(table, key, 102, 6, -30000, 30000);
  e = probe(key);
  EXPECT_EQ(e->move, 102) << "a move at least as deep replaces";
  // The entry's overall depth rises to 9, but its bounds keep their own depth 6, so the depth-8
  // bound stored below can still replace one of them.
  hash_store(table, key, MoveNone, 9, -30000, 30000);
  e = probe(key);
  EXPECT_EQ(e->move, 102) << "no move keeps the move";
  EXPECT_EQ(e->depth, 9);
  EXPECT_EQ(e->min_value, 100) << "a lower bound of -30000 is none";
  EXPECT_EQ(e->max_value, 200) << "an upper bound of 30000 is none";

  // Bounds of different depths side by side.
  hash_store(table, key, MoveNone, 8, 120, 30000);
  e = probe(key);
  EXPECT_EQ(e->min_depth, 8);
  EXPECT_EQ(e->min_value, 120);
  EXPECT_EQ(e->max_depth, 6);
  EXPECT_EQ(e->max_value, 200);
}

TEST_F(HashTableTest, AbsentBoundsOfANewEntry) {
  const HashKey key = cluster_key(900, 31);
  // Only an upper bound is given. The move and the lower bound get depth -128, the mark of an
  // absent part.
  hash_store(table, key, MoveNone, 4, -30000, 250);
  const std::optional<HashEntry> e = probe(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->move_depth, -128);
  EXPECT_EQ(e->min_depth, -128);
  EXPECT_EQ(e->max_depth, 4);
  EXPECT_EQ(e->max_value, 250);
}

// A mate value is stored as the distance from its node, because a position can be reached at
// several heights. Mated in 10 from the root, seen at height 4, is 6 from the node; read at height
// 6 it becomes 12.
TEST(HashTableValues, MateValuesCountFromTheStoringNode) {
  struct Case {
    const char* name;
    int value, height, table;
  };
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
  EXPECT_EQ(value_from_table(-30000 + 6, 6), -30000 + 12) << "read at height 6";
}

TEST_F(HashTableTest, DateWrapsAfterSixteenSearches) {
  const HashKey key = cluster_key(3000, 55);
  hash_store(table, key, MoveNone, 3, 0, 30000);
  const int stored_date = table.date;
  // Fifteen advances reach the greatest age the cycle can express; one more would make the entry
  // look current.
  for (int i = 0; i < 15; ++i) hash_date_advance(table);
  EXPECT_EQ(table.date_age[stored_date], 15);
  hash_store(table, key, MoveNone, 3, 0, 30000);
  EXPECT_EQ(table.hash_entries_dated.load(), 1u) << "15 searches old: dated again";

  // Sixteen advances bring the date back to 15, which the last store gave the entry, so its age
  // reads 0. The counter stood at 1 before, so the 0 below also shows that advancing resets it.
  for (int i = 0; i < 16; ++i) hash_date_advance(table);
  EXPECT_EQ(table.date, (stored_date + 15) % 16);
  EXPECT_EQ(table.date_age[table.date], 0);
  hash_store(table, key, MoveNone, 3, 0, 30000);
  EXPECT_EQ(table.hash_entries_dated.load(), 0u) << "exactly 16 searches old looks current";
}

TEST_F(HashTableTest, FillCountsWritesIntoOlderEntries) {
  // Makes the cleared entries, dated 0, older than the table; otherwise the first stores would
  // meet current entries and count nothing.
  hash_date_advance(table);
  // Low halves 0, 4, 8 up to 396 keep the clusters from overlapping.
  for (uint32_t i = 0; i < 100; ++i) hash_store(table, cluster_key(i * 4, 1000 + i), MoveNone, 1, 0, 30000);
  EXPECT_EQ(table.hash_entries_dated.load(), 100u);
  // Rewriting current entries does not count.
  for (uint32_t i = 0; i < 100; ++i) hash_store(table, cluster_key(i * 4, 1000 + i), MoveNone, 2, 0, 30000);
  EXPECT_EQ(table.hash_entries_dated.load(), 100u);
  // The share is taken of all allocated entries, the extra 3 included: 100000 / 262147, about
  // 0.38.
  EXPECT_DOUBLE_EQ(hash_fill_permille(table), 100.0 * 1000.0 / table.entry_count);
}

TEST_F(HashTableTest, LineStoreCarriesMovesOnly) {
  static Board board;
  board_from_fen(board, StartFen);
  const HashKey start_key = board.hash_key;
  const Move e2e4 = move_named(board, "e2e4");
  UndoRecord undo;
  make_move(board, e2e4, undo);
  const HashKey after_key = board.hash_key;
  // Encoded while e2e4 is on the board, because move_named reads the position it is given.
  const Move e7e5 = move_named(board, "e7e5");
  unmake_move(board, e2e4, undo);

  // An entry with a searched move keeps it; a line move fills a new entry.
  hash_store(table, after_key, move_named(board, "g1f3") /* any code */, 3, 10, 30000);
  const Move searched_move = probe(after_key)->move;

  const Move line[] = {e2e4, e7e5, MoveNone};
  const Board before = board;
  line_store_in_hash(table, board, line);
  EXPECT_EQ(board.hash_key, before.hash_key) << "the Board is unchanged";
  EXPECT_EQ(board.history_top, before.history_top);
  EXPECT_EQ(std::memcmp(board.grid, before.grid, sizeof before.grid), 0);

  const std::optional<HashEntry> start = probe(start_key);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->move, e2e4);
  // A line move gets -127, one above the absent mark. It fills an empty place, but yields to the
  // depth-3 move already stored under after_key.
  EXPECT_EQ(start->move_depth, -127);
  EXPECT_EQ(start->min_depth, -128);
  EXPECT_EQ(start->max_depth, -128);
  const std::optional<HashEntry> after = probe(after_key);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->move, searched_move);
  EXPECT_EQ(after->min_depth, 3);

  // A line store replaces a move stored the same way.
  const Move other[] = {move_named(board, "d2d4"), MoveNull};
  line_store_in_hash(table, board, other);
  EXPECT_EQ(probe(start_key)->move, other[0]);
}

// Two threads writing one entry at once can leave the first word of one
// write beside the second word of the other; such an entry must read as a
// miss, whether the writes were of one position or of two.
TEST_F(HashTableTest, ATornEntryReadsAsAMiss) {
  const uint32_t low = 4242;
  HashEntry base{9, 77, 4, 0, 4, 0, 4, 4, 5, 6};
  HashEntry same_key = base;
  same_key.min_value = 120;  // the same position with another bound
  same_key.min_depth = 7;
  HashEntry other_key = base;
  other_key.lock = 10;
  other_key.max_value = -40;
  struct Case {
    const char* name;
    const HashEntry& first;   // gives the check word
    const HashEntry& second;  // gives the data word
    bool found;
  } cases[] = {
      {"one whole write is found", base, base, true},
      {"two writes of one position mixed", base, same_key, false},
      {"the other way round", same_key, base, false},
      {"two positions mixed", base, other_key, false},
  };
  const uint32_t index = low & table.index_mask;
  for (const Case& c : cases) {
    // Each pack call yields both words of an entry; the one not wanted goes to unused.
    uint64_t check = 0, data = 0, unused = 0;
    hash_entry_pack(c.first, check, unused);
    hash_entry_pack(c.second, unused, data);
    // Both words are written anew for each row, directly into the first place of the cluster, so
    // nothing of an earlier row is left.
    table.entries[index].check.store(check);
    table.entries[index].data.store(data);
    // The second and third rows mix entries that share lock 9, so a check word made from the lock
    // alone would accept them; it has to depend on the data too.
    const std::optional<HashEntry> found = probe(cluster_key(low, 9));
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(found->min_value, c.second.min_value) << c.name;
    }
    // In the last row the data comes from the entry with lock 10 but the check word does not, so
    // that position must miss as well.
    EXPECT_FALSE(probe(cluster_key(low, 10))) << c.name << ": no other position appears";
  }
}

}  // namespace
