// The opening book: a file of 16-byte big-endian records sorted by position
// key, opened once when the engine is prepared and read record by record at
// every probe (nothing of it is kept in memory), and the weighted random
// choice of one book move for a Board. A book is an object of its owner (the
// engine layer holds one); every function here takes the book it reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "board/board.h"
#include "board/move.h"

// One record of the file in memory. move_code: bits 0-5 to-square, bits 6-11
// from-square (64-index), bits 12-14 the promotion piece (0 none, 1 knight,
// 2 bishop, 3 rook, 4 queen); bit 15 must be 0 for the record to be played.
struct BookEntry {
  uint64_t position_key;
  uint16_t move_code;
  uint16_t weight;
  uint16_t spare_a;
  uint16_t spare_b;
};

constexpr int BookRecordSize = 16;

// The open file (or none), its number of whole records when it was opened,
// and whether a probe has already said that the file can no longer be read.
// The file is read through a buffer of one record, so that every record read
// after a seek comes from the file as it is now (a file cut short after
// opening fails to give the record instead of serving stale bytes).
struct OpeningBook {
  OpeningBook() = default;
  ~OpeningBook();  // closes the file
  OpeningBook(const OpeningBook&) = delete;
  OpeningBook& operator=(const OpeningBook&) = delete;

  FILE* file = nullptr;
  int64_t record_count = 0;
  bool failure_reported = false;
  char buffer[BookRecordSize] = {};
};

// Closes the file if one is open: no file, record count 0.
void book_close(OpeningBook& book);

// A seed for the book's random choice that differs between processes, even
// ones started at the same moment: the system's random source mixed with a
// high-resolution clock and the process id.
unsigned book_random_seed();

// Opens the book file (a relative name is taken from the working directory).
// Only a regular file is a book: one that cannot be opened, a directory, a
// FIFO or a device means no book, with no message. Opening never waits (a
// FIFO without a writer included). A file the book held before is closed
// first.
void book_open(OpeningBook& book, const char* file_name);

// A book file is open (it may hold no record).
bool book_is_open(const OpeningBook& book);

// The fields of a record from its 16 bytes, most significant byte first.
void book_entry_decode(BookEntry& entry, const unsigned char bytes[BookRecordSize]);

// Reads the record with that index; false when the file cannot give it (it
// was cut short or cannot be read).
bool read_entry(OpeningBook& book, BookEntry& entry, int64_t index);

// Index of the first record with that key (a bisection), the record count
// when the key is not found, or -1 when the file cannot be read.
int64_t book_first_index(OpeningBook& book, HashKey key);

// A legal Move of the board chosen among the position's records with
// probability weight / total weight, or MoveNone. A file that has shrunk
// since it was opened, or cannot be read, holds no move; the first time
// this happens to an open book an "info string" line says so. The draws
// come from the C library's generator (seeded by std::srand).
Move book_pick_move(OpeningBook& book, Board& board);

// Match of a record's move code with the legal moves of a board. Without a
// piece field: the first legal Move whose from and to squares equal the code
// (for a promotion the queen, generated first); a castling record written as
// the king taking its own rook (e1h1, e1a1, e8h8, e8a8) gives the castling
// Move when that is legal. With a piece field: the legal promotion to that
// piece on those squares. MoveNone when nothing matches.
Move book_match_move(uint16_t move_code, Board& board);
