// The "position" command on the game Board, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "engine/protocol.h"
#include "support/test_engine.h"

namespace {

// Sends text commands to the shared engine and compares its game board with one built directly
// from a FEN. The board and the options carry over from one command to the next, so a test that
// changes an option must set it back.
class PositionTest : public ::testing::Test {
 protected:
  // The flag outlives the suite, so a repeated run in the same process does not start the engine a
  // second time.
  static void SetUpTestSuite() {
    static bool started = false;
    if (!started) engine_startup(test_engine());
    started = true;
  }
  static void run(const std::string& command) {
    // The copy gives uci_execute a writable buffer of its own and leaves the caller's string as it
    // was.
    std::string line = command;
    uci_execute(test_engine(), line.data());
  }
  static Board from_fen(const char* fen) {
    // The static board is scratch space that each call refills; callers receive a copy, so an
    // earlier result is not changed by a later call.
    static Board board;
    board_from_fen(board, fen);
    return board;
  }
  // The position's identity: the key, the men and the counters that make
  // two Boards play alike.
  static void expect_same_position(const Board& a, const Board& b, const char* reason) {
    EXPECT_EQ(a.hash_key, b.hash_key) << reason;
    // Compares the raw bytes of the whole grid, which works only while grid is an array inside
    // Board and not a pointer.
    EXPECT_EQ(std::memcmp(a.grid, b.grid, sizeof a.grid), 0) << reason;
    EXPECT_EQ(a.side_to_move, b.side_to_move) << reason;
    EXPECT_EQ(a.castle_rights, b.castle_rights) << reason;
    EXPECT_EQ(a.ep_target, b.ep_target) << reason;
    // The full-move number is not compared, so the last field of an expected FEN has no effect on
    // the result.
    EXPECT_EQ(a.halfmove_clock, b.halfmove_clock) << reason;
  }
};

// Each command sets up its position afresh, whatever the case before it left on the board. Moves
// are played in order until one cannot be played; the earlier ones stay and the rest are dropped.
// After e2e4 e7e5, for example, e1e3 is illegal, so d2d4 is not tried either. The expected FENs
// after e2e4 have no en passant square, since no black pawn stands ready to capture there.
TEST_F(PositionTest, CommandsGiveThePositionsAnInterfaceMeans) {
  struct Case {
    const char* reason;
    const char* command;
    const char* expected_fen;
  } cases[] = {
      {"start position", "position startpos", StartFen},
      {"startpos and moves", "position startpos moves e2e4 e7e5",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"moves without startpos", "position moves e2e4 e7e5",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"several blanks between moves", "position startpos moves e2e4    e7e5  ",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"fen without moves", "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"},
      {"fen with moves, castling from its king move", "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1",
       "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      {"en passant from the pawn's diagonal move",
       "position fen 4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2 moves e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - - 0 2"},
      {"en passant that blocks a check is a legal answer",
       "position fen 8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1 moves e4d3 e1d1", "8/8/8/1k6/8/3p4/8/3K1Q2 b - - 1 2"},
      {"promotion letter", "position fen 8/4P1k1/8/8/8/8/8/4K3 w - - 0 1 moves e7e8n",
       "4N3/6k1/8/8/8/8/8/4K3 b - - 0 1"},
      {"upper-case promotion letter stops the list", "position fen 8/4P1k1/8/8/8/8/8/4K3 w - - 0 1 moves e7e8Q",
       "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1"},
      {"an illegal move stops the list, the moves before it stay", "position startpos moves e2e4 e7e5 e1e3 d2d4",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"a move of the side not to move stops the list", "position startpos moves e7e5",
       StartFen},
      {"a word that names no squares stops the list", "position startpos moves e2e4 hello e7e5",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"a move into check stops the list", "position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1 moves e1d1 e2e3 d1e1",
       "4k3/8/8/8/8/4r3/8/3K4 w - - 2 2"},
      {"a cut-off word stops the list", "position startpos moves e2e4 e7e", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
  };
  for (const auto& c : cases) {
    run(c.command);
    const Board expected = from_fen(c.expected_fen);
    expect_same_position(test_engine().game_board, expected, c.reason);
    EXPECT_TRUE(board_is_consistent(test_engine().game_board)) << c.reason;
  }
}

TEST_F(PositionTest, AGameOfThousandsOfPliesStaysWithinTheKeyHistory) {
  // Knights out and back: every four plies repeat the start position, the
  // half-move clock grows without end.
  std::string command = "position startpos moves";
  // 1500 cycles of four plies make 6000 plies. Whole cycles matter: the last one must end with the
  // knights at home and White to move for the key check below.
  const int cycles = 1500;
  for (int i = 0; i < cycles; ++i) command += " g1f3 g8f6 f3g1 f6g8";
  run(command);
  // At least 1000 entries of the key history must remain free after the command, however long the
  // game was.
  EXPECT_LE(test_engine().game_board.history_top, KeyHistoryCapacity - 1000);
  EXPECT_TRUE(board_is_consistent(test_engine().game_board));
  // The clock differs greatly between these two boards, so equal keys also show that it is not
  // part of the key.
  EXPECT_EQ(test_engine().game_board.hash_key, from_fen(StartFen).hash_key);
  // The clock keeps its meaning for the fifty-move rule: far beyond 100.
  EXPECT_GE(test_engine().game_board.halfmove_clock, 100);
  // The keys that repetition detection reads are the real ones: the position
  // four plies back is this one.
  ASSERT_GE(test_engine().game_board.history_top, 4);
  EXPECT_EQ(test_engine().game_board.key_history[test_engine().game_board.history_top - 4], test_engine().game_board.hash_key);
}

// The clock starts at 5000 with no earlier moves to fill the history. The test asks only for a
// value of at least 100, so a stored clock below 5000 passes as well.
TEST_F(PositionTest, HugeHalfMoveNumberInTheFenIsAccepted) {
  run("position fen 4k3/8/8/8/8/8/8/4K2R w K - 5000 1 moves e1f1 e8d8");
  EXPECT_TRUE(board_is_consistent(test_engine().game_board));
  EXPECT_GE(test_engine().game_board.halfmove_clock, 100);
  EXPECT_LE(test_engine().game_board.history_top, KeyHistoryCapacity - 1000);
}

TEST(PositionDeathTest, BadFenEndsTheEngineWithItsMessage) {
  // Startup happens inside the statement because this test does not use the fixture. The position
  // in the message counts from 0 at the start of the FEN, not of the command: the board field and
  // its blank take 0 to 43, so the bad side letter "x" is at 44.
  EXPECT_EXIT(
      {
        engine_startup(test_engine());
        std::string line = "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1";
        uci_execute(test_engine(), line.data());
      },
      ::testing::ExitedWithCode(1), "board_from_fen\\(\\): bad FEN \\(pos=44\\)\n$");
}

TEST_F(PositionTest, CastlingTextFollowsUciChess960) {
  // Castling that gives mate, so that the move played is plain to see.
  constexpr const char* Standard = "8/8/8/8/8/3N4/pP6/k3K2R w K - 0 1";
  // The king already stands on its castling square, so only the rook moves, from h1 to f1. The
  // right is written as the rook's file, H.
  constexpr const char* KingOnG1 = "8/8/8/8/8/3N4/pP6/k5KR w H - 0 1";
  struct Case {
    const char* reason;
    bool chess960;
    const char* fen;
    const char* moves;
    const char* expected_fen;
  } cases[] = {
      {"standard: the king's two-column move castles", false, Standard, "e1g1", "8/8/8/8/8/3N4/pP6/k4RK1 b - - 1 1"},
      {"standard: king takes rook is no move here", false, Standard, "e1h1", Standard},
      {"Chess960: king takes rook castles", true, Standard, "e1h1", "8/8/8/8/8/3N4/pP6/k4RK1 b - - 1 1"},
      {"Chess960: the king stays, the rook moves", true, KingOnG1, "g1h1", "8/8/8/8/8/3N4/pP6/k4RK1 b - - 1 1"},
      {"Chess960: both sides swap king and rook", true, "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1",
       "f1g1 f8g8", "2r2rk1/pppppppp/8/8/8/8/PPPPPPPP/2R2RK1 w - - 2 2"},
  };
  for (const auto& c : cases) {
    // The option goes first because it decides how the castling move in the next command is read:
    // e1h1 castles with it on and is refused with it off.
    run(std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"));
    run(std::string("position fen ") + c.fen + " moves " + c.moves);
    const Board expected = from_fen(c.expected_fen);
    expect_same_position(test_engine().game_board, expected, c.reason);
    // Checked against the case and not against the expected board, which from_fen builds without
    // seeing the engine's options.
    EXPECT_EQ(test_engine().game_board.chess960, c.chess960) << c.reason;
    EXPECT_TRUE(board_is_consistent(test_engine().game_board)) << c.reason;
  }
  // The fixture does not reset options, so the standard setting is restored here for the tests
  // that follow.
  run("setoption name UCI_Chess960 value false");
}

}  // namespace
