// The Board set-up: FEN reading with its exact error positions, the
// legality refusals, the lists and counters, the keys, and the bounds of
// the key history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/keys.h"
#include "board/move.h"
#include "board_fixture.h"
#include "engine/protocol.h"
#include "support/test_engine.h"
#include "eval/piece_square.h"
#include "support/test_names.h"

namespace {

// Walks a zero-terminated list. The terminator cannot be mistaken for a man, because the real
// squares run from 0x44 to 0xBB and 0 lies in the border.
std::vector<Square> list_of(const int* list) {
  std::vector<Square> squares;
  for (; *list != 0; ++list) squares.push_back(*list);
  return squares;
}

Square sq(const char* text) { return square_from_text(text); }

TEST(BoardTables, SquareAndCodeTables) {
  // A square is 16 x row + column, with rows and columns 4 to 11 on the board. So a1 is 0x44, h1
  // is 0x4B and a8 is 0xB4, and the remaining cells of the 256 form a border four wide. Index 0 to
  // 63 counts a1, b1 and so on up to h8.
  EXPECT_EQ(square_of_index[0], 0x44);
  EXPECT_EQ(square_of_index[7], 0x4B);
  EXPECT_EQ(square_of_index[56], 0xB4);
  EXPECT_EQ(square_of_index[63], 0xBB);
  // The round trip proves that the 64 squares have distinct indices. The count that follows proves
  // that no border cell claims one as well.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(index_of_square[square_of_index[i]], i);
  int real = 0;
  for (int s = 0; s < 256; ++s) real += index_of_square[s] >= 0;
  EXPECT_EQ(real, 64);
  // The table marks both end ranks whatever the colour: 8 squares on rank 1 and 8 on rank 8 give
  // the sum of 16.
  int last = 0;
  for (int s = 0; s < 256; ++s) last += last_rank[s];
  EXPECT_EQ(last, 16);
  EXPECT_EQ(last_rank[sq("a1")], 1);
  EXPECT_EQ(last_rank[sq("h8")], 1);
  EXPECT_EQ(last_rank[sq("a2")], 0);

  // Piece indices pair the colours, White's man even and Black's odd, so halving an index gives
  // the kind. The White queen is 8 and the Black queen 9, both of kind 4.
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(piece_index[piece_codes[p]], p);
    EXPECT_EQ(piece_kind[piece_codes[p]], p / 2);
  }
  int men = 0;
  for (int c = 0; c < 256; ++c) men += piece_index[c] >= 0;
  EXPECT_EQ(men, 12);
  // Only knights, bishops, rooks and queens have a group, numbered 0 to 3. Pawns and kings read
  // -1, so a group has to be tested before it serves as an array index.
  EXPECT_EQ(piece_group[WhiteKnight], 0);
  EXPECT_EQ(piece_group[BlackBishop], 1);
  EXPECT_EQ(piece_group[WhiteRook], 2);
  EXPECT_EQ(piece_group[BlackQueen], 3);
  EXPECT_EQ(piece_group[WhitePawn], -1);
  EXPECT_EQ(piece_group[BlackKing], -1);
  EXPECT_EQ(piece_value[WhitePawn], 100);
  EXPECT_EQ(piece_value[BlackKnight], 325);
  EXPECT_EQ(piece_value[WhiteBishop], 325);
  EXPECT_EQ(piece_value[BlackRook], 500);
  EXPECT_EQ(piece_value[WhiteQueen], 1000);
  EXPECT_EQ(piece_value[BlackKing], 10000);
  EXPECT_EQ(piece_value[NoPiece], 0);
  EXPECT_EQ(piece_value[OffBoard], 0);
  EXPECT_EQ(piece_value[3], -1);

  // Row r of the board has bit r - 4, and the border rows on either side have none, so a lookup
  // one row off the board adds nothing to a set of ranks.
  EXPECT_EQ(rank_bit[3], 0);
  EXPECT_EQ(rank_bit[4], 1);
  EXPECT_EQ(rank_bit[11], 128);
  EXPECT_EQ(rank_bit[12], 0);
  // The castling masks of the start position (built with the Board, since
  // Chess960 puts the king and rooks elsewhere).
  const Board start = board_of(StartFen);
  // A mask holds the rights that survive a move touching its square, with K = 1, Q = 2, k = 4 and
  // q = 8. For e1 the mask is 12: 15 & 12 leaves k and q. For a1 it is 13, which clears only Q,
  // and d1 keeps all four with 15.
  const auto mask = [&start](const char* name) { return start.castle_mask[index_of_square[sq(name)]]; };
  EXPECT_EQ(mask("a1"), 13);
  EXPECT_EQ(mask("e1"), 12);
  EXPECT_EQ(mask("h1"), 14);
  EXPECT_EQ(mask("a8"), 7);
  EXPECT_EQ(mask("e8"), 3);
  EXPECT_EQ(mask("h8"), 11);
  EXPECT_EQ(mask("d1"), 15);
  // These compare addresses, not contents: the entry has to point at the shared step table itself.
  // Pawns have no such table, so code that follows the pointer must rule them out first.
  EXPECT_EQ(piece_steps[WhiteKnight], knight_steps);
  EXPECT_EQ(piece_steps[BlackQueen], queen_steps);
  EXPECT_EQ(piece_steps[WhitePawn], nullptr);
}

TEST(BoardFromFen, StartPositionLists) {
  // board_of returns by value. Binding the result to a const reference keeps the temporary Board
  // alive to the end of the test.
  const Board& b = board_of(StartFen);
  // The order is part of what is tested: king, queen, rooks, bishops, knights, and within a kind
  // by rising square. The king in slot 0 matters most, since the fixture's attack helpers take
  // piece_list[colour][0] as the king's square.
  EXPECT_EQ(list_of(b.piece_list[White]), (std::vector<Square>{sq("e1"), sq("d1"), sq("a1"), sq("h1"), sq("c1"),
                                                                 sq("f1"), sq("b1"), sq("g1")}));
  EXPECT_EQ(list_of(b.pawn_list[White]), (std::vector<Square>{sq("a2"), sq("b2"), sq("c2"), sq("d2"), sq("e2"),
                                                                sq("f2"), sq("g2"), sq("h2")}));
  EXPECT_EQ(list_of(b.piece_list[Black]), (std::vector<Square>{sq("e8"), sq("d8"), sq("a8"), sq("h8"), sq("c8"),
                                                                 sq("f8"), sq("b8"), sq("g8")}));
  EXPECT_EQ(b.piece_count[White], 8);
  EXPECT_EQ(b.pawn_count[Black], 8);
  EXPECT_EQ(b.men_total, 32);
  EXPECT_EQ(b.kind_count[0], 8);
  EXPECT_EQ(b.kind_count[9], 1);
  // list_index gives a man's slot in its own list: e1 is slot 0, so d1 is 1, and g8 is the last of
  // eight. Empty squares and border cells read -1 because 0 is a valid slot.
  EXPECT_EQ(b.list_index[sq("d1")], 1);
  EXPECT_EQ(b.list_index[sq("g8")], 7);
  EXPECT_EQ(b.list_index[sq("e4")], -1);
  EXPECT_EQ(b.list_index[0], -1);
  // White pawns on relative row 5 (bit 1), black ones on row 10, also
  // relative row 5.
  for (int column = 4; column < 12; ++column) {
    EXPECT_EQ(b.pawn_ranks[White][column], 2);
    EXPECT_EQ(b.pawn_ranks[Black][column], 2);
  }
  // Column 3 is the border beside the a-file. It stays 0, so looking at the neighbouring files of
  // an a-pawn finds no pawns there.
  EXPECT_EQ(b.pawn_ranks[White][3], 0);
  EXPECT_EQ(b.side_to_move, White);
  EXPECT_EQ(b.castle_rights, 15);
  EXPECT_EQ(b.ep_target, 0);
  EXPECT_EQ(b.halfmove_clock, 0);
  EXPECT_EQ(b.history_top, 0);
  EXPECT_EQ(b.grid[0], OffBoard);
  EXPECT_EQ(b.grid[sq("e4")], NoPiece);
  EXPECT_EQ(b.grid[sq("e8")], BlackKing);
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(BoardFromFen, AcceptedFieldsAndDrops) {
  struct Case {
    const char* why;
    const char* fen;
    // Bits as in the castling masks: K = 1, Q = 2, k = 4, q = 8. Losing K alone from KQkq leaves
    // 14, and losing both of Black's rights leaves 3.
    int castle_rights;
    const char* ep_target;  // nullptr: none
    int halfmove_clock;
  };
  const Case cases[] = {
      {"cut off after the en-passant field", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 15, nullptr, 0},
      {"blank and end after the en-passant field", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - ", 15,
       nullptr, 0},
      {"no digit after the blank", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x", 15, nullptr, 0},
      {"half-move number read", "4k3/8/8/8/8/8/8/4K3 b - - 37 80", 0, nullptr, 37},
      {"adjacent digits accepted", "4k3/8/8/44/8/8/8/4K3 w - - 0 1", 0, nullptr, 0},
      {"empty castling field accepted", "4k3/8/8/8/8/8/8/4K3 w  - 0 1", 0, nullptr, 0},
      {"h1 rook missing drops K", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w KQkq - 0 1", 14, nullptr, 0},
      {"king off e8 drops k and q", "rnbq1bnr/ppppkppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3, nullptr, 0},
      {"rook of the wrong colour drops Q", "4k3/8/8/8/8/8/8/r3K3 w Q - 0 1", 0, nullptr, 0},
      {"capturable en passant kept", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", 0, "d6", 0},
      {"black capturable en passant kept", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", 0, "d3", 0},
      {"no capturing pawn beside drops en passant", "4k3/8/8/3p3P/8/8/8/4K3 w - d6 0 1", 0, nullptr, 0},
      {"no double-stepped pawn drops en passant", "4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1", 0, nullptr, 0},
      {"occupied target drops en passant", "4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1", 0, nullptr, 0},
      {"pinned capturer still keeps en passant", "4k3/8/8/r2pP2K/8/8/8/8 w - d6 0 1", 0, "d6", 0},
  };
  // The rows cover fields that are short, missing or claim too much, yet do not make the FEN bad.
  // A right without its king or rook at home, or an en-passant square that no pawn can use, is
  // dropped in silence. A pin on the capturer is not looked at, so that target stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Board& b = board_of(c.fen);
    EXPECT_EQ(b.castle_rights, c.castle_rights);
    EXPECT_EQ(b.ep_target, c.ep_target ? sq(c.ep_target) : 0);
    EXPECT_EQ(b.halfmove_clock, c.halfmove_clock);
    // The set-up reserves one key-history slot for each ply on the clock. Looking back as far as
    // the clock reaches therefore stays at index 0 or above, even though the FEN does not tell the
    // earlier positions.
    EXPECT_EQ(b.history_top, c.halfmove_clock);
    EXPECT_TRUE(board_is_consistent(b));
  }
}

struct FenError {
  const char* why;
  const char* fen;
  // Zero-based offset of the character at which reading stops. For a text that is cut off, this is
  // the offset of its terminating zero: 13 for "rnbqkbnr/pppp".
  int pos;
};

// The case as gtest shows it: its reason, not its bytes.
void PrintTo(const FenError& e, std::ostream* out) { *out << e.why; }

class BadFen : public ::testing::TestWithParam<FenError> {};

// board_from_fen ends the process, so the call runs as a death test in a child process. The
// pattern is anchored at both ends and includes the newline, so extra output on stderr fails the
// test too.
TEST_P(BadFen, EndsWithThePosition) {
  const FenError& e = GetParam();
  const std::string message = "^board_from_fen\\(\\): bad FEN \\(pos=" + std::to_string(e.pos) + "\\)\n$";
  Board board;
  EXPECT_EXIT(board_from_fen(board, e.fen), ::testing::ExitedWithCode(1), message) << e.why;
}

// The same rows through board_read_fen, which returns the fault instead of exiting. Both paths
// have to agree on the position, and setup_reason gives the text without the function's name in
// front.
TEST_P(BadFen, ComesBackAsAValueWithThePosition) {
  const FenError& e = GetParam();
  Board board;
  const SetupResult result = board_read_fen(board, e.fen);
  EXPECT_EQ(result.fault, SetupFault::BadFen) << e.why;
  EXPECT_EQ(result.pos, e.pos) << e.why;
  EXPECT_EQ(setup_reason(result), "bad FEN (pos=" + std::to_string(e.pos) + ")") << e.why;
}

// The start placement fills offsets 0 to 42, so the side letter is at 44, the castling field
// starts at 46 and the en-passant field at 51. The fault is placed where the text first becomes
// impossible: in "54" the 5 is fine and the 4 at offset 19 overruns the rank, and in "qK" the K at
// 47 comes too late. Each reason also becomes a test name, so it has to be unique within the
// table.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFen,
    ::testing::Values(
        FenError{"empty text", "", 0},
        FenError{"digit 9", "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 18},
        FenError{"digit 0", "rnbqkbnr/pppppppp/0/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 18},
        FenError{"digit past the h-file", "rnbqkbnr/pppppppp/54/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 19},
        FenError{"nine squares fail at the letter", "rnbqkbnr/pppppppp/8P/8/8/8/PPPPPPP1/RNBQKBNR w KQkq - 0 1", 19},
        FenError{"seven squares fail at the slash", "rnbqkbnr/pppppppp/7/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 19},
        FenError{"unknown letter", "rnbqkbnx/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7},
        FenError{"blank in place of a slash", "rnbqkbnr pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 8},
        FenError{"cut off inside the placement", "rnbqkbnr/pppp", 13},
        FenError{"no blank after the placement", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR_w KQkq - 0 1", 43},
        FenError{"side letter upper case", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1", 44},
        FenError{"ends after the side letter", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", 45},
        FenError{"castling letters out of order", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w qK - 0 1", 47},
        FenError{"castling letter unknown", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqX - 0 1", 50},
        FenError{"castling field is another letter", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w X - 0 1", 46},
        FenError{"ends after the castling field", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", 50},
        FenError{"missing en-passant field", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq ", 51},
        FenError{"en-passant file beyond h", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq i6 0 1", 51},
        FenError{"white to move needs rank 6", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1", 52},
        FenError{"black to move needs rank 3", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq e6 0 1", 52}),
    TestNameFromWhy());

// Reason and FEN; strings, so that gtest shows their text and not their
// addresses.
class IllegalFen : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// These texts are well-formed FEN and fail only when the lists are built, so the message comes
// from board_init_list and carries no position.
TEST_P(IllegalFen, IsRefused) {
  Board board;
  EXPECT_EXIT(board_from_fen(board, GetParam().second.c_str()), ::testing::ExitedWithCode(1),
              "^board_init_list\\(\\): illegal position\n$")
      << GetParam().first;
}

TEST_P(IllegalFen, ComesBackAsAValue) {
  Board board;
  const SetupResult result = board_read_fen(board, GetParam().second.c_str());
  EXPECT_EQ(result.fault, SetupFault::IllegalPosition) << GetParam().first;
  // A SetupResult converts to false on a fault, so callers can test it directly. Unlike
  // setup_reason, setup_message keeps the name of the function in front.
  EXPECT_FALSE(result) << GetParam().first;
  EXPECT_EQ(setup_message(result), "board_init_list(): illegal position") << GetParam().first;
}

// The promotion rows compare the men beyond the starting set with the missing pawns. Three queens
// are 2 extra against 1 missing pawn, and eleven knights are 9 extra against 8. In the last row 2
// rooks and 1 bishop are extra, 3 together against 2 missing pawns, so a check of each kind on its
// own would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, IllegalFen,
    ::testing::Values(
        std::pair{"empty board", "8/8/8/8/8/8/8/8 w - - 0 1"},
        std::pair{"no black king", "8/8/8/8/8/8/8/4K3 w - - 0 1"},
        std::pair{"two white kings", "4k3/8/8/8/8/8/8/3KK3 w - - 0 1"},
        std::pair{"nine white pawns", "4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1"},
        std::pair{"pawn on rank 8", "P3k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        std::pair{"black pawn on rank 1", "4k3/8/8/8/8/8/8/p3K3 b - - 0 1"},
        std::pair{"seventeen white men", "4k3/8/8/8/8/N7/PPPPPPPP/RNBQKBNR w - - 0 1"},
        std::pair{"side to move can take the king", "4k2R/8/8/8/8/8/8/4K3 w - - 0 1"},
        std::pair{"side to move can take the king with a pawn", "8/8/8/8/8/3k4/4P3/4K3 w - - 0 1"},
        std::pair{"three checkers", "4k3/8/8/8/1b6/3n4/8/r3K3 w - - 0 1"},
        std::pair{"four checkers", "4k3/8/8/8/1b5q/3n4/8/r3K3 w - - 0 1"},
        std::pair{"two extra queens with seven pawns", "7k/8/8/8/QQQ5/8/PPPPPPP1/4K3 w - - 0 1"},
        std::pair{"eleven knights and no pawns", "NNNNNNNN/NNN5/8/8/8/8/8/k3K3 b - - 0 1"},
        std::pair{"three knights beside eight pawns", "4k3/8/8/8/NNN5/8/PPPPPPPP/4K3 w - - 0 1"},
        std::pair{"black promoted men summed over kinds",
                  "4k3/pppppp2/rrrr4/bbb5/8/8/8/4K3 w - - 0 1"}),
    [](const ::testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
      return test_name_of(info.param.first);
    });

// The counterpart of the refusals, mostly one man or one checker inside the same limits: ten
// knights are 8 extra for 8 missing pawns, a third rook and a third bishop use up 2, and two
// checkers are allowed where three are not.
TEST(BoardInitList, AcceptsWhatPromotionsAllow) {
  struct Case {
    const char* why;
    const char* fen;
  };
  const Case cases[] = {
      {"one extra queen with seven pawns", "7k/8/8/8/QQ6/8/PPPPPPP1/4K3 w - - 0 1"},
      {"ten knights and no pawns", "NNNNNNNN/NN6/8/8/8/8/8/k3K3 b - - 0 1"},
      {"black promoted men within the missing pawns", "4k3/pppppp2/rrr5/bbb5/8/8/8/4K3 w - - 0 1"},
      {"nine queens and no pawns, the largest known move count",
       "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1"},
      {"double check", "4k3/8/8/8/1b6/3n4/8/4K3 w - - 0 1"},
      {"sixteen men of each colour", StartFen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A refusal here would not show as a failed expectation: board_of exits the process on a bad
    // position, so the whole test program would stop.
    EXPECT_TRUE(board_is_consistent(board_of(c.fen)));
  }
}

// ---- Keys ---------------------------------------------------------------------

TEST(Keys, TableEntries) {
  // The layout behind the sampled entries: 0 to 767 are 64 squares for each of 12 men, 768 to 771
  // the rights K, Q, k and q, 772 to 779 the en-passant files a to h, and 780 the turn.
  const std::pair<int, HashKey> entries[] = {
      {0, 0x9D39247E33776D41}, {1, 0x2AF7398005AAA5C7}, {64, 0x5355F900C2A82DC7}, {767, 0xD20D8C88C8FFE65F},
      {768, 0x31D71DCE64B2C310}, {769, 0xF165B587DF898190}, {770, 0xA57E6339DD2CF3A0}, {771, 0x1EF6E6DBB1961EC9},
      {772, 0x70CC73D90BC26E24}, {779, 0x67A34DAC4356550B}, {780, 0xF8D626AAAF278509},
  };
  for (const auto& [entry, value] : entries) EXPECT_EQ(key_randoms[entry], value) << "entry " << entry;
  EXPECT_EQ(key_low(key_randoms[0]), 0x33776D41u);
  EXPECT_EQ(key_high(key_randoms[0]), 0x9D39247Eu);
  EXPECT_EQ(turn_key, key_randoms[780]);
  EXPECT_EQ(castle_keys[0], 0u);
  // A set of rights has the XOR of its single entries: 5 is K and k, hence entries 768 and 770.
  // The empty set is 0, so a position without castling needs no special case.
  EXPECT_EQ(castle_keys[5], key_randoms[768] ^ key_randoms[770]);
  EXPECT_EQ(castle_keys[15], key_randoms[768] ^ key_randoms[769] ^ key_randoms[770] ^ key_randoms[771]);
}

TEST(Keys, StartPosition) {
  const Board& b = board_of(StartFen);
  EXPECT_EQ(b.hash_key, 0x463B96181691FC9Cu);
  // White pawns are piece index 0, the block of entries 64..127; black pawns
  // index 1, entries 0..63.
  HashKey pawns = 0;
  // Square indices 8 to 15 are a2 to h2 and 48 to 55 are a7 to h7. The pawn key takes in nothing
  // else, neither the kings nor the side to move.
  for (int i = 8; i < 16; ++i) pawns ^= key_randoms[64 + i];
  for (int i = 48; i < 56; ++i) pawns ^= key_randoms[i];
  EXPECT_EQ(b.pawn_hash_key, pawns);
  // Material: entries 16 * index + n for n below each count.
  HashKey material = 0;
  // In piece index order, White before Black within a kind. The square blocks above have Black
  // first, so the two numberings must not be mixed: White's pawns use 64 to 127 there and 0 to 7
  // here. Two White knights add entries 32 and 33.
  const int counts[12] = {8, 8, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};
  for (int p = 0; p < 12; ++p)
    for (int n = 0; n < counts[p]; ++n) material ^= key_randoms[16 * p + n];
  EXPECT_EQ(b.material_hash_key, material);
}

TEST(Keys, KnownPositionKeys) {
  // Keys of the common book-key scheme for a few openings.
  struct Case {
    const char* fen;
    HashKey key;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823C9B50FD114196},
      {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", 0x0756B94461C50FB0},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662FAFB965DB29D4},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0x22A48B5A8E47FF78},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3", 0x652A607CA3F242C1},
      {"rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4", 0x00FDD303C946BDD9},
  };
  // The first two rows name an en-passant square that no pawn can capture on, and the expected
  // keys hold no term for it. In the fourth, the pawn on e5 stands beside f5, so the term for f6
  // counts.
  for (const Case& c : cases) EXPECT_EQ(board_of(c.fen).hash_key, c.key) << c.fen;
}

TEST(Keys, EnPassantTermOnlyWhenCapturable) {
  Board b = board_of(StartFen);
  UndoRecord undo[4];
  const char* moves[] = {"e2e4", "d7d5", "e4e5", "f7f5"};
  int length;
  make_move(b, move_parse(b, moves[0], length), undo[0]);
  EXPECT_EQ(b.ep_target, 0);  // no black pawn beside e4
  EXPECT_EQ(b.hash_key, board_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1").hash_key);
  Board game = board_of(StartFen);
  // Each move is parsed against the position it is played in, so parsing and making have to
  // alternate. The undo records are only scratch space here, since nothing is taken back.
  for (int i = 0; i < 4; ++i) make_move(game, move_parse(game, moves[i], length), undo[i]);
  EXPECT_EQ(game.ep_target, sq("f6"));
  const HashKey without = board_of("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3").hash_key;
  // The two positions differ only in the en-passant field, so the XOR leaves just its term: 772
  // for the a-file plus 5 for the f-file.
  EXPECT_EQ(game.hash_key ^ without, key_randoms[777]);
}

TEST(Keys, CastlingRightsChangeOnlyTheFullKey) {
  const Board a = board_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  const Board b = board_of("r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1");
  // "Kq" lacks Q and k, and XOR cancels what both boards share, which leaves the entries of these
  // two rights.
  EXPECT_EQ(a.hash_key ^ b.hash_key, key_randoms[769] ^ key_randoms[770]);
  EXPECT_EQ(a.pawn_hash_key, b.pawn_hash_key);
  EXPECT_EQ(a.material_hash_key, b.material_hash_key);
}

TEST(Keys, NullMoveTwiceRestoresTheKey) {
  Board b = board_of(KiwipeteFen);
  const HashKey key = b.hash_key;
  NullMoveRecord first, second;
  make_null_move(b, first);
  EXPECT_EQ(b.hash_key, key ^ turn_key);
  EXPECT_EQ(b.side_to_move, Black);
  make_null_move(b, second);
  EXPECT_EQ(b.hash_key, key);
  // Null moves push the key as ordinary moves do, so two of them raise history_top from 0 to 2
  // even though the key itself is back at its first value.
  EXPECT_EQ(b.history_top, 2);
  // Taken back in reverse order, since each record holds the state just before its own null move.
  unmake_null_move(b, second);
  unmake_null_move(b, first);
  EXPECT_TRUE(boards_equal(b, board_of(KiwipeteFen)));
}

TEST(Keys, NullMoveDropsTheEnPassantTerm) {
  Board b = board_of("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 5 3");
  const Board before = b;
  NullMoveRecord saved;
  make_null_move(b, saved);
  EXPECT_EQ(b.ep_target, 0);
  // The clock drops from 5 to 0 although no pawn moved and nothing was captured. Repetition looks
  // back only as far as the clock, so it does not reach across a null move.
  EXPECT_EQ(b.halfmove_clock, 0);
  EXPECT_EQ(b.hash_key, before.hash_key ^ turn_key ^ key_randoms[777]);
  EXPECT_EQ(b.key_history[b.history_top - 1], before.hash_key);
  EXPECT_TRUE(board_is_consistent(b));
  unmake_null_move(b, saved);
  EXPECT_TRUE(boards_equal(b, before));
}

TEST(Keys, PromotionChangesTheMaterialKey) {
  Board b = board_of("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  const HashKey before = b.material_hash_key;
  UndoRecord undo;
  int length;
  // The material key depends on the counts alone, not on where the men stand, so a promotion
  // changes two terms: one for the man that leaves and one for the man that comes.
  make_move(b, move_parse(b, "b7b8q", length), undo);
  // The pawn leaves (white pawn index 0, count 1 -> 0: entry 0) and the queen
  // comes (white queen index 8, count 0: entry 128).
  EXPECT_EQ(b.material_hash_key, before ^ key_randoms[0] ^ key_randoms[128]);
}

// ---- Piece-square sums ------------------------------------------------------------

TEST(PieceSquareSums, FollowTheTable) {
  Board b = board_of("4k3/8/8/8/8/8/4P3/4K1N1 w - - 0 1");
  const auto& psq_table = board_test_psq().values;
  const int e1 = 4, g1 = 6, e2 = 12, f3 = 21, e8 = 60;
  // Phase 0 is the opening and 1 the endgame. Black's king is added just like White's men, so any
  // sign for Black has to be in the table's values, not in the sum.
  for (int phase = 0; phase < 2; ++phase) {
    const int expected = psq_table[10][e1][phase] + psq_table[2][g1][phase] + psq_table[0][e2][phase] +
                         psq_table[11][e8][phase];
    EXPECT_EQ(phase == 0 ? b.psq_opening : b.psq_endgame, expected);
  }
  UndoRecord undo;
  int length;
  make_move(b, move_parse(b, "g1f3", length), undo);
  for (int phase = 0; phase < 2; ++phase) {
    const int expected = psq_table[10][e1][phase] + psq_table[2][f3][phase] + psq_table[0][e2][phase] +
                         psq_table[11][e8][phase];
    EXPECT_EQ(phase == 0 ? b.psq_opening : b.psq_endgame, expected);
    // The table is not flat here, so the sums above can fail.
    EXPECT_NE(psq_table[2][g1][phase], psq_table[2][f3][phase]);
  }
  EXPECT_TRUE(board_is_consistent(b));
}

// A Board sums the table it refers to, and a set-up keeps it; Boards of
// other tables (the flat one by default) are not affected.
TEST(PieceSquareSums, EachBoardSumsItsOwnTable) {
  const char* const fen = "4k3/8/8/8/8/8/4P3/4K1N1 w - - 0 1";
  Board summed = board_of(StartFen);
  // A second set-up on a Board already in use: the sums of the start position have to be cleared,
  // while the pointer to the table has to survive.
  board_from_fen(summed, fen);
  EXPECT_EQ(summed.psq, &board_test_psq()) << "the set-up keeps the table";
  const Board expected = board_of(fen);
  EXPECT_EQ(summed.psq_opening, expected.psq_opening);
  // Without this the comparison with the other Board would also pass if both sums had stayed at 0.
  EXPECT_NE(summed.psq_opening, 0);
  Board flat;
  board_from_fen(flat, fen);
  EXPECT_EQ(flat.psq, &psq_table_zero);
  EXPECT_EQ(flat.psq_opening, 0);
  EXPECT_EQ(flat.psq_endgame, 0);
  UndoRecord undo;
  int length;
  make_move(flat, move_parse(flat, "g1f3", length), undo);
  EXPECT_EQ(flat.psq_opening, 0);
  EXPECT_TRUE(board_is_consistent(flat));
  // Given the table in the middle of a game, the Board sums it from there
  // on, its key history kept.
  const int history = flat.history_top;
  board_use_psq(flat, board_test_psq());
  EXPECT_EQ(flat.history_top, history);
  EXPECT_NE(flat.psq_opening, 0);
  EXPECT_TRUE(board_is_consistent(flat));
}

// ---- Consistency check --------------------------------------------------------------

TEST(BoardIsConsistent, DetectsEachCorruption) {
  struct Case {
    const char* why;
    // A plain function pointer, so the lambdas below must not capture anything and have to reach
    // the Board through their argument.
    void (*corrupt)(Board&);
  };
  const Case cases[] = {
      {"grid man without a list entry", [](Board& b) { b.grid[square_from_text("e4")] = WhiteKnight; }},
      {"list order", [](Board& b) { std::swap(b.piece_list[White][1], b.piece_list[White][2]); }},
      {"list_index", [](Board& b) { b.list_index[square_from_text("a2")] = 3; }},
      {"kind count", [](Board& b) { ++b.kind_count[4]; }},
      {"men total", [](Board& b) { --b.men_total; }},
      {"pawn ranks", [](Board& b) { b.pawn_ranks[Black][5] ^= 4; }},
      {"opening sum", [](Board& b) { ++b.psq_opening; }},
      {"hash key", [](Board& b) { b.hash_key ^= 1; }},
      {"pawn key", [](Board& b) { b.pawn_hash_key ^= 1; }},
      {"material key", [](Board& b) { b.material_hash_key ^= 1; }},
      {"side to move without the key", [](Board& b) { b.side_to_move = Black; }},
      {"castling right without its rook at home",
       [](Board& b) {
         b = board_of("4k3/8/8/8/8/8/8/4K1R1 w - - 0 1");
         // The rook stands on g1, not on the h1 the right would need. The key takes the new right
         // in as well, so that a stale hash key cannot be what makes the check fail.
         b.castle_rights = CastleWhiteShort;
         b.hash_key ^= castle_keys[CastleWhiteShort];
       }},
      {"border cell", [](Board& b) { b.grid[0] = NoPiece; }},
  };
  for (const Case& c : cases) {
    Board b = board_of(StartFen);
    // If the untouched Board already failed, each corruption would seem to be detected, so the
    // case stops here instead.
    ASSERT_TRUE(board_is_consistent(b));
    c.corrupt(b);
    EXPECT_FALSE(board_is_consistent(b)) << c.why;
  }
}

// ---- Key history bounds ---------------------------------------------------------

TEST(KeyHistory, LargeHalfmoveNumberIsCapped) {
  // Values up to 1024 are kept and larger ones become the cap. The last number does not fit in 64
  // bits, so the reader has to limit it while taking in digits.
  const struct {
    const char* fen;
    int clock;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K1N1 w - - 1024 900", 1024},
      {"4k3/8/8/8/8/8/8/4K1N1 w - - 1025 900", HalfmoveClockCap},
      {"4k3/8/8/8/8/8/8/4K1N1 w - - 4096 900", HalfmoveClockCap},
      {"4k3/8/8/8/8/8/8/4K1N1 w - - 99999999999999999999 1", HalfmoveClockCap},
  };
  for (const auto& c : cases) {
    const Board& b = board_of(c.fen);
    EXPECT_EQ(b.halfmove_clock, c.clock) << c.fen;
    EXPECT_EQ(b.history_top, c.clock);
    // The slot just below the top stands for a position the FEN does not give, so it holds the
    // zero key.
    EXPECT_EQ(b.key_history[c.clock - 1], 0u);
  }
  static_assert(HalfmoveClockCap > 100, "clocks above 100 all mean a fifty-move draw");
}

// Plays a long game with compaction after every move and checks, against a
// full record of the game, that the clock keeps its fifty-move meaning and
// that every key repetition detection can read is the true one.
TEST(KeyHistory, LongGameStaysInsideTheTable) {
  Board b = board_of("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1");
  std::vector<HashKey> record;
  long clock = 0;
  // White's and Black's moves alternate, to match the pairs of plies below: the even ply is
  // White's, the odd one Black's.
  const char* pawn_moves[] = {"a2a3", "a7a6", "b2b3", "b7b6", "c2c3", "c7c6"};
  int next_pawn_move = 0;
  int highest_top = 0;
  for (int ply = 0; ply < 9000; ++ply) {
    // The rooks shuffle between a and b; a pawn move now and then resets the
    // clock, and between them the clock runs far past the cap.
    const bool pawn_turn = (ply == 2600 || ply == 2601 || ply == 6100 || ply == 6101 || ply == 7000 || ply == 7001);
    const bool white = b.side_to_move == White;
    // Chosen by where the rook stands, not by the ply's parity, so the shuffle carries on
    // correctly after a pawn move has shifted the rhythm.
    const char* shuffle = white ? (b.grid[square_from_text("a1")] == WhiteRook ? "a1b1" : "b1a1")
                                : (b.grid[square_from_text("a8")] == BlackRook ? "a8b8" : "b8a8");
    const char* text = pawn_turn ? pawn_moves[next_pawn_move++] : shuffle;
    int length;
    const Move m = move_parse(b, text, length);
    ASSERT_TRUE(move_is_generated(m, b)) << text << " at ply " << ply;
    // Recorded before the move is made, as make_move stores the key of the position it leaves. The
    // last k entries of both histories then line up.
    record.push_back(b.hash_key);
    clock = pawn_turn ? 0 : clock + 1;
    UndoRecord undo;
    make_move(b, m, undo);
    board_history_compact(b);
    highest_top = std::max(highest_top, b.history_top);

    ASSERT_LE(b.history_top, HistoryCompactThreshold);
    ASSERT_GE(b.history_top, b.halfmove_clock);
    // Compaction may lower a long clock, so both sides are held at 101: values up to 100 have to
    // match exactly, and beyond that it is enough that both are above 100.
    ASSERT_EQ(std::min<long>(b.halfmove_clock, 101), std::min<long>(clock, 101)) << "ply " << ply;
    const int readable = std::min(b.halfmove_clock, 100);
    for (int k = 1; k <= readable; ++k)
      ASSERT_EQ(b.key_history[b.history_top - k], record[record.size() - k]) << "ply " << ply << " k " << k;
  }
  // Shows that the game really drove the history up to the threshold. Otherwise the upper bound
  // checked after each move could hold without compaction ever being needed.
  EXPECT_EQ(highest_top, HistoryCompactThreshold);
  // Room for a search on top: 255 plies of null moves.
  NullMoveRecord saved[255];
  // No compaction happens in this loop, so the 255 keys pile up on whatever the game left. The
  // threshold has to stay far enough below the capacity for that.
  for (auto& s : saved) make_null_move(b, s);
  EXPECT_LT(b.history_top, KeyHistoryCapacity);
  for (int i = 254; i >= 0; --i) unmake_null_move(b, saved[i]);
  EXPECT_TRUE(board_is_consistent(b));
}

TEST(KeyHistory, CompactionKeepsShortHistoriesWhole) {
  Board b = board_of(StartFen);
  int length;
  UndoRecord undo;
  make_move(b, move_parse(b, "g1f3", length), undo);
  board_history_compact(b);
  EXPECT_EQ(b.history_top, 1);
  // With a single key there is nothing to shed: slot 0 still holds the key of the start position,
  // the one the move left behind.
  EXPECT_EQ(b.key_history[0], 0x463B96181691FC9Cu);
}

}  // namespace
