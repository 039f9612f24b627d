/*
 * Keeps search results in one global array, where a key's low half picks the start of a four-entry
 * cluster and its high half is the lock that identifies the entry. A store merges into an entry
 * with the same lock or else replaces the cluster's least valuable one, judged by search date and
 * depth. Probes and stores both bring an entry to the current date, which protects it from
 * replacement. hash_startup comes first, then hash_alloc; with no array, probes find nothing and
 * stores do nothing.
 */
#include "search/hash_table.h"

#include <cstring>

#include "base/system.h"
#include "board/move.h"

TranspositionTable hash_table;

namespace {

constexpr HashEntry EmptyEntry{0, MoveNone, HashDepthNone, 0, HashDepthNone, 0, HashDepthNone, HashDepthNone,
                               HashNoLower, HashNoUpper};

// The table keeps depths in 8 bits and values in 16; a depth or value that
// an unusual option setting pushes beyond them is held at the nearest end
// (-128 stays reserved for "none").
int8_t depth_to_entry(int depth) {
  if (depth > 127) return 127;
  if (depth < -127) return -127;
  return static_cast<int8_t>(depth);
}

int16_t value_to_entry(int value) {
  if (value > 32767) return 32767;
  if (value < -32767) return -32767;
  return static_cast<int16_t>(value);
}

}  // namespace

// Drops the array pointer without freeing it, so it must not run while an array is held. The count
// is zeroed before hash_clear, whose loop then touches nothing.
void hash_startup() {
  hash_table.entries = nullptr;
  hash_table.entry_count = 0;
  hash_table.index_mask = 0;
  hash_table.date = 0;
  for (int d = 0; d < 16; ++d) hash_table.date_age[d] = 0;
  hash_table.hash_entries_dated = 0;
  hash_clear();
}

uint32_t hash_entries_for_megabytes(int megabytes_option) {
  // Compared as unsigned, so a negative value counts as large. Sizes beyond
  // 1024 MB would overflow the 32-bit size computation; they are held at
  // 1024, which is also what 1025..2047 give.
  uint64_t megabytes = static_cast<uint32_t>(megabytes_option);
  if (megabytes < 4) megabytes = 16;
  if (megabytes > 1024) megabytes = 1024;
  const uint64_t bytes = megabytes << 20;
  // The loop stops at the first power of two above the size, so dividing by 32 is half of that in
  // 16-byte entries: 100 MB stops at 2^27 and gives 2^22 entries, or 64 MB.
  uint64_t power = 1;
  while (power <= bytes) power <<= 1;
  // The largest power of two of 16-byte entries not above the size.
  return static_cast<uint32_t>(power / 32);
}

void hash_alloc(int megabytes_option) {
  const uint32_t n = hash_entries_for_megabytes(megabytes_option);
  // A cluster may start at any of the n indices and runs three entries on, hence the extra 3. An
  // earlier array is not freed here; call hash_release first.
  hash_table.entries = static_cast<HashEntry*>(my_malloc((static_cast<size_t>(n) + 3) * sizeof(HashEntry)));
  hash_table.entry_count = n + 3;
  hash_table.index_mask = n - 1;
  hash_clear();
}

void hash_release() {
  my_free(hash_table.entries);
  hash_table.entries = nullptr;
  hash_table.entry_count = 0;
  hash_table.index_mask = 0;
}

void hash_clear() {
  hash_table.date = 0;
  hash_table.date_age[0] = 0;
  for (int d = 1; d < 16; ++d) hash_table.date_age[d] = 16 - d;
  hash_table.hash_entries_dated = 0;
  for (uint32_t i = 0; i < hash_table.entry_count; ++i) hash_table.entries[i] = EmptyEntry;
}

void hash_date_advance() {
  hash_table.date = (hash_table.date + 1) % 16;
  // Adding 16 keeps the remainder non-negative: at date 2, an entry of date 15 has age (2 - 15 +
  // 16) % 16 = 3.
  for (int d = 0; d < 16; ++d) hash_table.date_age[d] = (hash_table.date - d + 16) % 16;
  hash_table.hash_entries_dated = 0;
}

// The result points into the table, so a later store can change it. Refreshing the date here is
// not counted in hash_entries_dated.
HashEntry* hash_probe(HashKey key) {
  if (hash_table.entries == nullptr) return nullptr;
  HashEntry* cluster = hash_table.entries + (key_low(key) & hash_table.index_mask);
  const uint32_t lock = key_high(key);
  for (int i = 0; i < 4; ++i) {
    HashEntry* entry = cluster + i;
    if (entry->lock == lock) {
      if (entry->date != hash_table.date) entry->date = static_cast<uint8_t>(hash_table.date);
      return entry;
    }
  }
  return nullptr;
}

void hash_store(HashKey key, Move move, int depth, int min_value, int max_value) {
  if (hash_table.entries == nullptr) return;
  HashEntry* cluster = hash_table.entries + (key_low(key) & hash_table.index_mask);
  const uint32_t lock = key_high(key);
  const int8_t entry_depth = depth_to_entry(depth);
  const uint8_t date = static_cast<uint8_t>(hash_table.date);

  for (int i = 0; i < 4; ++i) {
    HashEntry& entry = cluster[i];
    if (entry.lock != lock) continue;
    if (entry.date != date) {
      ++hash_table.hash_entries_dated;
      entry.date = date;
    }
    // Move, lower bound and upper bound each keep their own depth and yield only to an equal or
    // deeper store. A depth 5 upper bound thus joins a depth 8 lower bound without disturbing it.
    if (entry.depth < entry_depth) entry.depth = entry_depth;
    if (move != MoveNone && entry_depth >= entry.move_depth) {
      entry.move_depth = entry_depth;
      entry.move = move;
    }
    if (min_value >= -29999 && entry_depth >= entry.min_depth) {
      entry.min_depth = entry_depth;
      entry.min_value = value_to_entry(min_value);
    }
    if (max_value <= 29999 && entry_depth >= entry.max_depth) {
      entry.max_depth = entry_depth;
      entry.max_value = value_to_entry(max_value);
    }
    return;
  }

  // Replace the entry of the oldest search, and among those of one age the
  // shallowest; the earlier entry on equal scores.
  HashEntry* victim = cluster;
  // Depths span at most 255, so one search of age always outweighs depth: age 1 at depth 127
  // scores 129, age 0 at depth -128 scores 128.
  int victim_score = hash_table.date_age[cluster[0].date & 15] * 256 - cluster[0].depth;
  for (int i = 1; i < 4; ++i) {
    const int score = hash_table.date_age[cluster[i].date & 15] * 256 - cluster[i].depth;
    if (score > victim_score) {
      victim = cluster + i;
      victim_score = score;
    }
  }
  if (victim->date != date) ++hash_table.hash_entries_dated;
  victim->lock = lock;
  victim->date = date;
  victim->depth = entry_depth;
  victim->reserved = 0;
  if (move != MoveNone) {
    victim->move = move;
    victim->move_depth = entry_depth;
  } else {
    victim->move = MoveNone;
    victim->move_depth = HashDepthNone;
  }
  victim->min_depth = static_cast<int8_t>(min_value >= -29999 ? entry_depth : HashDepthNone);
  victim->max_depth = static_cast<int8_t>(max_value <= 29999 ? entry_depth : HashDepthNone);
  victim->min_value = value_to_entry(min_value);
  victim->max_value = value_to_entry(max_value);
}

void line_store_in_hash(Board& board, const Move* line) {
  const Move m = line[0];
  if (m == MoveNone || m == MoveNull) return;
  UndoRecord undo;
  make_move(board, m, undo);
  line_store_in_hash(board, line + 1);
  unmake_move(board, m, undo);
  // Stored after the move is taken back, so hash_key is that of the position before it. Working
  // backwards lets the line's first moves be written last, where later ones cannot evict them. The
  // very low depth leaves a move from a real search in place.
  hash_store(board.hash_key, m, HashDepthLine, HashNoLower, HashNoUpper);
}

double hash_fill_permille() {
  // Avoids dividing by zero when no array is held.
  if (hash_table.entry_count == 0) return 0.0;
  return static_cast<double>(hash_table.hash_entries_dated) * 1000.0 / hash_table.entry_count;
}
