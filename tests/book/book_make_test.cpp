// Building books from replayed games: the record move codes, the weights by
// result, the game counts and the limits, the order of the records and the
// bytes written.

#include "book_test_support.h"

namespace {

constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Plies of a game given as UCI moves from the start position, played on a
// board of its own.
std::vector<PgnPly> plies_of(const std::vector<const char*>& moves, const char* fen = Start) {
  // The set-up fills the board and piece-square tables, and has to run before a FEN is read into a
  // board.
  board_setup_once();
  // One static board serves every call and is set from the FEN again each time, so the plies are
  // returned by value and keep no reference to it.
  static Board board;
  board_from_fen(board, fen);
  std::vector<PgnPly> plies;
  for (const char* text : moves) {
    int length = 0;
    // The text is parsed against the current board, so the moves must be legal in the order given.
    const Move m = move_parse(board, text, length);
    // An ASSERT would not compile here, because it needs a function that returns void. After a bad
    // move text the loop therefore goes on.
    EXPECT_NE(m, MoveNone) << text;
    // Key, side and castling rook are taken before make_move, since a book record belongs to the
    // position in which the move was chosen.
    plies.push_back(PgnPly{board.hash_key, board.side_to_move, m, pgn_castle_rook(board, m)});
    UndoRecord undo;
    make_move(board, m, undo);
  }
  return plies;
}

HashKey key_of(const char* fen) {
  board_setup_once();
  static Board board;
  board_from_fen(board, fen);
  return board.hash_key;
}

// The entries of one position as "move:weight" in file order.
std::string position_records(const std::vector<BookEntry>& entries, HashKey key) {
  // The entries are not sorted here, so a comparison with this text also checks the order of the
  // records within a position.
  std::string text;
  for (const BookEntry& e : entries) {
    if (e.position_key != key) continue;
    // Bits 6 to 11 hold the from square and bits 0 to 5 the to square, counted from a1 = 0. For
    // e2e4 the code is 12 << 6 | 28 = 796; 12 % 8 = 4 gives 'e' and 12 / 8 = 1 gives '2'.
    const int from = (e.move_code >> 6) & 63;
    const int to = e.move_code & 63;
    if (!text.empty()) text += " ";
    text += static_cast<char>('a' + from % 8);
    text += static_cast<char>('1' + from / 8);
    text += static_cast<char>('a' + to % 8);
    text += static_cast<char>('1' + to / 8);
    // A piece field shows up as a suffix, such as "/4" for 0x4000, so an unexpected one makes the
    // comparison fail.
    if (e.move_code >> 12) {
      text += '/';
      text += std::to_string(e.move_code >> 12);
    }
    text += ':';
    text += std::to_string(e.weight);
  }
  return text;
}

TEST(BookMake, MoveCodesFollowTheCommonFormat) {
  struct Case {
    const char* name;
    const char* fen;
    const char* move;
    uint16_t code;
  };
  constexpr const char* Castles = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1";
  constexpr const char* CastlesBlack = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1";
  // The pawn on a7 can push to a8 or capture on b8, which covers both kinds of promotion.
  constexpr const char* Promotions = "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1";
  const Case cases[] = {
      {"ordinary move", Start, "e2e4", record_code("e2e4")},
      {"white short castling as king takes rook", Castles, "e1g1", record_code("e1h1")},
      {"white long castling as king takes rook", Castles, "e1c1", record_code("e1a1")},
      {"black short castling as king takes rook", CastlesBlack, "e8g8", record_code("e8h8")},
      {"black long castling as king takes rook", CastlesBlack, "e8c8", record_code("e8a8")},
      {"Chess960 castling with an inner rook as king takes that rook", "4k3/8/8/8/8/8/8/RR2K3 w B - 0 1", "e1c1",
       record_code("e1b1")},
      {"queen promotion with piece field 4", Promotions, "a7a8q", static_cast<uint16_t>(0x4000 | record_code("a7a8"))},
      {"knight promotion with piece field 1", Promotions, "a7a8n", static_cast<uint16_t>(0x1000 | record_code("a7a8"))},
      {"bishop promotion with piece field 2", Promotions, "a7b8b", static_cast<uint16_t>(0x2000 | record_code("a7b8"))},
      {"rook promotion with piece field 3", Promotions, "a7a8r", static_cast<uint16_t>(0x3000 | record_code("a7a8"))},
      {"en passant as its two squares", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", record_code("e5d6")},
  };
  for (const Case& c : cases) {
    // Each case replays a single move from its own position, so plies[0] is the move under test.
    const std::vector<PgnPly> plies = plies_of({c.move}, c.fen);
    EXPECT_EQ(book_move_code(plies[0].move, plies[0].castle_rook), c.code) << c.name;
  }
}

TEST(BookMake, WeightsCountResultsForTheSideThatMoved) {
  BookMaker maker;
  // The first setting limits the plies taken from a game, the second is the least number of games
  // a move needs.
  book_make_start(maker, BookMakeSettings{10, 1});
  book_make_add_game(maker, plies_of({"e2e4", "e7e5", "g1f3"}), PgnResultWhiteWins);
  book_make_add_game(maker, plies_of({"e2e4", "c7c5"}), PgnResultBlackWins);
  book_make_add_game(maker, plies_of({"e2e4", "e7e5", "f1c4"}), PgnResultDraw);
  book_make_add_game(maker, plies_of({"d2d4", "d7d5"}), PgnResultUnknown);
  const std::vector<BookEntry> entries = book_make_entries(maker);
  // A win for the side that moved counts 2, a draw 1 and a loss 0, so e2e4 gets 2 + 0 + 1 = 3. The
  // unknown result adds nothing, yet d2d4 keeps its record.
  EXPECT_EQ(position_records(entries, key_of(Start)), "e2e4:3 d2d4:0");
  EXPECT_EQ(position_records(entries, key_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")),
            "c7c5:2 e7e5:1");
  EXPECT_EQ(position_records(entries, key_of("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2")),
            "g1f3:2 f1c4:1");
  // Two moves in each of the three positions above, plus d7d5 after d2d4.
  EXPECT_EQ(entries.size(), 7u);
}

TEST(BookMake, LimitsOfPliesAndGames) {
  BookMaker maker;
  book_make_start(maker, BookMakeSettings{2, 2});
  book_make_add_game(maker, plies_of({"e2e4", "e7e5", "g1f3"}), PgnResultWhiteWins);
  book_make_add_game(maker, plies_of({"e2e4", "e7e5", "g1f3"}), PgnResultWhiteWins);
  book_make_add_game(maker, plies_of({"e2e4", "c7c5"}), PgnResultDraw);
  book_make_add_game(maker, plies_of({"d2d4"}), PgnResultWhiteWins);
  const std::vector<BookEntry> entries = book_make_entries(maker);
  // g1f3 lies beyond ply 2; c7c5 and d2d4 were played in one game only.
  EXPECT_EQ(position_records(entries, key_of(Start)), "e2e4:5");
  // Both games with e7e5 were lost by Black. The limit counts games, not points, so the move stays
  // with weight 0.
  EXPECT_EQ(position_records(entries, key_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")),
            "e7e5:0");
  EXPECT_EQ(entries.size(), 2u);
}

TEST(BookMake, ARepeatedPositionCountsOncePerGame) {
  BookMaker maker;
  book_make_start(maker, BookMakeSettings{40, 2});
  book_make_add_game(maker, plies_of({"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"}),
                     PgnResultWhiteWins);
  // One game: every move is seen in one game only, however often it was played.
  EXPECT_TRUE(book_make_entries(maker).empty());
  // The limit is applied when the entries are made, so the same maker can be asked again without
  // adding the game anew.
  maker.settings.min_games = 1;
  // The start position occurs twice in the game, but the win counts 2 and not 4.
  EXPECT_EQ(position_records(book_make_entries(maker), key_of(Start)), "g1f3:2");
}

TEST(BookMake, RecordsAreSortedAndHeavyPositionsScaled) {
  BookMaker maker;
  book_make_start(maker, BookMakeSettings{1, 1});
  // 40000 wins with e2e4 (80000 points), 1 draw with d2d4, 1 loss with c2c4.
  const std::vector<PgnPly> e4 = plies_of({"e2e4"});
  for (int i = 0; i < 40000; ++i) book_make_add_game(maker, e4, PgnResultWhiteWins);
  book_make_add_game(maker, plies_of({"d2d4"}), PgnResultDraw);
  book_make_add_game(maker, plies_of({"c2c4"}), PgnResultBlackWins);
  for (const char* fen : {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"}) {
    book_make_add_game(maker, plies_of({"e1e2"}, fen), PgnResultDraw);
  }
  const std::vector<BookEntry> entries = book_make_entries(maker);
  // The heaviest move is brought down to 65535, the largest 16-bit weight. The draw's share is
  // 65535 / 80000, about 0.82, and must still come out as 1, while the loss stays 0.
  EXPECT_EQ(position_records(entries, key_of(Start)), "e2e4:65535 d2d4:1 c2c4:0");
  // Equal neighbours are allowed because the moves of one position share its key.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].position_key, entries[i].position_key);
  EXPECT_EQ(entries.size(), 5u);
}

TEST(BookMake, WritesBigEndianRecords) {
  const std::string path = scratch_path("written.bin");
  std::string error;
  ASSERT_TRUE(book_write(path.c_str(), {{0x0102030405060708ULL, 0x090A, 0x0B0C, 0, 0}, {0xF0, 1, 2, 3, 4}}, error))
      << error;
  // The length 32 is given because the bytes contain zeros, at which a plain C string would end.
  // Each record takes 16 bytes: the key in 8, then four fields of 2.
  EXPECT_EQ(read_file(path), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x00\x00\x00\x00"
                                         "\x00\x00\x00\x00\x00\x00\x00\xF0\x00\x01\x00\x02\x00\x03\x00\x04",
                                         32));
  EXPECT_FALSE(book_write(scratch_path("no-such-dir/book.bin").c_str(), {}, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

}  // namespace
