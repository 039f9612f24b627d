// Fuzz target: the book reader on arbitrary file contents. The first byte
// steers the run, the rest is the file: bits 0-1 pick how many of the probe
// positions are asked, bit 2 cuts the file short after it was opened (to a
// length taken from the upper bits), as a file changed under the engine
// would be. Each probe must give MoveNone or a legal move of the game Board
// and never end the process; the line that says the book cannot be read
// comes at most once, and only for a file that was cut.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "book/book.h"
#include "engine/protocol.h"
#include "eval/piece_square.h"
#include "fuzz_support.h"

namespace {

int book_fd = -1;
std::string book_path;

// What the probes print: only the line that says the book cannot be read.
std::string printed;
ssize_t output_write(void*, const char* bytes, size_t size) {
  printed.append(bytes, size);
  return static_cast<ssize_t>(size);
}
constexpr const char* UnreadableLine =
    "info string the book file has changed or cannot be read since it was opened: searching instead\n";

// Start position, after 1.e4, castling both ways for both sides, promotions.
const char* const probe_fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "1n2k3/P7/8/8/8/8/7p/4K1N1 w - - 0 1",
    "1n2k3/P7/8/8/8/8/7p/4K1N1 b - - 0 1",
};
constexpr int ProbeCount = sizeof probe_fens / sizeof probe_fens[0];

// The book the fuzzer opens and probes.
OpeningBook book;

// The Board the book is looked up on.
Board game_board;

void probe(const char* fen) {
  board_from_fen(game_board, fen);
  const Move m = book_pick_move(book, game_board);
  if (m == MoveNone) return;
  MoveList legal;
  movegen_legal(legal, game_board);
  for (int i = 0; i < legal.count; ++i)
    if (legal.moves[i] == m) return;
  fuzz_fail("book move %d is not legal in %s", m, fen);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  cookie_io_functions_t functions{};
  functions.write = output_write;
  FILE* output = fopencookie(nullptr, "w", functions);
  if (output == nullptr) std::abort();
  std::setvbuf(output, nullptr, _IONBF, 0);
  stdout = output;
  board_tables_init();
  book_fd = memfd_create("quindle-book", 0);
  if (book_fd < 0) std::abort();
  book_path = "/proc/self/fd/" + std::to_string(book_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  const unsigned control = data[0];
  if (ftruncate(book_fd, 0) != 0) std::abort();
  if (size > 1 && pwrite(book_fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();

  fuzz_stderr_clear();
  printed.clear();
  std::srand(control);
  int probes = 1 + static_cast<int>(control & 3) * 2;
  if (probes > ProbeCount) probes = ProbeCount;
  try {
    book_open(book, book_path.c_str());
    if (!book_is_open(book)) fuzz_fail("a readable file gave no book");
    if (book.record_count != static_cast<int64_t>((size - 1) / BookRecordSize))
      fuzz_fail("record count %lld for %zu bytes", static_cast<long long>(book.record_count), size - 1);
    if (control & 4) {
      const off_t cut = static_cast<off_t>((size - 1) * (control >> 3) / 32);
      if (ftruncate(book_fd, cut) != 0) std::abort();
    }
    for (int i = 0; i < probes; ++i) probe(probe_fens[i]);
  } catch (const FuzzExit& exit) {
    fuzz_fail("book ended the process with status %d", exit.status);
  }
  if (!fuzz_stderr_text().empty()) fuzz_fail("book wrote to stderr");
  if (!printed.empty() && (printed != UnreadableLine || !(control & 4)))
    fuzz_fail("unexpected output: %.200s", printed.c_str());
  book_close(book);
  return 0;
}
