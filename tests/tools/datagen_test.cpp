// The training data: records round-trip through their 32 bytes (with the
// layout pinned byte by byte), malformed records are refused, the quiet
// filter and the adjudication decide as documented, and quindle-datagen
// writes whole records of whole games, appends, cuts a partial record and
// drops the games of a failing engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "datagen/labels.h"
#include "datagen/record.h"
#include "referee/chess.h"
#include "referee/support.h"
#include "tools/tool_run.h"

namespace {

// Fills the board tables once, before the first test of the suite. The score and adjudication
// tests below are plain TESTs because they set up no board.
class DatagenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_tables_init(); }
};

Board board_of(const std::string& fen) {
  Board b;
  // EXPECT rather than ASSERT, since a gtest ASSERT can return only from a void function. A
  // refused FEN is reported and the caller still gets a Board.
  EXPECT_TRUE(board_set_fen(b, fen)) << fen;
  return b;
}

// Takes each FEN through board, record, bytes and back, and compares the final text with the
// original, so placement, side, castling, en passant and both counters must all survive.
TEST_F(DatagenTest, RecordsRoundTripThroughTheirBytes) {
  struct Case {
    const char* name;
    const char* fen;
    int score;
    uint8_t result;
  };
  // Each case stretches a field: 32 men use up all 16 bytes of men, -32768 is the lowest int16,
  // and move 300 (0x012C) needs both bytes of its number. The en-passant cases each have a pawn
  // that can really take, so the square is kept in the record.
  const Case cases[] = {
      {"start position, all 32 men", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 31, ResultDraw},
      {"black to move with an en-passant square", "rnbqkbnr/pppp1ppp/8/8/3pP3/8/PPP2PPP/RNBQKBNR b KQkq e3 0 3", -12,
       ResultBlackWins},
      {"white's en-passant square on the sixth rank", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 40", 250, ResultWhiteWins},
      {"some castling rights only", "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 5 20", -1, ResultDraw},
      {"two kings in the corners", "7k/8/8/8/8/8/8/K7 b - - 99 300", 0, ResultDraw},
      {"men on a1 and h8 with promoted pieces", "Q6q/8/8/8/8/8/3k4/RK5N w - - 0 60", 19999, ResultWhiteWins},
      {"the most negative score a record holds", "8/8/8/4k3/8/8/3QK3/8 b - - 2 70", -32768, ResultWhiteWins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Board b = board_of(c.fen);
    const std::vector<std::string> fields = split_words(c.fen);
    // The sixth FEN field, the move number, is passed beside the board.
    TrainingRecord r = record_from_board(b, std::stoi(fields[5]));
    // A position alone knows neither its score nor the end of its game, so both are filled in
    // after the conversion.
    r.score = static_cast<int16_t>(c.score);
    r.result = c.result;
    uint8_t bytes[RecordSize];
    record_pack(r, bytes);
    TrainingRecord back;
    // ASSERT, because the checks below would otherwise compare a record that was refused.
    ASSERT_TRUE(record_unpack(bytes, back));
    EXPECT_EQ(record_fen(back), c.fen);
    EXPECT_EQ(back.score, c.score);
    EXPECT_EQ(back.result, c.result);
    // Packing the unpacked record again must give the same bytes, which also covers anything the
    // FEN, score and result don't show.
    uint8_t again[RecordSize];
    record_pack(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, RecordSize), 0);
  }
}

// A round trip can't notice a mistake that packing and unpacking share, such as a swapped byte
// order; fixed bytes can. Files already written depend on this layout too.
TEST_F(DatagenTest, TheStoredLayoutIsLittleEndianAndPacked) {
  // After 1. e4: black to move, castling KQkq, clock 0, move 1; no
  // en-passant square, as no black pawn can take on e3.
  const Board b = board_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  TrainingRecord r = record_from_board(b, 1);
  r.score = -2;
  r.result = ResultWhiteWins;
  uint8_t bytes[RecordSize];
  record_pack(r, bytes);
  // Offsets: occupancy 0 to 7, men 8 to 23, score 24 and 25, result 26, flags 27, en passant 28,
  // clock 29, move number 30 and 31. A man is its kind, plus 8 for Black: a1 holds a rook (3) and
  // b1 a knight (1), so the first byte of men is 0x13. The score -2 is 0xFFFE, stored as FE FF.
  const uint8_t expected[RecordSize] = {
      // occupancy 0xFFFF0000'1000EFFF: a1..d2, f2..h2, e4, ranks 7 and 8
      0xFF, 0xEF, 0x00, 0x10, 0x00, 0x00, 0xFF, 0xFF,
      // men by square, low nibble first: R N, B Q, K B, N R, then pawns a2..h2 less e2, P e4,
      // then black pawns (8) and R N B Q K B N R (11 9 10 12 13 10 9 11)
      0x13, 0x42, 0x25, 0x31, 0x00, 0x00, 0x00, 0x00, 0x88, 0x88, 0x88, 0x88, 0x9B, 0xCA, 0xAD, 0xB9,
      // score -2 (int16 LE), result 2, flags: black to move (1) | KQkq (15 << 1), no en passant
      // (255), clock 0, fullmove 1 (uint16 LE)
      0xFE, 0xFF, 0x02, 0x1F, 0xFF, 0x00, 0x01, 0x00};
  // Compared one by one so that a failure names the offset, which memcmp would not.
  for (size_t i = 0; i < RecordSize; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST_F(DatagenTest, BytesThatAreNoRecordAreRefused) {
  uint8_t good[RecordSize];
  TrainingRecord r = record_from_board(board_of(StartFen), 1);
  record_pack(r, good);
  struct Case {
    const char* name;
    int offset;
    uint8_t value;
  };
  // Each case spoils one byte of a valid start position, so nothing else can cause the refusal.
  // 0x01 at offset 2 sets bit 16, a3, giving 33 men where the nibbles hold 32. 0x16 puts kind 6 on
  // a1 in the low nibble; 0xF3 puts 8 + 7 on b1 in the high one. 0x20 is the bit just above the
  // four castling bits, and square 28 is e4, where no en-passant square can lie.
  const Case cases[] = {
      {"33 men: one more square occupied", 2, 0x01},
      {"a man of kind 6", 8, 0x16},
      {"a black man of kind 7", 8, 0xF3},
      {"result 3", 26, 3},
      {"an unknown flag bit", 27, 0x20},
      {"an en-passant square on the fourth rank", 28, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[RecordSize];
    std::memcpy(bytes, good, RecordSize);
    bytes[c.offset] = c.value;
    TrainingRecord out;
    EXPECT_FALSE(record_unpack(bytes, out));
  }
}

TEST_F(DatagenTest, OnlyQuietPositionsWithAPlainScoreAreKept) {
  // The fields are known, mate and value: a reported score of 35 centipawns. Cases using it are
  // kept or dropped for their move or position alone.
  const SearchScore cp{true, false, 35};
  struct Case {
    const char* name;
    const char* fen;
    const char* best;
    SearchScore score;
    bool kept;
  };
  // Only the first two are kept. In the en-passant case the target square d6 is empty, so a
  // capture can't be recognised by looking at that square alone. The promotions take nothing but
  // still change the material. The last three repeat the quiet g1f3 and vary only the score.
  const Case cases[] = {
      {"a quiet developing move", StartFen, "g1f3", cp, true},
      {"a castling move", "r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/R3K2R w KQkq - 0 1", "e1g1", cp, true},
      {"a capture", "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", cp, false},
      {"an en-passant capture", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", cp, false},
      {"a promotion without capture", "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1", "e7e8q", cp, false},
      {"an underpromotion", "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1", "e7e8n", cp, false},
      {"the side to move in check", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", "e1f1", cp, false},
      {"a mate score", StartFen, "g1f3", SearchScore{true, true, 3}, false},
      {"a centipawn score beyond any evaluation", StartFen, "g1f3", SearchScore{true, false, -25000}, false},
      {"no score reported", StartFen, "g1f3", SearchScore{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = board_of(c.fen);
    const Move best = legal_move_from_text(b, c.best);
    // Guards the table itself: a mistyped or illegal move would otherwise reach the filter as
    // MoveNone and could pass for a rightly dropped position.
    ASSERT_NE(best, MoveNone);
    EXPECT_EQ(position_is_quiet(b, best, c.score), c.kept);
  }
}

// All lines of a case go into the same SearchScore, so the cases test what a later line may
// overwrite as well as how one line is read.
TEST(DatagenScoreTest, TheLastExactScoreOfTheInfoLinesCounts) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    SearchScore expected;
  };
  // In the bounds case the exact 12 of depth 6 outlives the deeper 60 and -40, as those only limit
  // the score. "info string" is free text in UCI, so the 900 inside it must not count. Malformed
  // scores leave the result unknown.
  const Case cases[] = {
      {"a centipawn score", {"info depth 5 seldepth 8 score cp -23 time 3 nodes 900 pv e2e4 e7e5"}, {true, false, -23}},
      {"a mate score", {"info depth 9 score mate -4 nodes 100 pv e1d1"}, {true, true, -4}},
      {"a later exact line replaces an earlier",
       {"info depth 4 score cp 10 pv e2e4", "info depth 5 score cp 17 pv d2d4"}, {true, false, 17}},
      {"bounds of an unfinished iteration are passed over",
       {"info depth 6 score cp 12 pv e2e4", "info depth 7 score cp 60 lowerbound pv d2d4",
        "info depth 7 score cp -40 upperbound pv d2d4"},
       {true, false, 12}},
      {"lines without a score leave it", {"info depth 3 score cp 8 pv a2a3", "info time 5 nodes 5000 nps 1000000",
                                          "info hashfull 3", "info string score cp 900"}, {true, false, 8}},
      {"a malformed score is no score", {"info depth 2 score cp x pv e2e4", "info depth 2 score wdl 1 2 3"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchScore s;
    for (const char* line : c.lines) search_score_read(line, s);
    EXPECT_EQ(s.known, c.expected.known);
    EXPECT_EQ(s.mate, c.expected.mate);
    EXPECT_EQ(s.value, c.expected.value);
  }
}

TEST(DatagenAdjudicationTest, LongWonAndLongDrawnScoresDecideTheGame) {
  // Scores are given as the engine reports them (side to move's view), one
  // per searched move from ply first_ply on, White moving at even plies.
  struct Score {
    int value;
    // When set, value counts moves to mate, negative if the side to move is being mated; so a 2
    // here is winning although far below the centipawn bound.
    bool mate = false;
  };
  struct Case {
    const char* name;
    int first_ply;
    std::vector<Score> scores;
    int outcome;       // after the last score
    int decided_at;    // index of the score that decided, -1 none
  };
  // Four plies in a row at 1000 or more for one side decide a win; six in a row within 10 of zero
  // decide a draw, subject to the draw_after ply of 80.
  const AdjudicationRules rules{1000, 4, 10, 6, 80};
  // In the first case 1200 is White's view at ply 20 and -1100 Black's at ply 21, so both favour
  // White; the fourth score, exactly 1000 for White, decides at index 3. In the mate case 900 is
  // too low to start a run, so the four plies are indexes 1 to 4. In the last case 11 breaks the
  // run and leaves only four scores after it, short of six.
  const Case cases[] = {
      {"White winning over four moves (both sides agree)", 20, {{1200}, {-1100}, {1500}, {-1000}}, OutcomeWhite, 3},
      {"Black winning as seen from both sides", 21, {{1000}, {-1200}, {1300}, {-1400}}, OutcomeBlack, 3},
      {"a mate counts as winning", 30, {{900}, {-1200}, {5, true}, {-3, true}, {2, true}}, OutcomeWhite, 4},
      {"being mated counts as losing", 30, {{-2, true}, {2, true}, {-1, true}, {1, true}}, OutcomeBlack, 3},
      {"a score under the bound starts the run again", 20,
       {{1200}, {-1100}, {999}, {-1000}, {1000}, {-1000}}, OutcomeNone, -1},
      {"a draw once the plies are reached", 80, {{5}, {-3}, {0}, {10}, {-10}, {2}}, OutcomeDraw, 5},
      {"no draw before draw_after", 70, {{5}, {-3}, {0}, {10}, {-10}, {2}, {1}, {0}}, OutcomeNone, -1},
      {"a score beyond the draw band breaks the run", 90, {{5}, {-3}, {0}, {11}, {-10}, {2}, {1}, {0}}, OutcomeNone,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Adjudicator a{rules};
    int outcome = OutcomeNone, decided = -1;
    // Stops at the first decision, so decided_at pins the earliest score that may end the game.
    for (size_t i = 0; i < c.scores.size() && outcome == OutcomeNone; ++i) {
      const int ply = c.first_ply + static_cast<int>(i);
      outcome = adjudicate(a, SearchScore{true, c.scores[i].mate, c.scores[i].value}, ply % 2 ? Black : White, ply);
      if (outcome != OutcomeNone) decided = static_cast<int>(i);
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(decided, c.decided_at);
  }
  // Off when the plies are 0; and the stored result of each outcome.
  Adjudicator off{AdjudicationRules{1000, 0, 10, 0, 0}};
  // 5000 for White on each call is well over the bound, so an active win rule would decide long
  // before 50 calls.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(adjudicate(off, SearchScore{true, false, 5000}, White, i), OutcomeNone);
  EXPECT_EQ(result_of_outcome(OutcomeWhite), ResultWhiteWins);
  EXPECT_EQ(result_of_outcome(OutcomeBlack), ResultBlackWins);
  EXPECT_EQ(result_of_outcome(OutcomeDraw), ResultDraw);
}

// ---- The tool ------------------------------------------------------------------------

std::vector<TrainingRecord> read_records(const std::string& path, size_t& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string data = text.str();
  bytes = data.size();
  std::vector<TrainingRecord> records;
  // A partial record at the end is left out and shows only in bytes, which callers check against
  // RecordSize. With 70 bytes, records are read at 0 and 32 and the last 6 bytes are skipped.
  for (size_t at = 0; at + RecordSize <= data.size(); at += RecordSize) {
    TrainingRecord r;
    EXPECT_TRUE(record_unpack(reinterpret_cast<const uint8_t*>(data.data() + at), r)) << "record " << at / RecordSize;
    records.push_back(r);
  }
  return records;
}

std::string datagen_command(const std::string& output, const std::string& arguments) {
  // Single quotes keep an output path with spaces one word for the shell.
  return std::string(QUINDLE_TOOL_DIR) + "/quindle-datagen --engine " + QUINDLE_BINARY + " --output '" + output +
         "' --quiet " + arguments;
}

// The steps share one file and build on each other: a first run, a cut and continued run, a run
// with its target already met, then a listing.
TEST_F(DatagenTest, SelfPlayWritesWholeLabelledGamesAndAppendsAfterACut) {
  const std::string path = scratch_directory() + "/data.bin";
  std::string output;
  ASSERT_EQ(run_command(datagen_command(path, "--games 4 --nodes 400 --concurrency 2 --seed 5"), output), 0)
      << output;
  size_t bytes = 0;
  const std::vector<TrainingRecord> first = read_records(path, bytes);
  ASSERT_GT(first.size(), 20u) << output;
  EXPECT_EQ(bytes % RecordSize, 0u);
  // The quiet filter must also hold in real games: no stored position is in check, and scores stay
  // strictly inside 20000 either way.
  for (const auto& r : first) {
    Board b;
    ASSERT_TRUE(board_set_fen(b, record_fen(r))) << record_fen(r);
    EXPECT_FALSE(side_in_check(b)) << record_fen(r);
    EXPECT_LT(r.score, 20000);
    EXPECT_GT(r.score, -20000);
  }

  // A run stopped in the middle of a write leaves part of a record; the
  // next run cuts it off and appends whole records after the old ones.
  { std::ofstream(path, std::ios::binary | std::ios::app) << "12345"; }
  output.clear();
  ASSERT_EQ(run_command(datagen_command(path, "--games 2 --nodes 400 --seed 5"), output), 0) << output;
  EXPECT_NE(output.find("cut a partial record of 5 bytes"), std::string::npos) << output;
  const std::vector<TrainingRecord> second = read_records(path, bytes);
  EXPECT_EQ(bytes % RecordSize, 0u);
  ASSERT_GT(second.size(), first.size());
  // The cut may remove only the 5 stray bytes; each record of the first run must still stand at
  // its old index.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(record_fen(second[i]), record_fen(first[i])) << i;
  // The continued run plays other games than the first run's.
  EXPECT_NE(record_fen(second[first.size()]), record_fen(first[0]));

  // A target the file already holds plays nothing.
  output.clear();
  // The first run alone left more than 20 records, so a target of 10 is already met.
  ASSERT_EQ(run_command(datagen_command(path, "--positions 10"), output), 0) << output;
  EXPECT_NE(output.find("already holds " + std::to_string(second.size()) + " positions"), std::string::npos) << output;

  // --show lists the records as FEN, score and result.
  output.clear();
  ASSERT_EQ(run_command(std::string(QUINDLE_TOOL_DIR) + "/quindle-datagen --show '" + path + "' --first 1 --count 2",
                        output),
            0);
  // --first counts from 0, so 1 is the second record. The line is compared up to the bar before
  // the result, and rfind from position 0 ties the match to the start of the output.
  const std::string expected_line = record_fen(second[1]) + " | " + std::to_string(second[1].score) + " | ";
  EXPECT_EQ(output.rfind(expected_line, 0), 0u) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
}

TEST_F(DatagenTest, AStopSignalEndsTheRunWithWholeGamesOnly) {
  // No limit: the run goes on until SIGINT, sent once games have been written.
  const std::string path = scratch_directory() + "/data.bin";
  std::string output;
  // Waits up to 300 times 0.1 s for the file to have content, then half a second more so that the
  // signal lands while other games are being played. A shell without job control starts background
  // commands with SIGINT ignored, so the tool must set its own handler even then. The final wait
  // hands the tool's exit status to run_command().
  const std::string command = "(" + datagen_command(path, "--nodes 300 --concurrency 2") +
                              " & pid=$!; i=0; while [ $i -lt 300 ] && [ ! -s '" + path +
                              "' ]; do sleep 0.1; i=$((i+1)); done; sleep 0.5; kill -INT $pid; wait $pid)";
  EXPECT_EQ(run_command(command, output), 0) << output;
  size_t bytes = 0;
  const std::vector<TrainingRecord> records = read_records(path, bytes);
  EXPECT_GT(records.size(), 0u);
  EXPECT_EQ(bytes % RecordSize, 0u);
  EXPECT_NE(output.find("games "), std::string::npos) << "the summary is printed\n" << output;
}

// A UCI program in shell that announces the options quindle-datagen sets
// (when told to) and answers every search with what on_go prints.
std::string scripted_engine(bool announce_options, const std::string& on_go) {
  // on_go is pasted into the script as shell code, not as text to print, which lets a case pass
  // "exit 0" and have the engine end in the middle of a search.
  const std::string path = scratch_directory() + "/scripted-engine";
  std::ofstream script(path);
  script << "#!/bin/sh\n"
            "while read -r line; do\n"
            "  case \"$line\" in\n"
            "    uci) echo 'id name scripted';";
  if (announce_options)
    script << " echo 'option name Hash type spin default 16 min 4 max 1024';"
              " echo 'option name OwnBook type check default true';"
              " echo 'option name Search Style type combo default Classic var Classic var Modern';";
  // The uci branch is still open here; its ";;" follows uciok, so the options come between the
  // name and uciok, as the protocol orders them.
  script << " echo uciok;;\n"
            "    isready) echo readyok;;\n"
            "    go*) " << on_go << ";;\n"
            "    quit) exit 0;;\n"
            "  esac\n"
            "done\n";
  // Closed before it is run: this flushes the text, and Linux refuses to execute a file that is
  // still open for writing.
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

TEST_F(DatagenTest, AFailingEngineWritesNothingAndEndsTheRunWithAFault) {
  struct Case {
    const char* name;
    bool announce_options;
    const char* on_go;
    const char* message;
  };
  // The second case announces the options and reports a normal score first, so only the move a1a1
  // is left to object to. The third passes the handshake as well and ends only when asked to
  // search.
  const Case cases[] = {
      {"an engine without the options the run sets", false, "echo 'bestmove e2e4'", "no option \"Search Style\""},
      {"an engine that plays an illegal move", true, "echo 'info depth 1 score cp 5 pv a1a1'; echo 'bestmove a1a1'",
       "played an illegal move \"a1a1\""},
      {"an engine that ends during a search", true, "exit 0", "ended during a search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_directory() + "/data.bin";
    std::string output;
    const std::string command = std::string(QUINDLE_TOOL_DIR) + "/quindle-datagen --engine " +
                                scripted_engine(c.announce_options, c.on_go) + " --output '" + path +
                                "' --quiet --games 3";
    EXPECT_EQ(run_command(command, output), 1) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    struct stat st;
    // The output file must exist, though empty: the tool creates it even when no game is kept.
    // ASSERT, as st holds nothing if stat fails.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
}

}  // namespace
