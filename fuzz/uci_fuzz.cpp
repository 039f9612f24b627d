// Fuzz target: a whole UCI session. The input is the engine's standard
// input; it is fed through a pipe on descriptor 0 to the real command loop,
// so commands sent during a "go" reach the running search as they would
// from an interface. Each input starts from the state of a fresh process and
// must end with status 0 (end of input, "quit") and nothing on stderr, or with
// status 1 and exactly one of the engine's fatal messages.
//
// After every command the game Board must pass its consistency check (the
// start position's piece-square sums are 0 with or without the table, so
// this holds before preparation too), and after the session no search may
// be marked running. Standard output is checked line by
// line: only protocol lines, none longer than the 4095-character limit, and
// every "bestmove" names a legal move of the game Board (its "ponder" move
// legal after it), or "0000" when there is none.
//
// To keep each input within milliseconds the session is rewritten a little
// before it is fed: every "go " line gets a depth limit of 0 to 3 plies (its
// own "depth" and "mate" words with their numbers are dropped, a trailing one
// without a number is kept so that its fatal error still happens), and a
// "setoption" of "Hash" above 64 MB (or negative, which counts as large) is
// lowered to 64, and one of "Threads" above 4 to 4. Searches with "infinite" or "ponder" end at the end of the
// input like every other (they see it at their first look at the limits,
// after 10000 nodes); from the fourth
// "go " line of a session on, those two words are dropped. "Hash" starts at
// 4 MB instead of 16, which makes preparing the engine four times cheaper.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "book/book.h"
#include "engine/protocol.h"
#include "eval/evaluate.h"
#include "eval/piece_square.h"
#include "fuzz_support.h"
#include "search/hash_table.h"
#include "search/search.h"
#include "search/tablebase.h"

namespace {

constexpr size_t InputCap = 128 * 1024;
constexpr int HashCapMegabytes = 64;
constexpr int ThreadsCap = 4;
// A search told to wait ("infinite", "ponder") goes on beyond its depth until
// its first look at the limits after the input has ended, 10000 nodes later; only this many of them per
// session.
constexpr int WaitingGoLines = 3;

const char* const session_messages[] = {
    "board_from_fen(): bad FEN (pos=%d)\n",
    "board_init_list(): illegal position\n",
    nullptr,
};

// ---- Output check -----------------------------------------------------------

std::string output_line;  // the line being written
bool startup_done = false;
// The engine of the running input (a fresh one for each).
std::unique_ptr<Engine> session_engine;

bool starts_with(const std::string& text, const char* word) { return text.compare(0, std::strlen(word), word) == 0; }

bool move_text_of_list(const MoveList& list, const std::string& text, Move& found) {
  for (int i = 0; i < list.count; ++i) {
    char buffer[8];
    move_format(list.moves[i], buffer, sizeof buffer);
    if (text == buffer) {
      found = list.moves[i];
      return true;
    }
  }
  return false;
}

void check_bestmove(const std::string& line) {
  static Board board;
  board = session_engine->game_board;
  MoveList legal;
  movegen_legal(legal, board);
  std::string rest = line.substr(9);
  std::string ponder;
  const size_t blank = rest.find(' ');
  if (blank != std::string::npos) {
    if (rest.compare(blank, 8, " ponder ") != 0) fuzz_fail("bad bestmove line: %s", line.c_str());
    ponder = rest.substr(blank + 8);
    rest.resize(blank);
  }
  if (rest == "0000") {
    if (legal.count != 0 || !ponder.empty()) fuzz_fail("bestmove 0000 with legal moves: %s", line.c_str());
    return;
  }
  Move best = MoveNone;
  if (!move_text_of_list(legal, rest, best)) fuzz_fail("bestmove not legal: %s", line.c_str());
  if (ponder.empty()) return;
  UndoRecord undo;
  make_move(board, best, undo);
  MoveList replies;
  movegen_legal(replies, board);
  Move reply = MoveNone;
  if (!move_text_of_list(replies, ponder, reply)) fuzz_fail("ponder move not legal: %s", line.c_str());
}

// The lines of "d" and "eval" (eval/eval_report.h and engine/position_view.cpp):
// the diagram, the FEN and key, the term table and the values.
bool position_view_line(const std::string& line) {
  static const char* const starts[] = {
      "   +-----------------+", "     a b c d e f g h", " White to move", " Black to move", "Fen: ", "Key: ",
      "Phase:        ", "Draw scales:  ", "Material:     ", "Pawns:        ", "                     White",
      "Term group ", "material ", "piece-square ", "pawns ", "piece activity ", "king safety ", "passed pawns ",
      "patterns ", "total ", "(White and Black: ", " as weighted and added", "Both draw scales are 0",
      "Blended:      ", "Scaled:       ", "Value:        ", "Network:      ",
  };
  if (line.empty()) return true;
  for (const char* start : starts)
    if (starts_with(line, start)) return true;
  // A rank of the diagram: " 8 | r n b q k b n r |".
  return line.size() == 22 && line[0] == ' ' && line[1] >= '1' && line[1] <= '8' && line.compare(2, 2, " |") == 0 &&
         line.compare(20, 2, " |") == 0;
}

void check_output_line(const std::string& line) {
  if (line.size() > 4095) fuzz_fail("output line of %zu characters", line.size());
  if (!startup_done) {
    if (line != "Quindle based on Tobrin 2.1 by the Tobrin authors") fuzz_fail("bad banner: %s", line.c_str());
    return;
  }
  if (starts_with(line, "bestmove ")) {
    check_bestmove(line);
    return;
  }
  if (line == "uciok" || line == "readyok" || line == "id name Quindle 1.0" || starts_with(line, "id author ") ||
      starts_with(line, "option name ") || starts_with(line, "info ") || position_view_line(line))
    return;
  fuzz_fail("unexpected output line: %.200s", line.c_str());
}

ssize_t output_write(void*, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      check_output_line(output_line);
      output_line.clear();
    } else {
      if (output_line.size() > 8192) fuzz_fail("output line without end");
      output_line.push_back(bytes[i]);
    }
  }
  return static_cast<ssize_t>(size);
}

// ---- Input rewriting ------------------------------------------------------------

bool equal_nocase(const std::string& a, const char* b) { return text_equal_nocase(a.c_str(), b); }

// "go" lines: a depth of 0..3 first, the session's own depth and mate
// limits dropped. Words are split at blanks as the engine splits them.
std::string rewrite_go(const std::string& line, bool keep_waiting) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  std::string out = "go depth " + std::to_string(line.size() % 4);
  // A bare "go" searches until "stop": it keeps that meaning.
  if (words.size() <= 1 && keep_waiting) out += " infinite";
  for (size_t w = 1; w < words.size(); ++w) {
    if ((words[w] == "depth" || words[w] == "mate") && w + 1 < words.size()) {
      ++w;
      continue;
    }
    if (!keep_waiting && (words[w] == "infinite" || words[w] == "ponder")) continue;
    out += ' ';
    out += words[w];
  }
  return out;
}

// "setoption" of Hash or Threads: the engine's own split into name and value.
std::string rewrite_setoption(const std::string& line) {
  const size_t name = line.find("name ");
  const size_t value = line.find("value ");
  if (name == std::string::npos || value == std::string::npos || name >= value) return line;
  const size_t name_start = name + 5 < value - 1 ? name + 5 : value - 1;
  const std::string name_text = line.substr(name_start, value - 1 - name_start);
  const int number = text_to_int(line.c_str() + value + 6);
  if (equal_nocase(name_text, "Hash")) {
    if (number >= 0 && number <= HashCapMegabytes) return line;
    return line.substr(0, value + 6) + std::to_string(HashCapMegabytes);
  }
  if (equal_nocase(name_text, "Threads")) {
    if (number <= ThreadsCap) return line;
    return line.substr(0, value + 6) + std::to_string(ThreadsCap);
  }
  return line;
}

// Cuts the bytes into the lines the engine reads, and rewrites the "go " and
// "setoption " lines. A line ends at its line feed; one of more than 65535
// characters (not counting a CR LF) is read as its first 65535, the engine
// dropping the rest up to the line feed; at the end of input an unfinished
// line is read as it is. A rewritten line replaces the whole line and always
// ends with a line feed, so the next line starts where it started before.
std::string rewrite_session(const uint8_t* data, size_t size) {
  constexpr size_t LineMax = 65535;
  constexpr size_t HeldMax = LineMax + 2;  // what the engine holds: a longest line and its CR LF
  std::string out;
  out.reserve(size + 64);
  size_t start = 0;
  int go_lines = 0;
  while (start < size) {
    const size_t window = size - start < HeldMax ? size - start : HeldMax;
    const void* found = std::memchr(data + start, '\n', window);
    size_t line_length;
    size_t consumed;
    if (found != nullptr) {
      consumed = static_cast<size_t>(static_cast<const uint8_t*>(found) - (data + start)) + 1;
      line_length = consumed - 1;
      if (line_length > 0 && data[start + line_length - 1] == '\r') --line_length;
    } else if (window == HeldMax) {
      // Over-long: the engine drops everything up to the next line feed.
      const void* end = std::memchr(data + start + HeldMax, '\n', size - start - HeldMax);
      consumed = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + start)) + 1
                                : size - start;
      line_length = HeldMax;
    } else {
      consumed = window;
      line_length = window;
    }
    if (line_length > LineMax) line_length = LineMax;
    const std::string chunk(reinterpret_cast<const char*>(data + start), consumed);
    // The text the engine compares: up to a NUL.
    std::string head(reinterpret_cast<const char*>(data + start), line_length);
    const size_t nul = head.find('\0');
    if (nul != std::string::npos) head.resize(nul);
    start += consumed;
    if (head == "go" || head.compare(0, 3, "go ") == 0) {
      ++go_lines;
      out += rewrite_go(head, go_lines <= WaitingGoLines) + '\n';
    } else if (head.compare(0, 10, "setoption ") == 0) {
      out += rewrite_setoption(head) + '\n';
    } else {
      out += chunk;
    }
  }
  return out;
}

// ---- Engine state ---------------------------------------------------------------

// What a session leaves allocated is released when it ends, so that every
// input frees what it took (libFuzzer then has no leak to look for): the
// engine with its options and threads, the book file and the transposition
// table.
void engine_teardown() {
  session_engine.reset();
}

// A fresh engine, as a process that has just started has: options at their
// defaults, nothing prepared, no transposition or endgame table, no book,
// the start position with the piece-square table still empty. The one
// difference: "Hash" starts at 4 MB instead of 16, which makes preparing the
// engine four times cheaper.
void engine_reset() {
  session_engine = std::make_unique<Engine>();
  startup_done = false;
  engine_startup(*session_engine);
  std::fflush(stdout);
  startup_done = true;
  option_assign(*session_engine, "Hash", "4");
  // No endgame tables: those an earlier input loaded stay mapped, unused.
  tablebase_load("<empty>");
  board_from_fen(session_engine->game_board, StartFen);
  std::srand(1);
}

// The session's bytes as standard input: a pipe whose writing end is closed,
// so that the engine meets the end of input after the last byte.
void feed_stdin(const std::string& bytes) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(2 * InputCap));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(ends[1], bytes.data() + written, bytes.size() - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  close(ends[1]);
  if (dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  close(ends[0]);
  console_input_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  cookie_io_functions_t functions{};
  functions.write = output_write;
  FILE* output = fopencookie(nullptr, "w", functions);
  if (output == nullptr) std::abort();
  stdout = output;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > InputCap) return -1;
  const std::string session = rewrite_session(data, size);
  if (session.size() > InputCap) return -1;

  engine_reset();
  fuzz_stderr_clear();
  output_line.clear();
  feed_stdin(session);
  int status = -1;
  try {
    for (;;) {
      uci_step(*session_engine);
      // (A search started by the command reads the Board too, never writes it.)
      if (!board_is_consistent(session_engine->game_board)) fuzz_fail("the game Board is inconsistent after a command");
    }
  } catch (const FuzzExit& exit) {
    status = exit.status;
  }
  if (session_engine->protocol.search_running) fuzz_fail("a search is still marked running after the session");
  std::fflush(stdout);
  engine_teardown();
  if (!output_line.empty()) fuzz_fail("output ends without a line feed");
  if (status == 0) {
    if (!fuzz_stderr_text().empty()) fuzz_fail("status 0 with a message on stderr");
  } else if (status == 1) {
    if (!fuzz_stderr_is_one_of(session_messages)) fuzz_fail("unexpected message");
  } else {
    fuzz_fail("exit status %d", status);
  }
  return 0;
}
