// Move codes and text, and make/unmake: the single cases of each kind of
// move, and the restore and incremental-update properties over whole trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board_fixture.h"
#include "engine/protocol.h"
#include "support/test_engine.h"
#include "eval/piece_square.h"

namespace {

// Checks how moves are coded, written and read, and then that making a move and taking it back
// leaves the board as it was. A move code packs two 0..63 squares and its flags, while the board
// uses its own square numbers, so expected values appear in both forms. The make tests build a
// board from FEN, let the parser turn text into a code, make the move with an undo record, and
// compare fields or the incremental views. Taking back needs the same move and the record filled
// by its make. The tree test repeats this cycle over many positions.
Square sq(const char* text) { return square_from_text(text); }

// Drops the length that move_parse reports. Malformed text yields MoveNone rather than a test
// failure, so tokens passed here have to be well formed.
Move parse(const Board& b, const char* text) {
  int length;
  return move_parse(b, text, length);
}

// In the literals a square is file + 8 * rank, counted from 0: e2 is 4 + 8 * 1 = 12 and e4 is 4 +
// 8 * 3 = 28, so e2e4 is (12 << 6) | 28.
TEST(MoveText, Format) {
  const struct {
    Move m;
    const char* text;
  } cases[] = {
      {static_cast<Move>((52 << 6) | 60 | MovePromoteQueen), "e7e8q"},
      {static_cast<Move>((52 << 6) | 60 | MovePromoteKnight), "e7e8n"},
      {static_cast<Move>((52 << 6) | 60 | MovePromoteRook), "e7e8r"},
      {static_cast<Move>((12 << 6) | 4 | MovePromoteBishop), "e2e1b"},
      {static_cast<Move>((12 << 6) | 28), "e2e4"},
      {static_cast<Move>((4 << 6) | 6 | MoveFlagCastle), "e1g1"},
      {static_cast<Move>((36 << 6) | 43 | MoveFlagEnPassant), "e5d6"},
      {static_cast<Move>((63 << 6) | 0), "h8a1"},
      {MoveNull, "null"},
      {MoveNone, "a1a1"},
  };
  for (const auto& c : cases) {
    // The filler exposes a missing terminator: a four-letter move written without one would read
    // back as "e2e4x".
    char text[6] = "xxxxx";
    EXPECT_TRUE(move_format(c.m, text, sizeof text));
    EXPECT_STREQ(text, c.text);
  }
  // Five bytes would hold "null" and its terminator, yet the call is refused: the buffer must have
  // room for the longest text, a promotion such as "e7e8q", whatever the move. A refused call
  // leaves the buffer untouched.
  char small[5] = "keep";
  EXPECT_FALSE(move_format(MoveNull, small, sizeof small));
  EXPECT_STREQ(small, "keep");
}

// The code carries a kind of piece but no colour, so the colour follows from the squares: 52 to 60
// ends on rank 8 and gives a white piece, 12 to 4 ends on rank 1 and gives a black one.
TEST(MoveText, PromotionPiece) {
  EXPECT_EQ(move_promotion_piece(static_cast<Move>((52 << 6) | 60 | MovePromoteQueen)), WhiteQueen);
  EXPECT_EQ(move_promotion_piece(static_cast<Move>((52 << 6) | 61 | MovePromoteKnight)), WhiteKnight);
  EXPECT_EQ(move_promotion_piece(static_cast<Move>((12 << 6) | 4 | MovePromoteRook)), BlackRook);
  EXPECT_EQ(move_promotion_piece(static_cast<Move>((9 << 6) | 0 | MovePromoteBishop)), BlackBishop);
}

TEST(MoveText, SquareFromText) {
  // Board squares are 0x44 + 16 * rank + file, counted from 0, so e4 is 0x44 + 0x34 = 0x78. Square
  // 0 is therefore off the board and can stand for "none".
  EXPECT_EQ(square_from_text("a1"), 0x44);
  EXPECT_EQ(square_from_text("h8"), 0xBB);
  EXPECT_EQ(square_from_text("e4"), 0x78);
  // The bad texts sit just outside the valid range: '`' precedes 'a', 'i' follows 'h', and ranks 0
  // and 9 flank 1 to 8. A third character is refused too, even a blank.
  for (const char* bad : {"", "a", "a0", "a9", "i1", "A1", "e4 ", "e4e", "`1"})
    EXPECT_EQ(square_from_text(bad), NoSquare) << '"' << bad << '"';
}

// The same token can give different codes, because the flags come from the board: e1g1 castles
// with a king on e1 but not with a rook, and e5d6 is en passant only when ep_target is d6.
TEST(MoveText, Parse) {
  const Board start = board_of(StartFen);
  const Board castle = board_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  const Board rook_e1 = board_of("4k3/4p3/8/8/8/8/8/4R2K w - - 0 1");
  const Board ep = board_of("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  const Board no_ep = board_of("4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1");
  // The black king stands on e8, yet e7e8q parses: the parser sets the flags without testing
  // whether the move is legal.
  const Board promote = board_of("3nk3/4P3/8/8/8/8/8/4K3 w - - 0 1");
  struct Case {
    const char* why;
    const Board* board;
    const char* token;
    int expected;  // the Move
    // Characters in the token up to a blank or the end of the text, reported for rejected tokens
    // as well: 9 characters of "g1f3 b8c6" give 4, and "e2e" gives 3.
    int length;
  };
  const Case cases[] = {
      {"plain move", &start, "e2e4", (12 << 6) | 28, 4},
      {"followed by a blank", &start, "g1f3 b8c6", (6 << 6) | 21, 4},
      {"king two columns is castling", &castle, "e1g1", (4 << 6) | 6 | MoveFlagCastle, 4},
      {"long castling", &castle, "e8c8", (60 << 6) | 58 | MoveFlagCastle, 4},
      {"a rook on e1 moves plainly", &rook_e1, "e1g1", (4 << 6) | 6, 4},
      {"pawn to ep_target is en passant", &ep, "e5d6", (36 << 6) | 43 | MoveFlagEnPassant, 4},
      {"without ep_target a plain move", &no_ep, "e5d6", (36 << 6) | 43, 4},
      {"promotion to a queen", &promote, "e7e8q", (52 << 6) | 60 | MovePromoteQueen, 5},
      {"promotion with capture to a knight", &promote, "e7d8n", (52 << 6) | 59 | MovePromoteKnight, 5},
      {"upper-case promotion letter", &promote, "e7e8Q", MoveNone, 5},
      {"unknown promotion letter", &promote, "e7e8x", MoveNone, 5},
      {"rank 9", &start, "e9e8", MoveNone, 4},
      {"file i", &start, "i2i4", MoveNone, 4},
      {"cut-off token", &start, "e2e", MoveNone, 3},
      {"empty text", &start, "", MoveNone, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a path that fails to set the length shows up.
    int length = -1;
    EXPECT_EQ(move_parse(*c.board, c.token, length), c.expected) << c.why;
    EXPECT_EQ(length, c.length) << c.why;
  }
}

TEST(MoveCode, Tests) {
  const Move ordinary = (12 << 6) | 28;
  const Move castle = (4 << 6) | 6 | MoveFlagCastle;
  const Move promotion = (52 << 6) | 60 | MovePromoteQueen;
  const Move en_passant = (36 << 6) | 43 | MoveFlagEnPassant;
  EXPECT_FALSE(move_is_special(ordinary));
  EXPECT_TRUE(move_is_castle(castle) && !move_is_promotion(castle) && !move_is_en_passant(castle));
  EXPECT_TRUE(move_is_promotion(promotion) && !move_is_castle(promotion) && !move_is_en_passant(promotion));
  EXPECT_TRUE(move_is_en_passant(en_passant) && !move_is_promotion(en_passant) && !move_is_castle(en_passant));
  // move_from and move_to return board squares, not the packed numbers: the code holds 52 for e7,
  // while the board square is 0x44 + 0x64 = 0xA8. move_make converts the other way.
  EXPECT_EQ(move_from(promotion), sq("e7"));
  EXPECT_EQ(move_to(promotion), sq("e8"));
  EXPECT_EQ(move_make(sq("e2"), sq("e4")), ordinary);
}

// ---- Make and unmake: single cases ---------------------------------------------

TEST(MakeMove, DoublePushWithoutNeighbour) {
  Board b = board_of(StartFen);
  UndoRecord undo;
  make_move(b, parse(b, "e2e4"), undo);
  // No black pawn stands beside e4, so no en-passant target is recorded.
  EXPECT_EQ(b.ep_target, 0);
  EXPECT_EQ(b.halfmove_clock, 0);
  EXPECT_EQ(b.recapture_square, 0);
  EXPECT_EQ(b.side_to_move, Black);
  EXPECT_EQ(b.history_top, 1);
  // make_move stores the key of the position it leaves, then raises history_top; entry 0 is thus
  // the key before e2e4.
  EXPECT_EQ(b.key_history[0], 0x463B96181691FC9Cu);
  // The moved pawn keeps its slot in the list, so e4 appears where e2 was, between d2 and f2.
  const std::vector<Square> pawns(b.pawn_list[White], b.pawn_list[White] + 8);
  EXPECT_EQ(pawns, (std::vector<Square>{sq("a2"), sq("b2"), sq("c2"), sq("d2"), sq("e4"), sq("f2"), sq("g2"),
                                        sq("h2")}));
  EXPECT_EQ(b.pawn_ranks[White][8], 8);  // relative row 7
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(MakeMove, DoublePushBesidePinnedPawnSetsEnPassant) {
  // The black pawn on d4 is pinned by the rook on h4 against its king on a4,
  // yet the double step e2e4 still sets ep_target.
  Board b = board_of("8/8/8/8/k2p3R/8/4P3/4K3 w - - 0 1");
  UndoRecord undo;
  make_move(b, parse(b, "e2e4"), undo);
  // Capturing on e3 would take both pawns off the fourth rank and open the rook's line to the
  // king. A set ep_target therefore says that an enemy pawn stands beside the pushed one, not that
  // the capture is legal.
  EXPECT_EQ(b.ep_target, sq("e3"));
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(MakeMove, CastlingRights) {
  struct Case {
    const char* why;
    const char* move;
    int rights;
  };
  // Both ends of a move can cost a right: h1h8 leaves White's rook square and lands on Black's, so
  // each side loses its short right and keeps the long one.
  const Case cases[] = {
      {"rook takes rook on h8", "h1h8", CastleWhiteLong | CastleBlackLong},
      {"king move drops both white rights", "e1f1", CastleBlackShort | CastleBlackLong},
      {"rook from a1 drops only the long right", "a1b1", CastleWhiteShort | CastleBlackShort | CastleBlackLong},
      {"other moves keep the rights", "h1g1", CastleWhiteLong | CastleBlackShort | CastleBlackLong},
      {"castling drops both white rights", "e1g1", CastleBlackShort | CastleBlackLong},
  };
  for (const Case& c : cases) {
    Board b = board_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    UndoRecord undo;
    make_move(b, parse(b, c.move), undo);
    EXPECT_EQ(b.castle_rights, c.rights) << c.why;
    EXPECT_TRUE(board_is_consistent(b)) << c.why;
  }
}

TEST(MakeMove, PromotionWithCaptureKeepsListsOrdered) {
  Board b = board_of("1r2k3/P7/8/8/8/8/8/R2QK2R w K - 3 1");
  const Board before = b;
  UndoRecord undo;
  const Move m = parse(b, "a7b8q");
  make_move(b, m, undo);
  // Reads one entry past the count to check the 0 that ends the list.
  const std::vector<Square> pieces(b.piece_list[White], b.piece_list[White] + b.piece_count[White] + 1);
  // The list is ordered by kind, king first. The new queen goes in after d1, and the rooks on a1
  // and h1 move back one slot.
  EXPECT_EQ(pieces, (std::vector<Square>{sq("e1"), sq("d1"), sq("b8"), sq("a1"), sq("h1"), 0}));
  EXPECT_EQ(b.pawn_count[White], 0);
  EXPECT_EQ(b.piece_count[Black], 1);
  EXPECT_EQ(b.recapture_square, sq("b8"));
  EXPECT_EQ(b.halfmove_clock, 0);
  EXPECT_TRUE(undo.captured);
  EXPECT_EQ(undo.capture_piece, BlackRook);
  // The black list was e8, b8, so the captured rook had index 1. The unmake needs the old slots of
  // both the captured piece and the promoted pawn to restore the order of the lists.
  EXPECT_EQ(undo.capture_list_index, 1);
  EXPECT_EQ(undo.pawn_list_index, 0);
  EXPECT_TRUE(board_is_consistent(b));
  unmake_move(b, m, undo);
  EXPECT_TRUE(boards_equal(b, before));
}

TEST(MakeMove, UnderpromotionGoesAfterHigherKinds) {
  Board b = board_of("4k3/P7/8/8/8/8/8/RN1QK1NR w - - 0 1");
  UndoRecord undo;
  make_move(b, parse(b, "a7a8r"), undo);
  const std::vector<Square> pieces(b.piece_list[White], b.piece_list[White] + b.piece_count[White]);
  // The new rook follows the rooks already there and precedes the knights, which move from slots 4
  // and 5 to 5 and 6.
  EXPECT_EQ(pieces, (std::vector<Square>{sq("e1"), sq("d1"), sq("a1"), sq("h1"), sq("a8"), sq("b1"), sq("g1")}));
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(MakeMove, QuietPromotionSetsRecaptureSquare) {
  Board b = board_of("4k3/8/8/8/8/8/p7/4K3 b - - 7 40");
  UndoRecord undo;
  make_move(b, parse(b, "a2a1n"), undo);
  // A promotion sets recapture_square even when nothing is captured, unlike a plain pawn push,
  // which leaves it 0.
  EXPECT_EQ(b.recapture_square, sq("a1"));
  EXPECT_EQ(b.halfmove_clock, 0);
  EXPECT_FALSE(undo.captured);
  EXPECT_EQ(b.grid[sq("a1")], BlackKnight);
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(MakeMove, CastlingMovesKingAndRook) {
  struct Case {
    const char* move;
    const char* king;
    const char* rook_from;
    const char* rook_to;
  };
  const Case cases[] = {
      {"e1g1", "g1", "h1", "f1"}, {"e1c1", "c1", "a1", "d1"}, {"e8g8", "g8", "h8", "f8"}, {"e8c8", "c8", "a8", "d8"}};
  for (const Case& c : cases) {
    // The rank digit of the king's square picks the side to move: "e1g1" needs White, "e8g8" needs
    // Black.
    Board b = board_of(c.move[1] == '1' ? "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
                                        : "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    const Board before = b;
    const Move m = parse(b, c.move);
    // The code must carry the castling flag before the rook's squares are worth checking.
    ASSERT_TRUE(move_is_castle(m));
    UndoRecord undo;
    make_move(b, m, undo);
    EXPECT_EQ(b.grid[sq(c.king)] & KingBit, KingBit) << c.move;
    // The mask tests the kind of piece without its colour, so one check serves both sides.
    EXPECT_EQ(b.grid[sq(c.rook_to)] & OrthogonalBit, OrthogonalBit) << c.move;
    EXPECT_EQ(b.grid[sq(c.rook_from)], NoPiece) << c.move;
    EXPECT_EQ(b.halfmove_clock, 1);
    EXPECT_TRUE(board_is_consistent(b)) << c.move;
    unmake_move(b, m, undo);
    EXPECT_TRUE(boards_equal(b, before)) << c.move;
  }
}

TEST(MakeMove, EnPassantRemovesThePassedPawn) {
  Board b = board_of("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  const Board before = b;
  const Move m = parse(b, "e5d6");
  UndoRecord undo;
  make_move(b, m, undo);
  EXPECT_EQ(b.grid[sq("d5")], NoPiece);
  EXPECT_EQ(b.grid[sq("d6")], WhitePawn);
  // The captured pawn stood on d5, not on the destination d6, so the record keeps its square
  // separately. recapture_square is still the destination, where the capturing pawn now stands.
  EXPECT_EQ(undo.capture_square, sq("d5"));
  EXPECT_EQ(b.recapture_square, sq("d6"));
  EXPECT_EQ(b.pawn_count[Black], 0);
  EXPECT_TRUE(board_is_consistent(b));
  unmake_move(b, m, undo);
  EXPECT_TRUE(boards_equal(b, before));
}

TEST(SquareUpdates, KeepTheViewsWithUpdate) {
  const Board start = board_of(KiwipeteFen);
  Board b = start;
  // Remove a knight and a pawn, shift a bishop, then undo it all in reverse
  // order; with update every view follows at each step.
  board_remove_piece(b, sq("c3"), WhiteKnight, true);
  EXPECT_TRUE(board_is_consistent(b));
  board_remove_piece(b, sq("h3"), BlackPawn, true);
  EXPECT_TRUE(board_is_consistent(b));
  board_shift_piece(b, sq("e2"), sq("d3"), WhiteBishop, true);
  EXPECT_TRUE(board_is_consistent(b));
  // list_index and piece_list must point at each other: the slot found for d3 has to hold d3 after
  // the shift.
  EXPECT_EQ(b.piece_list[White][b.list_index[sq("d3")]], sq("d3"));
  board_shift_piece(b, sq("d3"), sq("e2"), WhiteBishop, true);
  // The slot comes from the untouched copy, because the piece must return to its old place in the
  // list for the boards to compare equal.
  board_place_piece(b, sq("h3"), BlackPawn, start.list_index[sq("h3")], true);
  board_place_piece(b, sq("c3"), WhiteKnight, start.list_index[sq("c3")], true);
  EXPECT_TRUE(boards_equal(b, start));
}

// ---- Make and unmake over whole trees ----------------------------------------------

class MakeUnmakeTree : public ::testing::TestWithParam<std::string> {};

// Every legal move of every node to depth 3 (and every null move) is made
// and unmade: the incremental views match a recomputation after the make, and
// the unmake gives back every field of a copy taken before.
TEST_P(MakeUnmakeTree, RestoresEveryFieldAndKeepsViewsConsistent) {
  Board board = board_of(GetParam().c_str());
  int checked = 0;
  // The walk visits nodes to depth 2, and the moves made at each of them reach depth 3. A failing
  // ASSERT returns from this lambda only, not from the test.
  walk_tree(board, 2, [&](Board& b, const std::vector<Move>& path) {
    const Board before = b;
    MoveList list;
    movegen_legal(list, b);
    for (int i = 0; i < list.count; ++i) {
      UndoRecord undo;
      make_move(b, list.moves[i], undo);
      ASSERT_TRUE(board_is_consistent(b)) << path_text(path) << move_text(list.moves[i]);
      // The make has already raised history_top, so the key it stored lies one below.
      ASSERT_EQ(b.key_history[b.history_top - 1], before.hash_key);
      unmake_move(b, list.moves[i], undo);
      ASSERT_TRUE(boards_equal(b, before)) << path_text(path) << move_text(list.moves[i]);
      ++checked;
    }
    // Null moves have a record type of their own, and are made here without asking whether the
    // side to move is in check.
    NullMoveRecord saved;
    make_null_move(b, saved);
    ASSERT_TRUE(board_is_consistent(b)) << path_text(path) << "null";
    unmake_null_move(b, saved);
    ASSERT_TRUE(boards_equal(b, before)) << path_text(path) << "null";
  });
  // Guards against passing without having tested a single move.
  EXPECT_GT(checked, 0);
}

// Turns each starting position into a separately named test, so a failure shows which tree it came
// from.
INSTANTIATE_TEST_SUITE_P(Positions, MakeUnmakeTree, ::testing::ValuesIn(walk_positions()), walk_position_name);

}  // namespace
