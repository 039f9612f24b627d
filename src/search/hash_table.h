// The transposition table: per position the best move found and a lower and
// an upper bound of its value, each with the depth it was searched to. Entries
// sit in overlapping clusters of four, aged by a search date of 16 values;
// the full search probes and stores it, the root writes its principal
// variation back into it.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/move.h"

// 16 bytes; the sizing rule counts on it.
struct HashEntry {
  uint32_t lock;       // high half of the position's key
  uint16_t move;       // best move, MoveNone if none
  int8_t depth;        // greatest depth stored into the entry
  uint8_t date;        // search date (0..15) of the last store or probe hit
  int8_t move_depth;   // depth at which move was stored, -128 if none
  uint8_t reserved;
  int8_t min_depth;    // depth of the lower bound, -128 if none
  int8_t max_depth;    // depth of the upper bound, -128 if none
  int16_t min_value;   // lower bound in table form, -30000 if none
  int16_t max_value;   // upper bound in table form, 30000 if none
};
static_assert(sizeof(HashEntry) == 16, "the table is sized in 16-byte entries");

constexpr int HashDepthNone = -128;
// Depth of the principal-variation stores: they carry a move and no bound.
constexpr int HashDepthLine = -127;
constexpr int HashNoLower = -30000;
constexpr int HashNoUpper = 30000;

struct TranspositionTable {
  HashEntry* entries;        // entry_count entries, or none
  uint32_t entry_count;      // n + 3 (n a power of two), 0 with no array
  uint32_t index_mask;       // n - 1, 0 with no array
  int date;                  // current search date, 0..15
  int date_age[16];          // (date - d) mod 16: age in searches of date d
  uint64_t hash_entries_dated;  // stores into entries of an older date, this search
};
extern TranspositionTable hash_table;

// Start-up: no array, date 0, statistics zeroed, then hash_clear.
void hash_startup();

// The power-of-two entry count n for a "Hash" value (the table holds n + 3
// entries): below 4 counts as 16, above 1024 as 1024, a negative value as
// large.
uint32_t hash_entries_for_megabytes(int megabytes_option);

// Sizes the table from the "Hash" value (megabytes; below 4 counts as 16,
// above 1024 as 1024, a negative value as large), allocates it and clears it.
void hash_alloc(int megabytes_option);

// Frees the array; size and index mask become 0.
void hash_release();

// Date 0 with its ages, statistics zeroed, every entry emptied.
void hash_clear();

// The next search date: date + 1 mod 16, ages recomputed, statistics zeroed.
void hash_date_advance();

// The entry holding the key (its date becomes the current one), or nullptr.
HashEntry* hash_probe(HashKey key);

// Starts loading the cluster of a key that is about to be probed.
inline void hash_prefetch(HashKey key) {
  if (hash_table.entries != nullptr) __builtin_prefetch(hash_table.entries + (key_low(key) & hash_table.index_mask));
}

// Stores a move and bounds (table form; -30000 / 30000 for none) at a depth.
void hash_store(HashKey key, Move move, int depth, int min_value, int max_value);

// Mate values count plies from the node that stores them.
constexpr int value_to_table(int value, int height) {
  return value < -29744 ? value - height : value > 29744 ? value + height : value;
}
constexpr int value_from_table(int value, int height) {
  return value < -29744 ? value + height : value > 29744 ? value - height : value;
}

// Replays a line (ended by MoveNone or MoveNull) on the Board and stores
// each move, without bounds, for the position before it; the stores run from
// the end of the line back to its first move. The Board is unchanged
// afterwards.
void line_store_in_hash(Board& board, const Move* line);

// Per mille of the table written into during this search.
double hash_fill_permille();
