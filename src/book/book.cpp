#include "book/book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "board/movegen.h"
#include "base/system.h"

namespace {

// A number drawn uniformly below bound (at least 1), from the C library's
// generator (seeded by std::srand): 64 bits from five draws of the 15 bits
// every implementation gives, and the few values above the last whole
// multiple of bound drawn again, so that no value is more likely than
// another however large the bound.
uint64_t book_uniform(uint64_t bound) {
  const uint64_t rejected_below = (0 - bound) % bound;  // 2^64 mod bound
  for (;;) {
    uint64_t bits = 0;
    for (int k = 0; k < 5; ++k) bits = bits << 15 | (static_cast<uint64_t>(std::rand()) & 0x7FFF);
    if (bits >= rejected_below) return bits % bound;
  }
}

// The file still holds every record it held when it was opened.
bool book_file_intact(const OpeningBook& book) {
  struct stat status;
  if (fstat(fileno(book.file), &status) != 0) return false;
  return status.st_size / BookRecordSize >= book.record_count;
}

// The answer of a probe that could not read the book: no move, and the
// first time an "info string" line that says why the engine searches.
Move book_unreadable(OpeningBook& book) {
  if (!book.failure_reported) {
    book.failure_reported = true;
    send_line("info string the book file has changed or cannot be read since it was opened: searching instead");
  }
  return MoveNone;
}

}  // namespace

OpeningBook::~OpeningBook() { book_close(*this); }

void book_close(OpeningBook& book) {
  if (book.file != nullptr) std::fclose(book.file);
  book.file = nullptr;
  book.record_count = 0;
  book.failure_reported = false;
}

unsigned book_random_seed() {
  uint64_t x = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  x ^= static_cast<uint64_t>(getpid()) << 40;
  try {
    std::random_device device;
    x ^= static_cast<uint64_t>(device()) << 32 | device();
  } catch (const std::exception&) {
    // No system random source: the clock and the process id alone.
  }
  // A full-avalanche mix, so that nearby clock readings give unrelated seeds.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return static_cast<unsigned>(x ^ (x >> 32));
}

void book_open(OpeningBook& book, const char* file_name) {
  book_close(book);
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer. The flag does nothing to a regular file, the only kind kept.
  const int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return;
  }
  std::setvbuf(file, book.buffer, _IOFBF, sizeof book.buffer);
  book.file = file;
  book.record_count = status.st_size / BookRecordSize;
  book.failure_reported = false;
}

bool book_is_open(const OpeningBook& book) { return book.file != nullptr; }

void book_entry_decode(BookEntry& entry, const unsigned char bytes[BookRecordSize]) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = key << 8 | bytes[i];
  const auto field = [bytes](int at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); };
  entry.position_key = key;
  entry.move_code = field(8);
  entry.weight = field(10);
  entry.spare_a = field(12);
  entry.spare_b = field(14);
}

bool read_entry(OpeningBook& book, BookEntry& entry, int64_t index) {
  FILE* file = book.file;
  if (std::fseek(file, static_cast<long>(index * BookRecordSize), SEEK_SET) != 0) return false;
  unsigned char bytes[BookRecordSize];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
    std::clearerr(file);
    return false;
  }
  book_entry_decode(entry, bytes);
  return true;
}

int64_t book_first_index(OpeningBook& book, HashKey key) {
  const int64_t count = book.record_count;
  if (count <= 0) return count;
  // Every step narrows [lo, hi] and reads only inside it, so an unsorted
  // file cannot make this loop or read past the last record; it can only
  // miss its key.
  int64_t lo = 0;
  int64_t hi = count - 1;
  BookEntry entry;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (!read_entry(book, entry, mid)) return -1;
    if (entry.position_key >= key)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (!read_entry(book, entry, lo)) return -1;
  return entry.position_key == key ? lo : count;
}

Move book_match_move(uint16_t move_code, Board& board) {
  if (move_code > 0x7FFF) return MoveNone;
  const int piece_field = move_code >> 12;
  const int squares = move_code & 0xFFF;
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    if ((m & 0xFFF) != squares) continue;
    if (piece_field == 0) return m;
    // The format counts the pieces from 1 (knight) to 4 (queen); the move
    // code's promotion kind from 0.
    if (move_is_promotion(m) && ((m >> 12) & 3) == piece_field - 1) return m;
  }
  if (piece_field != 0) return MoveNone;

  // Books commonly write castling as the king taking its own rook, and
  // Chess960 books always do: a record from the king's square to the rook of
  // one of its castling rights is that castling, if it is legal.
  const int from = squares >> 6;
  const Square to = square_of_index[squares & 63];
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    if (move_is_castle(m) && move_from_index(m) == from && board.castle_rook[castle_index_of(m)] == to) return m;
  }
  return MoveNone;
}

Move book_pick_move(OpeningBook& book, Board& board) {
  const int64_t count = book.record_count;
  if (count == 0) return MoveNone;
  if (!book_file_intact(book)) return book_unreadable(book);
  const HashKey key = board.hash_key;
  const int64_t first = book_first_index(book, key);
  if (first < 0) return book_unreadable(book);
  uint16_t chosen = 0;
  uint64_t total = 0;
  BookEntry entry;
  for (int64_t i = first; i < count; ++i) {
    if (!read_entry(book, entry, i)) return book_unreadable(book);
    if (entry.position_key != key) break;
    // Weighted reservoir choice: the record replaces the choice so far with
    // probability weight / total, so every record ends chosen with
    // probability its weight over the sum of the weights. A number is drawn
    // for every record once the sum is above 0, weight 0 included.
    total += entry.weight;
    if (total > 0 && book_uniform(total) < entry.weight) chosen = entry.move_code;
  }
  if (chosen == 0) return MoveNone;
  return book_match_move(chosen, board);
}
