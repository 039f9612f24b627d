// The transposition table: per position the best move found and a lower and
// an upper bound of its value, each with the depth it was searched to. Entries
// sit in overlapping clusters of four, aged by a search date of 16 values;
// the full search probes and stores it, the root writes its principal
// variation back into it. A table is an object of its owner (the engine
// layer holds one; a Search refers to the one its threads use); every
// function here takes the table it acts on.
//
// Threads: every search thread probes and stores at once, without locks.
// An entry is kept as two 64-bit words read and written with relaxed atomic
// operations, the first word XOR-ed with a mix of the second: an entry torn
// by two writers (one word from each) no longer shows its position's lock,
// and reads as a miss. Sizing, clearing and the date change happen only
// while no search runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/score.h"
#include "board/board.h"
#include "board/move.h"

// An entry as the search reads and writes it (the table holds it packed in a
// HashSlot).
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

// One entry in the table: 16 bytes, which the sizing rule counts on. data
// holds move_depth, reserved, min_depth, max_depth, min_value, max_value
// (low byte first); check holds lock, move, depth and date, XOR-ed with
// hash_slot_mix(data) in its lock half.
struct HashSlot {
  std::atomic<uint64_t> check;
  std::atomic<uint64_t> data;
};
static_assert(sizeof(HashSlot) == 16, "the table is sized in 16-byte entries");

// The 32 bits of a data word that are folded into the lock: every bit of the
// data moves them, so two different data words almost never give the same.
inline uint32_t hash_slot_mix(uint64_t data) { return static_cast<uint32_t>((data * 0x9E3779B97F4A7C15ULL) >> 32); }

// The two words of an entry, and the entry of two words.
void hash_entry_pack(const HashEntry& entry, uint64_t& check, uint64_t& data);
HashEntry hash_entry_unpack(uint64_t check, uint64_t data);

constexpr int HashDepthNone = -128;
// Depth of the principal-variation stores: they carry a move and no bound.
constexpr int HashDepthLine = -127;
constexpr int HashNoLower = -MateValue;
constexpr int HashNoUpper = MateValue;

struct TranspositionTable {
  TranspositionTable() = default;
  ~TranspositionTable();  // gives the array back
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;

  HashSlot* entries = nullptr;  // entry_count entries, or none
  uint32_t entry_count = 0;     // n + 3 (n a power of two), 0 with no array
  uint32_t index_mask = 0;      // n - 1, 0 with no array
  int date = 0;                 // current search date, 0..15
  // (date - d) mod 16: age in searches of date d.
  int date_age[16] = {0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::atomic<uint64_t> hash_entries_dated{0};  // stores into entries of an older date, this search
};

// Start-up: no array (one held is given back), date 0, statistics zeroed.
void hash_startup(TranspositionTable& table);

// The power-of-two entry count n for a "Hash" value (the table holds n + 3
// entries): below 4 counts as 16, above 1024 as 1024, a negative value as
// large.
uint32_t hash_entries_for_megabytes(int megabytes_option);

// Sizes the table from the "Hash" value (megabytes; below 4 counts as 16,
// above 1024 as 1024, a negative value as large), allocates it (giving back
// any array it held) and clears it.
void hash_alloc(TranspositionTable& table, int megabytes_option);

// Frees the array; size and index mask become 0.
void hash_release(TranspositionTable& table);

// Date 0 with its ages, statistics zeroed, every entry emptied.
void hash_clear(TranspositionTable& table);

// The next search date: date + 1 mod 16, ages recomputed, statistics zeroed.
void hash_date_advance(TranspositionTable& table);

// Whether an entry holds the key; if so, out receives it (and the entry's
// date becomes the current one).
bool hash_probe(TranspositionTable& table, HashKey key, HashEntry& out);

// The entry at an index of the array as it reads now (a torn one included),
// and an entry written there whole: for tests and tools.
HashEntry hash_entry_at(const TranspositionTable& table, uint32_t index);
void hash_entry_put(TranspositionTable& table, uint32_t index, const HashEntry& entry);

// Starts loading the cluster of a key that is about to be probed.
inline void hash_prefetch(const TranspositionTable& table, HashKey key) {
  if (table.entries != nullptr) __builtin_prefetch(table.entries + (key_low(key) & table.index_mask));
}

// Stores a move and bounds (table form; -30000 / 30000 for none) at a depth.
void hash_store(TranspositionTable& table, HashKey key, Move move, int depth, int min_value, int max_value);

// Mate values count plies from the node that stores them.
constexpr int value_to_table(int value, int height) {
  return value < -MateBound ? value - height : value > MateBound ? value + height : value;
}
constexpr int value_from_table(int value, int height) {
  return value < -MateBound ? value + height : value > MateBound ? value - height : value;
}

// Replays a line (ended by MoveNone or MoveNull) on the Board and stores
// each move, without bounds, for the position before it; the stores run from
// the end of the line back to its first move. The Board is unchanged
// afterwards.
void line_store_in_hash(TranspositionTable& table, Board& board, const Move* line);

// Per mille of the table written into during this search.
double hash_fill_permille(const TranspositionTable& table);
