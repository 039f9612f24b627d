// Syzygy table files, checked before the probing library may open them: a
// name the library looks for, a regular file, the format's magic number, a
// header whose fields agree with the material the name gives, and a size
// that matches the layout the header describes. The library trusts every
// byte it maps, so a file cut short or with a damaged header would make it
// read outside the mapping; a FIFO would block it at the open.
//
// What these checks cannot see: damage behind an intact header in the
// sparse index, the block lengths or the compressed data (a file of the
// right size with a changed or zeroed body). Only reading the whole file
// against its checksum would find it.
#pragma once

#include <cstddef>
#include <cstdint>

// What a table file holds: win/draw/loss classes, or distances to zeroing.
enum class TableKind { Wdl, Dtz };

// The material a file name gives: men[side][kind] counts the men of each
// side (0 white, the name's first side; 1 black) and kind (0 pawn, 1 knight,
// 2 bishop, 3 rook, 4 queen, 5 king).
struct TableName {
  TableKind kind;
  int men_total;
  int men[2][6];
};

// Parses a file name such as "KQvKR.rtbw" or "KRPvKP.rtbz": a king and the
// other men of each side in the order Q, R, B, N, P, at least three and at
// most most_men men. False for any other name.
bool table_name_parse(const char* file_name, int most_men, TableName& name);

enum class TableFileVerdict {
  Sound,
  NotRegular,   // a folder, FIFO, device or socket
  Unreadable,   // cannot be opened or mapped
  WrongMagic,   // the first bytes are not those of a table of this kind
  BadHeader,    // a header field disagrees with the material or the format
  WrongSize,    // the file is shorter or longer than the layout it describes
};

// A few words for the report ("cut short or too long" ...).
const char* table_file_verdict_text(TableFileVerdict verdict);

// Checks the bytes of a file holding the named table. Reads only the header
// (a few kilobytes), whatever the file's size.
TableFileVerdict table_bytes_check(const TableName& name, const uint8_t* bytes, size_t size);

// Opens the file without blocking (a FIFO cannot hold the caller up),
// refuses anything but a regular file, and checks its bytes.
TableFileVerdict table_file_check(const char* path, const TableName& name);
