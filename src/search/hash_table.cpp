/*
 * Keeps search results by position key in overlapping clusters of four slots: the low key half
 * gives the first slot, the high half is the lock that identifies the position. An entry is packed
 * into two atomic 64-bit words, the check word being mixed with the data word, so that halves of
 * two different writes normally fail the lock test and no mutex is needed. hash_store merges into
 * a matching entry or replaces the least valuable of the four, judged by search date and depth.
 * Until hash_alloc has run, probes and stores do nothing.
 */
#include "search/hash_table.h"

#include <cstring>
#include <new>

#include "base/system.h"
#include "board/move.h"

namespace {

// Its depths say "none" and its bounds are the widest, so even a key whose high half is 0, which
// matches its lock, learns nothing from it.
constexpr HashEntry EmptyEntry{0, MoveNone, HashDepthNone, 0, HashDepthNone, 0, HashDepthNone, HashDepthNone,
                               HashNoLower, HashNoUpper};

// No ordering between the two words is needed, since a mismatched pair shows itself in the check
// word.
constexpr auto Relaxed = std::memory_order_relaxed;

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

// The step through the unsigned type stops sign extension: a depth of -1 must become 0xFF, not
// ones across every higher field of the word.
uint64_t byte_of(int8_t value) { return static_cast<uint8_t>(value); }
uint64_t half_of(int16_t value) { return static_cast<uint16_t>(value); }

// An entry as it reads now: both words, then the entry they give.
HashEntry slot_read(const HashSlot& slot) {
  const uint64_t data = slot.data.load(Relaxed);
  const uint64_t check = slot.check.load(Relaxed);
  return hash_entry_unpack(check, data);
}

void slot_write(HashSlot& slot, const HashEntry& entry) {
  uint64_t check = 0;
  uint64_t data = 0;
  hash_entry_pack(entry, check, data);
  slot.data.store(data, Relaxed);
  slot.check.store(check, Relaxed);
}

}  // namespace

void hash_entry_pack(const HashEntry& entry, uint64_t& check, uint64_t& data) {
  data = byte_of(entry.move_depth) | static_cast<uint64_t>(entry.reserved) << 8 | byte_of(entry.min_depth) << 16 |
         byte_of(entry.max_depth) << 24 | half_of(entry.min_value) << 32 | half_of(entry.max_value) << 48;
  const uint64_t word = entry.lock | static_cast<uint64_t>(entry.move) << 32 | byte_of(entry.depth) << 48 |
                        static_cast<uint64_t>(entry.date) << 56;
  // Unpacking repeats this xor to recover the word. With data from another write the mix differs
  // and the lock comes out scrambled.
  check = word ^ hash_slot_mix(data);
}

HashEntry hash_entry_unpack(uint64_t check, uint64_t data) {
  const uint64_t word = check ^ hash_slot_mix(data);
  HashEntry entry;
  entry.lock = static_cast<uint32_t>(word);
  entry.move = static_cast<uint16_t>(word >> 32);
  entry.depth = static_cast<int8_t>(word >> 48);
  entry.date = static_cast<uint8_t>(word >> 56);
  entry.move_depth = static_cast<int8_t>(data);
  entry.reserved = static_cast<uint8_t>(data >> 8);
  entry.min_depth = static_cast<int8_t>(data >> 16);
  entry.max_depth = static_cast<int8_t>(data >> 24);
  entry.min_value = static_cast<int16_t>(data >> 32);
  entry.max_value = static_cast<int16_t>(data >> 48);
  return entry;
}

TranspositionTable::~TranspositionTable() { hash_release(*this); }

// After the release there are no slots, so the clear only resets the date, the ages and the
// counter.
void hash_startup(TranspositionTable& table) {
  hash_release(table);
  hash_clear(table);
}

uint32_t hash_entries_for_megabytes(int megabytes_option) {
  // Compared as unsigned, so a negative value counts as large. Sizes beyond
  // 1024 MB would overflow the 32-bit size computation; they are held at
  // 1024, which is also what 1025..2047 give.
  uint64_t megabytes = static_cast<uint32_t>(megabytes_option);
  if (megabytes < 4) megabytes = 16;
  if (megabytes > 1024) megabytes = 1024;
  const uint64_t bytes = megabytes << 20;
  // The loop stops at the first power above the size, twice the one wanted, hence 32 below instead
  // of 16. For 100 MB it stops at 2^27, giving 4194304 entries, or 64 MB.
  uint64_t power = 1;
  while (power <= bytes) power <<= 1;
  // The largest power of two of 16-byte entries not above the size.
  return static_cast<uint32_t>(power / 32);
}

void hash_alloc(TranspositionTable& table, int megabytes_option) {
  hash_release(table);
  const uint32_t n = hash_entries_for_megabytes(megabytes_option);
  // A cluster may start at the last masked index, n - 1, and reaches three slots further; the
  // extra three keep it inside the block.
  const size_t count = static_cast<size_t>(n) + 3;
  HashSlot* slots = static_cast<HashSlot*>(my_malloc(count * sizeof(HashSlot)));
  // The memory is raw, so the atomics must be constructed before hash_clear stores into them.
  for (size_t i = 0; i < count; ++i) new (slots + i) HashSlot{};
  table.entries = slots;
  table.entry_count = n + 3;
  // Works as a mask because n is a power of two.
  table.index_mask = n - 1;
  hash_clear(table);
}

void hash_release(TranspositionTable& table) {
  // The slots' destructors do nothing: the memory is simply given back.
  my_free(table.entries);
  // The null pointer is what switches probes and stores off.
  table.entries = nullptr;
  table.entry_count = 0;
  table.index_mask = 0;
}

void hash_clear(TranspositionTable& table) {
  table.date = 0;
  table.date_age[0] = 0;
  // The same ages hash_date_advance computes for date 0: date 15 is one search old, date 1
  // fifteen.
  for (int d = 1; d < 16; ++d) table.date_age[d] = 16 - d;
  table.hash_entries_dated.store(0, Relaxed);
  uint64_t check = 0;
  uint64_t data = 0;
  hash_entry_pack(EmptyEntry, check, data);
  for (uint32_t i = 0; i < table.entry_count; ++i) {
    table.entries[i].data.store(data, Relaxed);
    table.entries[i].check.store(check, Relaxed);
  }
}

void hash_date_advance(TranspositionTable& table) {
  table.date = (table.date + 1) % 16;
  // Dates run in a cycle of 16, so the age is a difference modulo 16: at date 2, an entry of date
  // 15 has age 3.
  for (int d = 0; d < 16; ++d) table.date_age[d] = (table.date - d + 16) % 16;
  table.hash_entries_dated.store(0, Relaxed);
}

// A hit also renews the entry's date, which protects it from replacement during the current
// search.
bool hash_probe(TranspositionTable& table, HashKey key, HashEntry& out) {
  if (table.entries == nullptr) return false;
  HashSlot* cluster = table.entries + (key_low(key) & table.index_mask);
  const uint32_t lock = key_high(key);
  for (int i = 0; i < 4; ++i) {
    HashSlot& slot = cluster[i];
    const uint64_t data = slot.data.load(Relaxed);
    const uint64_t check = slot.check.load(Relaxed);
    if (static_cast<uint32_t>(check ^ hash_slot_mix(data)) != lock) continue;
    out = hash_entry_unpack(check, data);
    if (out.date != table.date) {
      // Only the date changes, and it lives in the check word.
      const uint64_t date_change = static_cast<uint64_t>(out.date ^ table.date) << 56;
      out.date = static_cast<uint8_t>(table.date);
      slot.check.store(check ^ date_change, Relaxed);
    }
    return true;
  }
  return false;
}

// index is a slot position below entry_count, not a key; it is not checked.
HashEntry hash_entry_at(const TranspositionTable& table, uint32_t index) { return slot_read(table.entries[index]); }

void hash_entry_put(TranspositionTable& table, uint32_t index, const HashEntry& entry) {
  slot_write(table.entries[index], entry);
}

// MoveNone, HashNoLower and HashNoUpper mean that this part of the result is absent. In a matching
// entry the move and each bound keep their own depth and yield only to a result at least as deep:
// a store at depth 5 with just an upper bound leaves a lower bound from depth 8 alone.
void hash_store(TranspositionTable& table, HashKey key, Move move, int depth, int min_value, int max_value) {
  if (table.entries == nullptr) return;
  HashSlot* cluster = table.entries + (key_low(key) & table.index_mask);
  const uint32_t lock = key_high(key);
  const int8_t entry_depth = depth_to_entry(depth);
  const uint8_t date = static_cast<uint8_t>(table.date);
  HashEntry read[4];
  // Matching and victim choice both work on these copies, so a concurrent write cannot change an
  // entry between the two loops.
  for (int i = 0; i < 4; ++i) read[i] = slot_read(cluster[i]);

  for (int i = 0; i < 4; ++i) {
    HashEntry& entry = read[i];
    if (entry.lock != lock) continue;
    if (entry.date != date) {
      table.hash_entries_dated.fetch_add(1, Relaxed);
      entry.date = date;
    }
    if (entry.depth < entry_depth) entry.depth = entry_depth;
    if (move != MoveNone && entry_depth >= entry.move_depth) {
      entry.move_depth = entry_depth;
      entry.move = move;
    }
    if (min_value > HashNoLower && entry_depth >= entry.min_depth) {
      entry.min_depth = entry_depth;
      entry.min_value = value_to_entry(min_value);
    }
    if (max_value < HashNoUpper && entry_depth >= entry.max_depth) {
      entry.max_depth = entry_depth;
      entry.max_value = value_to_entry(max_value);
    }
    slot_write(cluster[i], entry);
    return;
  }

  // Replace the entry of the oldest search, and among those of one age the
  // shallowest; the earlier entry on equal scores.
  int victim_index = 0;
  // Depths span at most 255, so one step of age outweighs any depth: age 1 at depth 30 scores 226
  // and goes before age 0 at depth 2, which scores -2. The mask keeps any date byte within the 16
  // ages.
  int victim_score = table.date_age[read[0].date & 15] * 256 - read[0].depth;
  for (int i = 1; i < 4; ++i) {
    const int score = table.date_age[read[i].date & 15] * 256 - read[i].depth;
    if (score > victim_score) {
      victim_index = i;
      victim_score = score;
    }
  }
  HashEntry victim = read[victim_index];
  if (victim.date != date) table.hash_entries_dated.fetch_add(1, Relaxed);
  victim.lock = lock;
  victim.date = date;
  victim.depth = entry_depth;
  victim.reserved = 0;
  if (move != MoveNone) {
    victim.move = move;
    victim.move_depth = entry_depth;
  } else {
    // The slot held another position, so its old move must not survive under the new lock.
    victim.move = MoveNone;
    victim.move_depth = HashDepthNone;
  }
  victim.min_depth = static_cast<int8_t>(min_value > HashNoLower ? entry_depth : HashDepthNone);
  victim.max_depth = static_cast<int8_t>(max_value < HashNoUpper ? entry_depth : HashDepthNone);
  victim.min_value = value_to_entry(min_value);
  victim.max_value = value_to_entry(max_value);
  slot_write(cluster[victim_index], victim);
}

// Plays the line to its end, then stores each move on the way back, after unmaking it, so the key
// is that of the position the move is played from. The board ends as it began. The line must end
// in MoveNone or MoveNull. No bounds are passed, so only moves are recorded; where a position
// repeats, its earliest move is stored last.
void line_store_in_hash(TranspositionTable& table, Board& board, const Move* line) {
  const Move m = line[0];
  if (m == MoveNone || m == MoveNull) return;
  UndoRecord undo;
  make_move(board, m, undo);
  line_store_in_hash(table, board, line + 1);
  unmake_move(board, m, undo);
  hash_store(table, board.hash_key, m, HashDepthLine, HashNoLower, HashNoUpper);
}

// The count covers entries hash_store moved to the current date, and restarts with each new date.
double hash_fill_permille(const TranspositionTable& table) {
  if (table.entry_count == 0) return 0.0;
  return static_cast<double>(table.hash_entries_dated.load(Relaxed)) * 1000.0 / table.entry_count;
}
