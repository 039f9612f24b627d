/*
 * Converts a position between the engine's board, a TrainingRecord, its 32 stored bytes and a FEN,
 * and opens the file such records are appended to. The occupancy bits and the men array belong
 * together: the n-th set bit, counted up from a1, owns men[n], so building a record and writing
 * its FEN both walk the squares in rising order. Packing writes every multi-byte field low byte
 * first with shifts, so the host's byte order plays no part, and unpacking checks the bytes before
 * filling the fields that depend on them.
 */
#include "datagen/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

TrainingRecord record_from_board(const Board& board, int fullmove) {
  TrainingRecord r;
  int count = 0;
  for (int i = 0; i < 64; ++i) {
    const int code = board.grid[square_of_index[i]];
    if (code == NoPiece) continue;
    r.occupancy |= uint64_t{1} << i;
    const int colour = (code & BlackBit) ? 1 : 0;
    // The board may hold at most 32 men, the size of men. A black king becomes 1 * 8 + 5 = 13,
    // which fits in four bits.
    r.men[count++] = static_cast<uint8_t>(colour * 8 + piece_kind[code]);
  }
  r.side_to_move = static_cast<uint8_t>(board.side_to_move);
  r.castle_rights = static_cast<uint8_t>(board.castle_rights & 15);
  r.ep_square = board.ep_target ? static_cast<uint8_t>(index_of_square[board.ep_target]) : RecordNoEnPassant;
  r.halfmove_clock = static_cast<uint8_t>(std::min(board.halfmove_clock, 255));
  r.fullmove = static_cast<uint16_t>(std::clamp(fullmove, 1, 65535));
  return r;
}

void record_pack(const TrainingRecord& r, uint8_t bytes[RecordSize]) {
  std::memset(bytes, 0, RecordSize);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(r.occupancy >> (8 * i));
  const int count = __builtin_popcountll(r.occupancy);
  // Two men share a byte, the even one in the low half: man 5 goes to the high half of byte 10.
  // The OR relies on the memset above.
  for (int k = 0; k < count; ++k) bytes[8 + k / 2] |= static_cast<uint8_t>((r.men[k] & 15) << (4 * (k % 2)));
  const auto score = static_cast<uint16_t>(r.score);
  bytes[24] = static_cast<uint8_t>(score);
  bytes[25] = static_cast<uint8_t>(score >> 8);
  bytes[26] = r.result;
  // Bit 0 is the side, bits 1 to 4 the castling rights; Black to move with all rights gives 1 + 30
  // = 31, the largest value record_unpack accepts.
  bytes[27] = static_cast<uint8_t>((r.side_to_move & 1) | (r.castle_rights & 15) << 1);
  bytes[28] = r.ep_square;
  bytes[29] = r.halfmove_clock;
  bytes[30] = static_cast<uint8_t>(r.fullmove);
  bytes[31] = static_cast<uint8_t>(r.fullmove >> 8);
}

bool record_unpack(const uint8_t bytes[RecordSize], TrainingRecord& r) {
  r = TrainingRecord{};
  for (int i = 0; i < 8; ++i) r.occupancy |= uint64_t{bytes[i]} << (8 * i);
  const int count = __builtin_popcountll(r.occupancy);
  // Must come before the loop, which would otherwise write past the 32 entries of men.
  if (count > 32) return false;
  for (int k = 0; k < count; ++k) {
    const uint8_t man = (bytes[8 + k / 2] >> (4 * (k % 2))) & 15;
    if ((man & 7) > 5) return false;
    r.men[k] = man;
  }
  r.score = static_cast<int16_t>(static_cast<uint16_t>(bytes[24] | bytes[25] << 8));
  r.result = bytes[26];
  if (r.result > ResultWhiteWins || bytes[27] > 31) return false;
  r.side_to_move = bytes[27] & 1;
  r.castle_rights = (bytes[27] >> 1) & 15;
  r.ep_square = bytes[28];
  // With White to move the square lies on the sixth rank, behind a black pawn's double step: e6 is
  // 44, and 44 / 8 = 5.
  if (r.ep_square != RecordNoEnPassant && r.ep_square / 8 != (r.side_to_move == 0 ? 5 : 2)) return false;
  r.halfmove_clock = bytes[29];
  r.fullmove = static_cast<uint16_t>(bytes[30] | bytes[31] << 8);
  return true;
}

std::string record_fen(const TrainingRecord& r) {
  char board[64];
  std::memset(board, 0, sizeof board);
  int k = 0;
  for (int i = 0; i < 64; ++i)
    if (r.occupancy >> i & 1) {
      const int man = r.men[k++];
      board[i] = piece_letters[(man & 7) * 2 + (man >> 3)];
    }
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = board[rank * 8 + file];
      if (!c) {
        ++empty;
        continue;
      }
      if (empty) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += static_cast<char>('0' + empty);
    if (rank) fen += '/';
  }
  fen += r.side_to_move ? " b " : " w ";
  std::string castling;
  if (r.castle_rights & 1) castling += 'K';
  if (r.castle_rights & 2) castling += 'Q';
  if (r.castle_rights & 4) castling += 'k';
  if (r.castle_rights & 8) castling += 'q';
  fen += castling.empty() ? "-" : castling;
  fen += ' ';
  if (r.ep_square == RecordNoEnPassant) {
    fen += '-';
  } else {
    fen += static_cast<char>('a' + r.ep_square % 8);
    fen += static_cast<char>('1' + r.ep_square / 8);
  }
  fen += " " + std::to_string(r.halfmove_clock) + " " + std::to_string(r.fullmove);
  return fen;
}

int data_file_open_append(const std::string& path, uint64_t& records, uint64_t& cut_bytes, std::string& error) {
  records = cut_bytes = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    close(fd);
    return -1;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  records = size / RecordSize;
  cut_bytes = size % RecordSize;
  // A file of 100 bytes holds 3 whole records and 4 spare bytes, so it is cut to 96; the next
  // append then starts on a record boundary.
  if (cut_bytes && ftruncate(fd, static_cast<off_t>(records * RecordSize)) != 0) {
    error = path + ": cannot cut the partial record: " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}
