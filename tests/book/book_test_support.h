// Shared pieces of the book tests: a scratch directory, books written from
// records, the board set-up, the end of the process turned into an
// exception, and the text of a Move.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "book/book.h"
#include "book/book_make.h"
#include "engine/protocol.h"
#include "support/test_engine.h"
#include "eval/piece_square.h"
#include "support/engine_process.h"

// A directory of its own for each test program run, removed at exit.
inline const std::string& scratch_directory() {
  static const std::string directory = [] {
    std::string pattern = testing::TempDir() + "quindle-book-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string removal = pattern;
    std::atexit([] { std::system(("rm -rf '" + removal + "'").c_str()); });
    return pattern;
  }();
  return directory;
}

inline std::string scratch_path(const std::string& name) { return scratch_directory() + "/" + name; }

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string book_bytes(const std::vector<BookEntry>& entries) {
  std::string bytes;
  for (const BookEntry& entry : entries) {
    unsigned char record[BookRecordSize];
    book_entry_encode(entry, record);
    bytes.append(reinterpret_cast<const char*>(record), BookRecordSize);
  }
  return bytes;
}

// The book the tests open and probe (the engine's stays untouched).
inline OpeningBook& test_book() {
  static OpeningBook book;
  return book;
}

// Closes whatever book is open and opens the file, as engine_prepare does.
inline void book_reopen(const std::string& path) { book_open(test_book(), path.c_str()); }

// Writes the records to a file of that name and opens it as the book.
inline void open_book_of(const std::string& name, const std::vector<BookEntry>& entries) {
  const std::string path = scratch_path(name);
  write_file(path, book_bytes(entries));
  book_reopen(path);
}

inline void board_setup_once() {
  static const bool done = [] {
    option_init_defaults(test_engine());
    board_tables_init();
    return true;
  }();
  (void)done;
}

// The Board the book tests look the book up on.
inline Board& game_board() {
  static Board board;
  return board;
}

inline void set_game_board(const char* fen) {
  board_setup_once();
  board_from_fen(game_board(), fen);
}

// The code of a move written as from and to squares ("e2e4").
inline uint16_t record_code(const char* text) {
  const int from = (text[1] - '1') * 8 + (text[0] - 'a');
  const int to = (text[3] - '1') * 8 + (text[2] - 'a');
  return static_cast<uint16_t>(from << 6 | to);
}

inline std::string move_text(Move m) {
  if (m == MoveNone) return "none";
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

// The end of the process, seen as an exception with its status.
struct ProcessEnded {
  int status;
};
[[noreturn]] inline void throw_process_end(int status) { throw ProcessEnded{status}; }

struct ExitAsException {
  ExitAsException() { process_exit_hook = throw_process_end; }
  ~ExitAsException() { process_exit_hook = nullptr; }
};

// One run of quindle-book: its output lines, its standard error and status.
struct ToolRun {
  int status;
  std::vector<std::string> lines;
  std::string errors;
};

inline ToolRun run_book_tool(const std::vector<std::string>& arguments) {
  EngineProcess tool(arguments, std::string(QUINDLE_TOOL_DIR) + "/quindle-book");
  tool.close_input();
  ToolRun run;
  while (std::optional<std::string> line = tool.read_line(20000)) run.lines.push_back(*line);
  run.status = tool.wait_exit(20000);
  run.errors = tool.error_output();
  return run;
}

// The FEN of a board (half-move clock and move number 0 1).
inline std::string board_fen(const Board& board) {
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int code = board.grid[square_make(file, rank)];
      if (code == NoPiece) {
        ++empty;
        continue;
      }
      if (empty > 0) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += piece_letters[piece_index[code]];
    }
    if (empty > 0) fen += static_cast<char>('0' + empty);
    if (rank > 0) fen += '/';
  }
  fen += board.side_to_move == White ? " w " : " b ";
  std::string castles;
  if (board.castle_rights & CastleWhiteShort) castles += 'K';
  if (board.castle_rights & CastleWhiteLong) castles += 'Q';
  if (board.castle_rights & CastleBlackShort) castles += 'k';
  if (board.castle_rights & CastleBlackLong) castles += 'q';
  fen += castles.empty() ? "-" : castles;
  fen += ' ';
  if (board.ep_target == 0) {
    fen += '-';
  } else {
    fen += static_cast<char>('a' + square_file(board.ep_target));
    fen += static_cast<char>('1' + square_rank(board.ep_target));
  }
  return fen + " 0 1";
}
