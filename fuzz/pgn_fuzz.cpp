// Fuzz target: the PGN reader and replay of the book tool on arbitrary file
// contents. Every game must come back (with an error text or not) without a
// process end; the reader must finish the file; a replayed game must leave a
// consistent Board and plies whose moves are legal where they were played.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "book/pgn.h"
#include "engine/protocol.h"
#include "eval/piece_square.h"
#include "fuzz_support.h"

namespace {

Board board;
Board check_board;

bool list_has(const MoveList& list, Move m) {
  for (int i = 0; i < list.count; ++i)
    if (list.moves[i] == m) return true;
  return false;
}

// Plays the plies again from the game's start and checks each one.
void check_plies(const PgnGame& game, const std::vector<PgnPly>& plies) {
  const char* fen = pgn_tag(game, "FEN");
  board_from_fen(check_board, fen != nullptr ? fen : StartFen);
  for (const PgnPly& ply : plies) {
    if (ply.key != check_board.hash_key || ply.side != check_board.side_to_move)
      fuzz_fail("ply key or side differs from the position it was played in");
    MoveList legal;
    movegen_legal(legal, check_board);
    if (!list_has(legal, ply.move)) fuzz_fail("replayed move %d is not legal", ply.move);
    UndoRecord undo;
    make_move(check_board, ply.move, undo);
    board_history_compact(check_board);
  }
  if (!board_is_consistent(check_board)) fuzz_fail("inconsistent board after the replay");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  board_tables_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return -1;
  // fmemopen needs a writable buffer of at least one byte.
  std::vector<char> bytes(data, data + size);
  bytes.push_back('\0');
  FILE* file = fmemopen(bytes.data(), size, "rb");
  if (file == nullptr) std::abort();
  fuzz_stderr_clear();
  try {
    PgnReader reader;
    pgn_reader_start(reader, file);
    PgnGame game;
    int games = 0;
    while (pgn_read_game(reader, game)) {
      // Every game takes at least one byte of the file.
      if (++games > static_cast<int>(size) + 1) fuzz_fail("the reader hands out games without reading");
      std::vector<PgnPly> plies;
      std::string error;
      if (pgn_replay(game, board, plies, error)) {
        if (!game.error.empty()) fuzz_fail("a broken game was replayed");
        check_plies(game, plies);
      } else if (error.empty()) {
        fuzz_fail("a refused replay without a reason");
      }
    }
  } catch (const FuzzExit& exit) {
    fuzz_fail("reading PGN ended the process with status %d", exit.status);
  }
  std::fclose(file);
  return 0;
}
