// Shared set-up of the search tests: an Engine started and prepared in this
// process (book off), and the UCI commands run in-process. What a search
// reports comes back as values (a recording SearchReporter, which passes the
// reports on to the protocol's), and every line the engine printed meanwhile
// through its sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/score.h"
#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "engine/protocol.h"
#include "support/test_engine.h"

// The test program's engine, started and prepared (book off) at the first use.
inline Engine& search_test_engine() {
  static const bool started = [] {
    Engine& engine = test_engine();
    engine_startup(engine);
    option_assign(engine, "OwnBook", "false");
    engine_prepare(engine);
    return true;
  }();
  (void)started;
  return test_engine();
}

// One principal variation the search reported, as values.
struct ReportedLine {
  int depth;
  int seldepth;
  int multipv;
  int value;
  LineBound bound;
  uint64_t nodes;
  std::vector<Move> pv;
};

// What the commands led to: the engine's lines, and the search reports of
// every "go" among them. It reads as the list of lines where a test looks
// at the text.
struct SearchRecord {
  std::vector<std::string> lines;
  std::vector<ReportedLine> reported;       // every score line, in order
  std::vector<IterationReport> iterations;  // every completed iteration
  int answers = 0;
  std::string best_move;    // of the last answer: "0000" without a legal move
  std::string ponder_move;  // "" for none
  uint64_t answer_nodes = 0;  // every thread's when the answer was final (helpers may add a few after)

  operator const std::vector<std::string>&() const { return lines; }
  std::vector<std::string>::const_iterator begin() const { return lines.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines.end(); }
  std::vector<std::string>::const_reverse_iterator rbegin() const { return lines.rbegin(); }
  std::vector<std::string>::const_reverse_iterator rend() const { return lines.rend(); }
  const std::string& back() const { return lines.back(); }
  size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
};

// Keeps the search's reports as values and hands each on to the protocol's
// reporter, which prints it (into the sink) and, at the answer, keeps the
// protocol state as a real "go" would.
class RecordingReporter final : public SearchReporter {
 public:
  RecordingReporter(Engine& engine, SearchRecord& record) : record_(record), uci_(*engine.uci_reporter) {}
  void iteration_started(int depth) override { uci_.iteration_started(depth); }
  void iteration_done(const IterationReport& r) override {
    record_.iterations.push_back(r);
    uci_.iteration_done(r);
  }
  void line(const LineReport& r) override {
    ReportedLine kept{r.depth, r.seldepth, r.multipv, r.value, r.bound, r.clock.nodes, {}};
    for (int i = 0; i < PvCapacity && r.pv[i] != MoveNone; ++i) kept.pv.push_back(r.pv[i]);
    if (r.bound != BoundNone) record_.reported.push_back(kept);
    uci_.line(r);
  }
  void current_move(const CurrentMoveReport& r) override { uci_.current_move(r); }
  void progress(const ProgressReport& r) override { uci_.progress(r); }
  void hashfull(double permille) override { uci_.hashfull(permille); }
  void no_move(const NoMoveReport& r) override { uci_.no_move(r); }
  void answer(Search& search) override {
    uci_.answer(search);
    const BestLine& best = search.main_thread().best_line;
    char text[8] = "0000";
    if (best.line_move != MoveNone) move_format(best.line_move, search.root_board, text, sizeof text);
    record_.best_move = text;
    record_.ponder_move.clear();
    const Move ponder = best.line_pv[1];
    if (best.line_move != MoveNone && best.line_pv[0] == best.line_move && ponder != MoveNone && ponder != MoveNull) {
      move_format(ponder, search.root_board, text, sizeof text);
      record_.ponder_move = text;
    }
    record_.answer_nodes = search_nodes(search);
    ++record_.answers;
  }

 private:
  SearchRecord& record_;
  SearchReporter& uci_;
};

// Runs the command lines through the command loop, each to its end (a "go"
// until its search has answered and its helpers are idle), and gives what
// they led to.
inline SearchRecord run_commands(Engine& engine, const std::vector<std::string>& commands) {
  SearchRecord record;
  RecordingReporter reporter(engine, record);
  std::mutex lines_mutex;
  struct Sink {
    SearchRecord* record;
    std::mutex* mutex;
  } sink{&record, &lines_mutex};
  const LineSink kept_sink = engine.sink;
  void* const kept_context = engine.sink_context;
  engine.sink = [](void* context, const char* line, size_t length) {
    Sink& s = *static_cast<Sink*>(context);
    std::lock_guard<std::mutex> lock(*s.mutex);
    s.record->lines.emplace_back(line, length);
  };
  engine.sink_context = &sink;
  engine.go_reporter = &reporter;
  for (const std::string& command : commands) {
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    uci_execute(engine, line.data());
    engine_wait_search(engine);
  }
  engine.go_reporter = engine.uci_reporter.get();
  engine.sink = kept_sink;
  engine.sink_context = kept_context;
  return record;
}

// The same on the test program's engine.
inline SearchRecord run_commands(const std::vector<std::string>& commands) {
  return run_commands(search_test_engine(), commands);
}

// The Move a UCI text names on the board (MoveNone if none).
inline Move move_named(const Board& board, const char* text) {
  int length = 0;
  return move_parse(board, text, length);
}

inline std::string move_text(Move m) {
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

// The legal moves of a board.
inline std::vector<Move> legal_moves(Board& board) {
  MoveList list;
  list.count = 0;
  movegen_legal(list, board);
  std::vector<Move> moves;
  for (int i = 0; i < list.count; ++i) moves.push_back(list.moves[i]);
  return moves;
}

// Searches the position in a new game with the "go" command line.
inline SearchRecord search(const std::string& fen, const std::string& go) {
  return run_commands({"ucinewgame", "position fen " + fen, go});
}

// The last line that starts with the prefix ("" if none).
inline std::string last_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(prefix, 0) == 0) return *it;
  return "";
}

// The last score line ("info depth ... score ...").
inline std::string last_score_line(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find(" score ") != std::string::npos) return *it;
  return "";
}

// The score of an info line: "cp N" or "mate N" ("" if none).
inline std::string score_of(const std::string& line) {
  static const std::regex pattern(" score ((cp|mate) -?[0-9]+)");
  std::smatch m;
  return std::regex_search(line, m, pattern) ? m[1].str() : "";
}

// A reported value as the protocol shows it: "cp N" or "mate N".
inline std::string score_text(int value) {
  if (value > MateBound) return "mate " + std::to_string((MateValue + 1 - value) / 2);
  if (value < -MateBound) return "mate " + std::to_string(-((value + MateValue) / 2));
  return "cp " + std::to_string(value);
}

// The score of the last line the search reported ("" if none).
inline std::string last_score(const SearchRecord& record) {
  return record.reported.empty() ? "" : score_text(record.reported.back().value);
}

// The move of the last "bestmove" line ("" if none).
inline std::string bestmove_of(const std::vector<std::string>& lines) {
  const std::string line = last_starting(lines, "bestmove ");
  return line.empty() ? "" : line.substr(9, line.find(' ', 9) - 9);
}

// The answer of the last search ("" if none answered).
inline std::string bestmove_of(const SearchRecord& record) { return record.answers == 0 ? "" : record.best_move; }

// Plays the words (UCI move texts) on the board; false when one is not a
// legal move there. Counts the moves played.
inline bool play_words(Board& board, const std::string& words, int& plies) {
  plies = 0;
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find(' ', pos);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(pos, end - pos);
    bool found = false;
    for (Move m : legal_moves(board)) {
      if (move_text(m) == word) {
        UndoRecord undo;
        make_move(board, m, undo);
        found = true;
        break;
      }
    }
    if (!found) return false;
    ++plies;
    pos = end + 1;
  }
  return true;
}

// Whether the words are a legal line from the position.
inline bool line_is_legal(const std::string& fen, const std::string& words) {
  Board board;
  board_from_fen(board, fen.c_str());
  int plies = 0;
  return play_words(board, words, plies);
}

// A search that must find a mate, with its score ("mate N") and the answer
// it must give ("" when any answer will do). The tactics tables use it with
// an empty score and check only the answer.
struct MateCase {
  const char* name;
  const char* fen;
  const char* go;
  const char* score;
  const char* bestmove;
};

// Mates in two and three behind sacrifices, and a side mated whatever it
// promotes to: every search style and thread count must find them.
inline constexpr MateCase ForcedMates[] = {
    {"knight sacrifice then mate", "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", "go mate 2",
     "mate 2", "d5f6"},
    {"queen sacrifice then mate", "r1b2k1r/ppp1bppp/8/1B1Q4/5q2/2P5/PPP2PPP/R3R1K1 w - - 1 12", "go mate 2", "mate 2",
     "d5d8"},
    {"black mates in 3", "r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 8", "go mate 3", "mate 3",
     "f8c5"},
    {"mated whatever it promotes to", "7k/5Q2/6K1/8/8/8/p7/8 b - - 0 1", "go depth 3", "mate -1", ""},
};

// Searches the case and checks its score and answer.
inline void expect_mate_case(const MateCase& c) {
  const SearchRecord lines = search(c.fen, c.go);
  EXPECT_EQ(last_score(lines), c.score) << c.name;
  if (c.bestmove[0] != '\0') {
    EXPECT_EQ(bestmove_of(lines), c.bestmove) << c.name;
  }
  EXPECT_NE(bestmove_of(lines), "") << c.name;
}
