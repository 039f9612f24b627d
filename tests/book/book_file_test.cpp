// The book file as the engine reads it: record layout, record count, the
// bisection, the weighted choice and the match of a record with the legal
// moves, and the files that are empty, short, cut or unsorted.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "book_test_support.h"

namespace {

// Books are built as BookEntry lists or raw bytes, written to the scratch directory and opened in
// the one static test_book(). From there the tests follow a lookup in stages: reading a record by
// index, finding the first record of a key, matching its code with the legal moves of
// game_board(), and the pick that goes from board to Move. Board and book are shared by the whole
// program, so the fixture resets the board before each test and closes the book after it. Tests
// that count picks seed std::srand first.
constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The key a record must carry to be found from Start. It is a literal, not taken from the board,
// so a change in how positions are hashed makes the tests that expect a move from Start fail.
constexpr HashKey StartKey = 0x463B96181691FC9CULL;

class BookFileTest : public testing::Test {
 protected:
  // Tests may leave another position on the static board, so each one begins from Start again. The
  // call also sets up the board tables the first time it runs.
  void SetUp() override { set_game_board(Start); }
  // test_book() outlives the test, so without this the file would stay open into the next one.
  void TearDown() override { book_close(test_book()); }
};

// The bytes are written by hand instead of through book_bytes, so an encoder and a decoder sharing
// the same mistake cannot hide it.
TEST_F(BookFileTest, ReadsBigEndianFieldsOfEachRecord) {
  // The explicit length of 16 is needed because both records contain a zero byte, at which a
  // string built from the bare literal would end. A record is 8 bytes of key, then 2 each for
  // move, weight and the two spare fields.
  const std::string bytes =
      std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x01\x0C\x00\x03\xAB\xCD\xEF\x01", 16) +
      std::string("\xFF\xEE\xDD\xCC\xBB\xAA\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16);
  write_file(scratch_path("layout.bin"), bytes);
  book_reopen(scratch_path("layout.bin"));
  ASSERT_TRUE(book_is_open(test_book()));
  ASSERT_EQ(test_book().record_count, 2);
  BookEntry entry;
  // Record 1 is read before record 0, which shows that the index alone decides the offset, here
  // 16, and not the order of the reads.
  read_entry(test_book(), entry, 1);
  EXPECT_EQ(entry.position_key, 0xFFEEDDCCBBAA9988ULL);
  EXPECT_EQ(entry.move_code, 0x7766);
  EXPECT_EQ(entry.weight, 0x5544);
  EXPECT_EQ(entry.spare_a, 0x3322);
  EXPECT_EQ(entry.spare_b, 0x1100);
  read_entry(test_book(), entry, 0);
  EXPECT_EQ(entry.position_key, 0x0102030405060708ULL);
  EXPECT_EQ(entry.move_code, 0x010C);
  // Bytes 00 03 give 3; read in the other byte order they would give 768.
  EXPECT_EQ(entry.weight, 3);
}

TEST_F(BookFileTest, FortyByteFileHoldsTwoRecordsAndIgnoresTheRest) {
  // The third record is cut after 8 bytes: it holds the start key, but the
  // engine must not see it.
  std::string bytes = book_bytes({{1, record_code("e2e4"), 1, 0, 0}, {2, record_code("d2d4"), 1, 0, 0}});
  // Two whole records of 16 bytes plus 8 more make 40, so the count has to round 40 / 16 down to
  // 2. The 8 bytes kept are exactly the key field.
  bytes += book_bytes({{StartKey, record_code("e2e4"), 1, 0, 0}}).substr(0, 8);
  ASSERT_EQ(bytes.size(), 40u);
  write_file(scratch_path("forty.bin"), bytes);
  book_reopen(scratch_path("forty.bin"));
  EXPECT_EQ(test_book().record_count, 2);
  EXPECT_EQ(book_first_index(test_book(), 2), 1);
  // An absent key is answered with the record count, here 2, which is one past the last valid
  // index.
  EXPECT_EQ(book_first_index(test_book(), StartKey), 2);
  EXPECT_EQ(book_pick_move(test_book(), game_board()), MoveNone);
}

TEST_F(BookFileTest, FilesWithoutAWholeRecordGiveNoBookMove) {
  struct Case {
    const char* name;
    size_t length;
  };
  const std::string whole = book_bytes({{StartKey, record_code("e2e4"), 5, 0, 0}});
  // All three lengths are below the 16 bytes of one record. Such a file still counts as open,
  // unlike a missing one, but holds nothing.
  for (const Case& c : {Case{"empty file", 0}, Case{"one byte", 1}, Case{"fifteen bytes", 15}}) {
    write_file(scratch_path("short.bin"), whole.substr(0, c.length));
    book_reopen(scratch_path("short.bin"));
    EXPECT_TRUE(book_is_open(test_book())) << c.name;
    EXPECT_EQ(test_book().record_count, 0) << c.name;
    // With no records, 0 is the count and so means absent; a caller must compare with record_count
    // before reading at the index.
    EXPECT_EQ(book_first_index(test_book(), StartKey), 0) << c.name;
    EXPECT_EQ(book_pick_move(test_book(), game_board()), MoveNone) << c.name;
  }
}

TEST_F(BookFileTest, MissingFileOrAnythingButARegularFileIsNoBookSilently) {
  // A FIFO without a writer would block an ordinary open for good.
  const std::string fifo = scratch_path("book.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The directory, the FIFO and the device all exist, so testing for existence would not be enough
  // to turn them away. /dev/zero could also be read without ever reaching an end.
  for (const std::string& path : {scratch_path("no-such-book.bin"), scratch_directory(), fifo, std::string("/dev/zero")}) {
    testing::internal::CaptureStderr();
    book_reopen(path);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(book_is_open(test_book())) << path;
    EXPECT_EQ(test_book().record_count, 0) << path;
    EXPECT_EQ(book_pick_move(test_book(), game_board()), MoveNone) << path;
    EXPECT_EQ(errors, "") << path;
  }
}

TEST_F(BookFileTest, WeightsThreeAndOneArePlayedThreeTimesInFour) {
  open_book_of("three-one.bin", {{StartKey, record_code("e2e4"), 3, 0, 0}, {StartKey, record_code("d2d4"), 1, 0, 0}});
  // A fixed seed keeps the counts the same from run to run on one C library, so the bounds below
  // do not fail by chance now and then.
  std::srand(20240611);
  int e4 = 0;
  int d4 = 0;
  constexpr int Picks = 20000;
  for (int i = 0; i < Picks; ++i) {
    const std::string text = move_text(book_pick_move(test_book(), game_board()));
    if (text == "e2e4") ++e4;
    if (text == "d2d4") ++d4;
  }
  // Equality shows that no pick returned MoveNone or some third move.
  EXPECT_EQ(e4 + d4, Picks);
  // 3/4 of 20000 is 15000 with a standard deviation near 61.
  EXPECT_GT(e4, 14750);
  // The margin of 250 is about four standard deviations. A choice that ignored the weights would
  // give about 10000 and fail the lower bound.
  EXPECT_LT(e4, 15250);
}

// Weights summing far beyond 15 bits: 16 moves of 65535 and 48 records of
// weight 1 (four light moves, twelve records each). The light ones share 48
// chances in 1048608, about 0.9 picks in 20000; a draw of 15 bits gives each
// record at least one chance in 32768, about 29 picks.
TEST_F(BookFileTest, ADrawOverTheWholeSumKeepsLightMovesRare) {
  // The heavy and light moves together are the 20 legal moves of the start position, so each of
  // the 64 records can be matched.
  const char* heavy[] = {"e2e4", "d2d4", "c2c4", "g1f3", "b1c3", "f2f4", "e2e3", "d2d3",
                         "c2c3", "g2g3", "b2b3", "f2f3", "g2g4", "b2b4", "g1h3", "b1a3"};
  const char* light[] = {"a2a3", "a2a4", "h2h3", "h2h4"};
  std::vector<BookEntry> entries;
  for (const char* move : heavy) entries.push_back({StartKey, record_code(move), 65535, 0, 0});
  // The copies are separate records with the same key, so the file stays sorted and the choice has
  // to add up weights over the whole run.
  for (int copy = 0; copy < 12; ++copy)
    for (const char* move : light) entries.push_back({StartKey, record_code(move), 1, 0, 0});
  open_book_of("heavy-and-light.bin", entries);
  std::srand(20270104);
  constexpr int Picks = 20000;
  std::map<std::string, int> picked;
  // The map creates a missing entry at 0, so a move that is never picked simply reads as 0 in the
  // sums below.
  for (int i = 0; i < Picks; ++i) ++picked[move_text(book_pick_move(test_book(), game_board()))];
  int light_picks = 0;
  for (const char* move : light) light_picks += picked[move];
  EXPECT_LE(light_picks, 6);
  // Each heavy move near 1/16 of the picks: 1250, standard deviation 34.
  for (const char* move : heavy) {
    EXPECT_GT(picked[move], 1100) << move;
    // The bounds lie about 150 from 1250, a little over four standard deviations.
    EXPECT_LT(picked[move], 1400) << move;
  }
}

TEST_F(BookFileTest, WeightZeroIsNeverPlayed) {
  std::srand(7);
  open_book_of("zero-alone.bin", {{StartKey, record_code("e2e4"), 0, 0, 0}});
  // The key is found here, but the weights add up to 0, so there is nothing to draw from and the
  // answer must be MoveNone.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(book_pick_move(test_book(), game_board()), MoveNone);

  // The only chance belongs to the middle record. Records of weight 0 on both sides would be
  // chosen if the running sum were compared off by one at either end.
  open_book_of("zero-first.bin", {{StartKey, record_code("e2e4"), 0, 0, 0}, {StartKey, record_code("g1f3"), 1, 0, 0},
                                  {StartKey, record_code("d2d4"), 0, 0, 0}});
  for (int i = 0; i < 200; ++i) ASSERT_EQ(move_text(book_pick_move(test_book(), game_board())), "g1f3");
}

TEST_F(BookFileTest, OnlyTheRecordsOfThePositionTakePart) {
  // Neighbours with keys one above and one below never leak into the choice.
  open_book_of("neighbours.bin", {{StartKey - 1, record_code("a2a3"), 100, 0, 0},
                                  {StartKey, record_code("c2c4"), 1, 0, 0},
                                  {StartKey + 1, record_code("h2h3"), 100, 0, 0}});
  std::srand(11);
  // If the neighbours took part, c2c4 would have 1 chance in 201, so a hundred picks in a row
  // would not all give it.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(move_text(book_pick_move(test_book(), game_board())), "c2c4");
}

// The match of one record with the position, one row per case.
TEST_F(BookFileTest, RecordsMatchTheLegalMoves) {
  struct Case {
    const char* name;
    const char* fen;
    uint16_t code;
    const char* expected;  // move text, or "none"
    // Needed besides the text, because a castling move and a plain king move can both read "e1g1".
    bool castling;
  };
  constexpr const char* Castles = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1";
  constexpr const char* CastlesBlack = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1";
  // The pawn on a7 can promote by moving to a8 or by taking the rook on b8, which covers both
  // kinds of promotion.
  constexpr const char* Promotions = "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1";
  // record_code puts the from square in bits 6 to 11 and the to square in bits 0 to 5, with a1 as
  // 0 and h8 as 63. The rows add the piece field above them: a7a8 is 48 << 6 | 56 = 0x0C38, and
  // with 0x1000 it becomes 0x1C38, the knight promotion.
  const Case cases[] = {
      {"short castling written king takes rook", Castles, record_code("e1h1"), "e1g1", true},
      {"short castling written as the king's two-square move", Castles, record_code("e1g1"), "e1g1", true},
      {"long castling written king takes rook", Castles, record_code("e1a1"), "e1c1", true},
      {"long castling written as the king's two-square move", Castles, record_code("e1c1"), "e1c1", true},
      {"black short castling written king takes rook", CastlesBlack, record_code("e8h8"), "e8g8", true},
      {"black long castling written king takes rook", CastlesBlack, record_code("e8a8"), "e8c8", true},
      {"black record while white is to move", Castles, record_code("e8h8"), "none", false},
      {"king takes rook without the right", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1", record_code("e1h1"),
       "none", false},
      {"two-square move without the right", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1", record_code("e1g1"),
       "none", false},
      {"king takes rook through an attacked f1", "4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", record_code("e1h1"), "none",
       false},
      {"two-square move through an attacked f1", "4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", record_code("e1g1"), "none",
       false},
      {"king takes rook out of check", "4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", record_code("e1h1"), "none", false},
      {"king takes rook with the king off its square", "r3k2r/8/8/8/8/8/8/R4K1R w kq - 0 1", record_code("f1h1"),
       "none", false},
      {"king takes rook with the piece field set", Castles, static_cast<uint16_t>(record_code("e1h1") | 0x4000),
       "none", false},
      {"Chess960: king takes the short rook on the king's destination",
       "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1", record_code("f1g1"), "f1g1", true},
      {"Chess960: king takes the long rook", "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1",
       record_code("f1c1"), "f1c1", true},
      {"Chess960: the king on g1 takes its rook and stays", "8/8/8/8/8/3N4/pP6/k5KR w H - 0 1", record_code("g1h1"),
       "g1g1", true},
      {"Chess960: king onto its rook without the right", "4k3/8/8/8/8/8/8/RK6 w - - 0 1", record_code("b1a1"), "none",
       false},
      {"bare promotion squares give the queen", Promotions, record_code("a7a8"), "a7a8q", false},
      {"bare capture promotion squares give the queen too", Promotions, record_code("a7b8"), "a7b8q", false},
      {"knight promotion named by piece field 1", Promotions, static_cast<uint16_t>(record_code("a7a8") | 0x1000),
       "a7a8n", false},
      {"bishop capture promotion named by piece field 2", Promotions,
       static_cast<uint16_t>(record_code("a7b8") | 0x2000), "a7b8b", false},
      {"rook promotion named by piece field 3", Promotions, static_cast<uint16_t>(record_code("a7a8") | 0x3000),
       "a7a8r", false},
      {"queen promotion named by piece field 4", Promotions, static_cast<uint16_t>(record_code("a7a8") | 0x4000),
       "a7a8q", false},
      {"black promotion named by its piece field", "4k3/8/8/8/8/8/6p1/4K3 b - - 0 1",
       static_cast<uint16_t>(record_code("g2g1") | 0x1000), "g2g1n", false},
      {"piece field beyond the queen", Promotions, static_cast<uint16_t>(record_code("a7a8") | 0x5000), "none",
       false},
      {"top bit set", Promotions, static_cast<uint16_t>(record_code("a7a8") | 0x8000), "none", false},
      {"piece field on a move that does not promote", Start, static_cast<uint16_t>(record_code("e2e4") | 0x4000),
       "none", false},
      {"en-passant capture", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", record_code("e5d6"), "e5d6", false},
      {"move that is not legal here", Start, record_code("e2e5"), "none", false},
      {"move of the side not to move", Start, record_code("e7e5"), "none", false},
  };
  for (const Case& c : cases) {
    set_game_board(c.fen);
    // The matcher takes the code directly, so these rows need no book file, key or weight.
    const Move matched = book_match_move(c.code, game_board());
    EXPECT_EQ(move_text(matched), c.expected) << c.name;
    // A row expecting "none" has no move whose castling flag could be asked for; its text was
    // already compared above.
    if (matched != MoveNone) {
      EXPECT_EQ(move_is_castle(matched), c.castling) << c.name;
    }
  }
}

TEST_F(BookFileTest, PickPlaysCastlingRecordsInBothEncodings) {
  constexpr const char* Castles = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1";
  set_game_board(Castles);
  // The key comes from the board because this position is not Start and StartKey would not find
  // it.
  const HashKey key = game_board().hash_key;
  for (const char* written : {"e1h1", "e1g1"}) {
    open_book_of("castle.bin", {{key, record_code(written), 1, 0, 0}});
    const Move m = book_pick_move(test_book(), game_board());
    EXPECT_EQ(move_text(m), "e1g1") << written;
    EXPECT_TRUE(move_is_castle(m)) << written;
  }
  set_game_board("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1");
  // The key is read again after the board changed, so the record is found and the refusal comes
  // from matching it with the legal moves.
  open_book_of("castle-no-right.bin", {{game_board().hash_key, record_code("e1h1"), 1, 0, 0}});
  EXPECT_EQ(book_pick_move(test_book(), game_board()), MoveNone);
}

// A sorted book with runs of equal keys: the first of each run is found,
// and keys that are absent (below, between, above) give the count.
TEST_F(BookFileTest, FirstIndexFindsTheFirstRecordOfEachKey) {
  std::vector<BookEntry> entries;
  // The runs put 9 at indexes 1 to 3 and 40 at 5 and 6. A bisection that stopped at the first hit
  // could return 2 for key 9, where 1 is required.
  const uint64_t keys[] = {5, 9, 9, 9, 12, 40, 40, 0xFFFFFFFFFFFFFFFFULL};
  for (uint64_t key : keys) entries.push_back({key, record_code("e2e4"), 1, 0, 0});
  open_book_of("runs.bin", entries);
  const int64_t count = test_book().record_count;
  EXPECT_EQ(book_first_index(test_book(), 5), 0);
  EXPECT_EQ(book_first_index(test_book(), 9), 1);
  EXPECT_EQ(book_first_index(test_book(), 12), 4);
  EXPECT_EQ(book_first_index(test_book(), 40), 5);
  // The last record has to be reachable too, or its key would be mistaken for an absent one.
  EXPECT_EQ(book_first_index(test_book(), 0xFFFFFFFFFFFFFFFFULL), 7);
  // The answer is the count, 8, and not the place where the key would be inserted, which for 10
  // would be index 4.
  for (uint64_t absent : {0ULL, 4ULL, 10ULL, 41ULL, 0xFFFFFFFFFFFFFFFEULL})
    EXPECT_EQ(book_first_index(test_book(), absent), count);
  // Keys above 2^63 compare unsigned.
  open_book_of("high.bin", {{0x7FFFFFFFFFFFFFFFULL, 1, 1, 0, 0}, {0x8000000000000000ULL, 2, 1, 0, 0}});
  // Compared as signed numbers, 0x8000000000000000 would be negative and sort before its
  // neighbour, and the search would miss it.
  EXPECT_EQ(book_first_index(test_book(), 0x8000000000000000ULL), 1);
  EXPECT_EQ(book_first_index(test_book(), 0x7FFFFFFFFFFFFFFFULL), 0);
}

// An unsorted file may hide its keys, but the search ends and stays inside
// the file: the result is the count or the index of a record with the key.
TEST_F(BookFileTest, UnsortedFileNeitherLoopsNorReadsOutside) {
  // While this object lives, an end of the process requested through process_exit_hook arrives as
  // a ProcessEnded exception, which ASSERT_NO_THROW can report. Its destructor clears the hook,
  // even when an assertion returns early.
  ExitAsException exit_as_exception;
  std::mt19937_64 random(99);
  for (int round = 0; round < 50; ++round) {
    std::vector<BookEntry> entries;
    // Sizes run from 1 to 148 records, odd and even, so the bisection halves many different
    // ranges.
    const int size = 1 + round * 3;
    // Only 16 different keys are drawn, so the larger files hold many repeats out of order.
    for (int i = 0; i < size; ++i) entries.push_back({random() % 16, record_code("e2e4"), 1, 0, 0});
    // Half the rounds hold the start key somewhere so that the pick runs too.
    if (round % 2 == 0) entries[random() % entries.size()].position_key = StartKey;
    open_book_of("unsorted.bin", entries);
    // Key 16 is one more than the largest random key, so at least one absent key is searched in
    // every round.
    for (uint64_t key = 0; key < 17; ++key) {
      // Starting at -1 makes the range check below fail unless the search really stores a valid
      // result.
      int64_t index = -1;
      ASSERT_NO_THROW(index = book_first_index(test_book(), key)) << "round " << round << " key " << key;
      ASSERT_GE(index, 0);
      ASSERT_LE(index, test_book().record_count);
      // An index below the count claims a hit and must point at the key. The count itself is
      // accepted even if the key is present, since bisection may miss it in unsorted data.
      if (index < test_book().record_count) {
        EXPECT_EQ(entries[index].position_key, key);
      }
    }
    ASSERT_NO_THROW(book_first_index(test_book(), StartKey));
    ASSERT_NO_THROW(book_pick_move(test_book(), game_board())) << "round " << round;
  }
}

TEST_F(BookFileTest, FileCutAfterOpeningHoldsNoMoveAndSaysSoOnce) {
  std::vector<BookEntry> entries;
  for (uint64_t key = 1; key <= 8; ++key) entries.push_back({key, record_code("e2e4"), 1, 0, 0});
  // StartKey is larger than 1 to 8, so the book stays sorted and this record sits at index 8, byte
  // 128, far beyond the later cut.
  entries.push_back({StartKey, record_code("e2e4"), 1, 0, 0});
  const std::string path = scratch_path("cut.bin");
  write_file(path, book_bytes(entries));
  book_reopen(path);
  ASSERT_EQ(test_book().record_count, 9);
  // A successful pick before the cut shows that the MoveNone results afterwards come from the cut
  // alone.
  ASSERT_EQ(move_text(book_pick_move(test_book(), game_board())), "e2e4");
  // A reader of the file still counts 9 records; only the first record and
  // half of the second remain.
  std::filesystem::resize_file(path, 24);

  ExitAsException exit_as_exception;
  testing::internal::CaptureStdout();
  Move first = MoveNone;
  Move second = MoveNone;
  EXPECT_NO_THROW(first = book_pick_move(test_book(), game_board()));
  // The second pick meets the same failed read; the exact comparison of the output below proves
  // that it adds no second message.
  EXPECT_NO_THROW(second = book_pick_move(test_book(), game_board()));
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, MoveNone);
  EXPECT_EQ(second, MoveNone);
  EXPECT_EQ(said,
            "info string the book file has changed or cannot be read since it was opened: searching instead\n");
  // Reads that still fall inside the remaining bytes fail cleanly too.
  BookEntry entry;
  EXPECT_TRUE(read_entry(test_book(), entry, 0));
  // Record 1 needs bytes 16 to 31 but the file now ends at 24, so a partial read must count as a
  // failure.
  EXPECT_FALSE(read_entry(test_book(), entry, 1));
  // A failed read gives -1, which keeps it apart from an absent key, answered with the count.
  // record_count still has its value from opening, so it cannot reveal the cut.
  EXPECT_EQ(book_first_index(test_book(), StartKey), -1);
}

}  // namespace
