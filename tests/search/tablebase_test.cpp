// The endgame tables: the probe against positions of known value, the root
// filter against the values of every child position, the engine converting
// won endings and holding drawn ones, converting and resisting in time
// against an independent engine with the tables, the options' odd values,
// and the engine unchanged without tables.
#include "search/tablebase.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search/search.h"
#include "search_test_support.h"
#include "support/engine_process.h"
#include "support/search_lines.h"

namespace {

// A few 3- and 4-man tables (see tests/data/syzygy/README.md).
const std::string TablesDir = std::string(QUINDLE_SOURCE_DIR) + "/tests/data/syzygy";

// Gives the first line that starts with the tables' report, or "" when there is none. Callers rely
// on "" to tell that the option printed no report at all, as opposed to a report of 0 men.
std::string info_string_of(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.rfind("info string Syzygy tables:", 0) == 0) return line;
  return "";
}

// Loads the test tables through the option, as a chess interface does.
void use_tables(const std::string& path = TablesDir) {
  const SearchRecord lines = run_commands({"setoption name SyzygyPath value " + path});
  ASSERT_NE(info_string_of(lines), "") << "no report of the tables loaded";
}

// Undoes a test's table options when the test's scope ends. The engine lives in this process and
// keeps its options from one test to the next, so each test that loads tables declares one of
// these first; the destructor then runs even when an ASSERT returns early.
struct TablesOff {
  ~TablesOff() {
    // An empty path unloads the tables, and the other three options go back to depth 1, limit 7
    // and the 50-move rule on. A test that changes a further tablebase option needs it added here.
    run_commands({"setoption name SyzygyPath value <empty>", "setoption name SyzygyProbeDepth value 1",
                  "setoption name SyzygyProbeLimit value 7", "setoption name Syzygy50MoveRule value true"});
  }
};

Board board_of(const std::string& fen) {
  Board board;
  board_from_fen(board, fen.c_str());
  return board;
}

// Searches from the end, so the answer is the count of the last report that has the field. The
// result is -1 when no line has it, which keeps "not reported" apart from a reported 0.
long long last_tbhits(const std::vector<std::string>& lines) {
  static const std::regex pattern(" tbhits ([0-9]+)");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::smatch m;
    if (std::regex_search(*it, m, pattern)) return std::stoll(m[1].str());
  }
  return -1;
}

// ---- The probe -------------------------------------------------------------------

// Every line of the truth file (the lines of the balances copied into the
// repository) gives the WDL class and the signed DTZ.
TEST(TablebaseProbeTest, AgreesWithTheTruthFile) {
  search_test_engine();
  TablesOff off;
  use_tables();
  std::ifstream file(TablesDir + "/endgame-truth.epd");
  ASSERT_TRUE(file.good());
  int checked = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    // The position is everything before the " wdl_table" mark; the expected values come from the
    // whole line.
    const std::string fen = line.substr(0, line.find(" wdl_table"));
    // The pattern needs a space straight after "wdl", so the "wdl_table" mark itself cannot match.
    // Both numbers may be negative, as they are seen from the side to move.
    const std::regex fields("wdl (-?[0-9]+); dtz (-?[0-9]+);");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, fields)) << line;
    TablebaseEntry entry{};
    ASSERT_TRUE(tablebase_probe(board_of(fen), entry)) << fen;
    EXPECT_EQ(entry.wdl, std::stoi(m[1].str())) << fen;
    EXPECT_EQ(entry.dtz, std::stoi(m[2].str())) << fen;
    ++checked;
  }
  // Without a lower bound, a file that was cut short or held only blank lines would pass with
  // nothing compared.
  EXPECT_GE(checked, 50);
}

TEST(TablebaseProbeTest, PositionsOfObviousValue) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
    bool found;
    // Both values are from the side to move's view. The class runs from -2 (lost) to 2 (won); dtz
    // has the same sign and counts plies to the next capture, pawn move or mate. The queen that
    // mates next move gives 2 and 1, the side already mated -2 and 0, and the bare king facing the
    // rook -2 and -28.
    int wdl, dtz;
  } cases[] = {
      {"queen mates next move", "8/8/8/8/8/8/2Q5/k1K5 w - - 0 1", true, 2, 1},
      {"the mated side is lost, with nothing to play", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", true, -2, 0},
      {"stalemate is a draw", "k7/8/1Q6/2K5/8/8/8/8 b - - 0 1", true, 0, 0},
      {"a lone knight cannot win", "8/8/8/3k4/8/8/2N5/4K3 w - - 0 1", true, 0, 0},
      {"defender in the corner before the rook pawn", "k7/8/8/8/8/8/P7/K7 w - - 0 1", true, 0, 0},
      {"the pawn queens at once, its king far away", "8/P7/8/8/8/8/k7/7K w - - 0 1", true, 2, 1},
      {"the side with the bare king to move is lost", "8/8/8/4k3/8/8/8/R3K3 b - - 0 1", true, -2, -28},
      {"castling rights: not in the tables", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, 0, 0},
      {"five men: more than the tables hold", "4k3/8/8/8/8/8/8/RN2K2R w - - 0 1", false, 0, 0},
      {"a balance whose table is not loaded", "4k3/8/8/8/8/8/8/RN2K3 w - - 0 1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects a 9, so a probe that reports success without filling in the entry fails the
    // comparisons below.
    TablebaseEntry entry{9, 9};
    EXPECT_EQ(tablebase_probe(board_of(c.fen), entry), c.found) << c.reason;
    // For a position outside the tables only the refusal counts; the zeros in those rows just fill
    // the columns.
    if (!c.found) continue;
    EXPECT_EQ(entry.wdl, c.wdl) << c.reason;
    EXPECT_EQ(entry.dtz, c.dtz) << c.reason;
  }
}

// An engine that knows nothing of the tables agrees on who wins: a mate
// score for the side the tables call winning, no more than the tables'
// distance to mate allows, and a level score where they say draw.
TEST(TablebaseProbeTest, AgreesWithAnIndependentEngine) {
  const std::string reference = "/usr/games/stockfish";
  // The reference engine is optional: on a machine without it the test is reported as skipped, not
  // failed.
  if (access(reference.c_str(), X_OK) != 0) GTEST_SKIP() << "no reference engine";
  search_test_engine();
  TablesOff off;
  use_tables();
  const char* const fens[] = {
      "8/8/8/2R5/1K6/8/5k2/8 w - - 0 1",       // KRvK
      "7k/5K2/6q1/8/8/8/8/2Q5 w - - 0 1",      // KQvKQ, mate in 2
      "8/5K2/3k1r2/8/8/8/2Q5/8 w - - 0 1",     // KQvKR
      "8/k7/8/3q4/8/7Q/2K5/8 b - - 0 1",       // KQvKQ, a draw
      "5K2/8/8/8/8/8/N7/4k2n b - - 0 1",       // KNvKN
      "k7/8/8/8/8/8/P7/K7 w - - 0 1",          // KPvK, the corner draw
  };
  for (const char* fen : fens) {
    TablebaseEntry entry{};
    ASSERT_TRUE(tablebase_probe(board_of(fen), entry)) << fen;
    // A new process for every position, so that no search starts with what an earlier one left in
    // memory.
    EngineProcess engine({}, reference);
    engine.send(std::string("position fen ") + fen);
    engine.send("go depth 22");
    const auto lines = engine.read_until("bestmove", 60000);
    ASSERT_TRUE(lines.has_value()) << fen;
    engine.send("quit");
    const std::string score = score_of(last_score_line(*lines));
    const bool mate = score.rfind("mate ", 0) == 0;
    // Takes the number after the first space: "mate 2" gives 2 and "cp -35" gives -35. What it
    // means depends on the flag above, moves to mate in one case and centipawns in the other.
    const int number = std::stoi(score.substr(score.find(' ') + 1));
    // A mate in N moves takes 2N - 1 plies, as the loser's last reply is not played. Mate 2
    // therefore allows a table distance of at most 3.
    if (entry.wdl == 2) {
      EXPECT_TRUE(mate && number > 0) << fen << ": " << score;
      // The zeroing move comes at the mate at the latest.
      EXPECT_LE(entry.dtz, 2 * number - 1) << fen;
    } else {
      // The list may hold only wins for the side to move and draws. A lost position would need its
      // own expectations, and stops here rather than being judged as a draw.
      ASSERT_EQ(entry.wdl, 0) << fen;
      EXPECT_FALSE(mate) << fen << ": " << score;
      // A search without tables seldom scores a drawn ending as exactly 0, so anything up to 150
      // centipawns either way counts as level.
      EXPECT_LE(std::abs(number), 150) << fen << ": " << score;
    }
  }
}

// ---- The root filter --------------------------------------------------------------

// What a move keeps, worked out from the child position's own probe and the
// clock after the move: its class and its distance to the next zeroing move
// (the move included).
struct MoveOutcome {
  int wdl;
  int distance;
  int next_distance;  // the child's own distance (0 when it is mated)
};

MoveOutcome outcome_after(Board& board, Move m, bool rule50) {
  const bool zeroing = board.grid[move_to(m)] != NoPiece || (board.grid[move_from(m)] & PawnBits) != 0;
  const int clock_after = zeroing ? 0 : board.halfmove_clock + 1;
  UndoRecord undo;
  make_move(board, m, undo);
  TablebaseEntry child{};
  const bool found = tablebase_probe(board, child);
  unmake_move(board, m, undo);
  EXPECT_TRUE(found);
  const int child_distance = child.dtz < 0 ? -child.dtz : child.dtz;
  const int distance = zeroing ? 1 : child_distance + 1;
  int wdl = 0;
  if (child.wdl == -2) wdl = clock_after + child_distance <= 100 ? 2 : 1;
  if (child.wdl == 2) wdl = clock_after + child_distance <= 100 ? -2 : -1;
  if (!rule50) wdl = wdl == 1 ? 2 : wdl == -1 ? -2 : wdl;
  return MoveOutcome{wdl, distance, child_distance};
}

// The filter keeps the moves of the best class, of a loss only the slowest
// to the next zeroing move; of a win it marks the moves slower than the
// fastest (and of wins that zero at once, those with the longer next
// stretch), which the search takes only for a mate.
TEST(TablebaseRootTest, KeepsExactlyTheMovesThatPreserveTheBestOutcome) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
    bool rule50;
    int verdict;
  } cases[] = {
      {"won: hanging the queen or stalemating is dropped", "k7/8/1K6/8/8/8/8/2Q5 w - - 0 1", true, 2},
      {"won with a rook: moves that let it be taken are dropped", "8/8/8/8/8/2k5/8/K2R4 w - - 0 1", true, 2},
      {"won with a rook from the corner: the slower ways are marked", "8/8/8/8/8/2k5/8/4K2R w - - 0 1", true, 2},
      {"won pawn ending: only the moves that keep the win", "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", true, 2},
      {"promotion: to a rook is slower than to a queen", "8/P7/8/8/8/8/k7/7K w - - 0 1", true, 2},
      {"queen against rook: moves that leave the queen to the rook are dropped", "8/8/8/8/3k4/8/3r4/3QK3 w - - 0 1",
       true, 2},
      {"drawn rook ending: the losing moves are dropped", "8/8/8/8/8/2k5/1r6/K2R4 w - - 0 1", true, 0},
      {"drawn pawn ending: only taking the opposition holds", "8/8/8/3k4/8/3PK3/8/8 b - - 0 1", true, 0},
      {"clock at 97: only the mate keeps the win", "8/8/8/8/8/8/2Q5/k1K5 w - - 97 1", true, 2},
      {"clock at 94: the slower wins are spoilt", "8/8/8/8/2N5/BK6/8/k7 w - - 94 50", true, 2},
      {"clock at 80: every win is spoilt, the draws are dropped", "8/8/8/8/8/2k5/8/K2R4 w - - 80 1", true, 1},
      {"clock at 80 without the 50-move rule: still a win", "8/8/8/8/8/2k5/8/K2R4 w - - 80 1", false, 2},
      {"lost to the rook: only the longest resistance", "8/8/8/3k4/8/8/8/R3K3 b - - 0 1", true, -2},
  };
  for (const Case& c : cases) {
    const TablebaseSettings settings = tablebase_settings_from(7, 1, c.rule50);
    Board board = board_of(c.fen);
    MoveList list;
    movegen_legal(list, board);
    const MoveList all = list;
    MoveList slower{};
    slower.count = -1;
    const TablebaseVerdict verdict = tablebase_filter_root(board, settings, list, slower);
    ASSERT_TRUE(verdict.known) << c.reason;
    EXPECT_EQ(verdict.wdl, c.verdict) << c.reason;
    EXPECT_GT(list.count, 0) << c.reason;

    std::vector<MoveOutcome> outcomes;
    int fastest = 1000;
    int slowest = 0;
    for (int i = 0; i < all.count; ++i) {
      outcomes.push_back(outcome_after(board, all.moves[i], c.rule50));
      const MoveOutcome& o = outcomes.back();
      EXPECT_LE(o.wdl, c.verdict) << c.reason << ": " << move_text(all.moves[i]);
      if (o.wdl != c.verdict) continue;
      fastest = std::min(fastest, o.distance);
      slowest = std::max(slowest, o.distance);
    }
    // Of wins that zero at once, the shortest next stretch.
    int next_fastest = 1000;
    for (const MoveOutcome& o : outcomes)
      if (o.wdl == c.verdict && o.distance == 1) next_fastest = std::min(next_fastest, o.next_distance);
    int dropped = 0;
    int marked = 0;
    for (int i = 0; i < all.count; ++i) {
      const Move m = all.moves[i];
      const MoveOutcome& o = outcomes[static_cast<size_t>(i)];
      bool expected = o.wdl == c.verdict;
      if (expected && c.verdict < 0) expected = o.distance == slowest;
      const bool expected_slower = expected && c.verdict > 0 &&
                                   (o.distance != fastest || (fastest == 1 && o.next_distance != next_fastest));
      bool kept = false;
      for (int j = 0; j < list.count; ++j) kept = kept || list.moves[j] == m;
      bool is_slower = false;
      for (int j = 0; j < slower.count; ++j) is_slower = is_slower || slower.moves[j] == m;
      EXPECT_EQ(kept, expected) << c.reason << ": " << move_text(m) << " distance " << o.distance;
      EXPECT_EQ(is_slower, expected_slower) << c.reason << ": " << move_text(m) << " distance " << o.distance;
      dropped += kept ? 0 : 1;
      marked += is_slower ? 1 : 0;
    }
    EXPECT_EQ(slower.count, marked) << c.reason << ": only moves of the position are marked";
    EXPECT_GT(dropped + marked, 0) << c.reason << ": the case shows no filtering";
  }
}

TEST(TablebaseRootTest, NothingChangesWhereTheTablesDoNotReach) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
    int limit;
  } cases[] = {
      {"five men", "4k3/8/8/8/8/8/8/RN2K2R w - - 0 1", 7},
      {"castling rights", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", 7},
      {"probe limit below the men on the board", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", 2},
  };
  for (const Case& c : cases) {
    Board board = board_of(c.fen);
    MoveList list;
    movegen_legal(list, board);
    const int before = list.count;
    MoveList slower{};
    slower.count = -1;
    EXPECT_FALSE(tablebase_filter_root(board, tablebase_settings_from(c.limit, 1, true), list, slower).known)
        << c.reason;
    EXPECT_EQ(list.count, before) << c.reason;
    EXPECT_EQ(slower.count, 0) << c.reason;
  }
}

// ---- The engine with the tables -------------------------------------------------------

struct GameEnd {
  std::string result;  // "mate", "stalemate", "fifty", "repetition", "bare kings", "ply limit"
  // Moves made by both sides together; 0 if the game ends before the first one.
  int plies;
  bool table_value_kept;  // every position reached kept the start's table value
};

// The engine plays both sides from fen with short searches; after every
// move the tables are asked whether the position still has the value of the
// start (the same side winning, or a draw).
GameEnd play_out(const std::string& fen, int ply_limit) {
  Board board = board_of(fen);
  TablebaseEntry start{};
  EXPECT_TRUE(tablebase_probe(board, start)) << fen;
  // The side that wins by the tables, or -1 for a draw. The probe speaks for the side to move,
  // which changes every ply, so values from different plies can be compared only as a fixed side.
  // Only the sign counts: a win spoilt by the clock still names its winner.
  const int winner = start.wdl > 0 ? board.side_to_move : start.wdl < 0 ? (board.side_to_move ^ 1) : -1;
  std::string moves;
  std::vector<HashKey> keys{board.hash_key};
  // "ply limit" also stands as the result when the engine gives no legal move and the game is
  // broken off.
  GameEnd end{"ply limit", 0, true};
  for (int ply = 0; ply < ply_limit; ++ply) {
    if (legal_moves(board).empty()) {
      end.result = board_checkmated(board) ? "mate" : "stalemate";
      return end;
    }
    // Ends the game before another search, since two kings can only draw. A won ending that loses
    // its last man ends here and so fails the test that expects "mate".
    if (board.men_total == 2) {
      end.result = "bare kings";
      return end;
    }
    // Each search gets the start position and all the moves so far, so the engine knows the clock
    // and the earlier positions. Every move in the string has a space before it, which is why "
    // moves" has none after it.
    const std::vector<std::string> lines =
        run_commands({"position fen " + fen + (moves.empty() ? "" : " moves" + moves), "go depth 5"});
    const std::string best = bestmove_of(lines);
    const Move m = move_named(board, best.c_str());
    EXPECT_NE(m, MoveNone) << fen << moves << ": " << best;
    // The failure is already recorded; going on would make a move that does not exist on the
    // board.
    if (m == MoveNone) return end;
    UndoRecord undo;
    make_move(board, m, undo);
    moves += " " + best;
    end.plies = ply + 1;
    if (board.men_total > 2) {
      TablebaseEntry now{};
      EXPECT_TRUE(tablebase_probe(board, now)) << fen << moves;
      const int now_winner = now.wdl > 0 ? board.side_to_move : now.wdl < 0 ? (board.side_to_move ^ 1) : -1;
      if (now_winner != winner) end.table_value_kept = false;
    }
    // A mate takes precedence over the full clock: it passes this test and is named at the top of
    // the next round, where the mated side has no legal move.
    if (board.halfmove_clock >= 100 && !board_checkmated(board)) {
      end.result = "fifty";
      return end;
    }
    int seen = 0;
    for (HashKey k : keys) seen += k == board.hash_key ? 1 : 0;
    // The present position is not in the list yet, so two earlier occurrences make this the third.
    // Adding the key before the count would end the game one occurrence too soon.
    if (seen >= 2) {
      end.result = "repetition";
      return end;
    }
    keys.push_back(board.hash_key);
  }
  return end;
}

TEST(TablebaseGameTest, WonEndingsAreMatedWithinTheFiftyMoveRule) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
  } cases[] = {
      {"queen", "8/8/8/4k3/8/8/8/3QK3 w - - 0 1"},
      {"rook, the longest kind of win", "8/8/8/2R5/1K6/8/5k2/8 w - - 0 1"},
      {"pawn: promote, then mate", "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1"},
      {"queen against rook, black to move", "8/2k5/8/8/8/4Qr2/6K1/8 b - - 0 1"},
      {"bishop and knight, whose distances are rounded", "8/6k1/4K3/6B1/8/8/5N2/8 w - - 0 1"},
      {"rook from a late clock: no time to lose", "8/8/8/2R5/1K6/8/5k2/8 w - - 50 1"},
  };
  for (const Case& c : cases) {
    // The 400 plies leave room for endings in which a pawn move or a capture restarts the clock. A
    // win that drags on ends as "fifty" or "repetition" and fails.
    const GameEnd end = play_out(c.fen, 400);
    EXPECT_EQ(end.result, "mate") << c.reason << " after " << end.plies << " plies";
    EXPECT_TRUE(end.table_value_kept) << c.reason;
  }
}

TEST(TablebaseGameTest, DrawnEndingsAreNotSpoilt) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
  } cases[] = {
      {"bishop alone", "8/8/8/3k4/8/8/2B5/4K3 w - - 0 1"},
      {"rook against rook, a rook en prise to a check", "8/8/8/8/8/2k5/1r6/K2R4 w - - 0 1"},
      {"pawn ending the defender holds with the opposition", "8/8/8/3k4/8/3PK3/8/8 b - - 0 1"},
      {"queen against queen", "8/k7/8/3q4/8/7Q/2K5/8 b - - 0 1"},
  };
  for (const Case& c : cases) {
    // A drawn game need not finish: after 40 plies "ply limit" is as good a result as a
    // repetition. What counts is that nobody was mated and that no position on the way had a
    // winner.
    const GameEnd end = play_out(c.fen, 40);
    EXPECT_NE(end.result, "mate") << c.reason;
    EXPECT_TRUE(end.table_value_kept) << c.reason << ": a side let the draw slip after " << end.plies << " plies";
  }
}

// Of the winning moves the root plays the fastest to the next zeroing move,
// unless the search proves a mate with another: the tables' fastest way in
// this queen and rook ending gives up the queen for a rook ending, while a
// mate is a few moves away.
TEST(TablebaseGameTest, AMateTheSearchFindsWinsOverTheFastestZeroingMove) {
  search_test_engine();
  TablesOff off;
  use_tables();
  const char* const fen = "8/8/8/3k4/8/8/2R5/Q3K3 w - - 0 1";
  Board board = board_of(fen);
  MoveList list;
  movegen_legal(list, board);
  MoveList slower{};
  ASSERT_TRUE(tablebase_filter_root(board, tablebase_settings_from(7, 1, true), list, slower).known);
  ASSERT_EQ(list.count - slower.count, 1) << "the case needs a single fastest move";
  Move fastest = MoveNone;
  for (int i = 0; i < list.count; ++i)
    if (std::find(slower.moves, slower.moves + slower.count, list.moves[i]) == slower.moves + slower.count)
      fastest = list.moves[i];
  ASSERT_EQ(move_text(fastest), "a1e5") << "the queen given up with check";

  struct Case {
    const char* reason;
    const char* multipv;
    bool mate;
  } cases[] = {
      {"one line: the mate", "1", true},
      {"several lines need exact values for every move: the fastest way only", "3", false},
  };
  for (const Case& c : cases) {
    const SearchRecord lines = run_commands({"ucinewgame", std::string("setoption name MultiPV value ") +
                                                             c.multipv, std::string("position fen ") + fen,
                                                         "go depth 12", "setoption name MultiPV value 1"});
    const std::string score = last_score(lines);
    EXPECT_EQ(score.rfind("mate ", 0) == 0, c.mate) << c.reason << ": " << score;
    EXPECT_EQ(bestmove_of(lines) != "a1e5", c.mate) << c.reason;
  }
}

TEST(TablebaseGameTest, ScoresReportTheVerdictAndTbhitsCount) {
  search_test_engine();
  TablesOff off;
  use_tables();
  struct Case {
    const char* reason;
    const char* fen;
    const char* score;
  } cases[] = {
      {"won rook ending: the table's win", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", "cp 20000"},
      {"lost: the table's loss", "8/8/8/4k3/8/8/8/R3K3 b - - 0 1", "cp -20000"},
      {"drawn rook ending: a draw", "8/8/8/8/8/2k5/1r6/K2R4 w - - 0 1", "cp 0"},
      {"the search's own mate wins over the verdict", "8/8/8/8/8/8/2Q5/k1K5 w - - 0 1", "mate 1"},
      {"a win the clock spoils", "8/8/8/4k3/8/8/8/R3K3 w - - 80 1", "cp 1"},
  };
  for (const Case& c : cases) {
    const SearchRecord lines = run_commands({"ucinewgame", std::string("position fen ") + c.fen, "go depth 6"});
    EXPECT_EQ(last_score(lines), c.score) << c.reason;
  }
  // A pawn ending probes after every pawn move; the last report counts them.
  const std::vector<std::string> lines =
      run_commands({"ucinewgame", "position fen 8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", "go depth 8"});
  EXPECT_GT(last_tbhits(lines), 0);
  // The root's own probe counts too, where the tree has nothing to probe.
  struct RootCase {
    const char* reason;
    const char* fen;
    long long tbhits;
  } roots[] = {
      {"the tables hold the root", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", 1},
      {"five men: the tables do not hold it", "4k3/8/8/8/8/8/8/RN2K2R w - - 0 1", 0},
  };
  for (const RootCase& c : roots) {
    const std::vector<std::string> root_lines =
        run_commands({"ucinewgame", std::string("position fen ") + c.fen, "go depth 1"});
    EXPECT_EQ(last_tbhits(root_lines), c.tbhits) << c.reason;
  }
}

// ---- Against an independent engine with the tables ---------------------------------------

const std::string Reference = "/usr/games/stockfish";

// A program played through UCI, with the test tables loaded.
class TablePlayer {
 public:
  TablePlayer(const std::string& program, const std::vector<std::string>& options) : process_({}, program) {
    process_.send("uci");
    ready_ = process_.read_until("uciok", 10000).has_value();
    process_.send("setoption name SyzygyPath value " + TablesDir);
    for (const std::string& option : options) process_.send("setoption name " + option);
    process_.send("isready");
    ready_ = ready_ && process_.read_until("readyok", 10000).has_value();
  }
  ~TablePlayer() {
    process_.send("quit");
    process_.wait_exit();
  }
  TablePlayer(const TablePlayer&) = delete;
  TablePlayer& operator=(const TablePlayer&) = delete;

  bool ready() const { return ready_; }

  // The answer to "go" in the position ("" when none came).
  std::string answer(const std::string& position, const std::string& go) {
    process_.send(position);
    process_.send(go);
    const auto lines = process_.read_until("bestmove", 30000);
    return lines ? bestmove_of(*lines) : "";
  }

 private:
  EngineProcess process_;
  bool ready_ = false;
};

// A stretch of a game from a position in the tables (the start, or right
// after a capture or pawn move) to the next capture, pawn move or mate: the
// tables' distance to that event with best play on both sides, and the
// plies it took.
struct Stretch {
  int distance;
  int plies;
};

struct TableGame {
  std::string result;  // "mate", "fifty", "lost the win", "no answer", "ply limit"
  int plies;
  std::vector<Stretch> stretches;
  std::string moves;
};

// Plays the game from fen between the two players, each with "go" line go,
// until mate, the 50-move rule, a position whose table value differs from
// the start's, or the ply limit.
TableGame play_table_game(const std::string& fen, TablePlayer& white, TablePlayer& black, const std::string& go,
                          int ply_limit) {
  Board board = board_of(fen);
  TableGame game{"ply limit", 0, {}, ""};
  TablebaseEntry start{};
  if (!tablebase_probe(board, start) || start.wdl == 0) {
    ADD_FAILURE() << fen << ": not a won position in the tables";
    return game;
  }
  const int winner = start.wdl > 0 ? board.side_to_move : board.side_to_move ^ 1;
  bool stretch_open = false;
  for (int ply = 0; ply < ply_limit; ++ply) {
    if (legal_moves(board).empty()) {
      game.result = board_checkmated(board) ? "mate" : "lost the win";
      break;
    }
    TablebaseEntry now{};
    if (!tablebase_probe(board, now) || (now.wdl > 0 ? board.side_to_move : board.side_to_move ^ 1) != winner ||
        now.wdl == 0) {
      game.result = "lost the win";
      break;
    }
    if (!stretch_open) {
      game.stretches.push_back(Stretch{now.dtz < 0 ? -now.dtz : now.dtz, 0});
      stretch_open = true;
    }
    TablePlayer& player = board.side_to_move == White ? white : black;
    const std::string best = player.answer("position fen " + fen + (game.moves.empty() ? "" : " moves" + game.moves), go);
    const Move m = move_named(board, best.c_str());
    if (m == MoveNone) {
      game.result = "no answer";
      break;
    }
    const bool zeroing = board.grid[move_to(m)] != NoPiece || (board.grid[move_from(m)] & PawnBits) != 0;
    UndoRecord undo;
    make_move(board, m, undo);
    game.moves += " " + best;
    game.plies = ply + 1;
    ++game.stretches.back().plies;
    if (zeroing) stretch_open = false;
    if (board.halfmove_clock >= 100 && !board_checkmated(board)) {
      game.result = "fifty";
      break;
    }
  }
  return game;
}

// Slack over the tables' distance: some tables store whole moves, so a
// distance can be a ply short, and ties between moves then hide a ply.
constexpr int TableDistanceSlack = 4;

struct TableEndingCase {
  const char* reason;
  const char* fen;
};

// Won endings; the winner may be either side.
const TableEndingCase TableEndings[] = {
    {"rook from the corner", "8/8/8/8/8/2k5/8/4K2R w - - 0 1"},
    {"rook, the defender's king in the middle", "8/8/8/3k4/8/8/8/R3K3 w - - 0 1"},
    {"queen", "8/8/8/4k3/8/8/8/3QK3 w - - 0 1"},
    {"bishop and knight, the longest of them", "8/8/8/3k4/8/8/8/KBN5 w - - 0 1"},
    {"pawn: promote, then mate", "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1"},
    {"queen against rook", "8/8/3k4/8/8/2r5/8/4K2Q w - - 0 1"},
};

// The side the tables call winning (the tables must be loaded).
int winner_of(const std::string& fen) {
  const Board board = board_of(fen);
  TablebaseEntry entry{};
  EXPECT_TRUE(tablebase_probe(board, entry)) << fen;
  return entry.wdl > 0 ? board.side_to_move : board.side_to_move ^ 1;
}

const char* const SearchStyles[] = {"Classic", "Modern"};

// A game from the case between the engine in the style and the reference
// engine, both with the tables, at a fixed node count a move; the engine
// plays the winning side or the losing one.
TableGame game_against_reference(const char* style, const TableEndingCase& c, bool engine_wins) {
  TablePlayer engine(QUINDLE_BINARY, {"OwnBook value false", std::string("Search Style value ") + style});
  TablePlayer reference(Reference, {"Threads value 1", "Hash value 16"});
  EXPECT_TRUE(engine.ready() && reference.ready());
  const bool engine_white = (winner_of(c.fen) == White) == engine_wins;
  return play_table_game(c.fen, engine_white ? engine : reference, engine_white ? reference : engine,
                         "go nodes 20000", 300);
}

// With the tables, every winning move scores the same; the engine must still
// make progress: each stretch up to the next capture, pawn move or mate takes
// no more than about the tables' distance against a defender that has the
// tables too, not the 50 moves the rule allows.
TEST(TablebaseMatchTest, WonEndingsAreConvertedWithinTheTablesDistance) {
  if (access(Reference.c_str(), X_OK) != 0) GTEST_SKIP() << "no reference engine";
  search_test_engine();
  TablesOff off;
  use_tables();
  for (const char* style : SearchStyles) {
    for (const TableEndingCase& c : TableEndings) {
      const TableGame game = game_against_reference(style, c, true);
      const std::string name = std::string(style) + ", " + c.reason + ":" + game.moves;
      EXPECT_EQ(game.result, "mate") << name;
      for (const Stretch& s : game.stretches) EXPECT_LE(s.plies, s.distance + TableDistanceSlack) << name;
    }
  }
}

// The losing side holds out: whatever the attack, best defence makes each
// stretch last at least the tables' distance.
TEST(TablebaseMatchTest, LostEndingsAreResistedForTheTablesDistance) {
  if (access(Reference.c_str(), X_OK) != 0) GTEST_SKIP() << "no reference engine";
  search_test_engine();
  TablesOff off;
  use_tables();
  for (const char* style : SearchStyles) {
    for (const TableEndingCase& c : TableEndings) {
      const TableGame game = game_against_reference(style, c, false);
      const std::string name = std::string(style) + ", " + c.reason + ":" + game.moves;
      EXPECT_NE(game.result, "no answer") << name;
      for (const Stretch& s : game.stretches) EXPECT_GE(s.plies, s.distance - TableDistanceSlack) << name;
    }
  }
}

// ---- Options ----------------------------------------------------------------------------

TEST(TablebaseOptionTest, OddValuesAreReportedOrClamped) {
  search_test_engine();
  TablesOff off;
  std::string thousands;
  for (int i = 0; i < 3000; ++i) thousands += "/no/such/folder/" + std::to_string(i) + ":";
  std::string repeated;
  for (int i = 0; i < 100; ++i) repeated += TablesDir + ":";
  // Seventy empty folders, then the tables: past the folder limit.
  char scratch[] = "/tmp/quindle-tablebase-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  std::string many;
  for (int i = 0; i < 70; ++i) {
    const std::string folder = std::string(scratch) + "/" + std::to_string(i);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    many += folder + ":";
  }
  many += TablesDir;
  struct Case {
    const char* reason;
    std::string path;
    std::string report;  // the start of the info string
  } cases[] = {
      {"the test tables", TablesDir, "info string Syzygy tables: 4 men, from 1 folder"},
      {"empty value", "", "info string Syzygy tables: 0 men, from 0 folders"},
      {"<empty>", "<empty>", "info string Syzygy tables: 0 men, from 0 folders"},
      {"a missing folder", "/no/such/folder", "info string Syzygy tables: 0 men, from 0 folders, 1 entries skipped"},
      {"a file, not a folder", TablesDir + "/KQvK.rtbw", "info string Syzygy tables: 0 men, from 0 folders, 1 entries"},
      {"thousands of missing folders", thousands, "info string Syzygy tables: 0 men, from 0 folders, 3000 entries"},
      {"one good folder among bad ones", "/no/such::" + TablesDir + ":/etc/hostname",
       "info string Syzygy tables: 4 men, from 1 folder, 2 entries skipped"},
      {"the same folder a hundred times: looked through once", repeated,
       "info string Syzygy tables: 4 men, from 1 folder"},
      {"more folders than the limit: the tables come too late", many,
       "info string Syzygy tables: 0 men, from 64 folders, folders after the first 64 ignored"},
  };
  for (const Case& c : cases) {
    const std::string report = info_string_of(run_commands({"setoption name SyzygyPath value " + c.path}));
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << c.reason << ": " << report;
  }
  for (int i = 0; i < 70; ++i) rmdir((std::string(scratch) + "/" + std::to_string(i)).c_str());
  rmdir(scratch);

  // Probe depth and limit outside their ranges act as the nearest end.
  use_tables();
  struct SearchCase {
    const char* reason;
    const char* depth;
    const char* limit;
    bool probes;
  } searches[] = {
      {"probe depth 0 acts as 1", "0", "7", true},
      {"probe depth beyond 100 acts as 100: no probe in a short search", "100000", "7", false},
      {"probe limit 99 acts as 7", "1", "99", true},
      {"probe limit below 0 acts as 0: no probe", "1", "-5", false},
  };
  for (const SearchCase& c : searches) {
    const std::vector<std::string> lines =
        run_commands({"ucinewgame", std::string("setoption name SyzygyProbeDepth value ") + c.depth,
                      std::string("setoption name SyzygyProbeLimit value ") + c.limit,
                      "position fen 8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", "go depth 8"});
    EXPECT_NE(bestmove_of(lines), "") << c.reason;
    // The root's own probe counts one wherever the tables hold the root.
    EXPECT_EQ(last_tbhits(lines) > 1, c.probes) << c.reason;
  }
}

// ---- Loading: damaged files, threads ------------------------------------------------------

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// A scratch copy of the test tables, removed at the end.
struct TablesCopy {
  std::string folder;
  std::vector<std::string> names;
  TablesCopy() {
    char scratch[] = "/tmp/quindle-tables-copy-XXXXXX";
    if (mkdtemp(scratch) != nullptr) folder = scratch;
    if (DIR* listing = opendir(TablesDir.c_str())) {
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.ends_with(".rtbw") || name.ends_with(".rtbz")) names.push_back(name);
      }
      closedir(listing);
    }
    for (const std::string& name : names) copy_file(TablesDir + "/" + name, folder + "/" + name);
  }
  ~TablesCopy() {
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    rmdir(folder.c_str());
  }
  void restore(const std::string& name) {
    const std::string path = folder + "/" + name;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    copy_file(TablesDir + "/" + name, path);
  }
};

enum class Damage { CutTo16, CutToALine, RandomBody, Fifo, Folder };

void apply_damage(const std::string& path, Damage damage) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (damage == Damage::Fifo || damage == Damage::Folder) {
    unlink(path.c_str());
    if (damage == Damage::Fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    return;
  }
  // 16 bytes past a multiple of 64, as a whole file is: the library's own
  // test of the size passes.
  if (damage == Damage::CutTo16) bytes.resize(16);
  if (damage == Damage::CutToALine) bytes.resize(16 + 64 * (bytes.size() / 128));
  if (damage == Damage::RandomBody) {
    std::mt19937 random(38);
    for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A damaged table file is refused and named; the engine keeps the other
// tables and searches the damaged table's balance without it, never with
// a verdict the damaged file gave.
TEST(TablebaseLoadTest, DamagedFilesAreRefusedAndNamed) {
  search_test_engine();
  TablesOff off;
  TablesCopy copy;
  ASSERT_FALSE(copy.folder.empty());
  struct Case {
    const char* reason;
    const char* file;
    Damage damage;
    const char* because;  // "" when any reason will do
    const char* fen;      // a position of the damaged balance
    const char* wrong_score;
  } cases[] = {
      {"DTZ cut to 16 bytes beside an intact WDL", "KQvK.rtbz", Damage::CutTo16, "cut short or too long for its layout",
       "8/8/8/4k3/8/8/8/3QK3 w - - 0 1", ""},
      {"WDL cut to 16 bytes", "KRvK.rtbw", Damage::CutTo16, "cut short or too long for its layout",
       "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", ""},
      {"WDL cut to 16 bytes past a multiple of 64: the drawn corner not called a win", "KPvK.rtbw", Damage::CutToALine,
       "cut short or too long for its layout", "k7/8/8/8/8/8/P7/K7 w - - 0 1", "cp 20000"},
      {"DTZ cut to 16 bytes past a multiple of 64", "KBNvK.rtbz", Damage::CutToALine,
       "cut short or too long for its layout", "8/6k1/4K3/6B1/8/8/5N2/8 w - - 0 1", ""},
      {"random body behind the WDL magic", "KRvKR.rtbw", Damage::RandomBody, "", "8/8/8/8/8/2k5/1r6/K2R4 w - - 0 1",
       ""},
      {"random body behind the DTZ magic", "KQvKR.rtbz", Damage::RandomBody, "", "8/8/8/8/3k4/8/3r4/3QK3 w - - 0 1",
       ""},
      {"a FIFO named like a table file: the load does not wait on it", "KQvK.rtbz", Damage::Fifo,
       "not a regular file", "8/8/8/4k3/8/8/8/3QK3 w - - 0 1", ""},
      {"a folder named like a table file", "KNvK.rtbw", Damage::Folder, "not a regular file",
       "8/8/8/3k4/8/8/2N5/4K3 w - - 0 1", ""},
  };
  for (const Case& c : cases) {
    const std::string path = copy.folder + "/" + c.file;
    apply_damage(path, c.damage);
    const std::vector<std::string> lines =
        run_commands({"setoption name SyzygyPath value " + copy.folder, "isready"});
    EXPECT_EQ(info_string_of(lines), "info string Syzygy tables: 4 men, from 1 folder, 1 table file refused") << c.reason;
    const std::vector<std::string> refused = lines_starting(lines, "info string Syzygy table refused: ");
    ASSERT_EQ(refused.size(), 1u) << c.reason;
    EXPECT_NE(refused[0].find(std::string(c.file) + " (" + c.because), std::string::npos) << c.reason << ": " << refused[0];
    EXPECT_EQ(lines.back(), "readyok") << c.reason;

    const SearchRecord searched = run_commands({"ucinewgame", std::string("position fen ") + c.fen, "go depth 6"});
    EXPECT_NE(bestmove_of(searched), "") << c.reason;
    if (*c.wrong_score != '\0') {
      EXPECT_NE(last_score(searched), c.wrong_score) << c.reason;
    }
    // The other tables still answer (two knights cannot mate).
    int wdl = 9;
    EXPECT_TRUE(tablebase_probe_wdl(board_of("8/8/8/3k4/8/8/2N1N3/4K3 w - - 0 1"), wdl)) << c.reason;
    EXPECT_EQ(wdl, 0) << c.reason;
    copy.restore(c.file);
  }

  // A damaged file in the first folder, a sound one of the same name in the
  // next: the sound one is used.
  apply_damage(copy.folder + "/KRvK.rtbw", Damage::CutTo16);
  const SearchRecord lines = run_commands({"setoption name SyzygyPath value " + copy.folder + ":" + TablesDir});
  EXPECT_EQ(lines_starting(lines, "info string Syzygy table refused: ").size(), 1u);
  TablebaseEntry entry{};
  ASSERT_TRUE(tablebase_probe(board_of("8/8/8/4k3/8/8/8/R3K3 b - - 0 1"), entry));
  EXPECT_EQ(entry.wdl, -2);
}

// The table files this process has mapped, once for each mapping.
std::vector<std::string> mapped_table_files() {
  char folder[PATH_MAX];
  if (realpath(TablesDir.c_str(), folder) == nullptr) return {};
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find(std::string(folder) + "/");
    if (at != std::string::npos) files.push_back(line.substr(at));
  }
  return files;
}

struct ThreadsOne {
  ~ThreadsOne() { run_commands({"setoption name Threads value 1"}); }
};

// The library sets a table up on its first probe, without a lock: the load
// sets up every WDL table itself, so that search threads probing at once
// never race on it. Loads and searches at eight threads, each answered, and
// no table mapped twice however often the tables are loaded.
TEST(TablebaseLoadTest, ManyLoadsAndSearchesAtEightThreads) {
  search_test_engine();
  TablesOff off;
  ThreadsOne one;
  run_commands({"setoption name Threads value 8"});
  const char* const fens[] = {
      "8/8/8/8/8/2k5/8/4K2R w - - 0 1",     // KRvK
      "8/2k5/8/8/8/4Qr2/6K1/8 b - - 0 1",   // KQvKR, the rook can be taken
      "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1",    // KPvK, promotions into KQvK and KRvK
      "8/8/8/8/8/2k5/1r6/K2R4 w - - 0 1",   // KRvKR
      "8/k7/8/3q4/8/7Q/2K5/8 b - - 0 1",    // KQvKQ
      "8/6k1/4K3/6B1/8/8/5N2/8 w - - 0 1",  // KBNvK
  };
  int wdl_files = 0;
  for (const std::string& name : TablesCopy().names) wdl_files += name.ends_with(".rtbw") ? 1 : 0;
  int searches = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    use_tables();
    // Every WDL table is set up (mapped) by the load, before any search.
    int mapped_wdl = 0;
    for (const std::string& file : mapped_table_files()) mapped_wdl += file.ends_with(".rtbw") ? 1 : 0;
    EXPECT_EQ(mapped_wdl, wdl_files) << "cycle " << cycle;
    for (const char* fen : fens) {
      const SearchRecord lines = run_commands({"ucinewgame", std::string("position fen ") + fen, "go depth 6"});
      EXPECT_NE(bestmove_of(lines), "") << fen;
      ++searches;
    }
  }
  EXPECT_EQ(searches, 300);
  EXPECT_LE(mapped_table_files().size(), static_cast<size_t>(2 * wdl_files));
}

// ---- Unchanged without tables --------------------------------------------------------------

// The search's lines without what depends on the clock.
std::vector<std::string> search_lines(const std::string& fen) {
  // The new game matters: positions remembered from an earlier search would change the lines, and
  // two runs of the same position could no longer be compared.
  return without_clock(run_commands({"ucinewgame", "position fen " + fen, "go depth 9"}));
}

TEST(TablebaseOptionTest, EmptyOrBadPathSearchesAsBefore) {
  search_test_engine();
  TablesOff off;
  const char* const fens[] = {
      "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1",                                     // in the tables
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",  // far from them
  };
  // Keeps the lines of the first position for the last check of the test, so the pawn ending has
  // to stay first in the list.
  std::vector<std::string> ending_before;
  for (const char* fen : fens) {
    // Taken with no tables loaded: earlier tests have put the empty path back, and by the second
    // position the loop below has ended on an empty value.
    const std::vector<std::string> before = search_lines(fen);
    if (ending_before.empty()) ending_before = before;
    for (const std::string path : {"/no/such/folder", "<empty>", ""}) {
      run_commands({"setoption name SyzygyPath value " + path});
      EXPECT_EQ(search_lines(fen), before) << fen << " with \"" << path << "\"";
    }
  }
  // The comparison can fail: with the tables the pawn ending's lines differ.
  use_tables();
  EXPECT_NE(search_lines(fens[0]), ending_before);
}

}  // namespace
