/*
 * Turns replayed games into the records of a book file. Counts gather in a BookMaker as games are
 * added one at a time, and book_make_start has to run first because it empties them and restarts
 * the game numbers. Making the entries only reads the counts, so more games may be added
 * afterwards. Writing keeps the order of the entries it is given, so the key order that a
 * bisecting reader depends on comes from the sort in book_make_entries.
 */
#include "book/book_make.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void book_make_start(BookMaker& maker, const BookMakeSettings& settings) {
  maker.settings = settings;
  maker.counts.clear();
  maker.games_added = 0;
}

uint16_t book_move_code(Move m, Square castle_rook) {
  const int from = move_from_index(m);
  int to = move_to_index(m);
  int piece_field = 0;
  if (move_is_castle(m)) {
    to = index_of_square[castle_rook];  // the king takes its own rook
  } else if (move_is_promotion(m)) {
    piece_field = ((m >> 12) & 3) + 1;  // knight 1, bishop 2, rook 3, queen 4
  }
  // With squares numbered from a1 = 0 to h8 = 63, e7e8 promoting to a queen is (4 << 12) | (52 <<
  // 6) | 60 = 19772.
  return static_cast<uint16_t>((piece_field << 12) | (from << 6) | to);
}

void book_make_add_game(BookMaker& maker, const std::vector<PgnPly>& plies, PgnResult result) {
  const int game = ++maker.games_added;
  // A negative max_ply becomes 0 before the cast; cast directly it would be a huge size_t and the
  // whole game would count.
  const size_t limit = std::min(plies.size(), static_cast<size_t>(std::max(maker.settings.max_ply, 0)));
  for (size_t i = 0; i < limit; ++i) {
    const PgnPly& ply = plies[i];
    // A loss or an unknown result adds no points, yet the game still counts towards min_games.
    uint64_t points = 0;
    if (result == PgnResultDraw) points = 1;
    if ((result == PgnResultWhiteWins && ply.side == White) || (result == PgnResultBlackWins && ply.side == Black))
      points = 2;
    // A key seen for the first time gets a count of all zeros from operator[].
    BookMoveCount& count = maker.counts[BookMoveKey{ply.key, book_move_code(ply.move, ply.castle_rook)}];
    if (count.games != 0 && count.last_game == game) continue;
    count.weight += points;
    count.games += 1;
    count.last_game = game;
  }
}

std::vector<BookEntry> book_make_entries(const BookMaker& maker) {
  struct Row {
    uint64_t key;
    uint16_t code;
    uint64_t weight;
  };
  std::vector<Row> rows;
  for (const auto& [key, count] : maker.counts)
    if (count.games >= static_cast<uint32_t>(std::max(maker.settings.min_games, 1)))
      rows.push_back(Row{key.position_key, key.move_code, count.weight});
  // Key and code together are unique among the rows, so this order is total and the output does
  // not depend on the iteration order of the hash map.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.code < b.code;
  });
  std::vector<BookEntry> entries;
  entries.reserve(rows.size());
  for (size_t first = 0; first < rows.size();) {
    // Rows of one position lie together, the heaviest first.
    const uint64_t top = rows[first].weight;
    size_t i = first;
    for (; i < rows.size() && rows[i].key == rows[first].key; ++i) {
      uint64_t weight = rows[i].weight;
      // With weights 100000 and 1, the first becomes 65535 and the second scales to 0 and is
      // raised to 1. When the top weight fits 16 bits, every weight of the position is kept
      // exactly.
      if (top > 65535) {
        // Keep the proportions; a move with any points keeps weight 1 at least.
        const uint64_t scaled = weight * 65535 / top;
        weight = weight > 0 && scaled == 0 ? 1 : scaled;
      }
      entries.push_back(BookEntry{rows[i].key, rows[i].code, static_cast<uint16_t>(weight), 0, 0});
    }
    first = i;
  }
  return entries;
}

void book_entry_encode(const BookEntry& entry, unsigned char bytes[BookRecordSize]) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(entry.position_key >> (56 - 8 * i));
  const uint16_t fields[4] = {entry.move_code, entry.weight, entry.spare_a, entry.spare_b};
  for (int f = 0; f < 4; ++f) {
    bytes[8 + 2 * f] = static_cast<unsigned char>(fields[f] >> 8);
    bytes[9 + 2 * f] = static_cast<unsigned char>(fields[f]);
  }
}

bool book_output_usable(const char* file_name, std::string& error) {
  struct stat status;
  // lstat looks at a symbolic link itself and not at its target, so a link fails the regular-file
  // test below.
  if (lstat(file_name, &status) != 0) return true;  // nothing there to replace
  if (S_ISREG(status.st_mode)) return true;
  error = std::string(file_name) + " is not a regular file: a book replaces only a regular file";
  return false;
}

bool book_write(const char* file_name, const std::vector<BookEntry>& entries, std::string& error) {
  if (!book_output_usable(file_name, error)) return false;
  // Beside the target, so that the rename stays within one file system.
  std::string temporary = std::string(file_name) + ".XXXXXX";
  // mkstemp writes the name it chose into the string, which the later unlink and rename use.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = std::string("cannot create ") + file_name + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp gives the owner alone access; a book is an ordinary file.
  const mode_t mask = umask(0);
  umask(mask);
  // Under a mask of 022 the file gets mode 0644.
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::string("cannot write ") + file_name + ": " + std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  errno = 0;
  bool written = true;
  for (const BookEntry& entry : entries) {
    unsigned char bytes[BookRecordSize];
    book_entry_encode(entry, bytes);
    if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes) {
      written = false;
      break;
    }
  }
  // The stdio buffer must reach the kernel before fsync can put it on disk, and both come before
  // the rename exposes the file.
  written = written && std::fflush(file) == 0 && fsync(fd) == 0;
  // Saved here because fclose, which runs even after a failed write to release the descriptor, may
  // change errno.
  const int write_errno = errno;
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    error = std::string("cannot write ") + file_name + ": " + std::strerror(write_errno != 0 ? write_errno : errno);
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), file_name) != 0) {
    error = std::string("cannot replace ") + file_name + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
