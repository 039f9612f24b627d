// Building a book file from games: every position and move of the games'
// first plies is counted, a move is weighted by the results of the side that
// played it (2 per win, 1 per draw), moves seen in too few games are left
// out, and the records are written sorted by key in the common 16-byte
// big-endian format (castling as the king taking its own rook).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "book/book.h"
#include "book/pgn.h"

struct BookMakeSettings {
  int max_ply;    // plies counted from the start of each game
  int min_games;  // a move must be seen in at least this many games
};

constexpr BookMakeSettings BookMakeDefaults{30, 1};

// Counts of one position and record move code.
struct BookMoveKey {
  uint64_t position_key;
  uint16_t move_code;
  bool operator==(const BookMoveKey&) const = default;
};
struct BookMoveKeyHash {
  size_t operator()(const BookMoveKey& k) const {
    return static_cast<size_t>(k.position_key ^ (static_cast<uint64_t>(k.move_code) * 0x9E3779B97F4A7C15ULL));
  }
};
struct BookMoveCount {
  uint64_t weight;  // points of the side that played the move
  uint32_t games;   // games in which the move was played in the position
  int last_game;    // the last game counted, so a repetition counts once
};

struct BookMaker {
  BookMakeSettings settings;
  std::unordered_map<BookMoveKey, BookMoveCount, BookMoveKeyHash> counts;
  int games_added;
};

void book_make_start(BookMaker& maker, const BookMakeSettings& settings);

// The record move code of a Move: from and to squares, castling as the king
// taking its own rook, whose square is castle_rook (e1h1, e1a1, e8h8, e8a8
// in standard chess), and every promotion with the format's piece field in
// bits 12-14 (1 knight, 2 bishop, 3 rook, 4 queen).
uint16_t book_move_code(Move m, Square castle_rook);

// Counts the first max_ply plies of a replayed game with its result.
void book_make_add_game(BookMaker& maker, const std::vector<PgnPly>& plies, PgnResult result);

// The records to write: moves of at least min_games games, weights scaled
// down per position when one exceeds 65535, sorted by key, then by weight
// (highest first), then by move code.
std::vector<BookEntry> book_make_entries(const BookMaker& maker);

// The 16 bytes of a record, most significant byte first.
void book_entry_encode(const BookEntry& entry, unsigned char bytes[BookRecordSize]);

// The output may be written: it does not exist yet, or it is a regular file
// (not a symbolic link, a FIFO, a directory or a device, which the rename
// would replace by a book). False with the reason in error.
bool book_output_usable(const char* file_name, std::string& error);

// Writes the records to a temporary file in the target's directory and
// renames it over the target once it is complete, so that a reader of the
// target sees the old book or the new one, never a part of one; after a
// failure the target is as it was and no temporary file remains. An existing
// target that is not a regular file is refused (see book_output_usable).
// False with the reason in error.
bool book_write(const char* file_name, const std::vector<BookEntry>& entries, std::string& error);
