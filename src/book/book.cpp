#include "book/book.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "engine/protocol.h"

BookState book_state{nullptr, 0};

namespace {

// The file is read through a buffer of one record, so that every record read
// after a seek comes from the file as it is now (a file cut short after
// opening ends with the EOF message instead of serving stale bytes).
char book_buffer[BookRecordSize];

// The next number of the choice, 0..32767. The C library's generator may
// give more bits; the choice is made with 15 of them.
uint64_t book_random() { return static_cast<uint64_t>(std::rand()) & 0x7FFF; }

// floor(total * r / 32768) without overflow for any total.
uint64_t book_scaled(uint64_t total, uint64_t r) { return (total >> 15) * r + ((total & 0x7FFF) * r >> 15); }

}  // namespace

void book_startup() {
  book_state.file = nullptr;
  book_state.record_count = 0;
}

void book_open(const char* file_name) {
  FILE* file = std::fopen(file_name, "rb");
  if (file == nullptr) return;
  // A directory opens for reading on some systems but holds no records.
  struct stat status;
  if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    return;
  }
  std::setvbuf(file, book_buffer, _IOFBF, sizeof book_buffer);
  if (std::fseek(file, 0, SEEK_END) != 0) fatal_error("book_open(): fseek(): %s\n", std::strerror(errno));
  const long length = std::ftell(file);
  if (length < 0) fatal_error("book_open(): ftell(): %s\n", std::strerror(errno));
  book_state.file = file;
  book_state.record_count = length / BookRecordSize;
}

bool book_is_open() { return book_state.file != nullptr; }

uint64_t read_integer(FILE* file, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int byte = std::fgetc(file);
    if (byte == EOF) {
      if (std::ferror(file)) fatal_error("read_integer(): fgetc(): %s\n", std::strerror(errno));
      fatal_error("read_integer(): fgetc(): EOF reached\n");
    }
    value = value * 256 + static_cast<uint64_t>(byte);
  }
  return value;
}

void read_entry(BookEntry& entry, int64_t index) {
  FILE* file = book_state.file;
  if (std::fseek(file, static_cast<long>(index * BookRecordSize), SEEK_SET) != 0)
    fatal_error("read_entry(): fseek(): %s\n", std::strerror(errno));
  entry.position_key = read_integer(file, 8);
  entry.move_code = static_cast<uint16_t>(read_integer(file, 2));
  entry.weight = static_cast<uint16_t>(read_integer(file, 2));
  entry.spare_a = static_cast<uint16_t>(read_integer(file, 2));
  entry.spare_b = static_cast<uint16_t>(read_integer(file, 2));
}

int64_t book_first_index(HashKey key) {
  const int64_t count = book_state.record_count;
  if (count <= 0) return count;
  // Every step narrows [lo, hi] and reads only inside it, so an unsorted
  // file cannot make this loop or read past the last record; it can only
  // miss its key.
  int64_t lo = 0;
  int64_t hi = count - 1;
  BookEntry entry;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    read_entry(entry, mid);
    if (entry.position_key >= key)
      hi = mid;
    else
      lo = mid + 1;
  }
  read_entry(entry, lo);
  return entry.position_key == key ? lo : count;
}

Move book_match_move(uint16_t move_code, Board& board) {
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i)
    if ((list.moves[i] & 0xFFF) == move_code) return list.moves[i];

  // Books commonly write castling as the king taking its own rook, and
  // Chess960 books always do: a record from the king's square to the rook of
  // one of its castling rights is that castling, if it is legal.
  if (move_code > 0xFFF) return MoveNone;
  const int from = (move_code >> 6) & 63;
  const Square to = square_of_index[move_code & 63];
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    if (move_is_castle(m) && move_from_index(m) == from && board.castle_rook[castle_index_of(m)] == to) return m;
  }
  return MoveNone;
}

Move book_pick_move() {
  const int64_t count = book_state.record_count;
  if (count == 0) return MoveNone;
  const HashKey key = game_board.hash_key;
  uint16_t chosen = 0;
  uint64_t total = 0;
  BookEntry entry;
  for (int64_t i = book_first_index(key); i < count; ++i) {
    read_entry(entry, i);
    if (entry.position_key != key) break;
    // Weighted reservoir choice: the record replaces the choice so far with
    // probability weight / total, so every record ends chosen with
    // probability its weight over the sum of the weights. A number is drawn
    // for every record, weight 0 included.
    total += entry.weight;
    const uint64_t x = book_scaled(total, book_random());
    if (entry.weight > x) chosen = entry.move_code;
  }
  if (chosen == 0) return MoveNone;
  return book_match_move(chosen, game_board);
}
