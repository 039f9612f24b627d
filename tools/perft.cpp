// quindle-perft: counts the legal move tree of a position with the engine's
// own generators and make/unmake, move by move (divide), and times it.
//
//   quindle-perft [--chess960] [--fen] [FEN] DEPTH
//
// The FEN may be one quoted argument or its words; without one the start
// position is used. With --chess960 castling moves are written as the king
// taking its own rook. Prints each root move in
// generation order with its count, then the total, the time and the speed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "board/perft.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: quindle-perft [--chess960] [--fen] [FEN] DEPTH\n");
  std::exit(2);
}

bool read_depth(const char* text, int& depth) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 20) return false;
  depth = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument is the depth; the words before it (after "--fen" or
  // without it, quoted or not) are the FEN.
  if (argc < 2) usage();
  int depth = -1;
  if (!read_depth(argv[argc - 1], depth)) usage();
  int first = 1;
  bool chess960 = false;
  if (std::strcmp(argv[first], "--chess960") == 0) {
    chess960 = true;
    ++first;
  }
  std::string fen_text;
  for (int i = first; i < argc - 1; ++i) {
    if (i == first && std::strcmp(argv[i], "--fen") == 0) {
      if (argc == first + 2) usage();
      continue;
    }
    if (!fen_text.empty()) fen_text += ' ';
    fen_text += argv[i];
  }
  const char* fen = fen_text.empty() ? StartFen : fen_text.c_str();

  board_tables_init();
  static Board board;
  board_from_fen(board, fen);
  board.chess960 = chess960;

  const auto start = std::chrono::steady_clock::now();
  const uint64_t total = perft_divide(board, depth, [](Move m, uint64_t count) {
    char text[8];
    move_format(m, board, text, sizeof text);
    std::printf("%s %llu\n", text, static_cast<unsigned long long>(count));
  });
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\ntotal %llu\n", static_cast<unsigned long long>(total));
  std::printf("time %.3f s\n", elapsed);
  std::printf("nps %.0f\n", elapsed > 0 ? static_cast<double>(total) / elapsed : 0.0);
  return 0;
}
