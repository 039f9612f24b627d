// Boards set up from FENs and PGN games replayed in two threads at once, as
// quindle-datagen's workers and the referee do: each thread gets its own
// answer, a refused FEN comes back as a value with its reason, and no
// process-wide state changes. (Under the thread sanitizer any shared write
// here would be reported and end the test.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/system.h"
#include "board/board.h"
#include "book/pgn.h"
#include "referee/chess.h"

namespace {

struct SetupCase {
  const char* reason;
  const char* fen;
  const char* refusal;  // "" when the FEN is accepted
};

constexpr SetupCase SetupCases[] = {
    {"the start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", ""},
    {"a placement cut short", "8/8/8/8 w - - 0 1", "bad FEN (pos=7)"},
    {"an endgame", "8/5k2/8/8/3K4/8/5P2/8 b - - 3 60", ""},
    {"no kings", "8/8/8/8/8/8/8/8 w - - 0 1", "illegal position"},
    {"an unknown side letter", "4k3/8/8/8/8/8/8/4K3 x - - 0 1", "bad FEN (pos=20)"},
};

// PGN text whose first game has a refused FEN tag and whose second plays
// from a set-up position.
constexpr const char* TwoGames =
    "[FEN \"8/8/8/8 w - - 0 1\"]\n\n1. e4 1-0\n\n"
    "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. e4 Kd7 2. e5 1/2-1/2\n";

// One thread's work: every case many times over, then the two games; the
// faults it saw, in words.
std::vector<std::string> set_up_many(int rounds) {
  std::vector<std::string> seen;
  Board board;
  for (int round = 0; round < rounds; ++round)
    for (const SetupCase& c : SetupCases) {
      const SetupResult result = board_set_fen(board, c.fen);
      if (setup_reason(result) != c.refusal) seen.push_back(std::string(c.reason) + ": " + setup_reason(result));
      if (result && !board_is_consistent(board)) seen.push_back(std::string(c.reason) + ": inconsistent board");
    }
  std::string text = TwoGames;
  FILE* file = fmemopen(text.data(), text.size(), "r");
  PgnReader reader;
  pgn_reader_start(reader, file);
  PgnGame game;
  for (int index = 0; pgn_read_game(reader, game); ++index) {
    std::vector<PgnPly> plies;
    std::string error;
    const bool played = pgn_replay(game, board, plies, error);
    seen.push_back("game " + std::to_string(index) + ": " + (played ? std::to_string(plies.size()) + " plies" : error));
  }
  std::fclose(file);
  return seen;
}

TEST(SetupInThreads, EachThreadGetsItsOwnAnswersAndNoHookIsSwapped) {
  board_tables_init();
  const std::vector<std::string> expected = {"game 0: FEN tag refused: bad FEN (pos=7)", "game 1: 3 plies"};
  std::vector<std::string> first, second;
  std::thread a([&] { first = set_up_many(300); });
  std::thread b([&] { second = set_up_many(300); });
  a.join();
  b.join();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(process_exit_hook, nullptr) << "a refused FEN ends no process and needs no hook";
}

}  // namespace
