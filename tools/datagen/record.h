// The training record: one position with its search score and its game's
// result in 32 bytes, written and read the same way on every machine
// (little-endian, no padding; docs/data-format.md gives the layout). Also
// the decoding back to men and squares, the FEN of a record, and the file
// helpers that keep a data file made of whole records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"

constexpr size_t RecordSize = 32;

// The game's result from White's point of view, as stored.
constexpr uint8_t ResultBlackWins = 0;
constexpr uint8_t ResultDraw = 1;
constexpr uint8_t ResultWhiteWins = 2;

constexpr uint8_t RecordNoEnPassant = 255;

// A record's fields as values; record_pack and record_unpack turn them into
// the 32 stored bytes and back.
struct TrainingRecord {
  uint64_t occupancy = 0;     // bit i: square i (a1 = 0, b1 = 1, .., h8 = 63) holds a man
  uint8_t men[32] = {};       // the men in increasing square order: colour * 8 + kind (pawn 0 .. king 5)
  int16_t score = 0;          // centipawns, side to move's view
  uint8_t result = ResultDraw;
  uint8_t side_to_move = 0;   // 0 white, 1 black
  uint8_t castle_rights = 0;  // 1 K, 2 Q, 4 k, 8 q
  uint8_t ep_square = RecordNoEnPassant;  // 0..63, or RecordNoEnPassant
  uint8_t halfmove_clock = 0; // capped at 255
  uint16_t fullmove = 1;
};

// The record of a board's position (score and result left to the caller).
// Counters above what a field holds are capped.
TrainingRecord record_from_board(const Board& board, int fullmove);

void record_pack(const TrainingRecord& record, uint8_t bytes[RecordSize]);

// False when the bytes are no record: more than 32 men, a man code that is
// no man, a result above 2, unknown flag bits, an en-passant square off the
// third or sixth rank.
bool record_unpack(const uint8_t bytes[RecordSize], TrainingRecord& record);

// The FEN of the record's position (castling as "KQkq" letters).
std::string record_fen(const TrainingRecord& record);

// Opens a data file for appending whole records, creating it when missing.
// A trailing partial record (a run stopped in the middle of a write) is cut
// off. Gives the descriptor (or -1 with the reason), the whole records
// already in the file and the bytes cut off.
int data_file_open_append(const std::string& path, uint64_t& records, uint64_t& cut_bytes, std::string& error);
