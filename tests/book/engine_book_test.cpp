// The book through the engine binary: a "go" in a book position is answered
// from the book with one report line, "go infinite" and "go ponder" search,
// "OwnBook" switches the asking, "BookFile" is found by absolute and relative
// names and must be a regular file, a book built by the tool from the game
// fixture is played, a book cut or rebuilt while the engine runs does not
// end it, and engines started together choose their book moves apart.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <sstream>

#include "book/pgn.h"
#include "book_test_support.h"

namespace {

constexpr HashKey StartKey = 0x463B96181691FC9CULL;

struct Answer {
  std::vector<std::string> lines;  // everything up to "bestmove"
  std::string bestmove;            // the "bestmove" line
};

// Starts the engine in a directory, applies the option lines and prepares it.
class Engine {
 public:
  explicit Engine(const std::vector<std::string>& setup, const std::string& directory = scratch_directory())
      : process_({}, QUINDLE_BINARY, directory) {
    for (const std::string& line : setup) process_.send(line);
    process_.send("isready");
    ready_ = process_.read_until("readyok", 20000).has_value();
  }
  bool ready() const { return ready_; }
  EngineProcess& process() { return process_; }

  Answer go(const std::string& position, const std::string& go_line = "go depth 2") {
    process_.send(position);
    process_.send(go_line);
    Answer answer;
    if (auto lines = process_.read_until("bestmove", 60000)) {
      answer.lines = *lines;
      answer.bestmove = lines->back();
    }
    return answer;
  }

 private:
  EngineProcess process_;
  bool ready_ = false;
};

std::vector<std::string> depth_lines(const Answer& answer) {
  std::vector<std::string> lines;
  for (const std::string& line : answer.lines)
    if (line.rfind("info depth ", 0) == 0) lines.push_back(line);
  return lines;
}

// A book answer: one report line of depth 1 with the move, no search, and
// "bestmove" without a ponder move.
void expect_book_answer(const Answer& answer, const std::set<std::string>& book_moves, const std::string& where) {
  ASSERT_FALSE(answer.bestmove.empty()) << where;
  const std::string move = answer.bestmove.substr(std::string("bestmove ").size());
  EXPECT_TRUE(book_moves.count(move)) << where << ": " << answer.bestmove;
  const std::vector<std::string> reports = depth_lines(answer);
  ASSERT_EQ(reports.size(), 1u) << where;
  EXPECT_EQ(reports[0], "info depth 1 seldepth 0 score cp 1 time 0 nodes 0 nps 0 pv " + move) << where;
}

void expect_search_answer(const Answer& answer, const std::string& where) {
  ASSERT_FALSE(answer.bestmove.empty()) << where;
  bool searched_depth_2 = false;
  for (const std::string& line : depth_lines(answer))
    if (line.rfind("info depth 2 ", 0) == 0 && line.find(" nodes 0 ") == std::string::npos) searched_depth_2 = true;
  EXPECT_TRUE(searched_depth_2) << where;
}

class EngineBookTest : public testing::Test {
 protected:
  void SetUp() override {
    book_ = scratch_path("engine-start.bin");
    write_file(book_, book_bytes({{StartKey, record_code("e2e4"), 3, 0, 0}, {StartKey, record_code("d2d4"), 1, 0, 0}}));
  }
  std::string book_;
};

TEST_F(EngineBookTest, GoInABookPositionAnswersFromTheBook) {
  Engine engine({"setoption name BookFile value " + book_});
  ASSERT_TRUE(engine.ready());
  for (int i = 0; i < 5; ++i)
    expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "start position");
  // Also with a clock: the book answers before any time is used.
  expect_book_answer(engine.go("position startpos", "go wtime 1000 btime 1000"), {"e2e4", "d2d4"}, "with a clock");
  // A position the book does not hold is searched.
  expect_search_answer(engine.go("position startpos moves e2e4"), "after e2e4");
  // The book was opened at preparation; naming another one now changes nothing.
  const std::string other = scratch_path("engine-other.bin");
  write_file(other, book_bytes({{StartKey, record_code("c2c4"), 1, 0, 0}}));
  engine.process().send("setoption name BookFile value " + other);
  expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "BookFile set after preparation");
}

TEST_F(EngineBookTest, InfiniteAndPonderSearchInABookPosition) {
  Engine engine({"setoption name BookFile value " + book_});
  ASSERT_TRUE(engine.ready());
  for (const char* go : {"go infinite", "go ponder wtime 60000 btime 60000"}) {
    engine.process().send("position startpos");
    engine.process().send(go);
    const std::vector<std::string> early = engine.process().read_for(300);
    engine.process().send("stop");
    const auto rest = engine.process().read_until("bestmove", 20000);
    ASSERT_TRUE(rest.has_value()) << go;
    Answer answer;
    answer.lines = early;
    answer.lines.insert(answer.lines.end(), rest->begin(), rest->end());
    answer.bestmove = rest->back();
    expect_search_answer(answer, go);
  }
}

TEST_F(EngineBookTest, OwnBookSwitchesTheAsking) {
  // Off at preparation: the book is never opened, and switching it on later
  // does not open it.
  {
    Engine engine({"setoption name OwnBook value false", "setoption name BookFile value " + book_});
    ASSERT_TRUE(engine.ready());
    expect_search_answer(engine.go("position startpos"), "OwnBook false");
    engine.process().send("setoption name OwnBook value true");
    expect_search_answer(engine.go("position startpos"), "OwnBook true after preparation");
  }
  // On at preparation: off stops the asking, on again resumes it.
  Engine engine({"setoption name BookFile value " + book_});
  ASSERT_TRUE(engine.ready());
  engine.process().send("setoption name OwnBook value false");
  expect_search_answer(engine.go("position startpos"), "OwnBook switched off");
  engine.process().send("setoption name OwnBook value true");
  expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "OwnBook switched on again");
}

TEST_F(EngineBookTest, BookFileIsFoundByAbsoluteAndRelativeNames) {
  const std::string directory = scratch_path("working");
  std::filesystem::create_directories(directory);
  write_file(directory + "/relative.bin", read_file(book_));
  write_file(directory + "/book_small.bin", book_bytes({{StartKey, record_code("c2c4"), 1, 0, 0}}));
  {
    Engine engine({"setoption name BookFile value relative.bin"}, directory);
    ASSERT_TRUE(engine.ready());
    expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "relative name");
  }
  {
    Engine engine({}, directory);
    ASSERT_TRUE(engine.ready());
    expect_book_answer(engine.go("position startpos"), {"c2c4"}, "default name in the working directory");
  }
  {
    Engine engine({"setoption name BookFile value " + book_}, directory);
    ASSERT_TRUE(engine.ready());
    expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "absolute name");
  }
  {
    Engine engine({"setoption name BookFile value missing.bin"}, directory);
    ASSERT_TRUE(engine.ready());
    expect_search_answer(engine.go("position startpos"), "missing file");
    engine.process().send("quit");
    EXPECT_EQ(engine.process().wait_exit(), 0);
    EXPECT_EQ(engine.process().error_output(), "");
  }
}

TEST_F(EngineBookTest, RecordsThatAreNotPlayedLeaveTheSearch) {
  struct Case {
    const char* name;
    BookEntry entry;
  };
  const Case cases[] = {
      {"weight 0", {StartKey, record_code("e2e4"), 0, 0, 0}},
      {"move not legal", {StartKey, record_code("e2e5"), 5, 0, 0}},
      {"piece field set", {StartKey, static_cast<uint16_t>(record_code("e2e4") | 0x1000), 5, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::string path = scratch_path("unplayed.bin");
    write_file(path, book_bytes({c.entry}));
    Engine engine({"setoption name BookFile value " + path});
    ASSERT_TRUE(engine.ready()) << c.name;
    expect_search_answer(engine.go("position startpos"), c.name);
  }
}

TEST_F(EngineBookTest, BookCutWhileTheEngineRunsIsSearchedAroundAndSaidOnce) {
  const std::string path = scratch_path("cut-while-running.bin");
  std::vector<BookEntry> entries;
  for (uint64_t key = 1; key <= 8; ++key) entries.push_back({key, record_code("e2e4"), 1, 0, 0});
  write_file(path, book_bytes(entries));
  Engine engine({"setoption name BookFile value " + path});
  ASSERT_TRUE(engine.ready());
  std::filesystem::resize_file(path, 20);
  const std::string said =
      "info string the book file has changed or cannot be read since it was opened: searching instead";
  int saying = 0;
  for (int i = 0; i < 2; ++i) {
    const Answer answer = engine.go("position startpos");
    expect_search_answer(answer, "go " + std::to_string(i + 1));
    saying += static_cast<int>(std::count(answer.lines.begin(), answer.lines.end(), said));
  }
  EXPECT_EQ(saying, 1);
  engine.process().send("quit");
  EXPECT_EQ(engine.process().wait_exit(), 0);
  EXPECT_EQ(engine.process().error_output(), "");
}

// A book rebuilt by the tool under a running engine: the engine goes on with
// the book it opened, whole, and a new engine reads the new one.
TEST_F(EngineBookTest, BookRebuiltWhileTheEngineRunsKeepsTheOldOneWhole) {
  const std::string book = scratch_path("rebuilt.bin");
  write_file(book, read_file(book_));
  Engine engine({"setoption name BookFile value " + book});
  ASSERT_TRUE(engine.ready());
  const std::string pgn = scratch_path("rebuild.pgn");
  write_file(pgn, "[Result \"1-0\"]\n\n1. c4 1-0\n");
  const ToolRun made = run_book_tool({"make", pgn, "-o", book});
  ASSERT_EQ(made.status, 0) << made.errors;
  expect_book_answer(engine.go("position startpos"), {"e2e4", "d2d4"}, "engine that opened the old book");
  Engine fresh({"setoption name BookFile value " + book});
  ASSERT_TRUE(fresh.ready());
  expect_book_answer(fresh.go("position startpos"), {"c2c4"}, "engine started after the rebuild");
}

// Only a regular file is a book; the others would block the open (a FIFO)
// or never end (a device). The engine answers at once and searches.
TEST_F(EngineBookTest, FifoDeviceAndDirectoryAreNoBook) {
  const std::string fifo = scratch_path("engine.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), scratch_directory()}) {
    Engine engine({"setoption name BookFile value " + path});
    ASSERT_TRUE(engine.ready()) << path;
    expect_search_answer(engine.go("position startpos"), path);
  }
}

// Engines started at the same moment choose independently: with eight moves
// of equal weight, eight engines agreeing by chance has odds 8^-7.
TEST_F(EngineBookTest, EnginesStartedTogetherChooseIndependently) {
  const char* const moves[] = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3"};
  std::vector<BookEntry> entries;
  for (const char* move : moves) entries.push_back({StartKey, record_code(move), 1, 0, 0});
  std::sort(entries.begin(), entries.end(),
            [](const BookEntry& a, const BookEntry& b) { return a.move_code < b.move_code; });
  const std::string book = scratch_path("equal.bin");
  write_file(book, book_bytes(entries));
  std::vector<std::unique_ptr<EngineProcess>> engines;
  for (int i = 0; i < 8; ++i) engines.push_back(std::make_unique<EngineProcess>());
  for (auto& engine : engines) {
    engine->send("setoption name BookFile value " + book);
    engine->send("position startpos");
    engine->send("go depth 1");
  }
  std::set<std::string> chosen;
  for (auto& engine : engines) {
    const auto lines = engine->read_until("bestmove", 20000);
    ASSERT_TRUE(lines.has_value());
    chosen.insert(lines->back());
  }
  EXPECT_GT(chosen.size(), 1u);
}

// The book built by the tool from the fixture of short games: in every
// position of those games the engine plays one of the position's book moves
// of positive weight, and searches where all weights are 0.
TEST(EngineBookFixture, PlaysTheMovesOfTheFixtureGames) {
  const std::string pgn = std::string(QUINDLE_SOURCE_DIR) + "/tests/book/games.pgn";
  const std::string book = scratch_path("fixture.bin");
  const ToolRun made = run_book_tool({"make", pgn, "-o", book, "--max-ply", "40"});
  ASSERT_EQ(made.status, 0) << made.errors;
  ASSERT_EQ(made.lines.size(), 1u);
  EXPECT_EQ(made.lines[0].rfind("36 games read, 3 skipped, ", 0), 0u) << made.lines[0];

  // The records by key, read back from the file.
  const std::string bytes = read_file(book);
  std::map<HashKey, std::vector<std::pair<uint16_t, int>>> records;
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    HashKey key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | static_cast<unsigned char>(bytes[at + i]);
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    records[key].push_back({static_cast<uint16_t>(byte(8) << 8 | byte(9)), byte(10) << 8 | byte(11)});
  }

  Engine engine({"setoption name BookFile value " + book});
  ASSERT_TRUE(engine.ready());
  FILE* file = std::fopen(pgn.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  PgnReader reader;
  pgn_reader_start(reader, file);
  PgnGame game;
  board_setup_once();
  static Board replay;
  static Board here;
  int book_answers = 0;
  int castling_only = 0;
  int castling_answers = 0;
  int searched = 0;
  while (pgn_read_game(reader, game)) {
    std::vector<PgnPly> plies;
    std::string error;
    if (!pgn_replay(game, replay, plies, error)) continue;
    const char* fen = pgn_tag(game, "FEN");
    board_from_fen(here, fen != nullptr ? fen : StartFen);
    std::string position = fen != nullptr ? std::string("position fen ") + fen : "position startpos";
    position += " moves";
    for (const PgnPly& ply : plies) {
      const std::string where = pgn_game_name(game) + ": " + position;
      ASSERT_EQ(here.hash_key, ply.key) << where;
      // What the engine may answer: the moves of the records of positive
      // weight, as the engine reads them in this position.
      std::set<std::string> positive;
      bool only_castling = true;
      for (const auto& [code, weight] : records[ply.key]) {
        const Move m = book_match_move(code, here);
        if (weight == 0 || m == MoveNone) continue;
        positive.insert(move_text(m));
        if (!move_is_castle(m)) only_castling = false;
      }
      const Answer answer = engine.go(position);
      if (!positive.empty()) {
        expect_book_answer(answer, positive, where);
        ++book_answers;
        if (only_castling) {
          ++castling_only;
          if (answer.bestmove == "bestmove " + *positive.begin()) ++castling_answers;
        }
      } else {
        expect_search_answer(answer, where);
        ++searched;
      }
      position += ' ';
      position += move_text(ply.move);
      UndoRecord undo;
      make_move(here, ply.move, undo);
    }
  }
  std::fclose(file);
  EXPECT_GT(book_answers, 300);
  EXPECT_GT(castling_only, 5);
  EXPECT_EQ(castling_answers, castling_only);
  EXPECT_GT(searched, 10);
}

}  // namespace
