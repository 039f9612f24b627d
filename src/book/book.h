// The opening book: a file of 16-byte big-endian records sorted by position
// key, opened once when the engine is prepared and read record by record at
// every probe (nothing of it is kept in memory), and the weighted random
// choice of one book move for the game Board.
#pragma once

#include <cstdint>
#include <cstdio>

#include "board/board.h"
#include "board/move.h"

// One record of the file in memory. move_code: bits 0-5 to-square, bits 6-11
// from-square (64-index); bits 12-15 must be 0 for the record to be played.
struct BookEntry {
  uint64_t position_key;
  uint16_t move_code;
  uint16_t weight;
  uint16_t spare_a;
  uint16_t spare_b;
};

constexpr int BookRecordSize = 16;

// The open file (or none) and its number of whole records.
struct BookState {
  FILE* file;
  int64_t record_count;
};
extern BookState book_state;

// Start-up: no file open, record count 0.
void book_startup();

// Opens the book file (a relative name is taken from the working directory).
// A file that cannot be opened, or a directory, means no book, with no
// message.
void book_open(const char* file_name);

// A book file is open (it may hold no record).
bool book_is_open();

// An unsigned big-endian integer of size bytes (2 or 8) read from the file.
uint64_t read_integer(FILE* file, int size);

// Reads the record with that index.
void read_entry(BookEntry& entry, int64_t index);

// Index of the first record with that key (a bisection), or the record
// count when the key is not found.
int64_t book_first_index(HashKey key);

// A legal Move of the game Board chosen among the position's records with
// probability weight / total weight, or MoveNone.
Move book_pick_move();

// Match of a record's move code with the legal moves of a board: the first
// legal Move whose from and to squares equal the code (bits 12-15 of the code
// must be 0); a castling record written as the king taking its own rook
// (e1h1, e1a1, e8h8, e8a8) gives the castling Move when that is legal.
// MoveNone when nothing matches.
Move book_match_move(uint16_t move_code, Board& board);
