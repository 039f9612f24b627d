// "quindle "genfens N seed S book B [extra]" quit", as a testing framework's
// data generation asks for openings: the request's reading, the number and
// form of the lines, their legality and repeatability, the book kinds (EPD
// lines and PGN games) and the filter that keeps decided positions out
// (checked against an independent engine when one is installed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "board/attack.h"
#include "board/board.h"
#include "board/movegen.h"
#include "book/pgn.h"
#include "engine/genfens.h"
#include "support/engine_process.h"

namespace {

// ---- Reading the request ----------------------------------------------------------

struct ParseCase {
  const char* name;
  const char* text;
  bool accepted;
  const char* error_part;  // a part of the error when refused
};

// The case as gtest shows it: its name, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class GenfensParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(GenfensParseTest, AcceptsTheFrameworksFormAndRefusesTheRest) {
  const ParseCase& c = GetParam();
  GenfensRequest request;
  std::string error;
  EXPECT_EQ(genfens_parse(c.text, request, error), c.accepted) << c.text << ": " << error;
  if (!c.accepted) {
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

const ParseCase parse_cases[] = {
    {"FrameworksFormWithoutBook", "genfens 64 seed 2147483647 book None ", true, ""},
    {"FrameworksFormWithABook", "genfens 1 seed 0 book Books/8moves_v3.epd", true, ""},
    {"ExtraWords", "genfens 5 seed 3 book None dfrc plies 4 margin 150 depth 5", true, ""},
    {"MissingSeedWord", "genfens 5 3 book None", false, "expected"},
    {"MissingBook", "genfens 5 seed 3", false, "expected"},
    {"ZeroCount", "genfens 0 seed 3 book None", false, "bad count"},
    {"NegativeSeed", "genfens 5 seed -3 book None", false, "bad seed"},
    {"UnknownExtraWord", "genfens 5 seed 3 book None chess961", false, "unknown extra word"},
    {"ExtraNumberMissing", "genfens 5 seed 3 book None plies", false, "needs a whole number"},
    {"DepthZero", "genfens 5 seed 3 book None depth 0", false, "needs a whole number from 1"},
};
INSTANTIATE_TEST_SUITE_P(Requests, GenfensParseTest, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(GenfensParse, DefaultsDependOnTheBook) {
  GenfensRequest request;
  std::string error;
  ASSERT_TRUE(genfens_parse("genfens 7 seed 11 book none", request, error));
  EXPECT_EQ(request.count, 7);
  EXPECT_EQ(request.seed, 11u);
  EXPECT_EQ(request.book, "") << "\"None\" in any case means no book";
  EXPECT_EQ(request.random_plies, GenfensPliesWithoutBook);
  EXPECT_EQ(request.start, GenfensStart::Standard);
  ASSERT_TRUE(genfens_parse("genfens 7 seed 11 book b.epd frc margin 90", request, error));
  EXPECT_EQ(request.book, "b.epd");
  EXPECT_EQ(request.random_plies, GenfensPliesAfterBook);
  EXPECT_EQ(request.start, GenfensStart::Chess960);
  EXPECT_EQ(request.margin, 90);
}

// ---- Running it ----------------------------------------------------------------------------

struct GenfensRun {
  int status;
  std::vector<std::string> fens;   // the FEN of each "info string genfens" line
  std::vector<std::string> other;  // any other line
  std::string errors;
};

// The engine asked as a framework asks: the request as one word, then "quit".
GenfensRun run_genfens(const std::string& request) {
  EngineProcess process({request, "quit"});
  process.close_input();
  GenfensRun run;
  for (;;) {
    auto line = process.read_line(60000);
    if (!line) break;
    const std::string prefix = "info string genfens ";
    if (line->rfind(prefix, 0) == 0) run.fens.push_back(line->substr(prefix.size()));
    else run.other.push_back(*line);
  }
  run.status = process.wait_exit(10000);
  run.errors = process.error_output();
  return run;
}

std::string scratch_file(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + "genfens-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

// A FEN the board reader takes, with a legal move for the side to move and
// no check on its king.
void expect_playable(const std::string& fen) {
  Board board;
  ASSERT_TRUE(pgn_setup_board(board, fen.c_str())) << fen;
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  EXPECT_EQ(checkers.count, 0) << fen;
  MoveList list;
  movegen_legal(list, board);
  EXPECT_GT(list.count, 0) << fen;
}

// The position part of a FEN (the counters left out).
std::string position_of(const std::string& fen) {
  size_t end = 0;
  for (int field = 0; field < 4 && end != std::string::npos; ++field) end = fen.find(' ', end + (field ? 1 : 0));
  return fen.substr(0, end);
}

// The positions of the FEN and of every line of the given number of legal
// plies from it, without counters.
void positions_within(const std::string& fen, int plies, std::set<std::string>& out) {
  Board board;
  if (!pgn_setup_board(board, fen.c_str())) return;
  if (plies == 0) {
    out.insert(position_of(board_to_fen(board, 1, false)));
    return;
  }
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i) {
    Board next = board;
    UndoRecord undo;
    make_move(next, list.moves[i], undo);
    positions_within(board_to_fen(next, 1, false), plies - 1, out);
  }
}

TEST(GenfensRunTest, WithoutBookGivesTheCountOfPlayableLinesAndRepeats) {
  const GenfensRun run = run_genfens("genfens 200 seed 4242 book None");
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.fens.size(), 200u);
  EXPECT_TRUE(run.other.empty()) << run.other[0];
  std::set<std::string> distinct;
  for (const std::string& fen : run.fens) {
    expect_playable(fen);
    distinct.insert(position_of(fen));
    EXPECT_TRUE(std::regex_search(fen, std::regex(" w [-KQkq]+ [-a-h36]+ [0-8] 5$")))
        << "8 plies from the start: White to move at move 5, at most 8 plies since a capture or pawn move: " << fen;
  }
  EXPECT_GE(distinct.size(), 195u) << "random plies give different openings";

  const GenfensRun again = run_genfens("genfens 200 seed 4242 book None");
  EXPECT_EQ(again.fens, run.fens) << "the same request gives the same lines";
  const GenfensRun other = run_genfens("genfens 200 seed 4243 book None");
  EXPECT_NE(other.fens, run.fens) << "another seed gives other lines";
  const GenfensRun shorter = run_genfens("genfens 20 seed 4242 book None");
  EXPECT_EQ(shorter.fens, std::vector<std::string>(run.fens.begin(), run.fens.begin() + 20))
      << "a smaller count gives the first lines of the larger one";
}

// An EPD book with the counters as operations, as numbers and missing,
// a comment and a blank line.
const char* const epd_book =
    "# openings\n"
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - hmvc 0; fmvn 2;\n"
    "\n"
    "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2\n"
    "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq -\n";

TEST(GenfensRunTest, EpdBookOpeningsAreDrawnThenExtendedByRandomPlies) {
  const std::string book = scratch_file("book.epd", epd_book);
  // The book's positions as FENs: the counters come from the line's
  // operations, its numbers, or are 0 and 1.
  const std::set<std::string> book_fens = {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
                                           "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
                                           "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 0 1"};
  std::set<std::string> two_plies_on;
  for (const std::string& fen : book_fens) positions_within(fen, 2, two_plies_on);

  const GenfensRun drawn = run_genfens("genfens 30 seed 9 book " + book + " plies 0");
  ASSERT_EQ(drawn.status, 0) << drawn.errors;
  ASSERT_EQ(drawn.fens.size(), 30u);
  std::set<std::string> used;
  for (const std::string& fen : drawn.fens) {
    EXPECT_EQ(book_fens.count(fen), 1u) << fen << " is no book position";
    used.insert(fen);
  }
  EXPECT_EQ(used, book_fens) << "every book line is drawn over 30 draws";
  const GenfensRun extended = run_genfens("genfens 40 seed 9 book " + book);
  ASSERT_EQ(extended.status, 0) << extended.errors;
  ASSERT_EQ(extended.fens.size(), 40u);
  for (const std::string& fen : extended.fens) {
    expect_playable(fen);
    EXPECT_EQ(two_plies_on.count(position_of(fen)), 1u) << fen << " is not two plies from a book position";
  }
  EXPECT_EQ(run_genfens("genfens 40 seed 9 book " + book).fens, extended.fens);
}

// A PGN book: a game from the start, one from a FEN tag, and one with an
// illegal move, which is left out.
const char* const pgn_book =
    "[Event \"a\"]\n[Result \"*\"]\n\n1. e4 e5 2. Nf3 Nc6 {a comment} 3. Bb5 *\n\n"
    "[Event \"b\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1\"]\n[SetUp \"1\"]\n\n"
    "1... d5 2. c4 1/2-1/2\n\n"
    "[Event \"broken\"]\n\n1. e4 e4 *\n";

TEST(GenfensRunTest, PgnBookGamesGiveTheirEndPositions) {
  const std::string book = scratch_file("book.pgn", pgn_book);
  const GenfensRun run = run_genfens("genfens 20 seed 5 book " + book + " plies 0");
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.fens.size(), 20u);
  const std::set<std::string> ends = {
      "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3",
      "rnbqkbnr/ppp1pppp/8/3p4/2PP4/8/PP2PPPP/RNBQKBNR b KQkq - 0 2",
  };
  std::set<std::string> seen;
  for (const std::string& fen : run.fens) {
    EXPECT_EQ(ends.count(fen), 1u) << fen << " is not the end of a game that replays (with its counters)";
    seen.insert(fen);
  }
  EXPECT_EQ(seen, ends);

  const GenfensRun extended = run_genfens("genfens 20 seed 5 book " + book);
  ASSERT_EQ(extended.fens.size(), 20u) << extended.errors;
  for (const std::string& fen : extended.fens) expect_playable(fen);
  EXPECT_EQ(run_genfens("genfens 20 seed 5 book " + book).fens, extended.fens);
}

TEST(GenfensRunTest, Chess960StartsHaveLegalBackRanks) {
  // The back rank from a FEN's first or last field, upper case.
  auto back_rank = [](const std::string& fen, bool white) {
    const std::string field = white ? fen.substr(fen.rfind('/', fen.find(' ')) + 1, 8) : fen.substr(0, 8);
    std::string rank;
    for (char c : field) rank.push_back(static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
    return rank;
  };
  for (const char* word : {"chess960", "dfrc"}) {
    const GenfensRun run = run_genfens(std::string("genfens 40 seed 3 book None plies 0 ") + word);
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(run.fens.size(), 40u);
    std::set<std::string> arrangements;
    int mirrored = 0;
    for (const std::string& fen : run.fens) {
      expect_playable(fen);
      for (const bool white : {true, false}) {
        const std::string rank = back_rank(fen, white);
        ASSERT_EQ(rank.size(), 8u) << fen;
        const size_t king = rank.find('K'), rook = rank.find('R'), last_rook = rank.rfind('R');
        EXPECT_TRUE(rook < king && king < last_rook) << fen << ": the king stands between the rooks";
        const size_t bishop = rank.find('B'), other_bishop = rank.rfind('B');
        EXPECT_NE(bishop % 2, other_bishop % 2) << fen << ": the bishops stand on both colours";
        arrangements.insert(rank);
      }
      EXPECT_NE(fen.find(" w KQkq - 0 1"), std::string::npos) << fen;
      mirrored += back_rank(fen, true) == back_rank(fen, false) ? 1 : 0;
    }
    EXPECT_GE(arrangements.size(), 30u) << word;
    if (std::string(word) == "chess960") {
      EXPECT_EQ(mirrored, 40) << "both sides alike";
    } else {
      EXPECT_LT(mirrored, 5) << "each side its own arrangement";
    }
  }
}

TEST(GenfensRunTest, UnreadableBookOrUnknownWordFailsWithTheReason) {
  const GenfensRun missing = run_genfens("genfens 5 seed 1 book /nonexistent/book.epd");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.fens.empty());
  EXPECT_NE(missing.errors.find("/nonexistent/book.epd"), std::string::npos) << missing.errors;
  const GenfensRun empty = run_genfens("genfens 5 seed 1 book " + scratch_file("empty.epd", "# nothing\n\n"));
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.errors.find("holds no position"), std::string::npos) << empty.errors;
  const GenfensRun unknown = run_genfens("genfens 5 seed 1 book None chess961");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.errors.find("unknown extra word"), std::string::npos) << unknown.errors;
  // A book of a lost position and one that is no position (the side not
  // to move in check): every candidate is refused, the request ends rather
  // than stalling its caller, and the bad line is named once.
  const GenfensRun lost = run_genfens(
      "genfens 1 seed 1 book " + scratch_file("lost.epd", "k7/8/8/8/8/8/8/1QQQK3 w - -\n7k/8/8/8/8/8/8/QQQQK3 w - -\n") +
      " plies 0");
  EXPECT_EQ(lost.status, 1);
  EXPECT_TRUE(lost.fens.empty());
  EXPECT_NE(lost.errors.find("giving up"), std::string::npos) << lost.errors;
  const std::string refusal = "\"7k/8/8/8/8/8/8/QQQQK3 w - -\" is no position (illegal position)";
  const size_t first = lost.errors.find(refusal);
  EXPECT_NE(first, std::string::npos) << lost.errors;
  EXPECT_EQ(lost.errors.find(refusal, first + 1), std::string::npos) << "named once: " << lost.errors;
}

// An independent engine's view of the openings, from the start and from
// the repository's book of two-move openings: none of them is decided.
// Skipped when Debian's stockfish is not installed.
TEST(GenfensRunTest, AnIndependentEngineFindsNoOpeningDecided) {
  const std::string reference = "/usr/games/stockfish";
  if (access(reference.c_str(), X_OK) != 0) GTEST_SKIP() << "no reference engine";
  std::vector<std::string> fens;
  for (const std::string& book : {std::string("None"), std::string(QUINDLE_SOURCE_DIR) + "/tools/data/openings/2moves_v1.epd"}) {
    const GenfensRun run = run_genfens("genfens 25 seed 77 book " + book);
    ASSERT_EQ(run.fens.size(), 25u) << book << ": " << run.errors;
    fens.insert(fens.end(), run.fens.begin(), run.fens.end());
  }
  EngineProcess engine({}, reference);
  for (const std::string& fen : fens) {
    engine.send("position fen " + fen);
    engine.send("go depth 12");
    const auto lines = engine.read_until("bestmove", 60000);
    ASSERT_TRUE(lines.has_value()) << fen;
    std::string score;
    for (const std::string& line : *lines) {
      const size_t at = line.find(" score ");
      if (at != std::string::npos) score = line.substr(at + 7, line.find(' ', line.find(' ', at + 7) + 1) - at - 7);
    }
    ASSERT_EQ(score.rfind("cp ", 0), 0u) << fen << ": " << score;
    const int cp = std::atoi(score.c_str() + 3);
    // The filter keeps 300 centipawns of its own search; another engine's
    // short search may see a little more.
    EXPECT_LE(std::abs(cp), 500) << fen;
  }
  engine.send("quit");
}

}  // namespace
