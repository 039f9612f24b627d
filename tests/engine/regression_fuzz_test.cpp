// Sessions that once crashed the engine or made it misbehave, found by the
// fuzz targets. Each is fed to the real binary as its whole standard input;
// the engine must end the way a well-formed session ends: status 0, nothing
// on stderr, and a legal "bestmove" for the position it was asked to search.
// The faults were undefined behaviour, so the sanitizer build
// (make test-sanitize) is where these rows bite hardest.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "engine/protocol.h"
#include "support/test_engine.h"
#include "support/engine_process.h"

namespace {

struct RegressionCase {
  const char* name;     // what went wrong
  const char* session;  // the whole standard input
  const char* fen;      // the position of the last "go"
};

const char* const Middlegame = "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4";
const char* const PawnEnding = "8/5k2/8/3PP3/8/8/2K5/8 w - - 0 1";

#define MIDDLEGAME_GO "position fen r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4\ngo depth 3\n"
#define PAWN_ENDING_GO "position fen 8/5k2/8/3PP3/8/8/2K5/8 w - - 0 1\ngo depth 3\n"

const RegressionCase regression_cases[] = {
    // An evaluation weight is the option value * 256 / 100: a value near the
    // int limit overflowed while the weight was computed, and a weight of
    // millions overflowed when a score was weighted with it.
    {"MaterialWeightAtIntMaximum", "setoption name Material value 99999999999\nisready\n" MIDDLEGAME_GO, Middlegame},
    {"MaterialWeightAtIntMinimum", "setoption name Material value -99999999999\nisready\n" MIDDLEGAME_GO, Middlegame},
    {"MaterialWeightOfMillions", "setoption name Material value 1000000\nisready\n" MIDDLEGAME_GO, Middlegame},
    {"PieceActivityWeightNegativeMillions", "setoption name Piece Activity value -8388608\nisready\n" MIDDLEGAME_GO,
     Middlegame},
    {"KingSafetyWeightNegativeMillions", "setoption name King Safety value -8388608\nisready\n" MIDDLEGAME_GO,
     Middlegame},
    {"PawnStructureWeightOverflow", "setoption name Pawn Structure value 8388608\nisready\n" PAWN_ENDING_GO,
     PawnEnding},
    {"PassedPawnsWeightNegativeMillions", "setoption name Passed Pawns value -8388608\nisready\n" PAWN_ENDING_GO,
     PawnEnding},
};

void PrintTo(const RegressionCase& c, std::ostream* out) { *out << c.name; }

// The legal moves of a position as UCI texts.
std::vector<std::string> legal_move_texts(const char* fen) {
  option_init_defaults(test_engine());
  board_tables_init();
  Board board;
  board_from_fen(board, fen);
  MoveList list;
  movegen_legal(list, board);
  std::vector<std::string> texts;
  for (int i = 0; i < list.count; ++i) {
    char text[8];
    move_format(list.moves[i], text, sizeof text);
    texts.emplace_back(text);
  }
  return texts;
}

class RegressionFuzzTest : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(RegressionFuzzTest, SessionEndsCleanlyWithLegalBestmove) {
  const RegressionCase& c = GetParam();
  EngineProcess engine;
  ASSERT_TRUE(engine.send_raw(c.session));
  engine.close_input();
  std::vector<std::string> lines;
  while (std::optional<std::string> line = engine.read_line(60000)) lines.push_back(*line);
  EXPECT_EQ(engine.wait_exit(60000), 0);
  EXPECT_EQ(engine.error_output(), "");

  std::string bestmove;
  for (const std::string& line : lines)
    if (line.rfind("bestmove ", 0) == 0) bestmove = line;
  ASSERT_FALSE(bestmove.empty()) << "no bestmove";
  const std::string move = bestmove.substr(9, bestmove.find(' ', 9) - 9);
  const std::vector<std::string> legal = legal_move_texts(c.fen);
  EXPECT_NE(std::find(legal.begin(), legal.end(), move), legal.end()) << bestmove;
}

INSTANTIATE_TEST_SUITE_P(FoundByFuzzing, RegressionFuzzTest, ::testing::ValuesIn(regression_cases),
                         [](const ::testing::TestParamInfo<RegressionCase>& info) { return info.param.name; });

}  // namespace
