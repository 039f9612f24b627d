// quindle-book as a user runs it: "make" from PGN files, then "probe"; the
// promotion records, and a rebuild that keeps the old book until the new one
// is complete.

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "book_test_support.h"

namespace {

constexpr const char* AfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

// Four games and one with an illegal move, written for this test.
constexpr const char* SmallPgn =
    "[Event \"Club\"]\n[White \"Ann\"]\n[Black \"Bob\"]\n[Round \"1\"]\n[Result \"1-0\"]\n\n"
    "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O {castles} Bc5 1-0\n\n"
    "[Event \"Club\"]\n[White \"Bob\"]\n[Black \"Ann\"]\n[Round \"2\"]\n[Result \"0-1\"]\n\n"
    "1. e4 c5 (1... e5) 2. Nf3 $1 d6 0-1\n\n"
    "[Event \"Club\"]\n[White \"Cid\"]\n[Black \"Ann\"]\n[Round \"3\"]\n[Result \"1/2-1/2\"]\n\n"
    "1. d4 d5 1/2-1/2\n\n"
    "[Event \"Club\"]\n[White \"Ann\"]\n[Black \"Cid\"]\n[Round \"4\"]\n[Result \"1/2-1/2\"]\n\n"
    "1. e4 e5 2. Bc4 Nf6 1/2-1/2\n\n"
    "[Event \"Club\"]\n[White \"Dan\"]\n[Black \"Eve\"]\n[Round \"5\"]\n[Result \"1-0\"]\n\n"
    "1. e4 e5 2. Qxf7 1-0\n";

class BookToolTest : public testing::Test {
 protected:
  void SetUp() override {
    pgn_ = scratch_path("small.pgn");
    write_file(pgn_, SmallPgn);
  }
  std::string pgn_;
};

TEST_F(BookToolTest, MakeThenProbeGivesTheMovesAndWeights) {
  const std::string book = scratch_path("small.bin");
  const ToolRun made = run_book_tool({"make", pgn_, "-o", book});
  ASSERT_EQ(made.status, 0) << made.errors;
  ASSERT_EQ(made.lines.size(), 1u);
  EXPECT_EQ(made.lines[0], "4 games read, 1 skipped, 15 records written to " + book);
  // The broken game is named by its tags and the move that failed.
  EXPECT_EQ(made.errors, "quindle-book: " + pgn_ +
                             ": skipping game 5 (line 33; Event \"Club\", White \"Dan\", Black \"Eve\", Round \"5\"): "
                             "ply 3 \"Qxf7\": no legal move matches\n");

  // Start: e4 won one game (2), lost one (0) and drew one (1); d4 drew.
  const ToolRun start = run_book_tool({"probe", book});
  ASSERT_EQ(start.status, 0) << start.errors;
  const std::vector<std::string> start_lines = {
      "key 463B96181691FC9C",
      "e2e4   weight     3   75.0%",
      "d2d4   weight     1   25.0%",
  };
  EXPECT_EQ(start.lines, start_lines);

  // The FEN may be given as one argument or as separate words.
  const ToolRun e4 = run_book_tool({"probe", book, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR", "b", "KQkq", "-",
                                    "0", "1"});
  const std::vector<std::string> e4_lines = {
      "key 823C9B50FD114196",
      "c7c5   weight     2   66.7%",
      "e7e5   weight     1   33.3%",
  };
  EXPECT_EQ(e4.lines, e4_lines);

  // Castling is written as the king taking its rook, which the engine plays
  // as its castling move.
  const ToolRun castles =
      run_book_tool({"probe", book, "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"});
  const std::vector<std::string> castles_lines = {
      "key " + castles.lines.at(0).substr(4),
      "e1h1   weight     2  100.0%  (plays e1g1)",
  };
  EXPECT_EQ(castles.lines, castles_lines);

  const ToolRun absent = run_book_tool({"probe", book, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"});
  EXPECT_EQ(absent.status, 0);
  ASSERT_EQ(absent.lines.size(), 2u);
  EXPECT_EQ(absent.lines[1], "no book moves");
}

TEST_F(BookToolTest, PlyAndGameLimits) {
  const std::string book = scratch_path("limits.bin");
  const ToolRun made = run_book_tool({"make", pgn_, "-o", book, "--max-ply", "2", "--min-games", "2"});
  ASSERT_EQ(made.status, 0) << made.errors;
  EXPECT_EQ(made.lines.at(0), "4 games read, 1 skipped, 2 records written to " + book);
  EXPECT_EQ(run_book_tool({"probe", book}).lines,
            (std::vector<std::string>{"key 463B96181691FC9C", "e2e4   weight     3  100.0%"}));
  EXPECT_EQ(run_book_tool({"probe", book, AfterE4}).lines,
            (std::vector<std::string>{"key 823C9B50FD114196", "e7e5   weight     1  100.0%"}));
}

TEST_F(BookToolTest, SeveralFilesMakeOneBook) {
  const std::string second = scratch_path("second.pgn");
  write_file(second, "[Event \"More\"]\n[Result \"1-0\"]\n\n1. d4 Nf6 1-0\n");
  const std::string book = scratch_path("two-files.bin");
  const ToolRun made = run_book_tool({"make", pgn_, second, "-o", book, "--max-ply", "1"});
  ASSERT_EQ(made.status, 0) << made.errors;
  // d4 now has a draw and a win: 1 + 2.
  EXPECT_EQ(run_book_tool({"probe", book}).lines,
            (std::vector<std::string>{"key 463B96181691FC9C", "d2d4   weight     3   50.0%",
                                      "e2e4   weight     3   50.0%"}));
}

TEST_F(BookToolTest, PromotionsAreWrittenWithTheirPiece) {
  const std::string pgn = scratch_path("promotions.pgn");
  write_file(pgn,
             "[FEN \"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1\"]\n[Result \"1-0\"]\n\n1. a8=Q 1-0\n\n"
             "[FEN \"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1\"]\n[Result \"1-0\"]\n\n1. axb8=N 1-0\n");
  const std::string book = scratch_path("promotions.bin");
  ASSERT_EQ(run_book_tool({"make", pgn, "-o", book}).status, 0);
  const std::string bytes = read_file(book);
  ASSERT_EQ(bytes.size(), 32u);
  std::set<int> codes;
  for (size_t at = 0; at < bytes.size(); at += 16)
    codes.insert(static_cast<unsigned char>(bytes[at + 8]) << 8 | static_cast<unsigned char>(bytes[at + 9]));
  EXPECT_EQ(codes, (std::set<int>{0x4000 | record_code("a7a8"), 0x1000 | record_code("a7b8")}));
  // The probe names the piece, and the engine plays what the record says.
  const ToolRun probe = run_book_tool({"probe", book, "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1"});
  ASSERT_EQ(probe.lines.size(), 3u);
  std::set<std::string> texts{probe.lines[1].substr(0, 5), probe.lines[2].substr(0, 5)};
  EXPECT_EQ(texts, (std::set<std::string>{"a7a8q", "a7b8n"}));
  for (const std::string& line : probe.lines) EXPECT_EQ(line.find("(plays"), std::string::npos) << line;
}

// A rebuild replaces the book only when it is complete: a refused output or a
// failed write leaves the old book as it was, with no temporary file beside.
TEST_F(BookToolTest, TheOldBookStaysWholeUnlessTheNewOneIsComplete) {
  const std::string directory = scratch_path("rebuild");
  std::filesystem::create_directories(directory);
  const std::string book = directory + "/book.bin";
  ASSERT_EQ(run_book_tool({"make", pgn_, "-o", book}).status, 0);
  const std::string old_bytes = read_file(book);
  ASSERT_EQ(old_bytes.size(), 15u * 16);

  const ToolRun same = run_book_tool({"make", pgn_, "-o", pgn_});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.errors.find("is also an input"), std::string::npos) << same.errors;
  EXPECT_EQ(read_file(pgn_), SmallPgn);
  const ToolRun book_as_input = run_book_tool({"make", pgn_, book, "-o", book});
  EXPECT_EQ(book_as_input.status, 2);
  EXPECT_EQ(read_file(book), old_bytes);

  // No file may grow beyond 0 blocks: the write fails (the signal that
  // would end the tool is ignored, so that it sees the error).
  EngineProcess limited({"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" make \"$1\" -o \"$2\"",
                         std::string(QUINDLE_TOOL_DIR) + "/quindle-book", pgn_, book},
                        "/bin/sh");
  limited.close_input();
  EXPECT_EQ(limited.wait_exit(20000), 1);
  EXPECT_NE(limited.error_output().find("cannot write"), std::string::npos) << limited.error_output();
  EXPECT_EQ(read_file(book), old_bytes);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "book.bin");
  }
  EXPECT_EQ(files, 1);
}

// Only a regular file is replaced by a book: any other output is refused
// before the games are read and left as it was, a symbolic link's target
// included.
TEST_F(BookToolTest, AnOutputThatIsNotARegularFileIsRefused) {
  namespace fs = std::filesystem;
  const std::string directory = scratch_path("not-regular");
  fs::create_directories(directory + "/a-directory");
  const std::string target = directory + "/target.bin";
  write_file(target, "not a book");
  fs::create_symlink(target, directory + "/link.bin");
  fs::create_symlink(directory + "/missing.bin", directory + "/dangling.bin");
  ASSERT_EQ(mkfifo((directory + "/fifo.bin").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* output;
    fs::file_type type;
  };
  const Case cases[] = {
      {"a FIFO (the tool must not wait for a reader)", "fifo.bin", fs::file_type::fifo},
      {"a symbolic link to a file", "link.bin", fs::file_type::symlink},
      {"a symbolic link to nothing", "dangling.bin", fs::file_type::symlink},
      {"a directory", "a-directory", fs::file_type::directory},
  };
  for (const Case& c : cases) {
    const std::string output = directory + "/" + c.output;
    const ToolRun run = run_book_tool({"make", pgn_, "-o", output});
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.errors.find(output + " is not a regular file"), std::string::npos) << c.name << ": " << run.errors;
    EXPECT_EQ(fs::symlink_status(output).type(), c.type) << c.name;
  }
  EXPECT_EQ(read_file(target), "not a book");
  EXPECT_FALSE(fs::exists(directory + "/missing.bin"));
  // The library refuses them too, whoever calls it.
  std::string error;
  EXPECT_FALSE(book_write((directory + "/fifo.bin").c_str(), {}, error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
  // Nothing was left beside them.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++files;
  EXPECT_EQ(files, 5);
}

TEST_F(BookToolTest, BadCommandLinesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* error_part;
  };
  const std::string book = scratch_path("refused.bin");
  const Case cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"merge", "a", "b"}, 2, "usage:"},
      {"make without output", {"make", pgn_}, 2, "usage:"},
      {"make without input", {"make", "-o", book}, 2, "usage:"},
      {"max-ply not a number", {"make", pgn_, "-o", book, "--max-ply", "ten"}, 2, "--max-ply needs a number"},
      {"min-games zero", {"make", pgn_, "-o", book, "--min-games", "0"}, 2, "--min-games needs a number"},
      {"missing PGN file", {"make", scratch_path("none.pgn"), "-o", book}, 1, "cannot open"},
      {"output not writable", {"make", pgn_, "-o", scratch_path("none/book.bin")}, 1, "cannot create"},
      {"missing book", {"probe", scratch_path("none.bin")}, 1, "cannot open"},
      {"book is a directory", {"probe", scratch_directory()}, 1, "is not a book file"},
      {"bad FEN", {"probe", pgn_, "8/8/8 w - - 0 1"}, 1, "board_from_fen(): bad FEN"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_book_tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_NE(run.errors.find(c.error_part), std::string::npos) << c.name << ": " << run.errors;
  }
}

}  // namespace
