#include "search/tablebase_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint32_t WdlMagic = 0x5d23e871;
constexpr uint32_t DtzMagic = 0xa50c66d7;

// The header's first flags byte.
constexpr uint8_t FileSplit = 1;  // a WDL file of an unbalanced material holds both sides to move
constexpr uint8_t FilePawns = 2;

// The flags byte of each compressed sub-table.
constexpr uint8_t TableMapped = 2;     // DTZ values go through a map of up to four lists
constexpr uint8_t TableWide = 16;      // the map's entries are 16-bit
constexpr uint8_t TableSingleValue = 128;  // every position has the same value

// Symbols are 12-bit; a pair whose second half is all ones is a leaf.
constexpr int SymbolLimit = 4096;
constexpr uint32_t LeafMark = 0xfff;
// The library keeps a symbol's expanded length less one in a byte.
constexpr int LongestSymbol = 256;
// Code lengths the decoder can take from its 64-bit window refilled 32 bits at a time.
constexpr int LongestCode = 32;
// A block's length table entry counts its values less one in 16 bits.
constexpr uint64_t MostValuesPerBlock = 65536;
// WDL values are the classes loss .. win as 0 .. 4.
constexpr uint32_t LargestWdlValue = 4;

constexpr int MostMen = 7;
constexpr int KindPawn = 0;
constexpr int KindKing = 5;
constexpr int KindCount = 6;

// Piece codes as the header stores them: 1 pawn .. 6 king, black's 8 more.
int piece_code(int side, int kind) { return kind + 1 + 8 * side; }

uint64_t binomial(int n, int k) {
  if (k < 0 || n < k) return 0;
  uint64_t result = 1;
  for (int i = 0; i < k; ++i) result = result * static_cast<uint64_t>(n - i) / static_cast<uint64_t>(i + 1);
  return result;
}

// Placements of the leading pawns when the first of them stands on the file
// (a..d, the board mirrored onto the queen's side) and the others on the
// squares the encoding counts after it: 47 for a2, two fewer for each
// later square of the order a2, h2, a3, h3, ... a7, h7, b2, g2, ...
uint64_t leading_pawn_placements(int pawns, int file) {
  uint64_t total = 0;
  for (int rank = 0; rank < 6; ++rank) total += binomial(47 - 12 * file - 2 * rank, pawns - 1);
  return total;
}

// A cursor over the file's bytes that never reads past the end: a read or
// skip beyond it sets past_end and gives zeros.
struct ByteReader {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  bool past_end;

  bool has(uint64_t n) const { return !past_end && n <= size - at; }
  void skip(uint64_t n) {
    if (!has(n)) {
      past_end = true;
      at = size;
      return;
    }
    at += static_cast<size_t>(n);
  }
  void align(size_t to) { skip((to - at % to) % to); }
  uint32_t little_endian(int count) {
    if (!has(static_cast<uint64_t>(count))) {
      skip(static_cast<uint64_t>(count));
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    at += static_cast<size_t>(count);
    return value;
  }
  uint8_t u8() { return static_cast<uint8_t>(little_endian(1)); }
  uint16_t u16() { return static_cast<uint16_t>(little_endian(2)); }
  uint32_t u32() { return little_endian(4); }
};

// What the name's material tells of the layout.
struct Material {
  bool pawns;
  bool unbalanced;      // the sides differ: a WDL file holds both sides to move
  bool unique_piece;    // some side has a lone knight, bishop, rook, queen or pawn
  int leading_code;     // the pawns that lead the encoding: the side with fewer (white on a tie)
  int leading_count;
  int other_pawn_code;  // the other side's pawns
  int other_pawn_count;
  int men;
  int code_count[16];
};

Material material_of(const TableName& name) {
  Material m{};
  m.men = name.men_total;
  for (int side = 0; side < 2; ++side)
    for (int kind = 0; kind < KindCount; ++kind) {
      m.code_count[piece_code(side, kind)] = name.men[side][kind];
      if (kind != KindKing && name.men[side][kind] == 1) m.unique_piece = true;
      if (name.men[side][kind] != name.men[1 - side][kind]) m.unbalanced = true;
    }
  const int white_pawns = name.men[0][KindPawn];
  const int black_pawns = name.men[1][KindPawn];
  m.pawns = white_pawns + black_pawns > 0;
  const int lead = black_pawns == 0 || (white_pawns > 0 && black_pawns >= white_pawns) ? 0 : 1;
  m.leading_code = piece_code(lead, KindPawn);
  m.leading_count = name.men[lead][KindPawn];
  m.other_pawn_code = piece_code(1 - lead, KindPawn);
  m.other_pawn_count = name.men[1 - lead][KindPawn];
  return m;
}

// The positions a sub-table indexes, for the men in the order its header
// lists them and the order in which it encodes their groups; 0 when the
// list is not the material's men grouped as the format groups them, or an
// order names no group.
uint64_t indexed_positions(const Material& m, const int* codes, int order, int other_pawns_order, int file) {
  int count[16] = {};
  for (int i = 0; i < m.men; ++i) ++count[codes[i]];
  if (std::memcmp(count, m.code_count, sizeof count) != 0) return 0;

  // The first group: the leading pawns (then, when both sides have pawns,
  // the other side's), or the two kings, or three lone men.
  int group_length[MostMen] = {};
  int groups = 0;
  int k = 0;
  const bool both_pawns = m.pawns && m.other_pawn_count > 0;
  if (m.pawns) {
    for (; k < m.leading_count; ++k)
      if (codes[k] != m.leading_code) return 0;
    group_length[groups++] = m.leading_count;
    if (both_pawns) {
      for (; k < m.leading_count + m.other_pawn_count; ++k)
        if (codes[k] != m.other_pawn_code) return 0;
      group_length[groups++] = m.other_pawn_count;
    }
  } else {
    const int first = m.unique_piece ? 3 : 2;
    for (; k < first; ++k) {
      const bool fits = m.unique_piece ? m.code_count[codes[k]] == 1 : (codes[k] & 7) == KindKing + 1;
      if (!fits) return 0;
    }
    group_length[groups++] = first;
  }
  // Then each remaining kind of man in one run.
  while (k < m.men) {
    int end = k;
    while (end < m.men && codes[end] == codes[k]) ++end;
    if (end - k != m.code_count[codes[k]]) return 0;
    group_length[groups++] = end - k;
    k = end;
  }

  if (order >= groups) return 0;
  if (both_pawns && (other_pawns_order >= groups || other_pawns_order == order)) return 0;
  uint64_t positions = 1;
  int free_squares = 64 - group_length[0] - (both_pawns ? group_length[1] : 0);
  int next = both_pawns ? 2 : 1;
  for (int i = 0; i < groups; ++i) {
    if (i == order) {
      positions *= m.pawns ? leading_pawn_placements(m.leading_count, file) : m.unique_piece ? 31332 : 462;
    } else if (both_pawns && i == other_pawns_order) {
      positions *= binomial(48 - m.leading_count, m.other_pawn_count);
    } else {
      positions *= binomial(free_squares, group_length[next]);
      free_squares -= group_length[next];
      ++next;
    }
  }
  return positions;
}

// The sizes of a compressed sub-table's parts, and what its values reach.
struct Subtable {
  uint8_t flags;
  uint64_t index_bytes;
  uint64_t block_length_bytes;
  uint64_t data_bytes;
  uint32_t largest_value;
};

// The symbol tree: each symbol a leaf value or a pair of symbols. Every
// pair must name existing symbols, no symbol may contain itself, and no
// symbol may expand to more values than the library can count.
bool symbols_sound(const uint8_t* table, int symbols, TableKind kind, uint32_t& largest_value) {
  uint16_t length[SymbolLimit];
  uint8_t state[SymbolLimit] = {};  // 0 not seen, 1 being expanded, 2 done
  int stack[SymbolLimit];
  auto left = [table](int s) { return (static_cast<uint32_t>(table[3 * s + 1] & 0xf) << 8) | table[3 * s]; };
  auto right = [table](int s) { return (static_cast<uint32_t>(table[3 * s + 2]) << 4) | (table[3 * s + 1] >> 4); };
  largest_value = 0;
  for (int root = 0; root < symbols; ++root) {
    if (state[root] == 2) continue;
    int depth = 0;
    stack[depth++] = root;
    while (depth > 0) {
      const int s = stack[depth - 1];
      if (right(s) == LeafMark) {
        const uint32_t value = left(s);
        if (kind == TableKind::Wdl && value > LargestWdlValue) return false;
        if (value > largest_value) largest_value = value;
        length[s] = 1;
        state[s] = 2;
        --depth;
        continue;
      }
      const uint32_t a = left(s);
      const uint32_t b = right(s);
      if (a >= static_cast<uint32_t>(symbols) || b >= static_cast<uint32_t>(symbols)) return false;
      if (state[a] == 1 || state[b] == 1 || static_cast<int>(a) == s || static_cast<int>(b) == s) return false;
      state[s] = 1;
      if (state[a] == 0) {
        stack[depth++] = static_cast<int>(a);
        continue;
      }
      if (state[b] == 0) {
        stack[depth++] = static_cast<int>(b);
        continue;
      }
      const int total = length[a] + length[b];
      if (total > LongestSymbol) return false;
      length[s] = static_cast<uint16_t>(total);
      state[s] = 2;
      --depth;
    }
  }
  return true;
}

// The canonical code: the decoder takes a code's length as the first
// length whose base the code reaches, and its symbol as that length's
// offset plus the code's distance from the base. Every code must give a
// symbol of the table.
bool code_sound(const uint16_t* offsets, int min_length, int lengths, int symbols) {
  uint64_t base[LongestCode];
  base[lengths - 1] = 0;
  for (int i = lengths - 2; i >= 0; --i) base[i] = (base[i + 1] + offsets[i] - offsets[i + 1]) / 2;
  for (int i = 0; i < lengths; ++i) base[i] <<= 64 - (min_length + i);
  uint64_t lowest_base_before = 0;
  for (int i = 0; i < lengths; ++i) {
    uint64_t highest_code = UINT64_MAX;
    if (i > 0) {
      if (lowest_base_before <= base[i]) continue;  // no code stops at this length
      highest_code = lowest_base_before - 1;
    }
    const uint64_t symbol = offsets[i] + ((highest_code - base[i]) >> (64 - (min_length + i)));
    if (symbol >= static_cast<uint64_t>(symbols)) return false;
    if (i == 0 || base[i] < lowest_base_before) lowest_base_before = base[i];
  }
  return true;
}

// One sub-table's compression header: its flags, then either a single
// value or the block and index sizes, the code and the symbols.
TableFileVerdict read_subtable(ByteReader& r, TableKind kind, uint64_t positions, Subtable& t) {
  t = Subtable{};
  t.flags = r.u8();
  if ((t.flags & TableSingleValue) != 0) {
    const uint8_t value = r.u8();
    if (r.past_end) return TableFileVerdict::WrongSize;
    if (kind == TableKind::Wdl && value > LargestWdlValue) return TableFileVerdict::BadHeader;
    // A DTZ table of one value has no map to read it through.
    if (kind == TableKind::Dtz && (t.flags & TableMapped) != 0) return TableFileVerdict::BadHeader;
    return TableFileVerdict::Sound;
  }
  const int block_bits = r.u8();
  const int index_bits = r.u8();
  const uint32_t extra_blocks = r.u8();
  const uint32_t blocks = r.u32();
  const int max_length = r.u8();
  const int min_length = r.u8();
  if (r.past_end) return TableFileVerdict::WrongSize;
  if (index_bits < 1 || index_bits > 31 || block_bits > 32 || min_length < 1 || min_length > max_length ||
      max_length > LongestCode || blocks == 0 || static_cast<uint64_t>(blocks) * MostValuesPerBlock < positions)
    return TableFileVerdict::BadHeader;
  const int lengths = max_length - min_length + 1;
  uint16_t offsets[LongestCode];
  for (int i = 0; i < lengths; ++i) offsets[i] = r.u16();
  const int symbols = r.u16();
  if (r.past_end || !r.has(3 * static_cast<uint64_t>(symbols))) return TableFileVerdict::WrongSize;
  if (symbols == 0 || symbols > SymbolLimit) return TableFileVerdict::BadHeader;
  if (!symbols_sound(r.bytes + r.at, symbols, kind, t.largest_value)) return TableFileVerdict::BadHeader;
  if (!code_sound(offsets, min_length, lengths, symbols)) return TableFileVerdict::BadHeader;
  r.skip(3 * static_cast<uint64_t>(symbols) + static_cast<uint64_t>(symbols & 1));

  const uint64_t index_entries = (positions + (uint64_t{1} << index_bits) - 1) >> index_bits;
  t.index_bytes = 6 * index_entries;
  t.block_length_bytes = 2 * (static_cast<uint64_t>(blocks) + extra_blocks);
  t.data_bytes = static_cast<uint64_t>(blocks) << block_bits;
  return TableFileVerdict::Sound;
}

}  // namespace

bool table_name_parse(const char* file_name, int most_men, TableName& name) {
  name = TableName{};
  const char* c = file_name;
  for (int side = 0; side < 2; ++side) {
    if (*c != 'K') return false;
    ++c;
    name.men[side][KindKing] = 1;
    int previous = KindKing;
    for (;; ++c) {
      const char* const letters = "PNBRQ";
      const char* found = *c != '\0' ? std::strchr(letters, *c) : nullptr;
      if (found == nullptr) break;
      const int kind = static_cast<int>(found - letters);
      if (kind > previous) return false;  // out of the order Q, R, B, N, P
      previous = kind;
      ++name.men[side][kind];
    }
    if (side == 0) {
      if (*c != 'v') return false;
      ++c;
    }
  }
  if (std::strcmp(c, ".rtbw") == 0) {
    name.kind = TableKind::Wdl;
  } else if (std::strcmp(c, ".rtbz") == 0) {
    name.kind = TableKind::Dtz;
  } else {
    return false;
  }
  for (const auto& side : name.men)
    for (int count : side) name.men_total += count;
  return name.men_total >= 3 && name.men_total <= most_men && name.men_total <= MostMen;
}

const char* table_file_verdict_text(TableFileVerdict verdict) {
  switch (verdict) {
    case TableFileVerdict::Sound: return "sound";
    case TableFileVerdict::NotRegular: return "not a regular file";
    case TableFileVerdict::Unreadable: return "cannot be read";
    case TableFileVerdict::WrongMagic: return "not a table of its kind";
    case TableFileVerdict::BadHeader: return "damaged header";
    case TableFileVerdict::WrongSize: return "cut short or too long for its layout";
  }
  return "unknown";
}

// The layout: magic, flags, each sub-table's men and group order, the
// compression headers, the DTZ value maps, then the sparse indexes, the
// block lengths and the 64-byte aligned data of every sub-table, and a
// 16-byte checksum after the data's last 64-byte line.
TableFileVerdict table_bytes_check(const TableName& name, const uint8_t* bytes, size_t size) {
  ByteReader r{bytes, size, 0, false};
  const uint32_t magic = r.u32();
  if (r.past_end) return TableFileVerdict::WrongSize;
  if (magic != (name.kind == TableKind::Wdl ? WdlMagic : DtzMagic)) return TableFileVerdict::WrongMagic;

  // The name parser gives at most MostMen men; a name made otherwise is refused.
  if (name.men_total < 3 || name.men_total > MostMen) return TableFileVerdict::BadHeader;
  const Material m = material_of(name);
  const uint8_t flags = r.u8();
  if (r.past_end) return TableFileVerdict::WrongSize;
  if (((flags & FilePawns) != 0) != m.pawns) return TableFileVerdict::BadHeader;
  const bool split = name.kind == TableKind::Wdl && m.unbalanced;
  if (name.kind == TableKind::Wdl && ((flags & FileSplit) != 0) != split) return TableFileVerdict::BadHeader;
  const int sides = split ? 2 : 1;
  const int files = m.pawns ? 4 : 1;  // pawn tables have one sub-table per leading pawn's file a..d
  const bool both_pawns = m.pawns && m.other_pawn_count > 0;

  // Each file's group orders (one byte, two with pawns on both sides) and
  // men (a byte each), a nibble for each side to move.
  uint64_t positions[4][2] = {};
  for (int file = 0; file < files; ++file) {
    const int order_bytes = both_pawns ? 2 : 1;
    const uint64_t entry_bytes = static_cast<uint64_t>(order_bytes) + static_cast<uint64_t>(m.men);
    if (!r.has(entry_bytes)) return TableFileVerdict::WrongSize;
    const uint8_t* entry = r.bytes + r.at;
    for (int side = 0; side < sides; ++side) {
      const int shift = 4 * side;
      int codes[MostMen] = {};
      for (int i = 0; i < m.men; ++i) codes[i] = (entry[order_bytes + i] >> shift) & 0xf;
      const int order = (entry[0] >> shift) & 0xf;
      const int other_pawns_order = both_pawns ? (entry[1] >> shift) & 0xf : 0xf;
      positions[file][side] = indexed_positions(m, codes, order, other_pawns_order, file);
      if (positions[file][side] == 0) return TableFileVerdict::BadHeader;
    }
    r.skip(entry_bytes);
  }
  r.align(2);

  Subtable tables[4][2];
  for (int file = 0; file < files; ++file)
    for (int side = 0; side < sides; ++side) {
      const TableFileVerdict verdict = read_subtable(r, name.kind, positions[file][side], tables[file][side]);
      if (verdict != TableFileVerdict::Sound) return verdict;
    }

  // A DTZ sub-table may read its values through four lists (one for each
  // kind of result), each a length and as many entries; every value its
  // symbols hold must index inside the file in each list.
  if (name.kind == TableKind::Dtz) {
    for (int file = 0; file < files; ++file) {
      const Subtable& t = tables[file][0];
      if ((t.flags & TableMapped) == 0) continue;
      const bool wide = (t.flags & TableWide) != 0;
      if (wide) r.align(2);
      for (int list = 0; list < 4; ++list) {
        const uint32_t entries = wide ? r.u16() : r.u8();
        const uint64_t width = wide ? 2 : 1;
        if (r.past_end || width * (static_cast<uint64_t>(t.largest_value) + 1) > size - r.at)
          return TableFileVerdict::WrongSize;
        r.skip(width * entries);
      }
    }
    r.align(2);
  }

  for (int file = 0; file < files; ++file)
    for (int side = 0; side < sides; ++side) r.skip(tables[file][side].index_bytes);
  for (int file = 0; file < files; ++file)
    for (int side = 0; side < sides; ++side) r.skip(tables[file][side].block_length_bytes);
  for (int file = 0; file < files; ++file)
    for (int side = 0; side < sides; ++side) {
      r.align(64);
      r.skip(tables[file][side].data_bytes);
    }
  r.align(64);
  r.skip(16);
  if (r.past_end || r.at != size) return TableFileVerdict::WrongSize;
  return TableFileVerdict::Sound;
}

TableFileVerdict table_file_check(const char* path, const TableName& name) {
  // Only a regular file is opened at all: opening a FIFO could block, and a
  // device could act on the open.
  struct stat status {};
  if (stat(path, &status) != 0) return TableFileVerdict::Unreadable;
  if (!S_ISREG(status.st_mode)) return TableFileVerdict::NotRegular;
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return TableFileVerdict::Unreadable;
  // It may have been replaced since the stat.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return TableFileVerdict::NotRegular;
  }
  const size_t size = static_cast<size_t>(status.st_size);
  if (size == 0) {
    close(descriptor);
    return TableFileVerdict::WrongSize;
  }
  void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  close(descriptor);
  if (mapped == MAP_FAILED) return TableFileVerdict::Unreadable;
  const TableFileVerdict verdict = table_bytes_check(name, static_cast<const uint8_t*>(mapped), size);
  munmap(mapped, size);
  return verdict;
}
