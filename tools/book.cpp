// quindle-book: looks positions up in an opening book and builds books from
// games in PGN.
//
//   quindle-book probe BOOK [FEN]
//       The position's key and its book moves in file order, each with its
//       weight and its share of the position's total weight.
//   quindle-book make PGN... -o BOOK [--max-ply N] [--min-games N]
//       A book of the first N plies (default 30) of the games, keeping the
//       moves played in at least N games (default 1).

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "book/book.h"
#include "book/book_make.h"
#include "book/pgn.h"
#include "engine/protocol.h"
#include "eval/piece_square.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quindle-book probe BOOK [FEN]\n"
               "       quindle-book make PGN... -o BOOK [--max-ply N] [--min-games N]\n");
  return 2;
}

// The text of a record's move: from and to squares, and the promotion piece
// of the format's piece field (bits 12-14) when there is one.
std::string record_move_text(uint16_t code) {
  const int from = (code >> 6) & 63;
  const int to = code & 63;
  std::string text;
  text += static_cast<char>('a' + from % 8);
  text += static_cast<char>('1' + from / 8);
  text += static_cast<char>('a' + to % 8);
  text += static_cast<char>('1' + to / 8);
  const int piece = (code >> 12) & 7;
  if (piece >= 1 && piece <= 4) text += "nbrq"[piece - 1];
  return text;
}

int probe(const char* book_name, const std::string& fen) {
  struct stat status;
  if (stat(book_name, &status) != 0) {
    std::fprintf(stderr, "quindle-book: cannot open %s: %s\n", book_name, std::strerror(errno));
    return 1;
  }
  const auto board = std::make_unique<Board>();
  Board& game_board = *board;
  board_from_fen(game_board, fen.c_str());
  OpeningBook book;
  book_open(book, book_name);
  if (!book_is_open(book)) {
    std::fprintf(stderr, "quindle-book: %s is not a book file\n", book_name);
    return 1;
  }
  const HashKey key = game_board.hash_key;
  std::printf("key %016" PRIX64 "\n", key);

  std::vector<BookEntry> entries;
  BookEntry entry;
  const int64_t first = book_first_index(book, key);
  bool readable = first >= 0;
  for (int64_t i = first; readable && i < book.record_count; ++i) {
    readable = read_entry(book, entry, i);
    if (!readable || entry.position_key != key) break;
    entries.push_back(entry);
  }
  if (!readable) {
    std::fprintf(stderr, "quindle-book: cannot read %s\n", book_name);
    return 1;
  }
  if (entries.empty()) {
    std::printf("no book moves\n");
    return 0;
  }
  uint64_t total = 0;
  for (const BookEntry& e : entries) total += e.weight;
  for (const BookEntry& e : entries) {
    const double share = total > 0 ? 100.0 * e.weight / static_cast<double>(total) : 0.0;
    std::printf("%-6s weight %5u  %5.1f%%", record_move_text(e.move_code).c_str(), e.weight, share);
    // What the engine makes of the record in this position.
    const Move played = book_match_move(e.move_code, game_board);
    char text[8];
    if (played == MoveNone) {
      std::printf("  (not played: no legal move matches)");
    } else if (move_format(played, text, sizeof text) && record_move_text(e.move_code) != text) {
      std::printf("  (plays %s)", text);
    }
    std::printf("\n");
  }
  return 0;
}

bool read_count(const char* option, const char* text, int lowest, int& value) {
  char* end = nullptr;
  errno = 0;
  const long number = text != nullptr ? std::strtol(text, &end, 10) : 0;
  if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0 || number < lowest || number > 1000000) {
    std::fprintf(stderr, "quindle-book: %s needs a number from %d to 1000000\n", option, lowest);
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

int make(int argc, char** argv) {
  std::vector<const char*> inputs;
  const char* output = nullptr;
  BookMakeSettings settings = BookMakeDefaults;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "-o") == 0) {
      if (i + 1 >= argc) return usage();
      output = argv[++i];
    } else if (std::strcmp(word, "--max-ply") == 0) {
      if (!read_count(word, i + 1 < argc ? argv[i + 1] : nullptr, 0, settings.max_ply)) return 2;
      ++i;
    } else if (std::strcmp(word, "--min-games") == 0) {
      if (!read_count(word, i + 1 < argc ? argv[i + 1] : nullptr, 1, settings.min_games)) return 2;
      ++i;
    } else {
      inputs.push_back(word);
    }
  }
  if (output == nullptr || inputs.empty()) return usage();
  // Refused before the games are read: the book would replace what is not a
  // book file, or a file still to be read.
  std::string output_error;
  if (!book_output_usable(output, output_error)) {
    std::fprintf(stderr, "quindle-book: %s\n", output_error.c_str());
    return 2;
  }
  struct stat output_status;
  if (stat(output, &output_status) == 0) {
    for (const char* input : inputs) {
      struct stat input_status;
      if (stat(input, &input_status) == 0 && input_status.st_dev == output_status.st_dev &&
          input_status.st_ino == output_status.st_ino) {
        std::fprintf(stderr, "quindle-book: the output %s is also an input\n", output);
        return 2;
      }
    }
  }

  BookMaker maker;
  book_make_start(maker, settings);
  // The replay board is large; one for the whole run.
  static Board board;
  std::vector<PgnPly> plies;
  int games = 0;
  int skipped = 0;
  for (const char* input : inputs) {
    FILE* file = std::fopen(input, "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "quindle-book: cannot open %s: %s\n", input, std::strerror(errno));
      return 1;
    }
    PgnReader reader;
    pgn_reader_start(reader, file);
    PgnGame game;
    while (pgn_read_game(reader, game)) {
      std::string error;
      if (!pgn_replay(game, board, plies, error)) {
        std::fprintf(stderr, "quindle-book: %s: skipping %s: %s\n", input, pgn_game_name(game).c_str(),
                     error.c_str());
        ++skipped;
        continue;
      }
      book_make_add_game(maker, plies, game.result);
      ++games;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      std::fprintf(stderr, "quindle-book: cannot read %s\n", input);
      return 1;
    }
  }
  const std::vector<BookEntry> entries = book_make_entries(maker);
  std::string error;
  if (!book_write(output, entries, error)) {
    std::fprintf(stderr, "quindle-book: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d games read, %d skipped, %zu records written to %s\n", games, skipped, entries.size(), output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  board_tables_init();
  if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
    // The FEN may come as one argument or as its six words.
    std::string fen;
    for (int i = 3; i < argc; ++i) {
      if (i > 3) fen += ' ';
      fen += argv[i];
    }
    return probe(argv[2], argc > 3 ? fen : std::string(StartFen));
  }
  if (argc >= 2 && std::strcmp(argv[1], "make") == 0) return make(argc - 2, argv + 2);
  return usage();
}
