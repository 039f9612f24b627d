// Chess960 on the Board: perft from the Chess960 starts and from positions
// built around castling, the castling rules case by case, both castling
// notations of the FEN, the move text of each mode, and make/unmake of every
// kind of Chess960 castling.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/keys.h"
#include "board/perft.h"
#include "board_fixture.h"

namespace {

// ---- Perft ---------------------------------------------------------------------

struct PerftRecord {
  std::string id;
  std::string fen;
  // Depth d is at nodes[d - 1]. The reader lets no gap arise, so the size is also the greatest
  // depth known.
  std::vector<uint64_t> nodes;  // depth 1, 2, ...
};

// The records of tests/board/chess960.perft: "id N", "epd FEN" (four
// fields, Shredder-FEN castling), then "perft D COUNT" lines.
std::vector<PerftRecord> chess960_perft_records() {
  // The path starts from the source directory, so the tests can run from any working directory. If
  // the file cannot be opened, the first getline fails and the result is empty, which the caller's
  // size check turns into a failure.
  std::ifstream file(std::string(QUINDLE_SOURCE_DIR) + "/tests/board/chess960.perft");
  std::vector<PerftRecord> records;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string word;
    // On a blank line the word stays empty, matches none of the branches, and the line is passed
    // over.
    words >> word;
    if (word == "id") {
      records.emplace_back();
      words >> records.back().id;
    } else if (word == "epd" && !records.empty()) {
      // A FEN contains blanks, so the rest of the line is taken whole after skipping the blanks
      // before it.
      std::getline(words >> std::ws, records.back().fen);
      // The file's four fields are completed with a half-move clock of 0 and move number 1.
      records.back().fen += " 0 1";
    } else if (word == "perft" && !records.empty()) {
      int depth = 0;
      uint64_t count = 0;
      words >> depth >> count;
      // A count is accepted only if it is for the next depth. A line that does not parse leaves
      // depth at 0, which is never size + 1, and so is ignored too.
      if (depth == static_cast<int>(records.back().nodes.size()) + 1) records.back().nodes.push_back(count);
    }
  }
  return records;
}

// Every record at a shallow depth with the Board re-checked after each move
// (the invariant build), otherwise every 16th record one ply deeper.
#ifdef QUINDLE_CHECK_INVARIANTS
constexpr int RecordStride = 1;
// Depth 3 over all 480 records, since checking the board after each move makes every node slower.
constexpr int RecordDepth = 3;
#else
constexpr int RecordStride = 16;
// Every 16th of the 480 records leaves 30 positions for the deeper count.
constexpr int RecordDepth = 4;
#endif

TEST(Chess960Perft, StartsOfTheFileCountExactly) {
  const std::vector<PerftRecord> records = chess960_perft_records();
  // An exact number, so that a missing or shortened file cannot let the loop below pass with few
  // records or none.
  ASSERT_EQ(records.size(), 480u);
  for (size_t i = 0; i < records.size(); i += RecordStride) {
    const PerftRecord& r = records[i];
    // Guards the index RecordDepth - 1 below and stops before a record without that depth is read
    // past its end.
    ASSERT_GE(r.nodes.size(), static_cast<size_t>(RecordDepth)) << r.id;
    Board b = board_of(r.fen.c_str());
    EXPECT_EQ(perft_count(b, RecordDepth), r.nodes[RecordDepth - 1]) << "id " << r.id << ": " << r.fen;
    // perft makes and unmakes moves on this one board, so comparing it with a fresh one shows that
    // each unmake restored all fields.
    EXPECT_TRUE(boards_equal(b, board_of(r.fen.c_str()))) << r.id;
  }
}

TEST(Chess960Perft, PositionsBuiltAroundCastling) {
  // Counts from an independent generator in Chess960 mode.
  struct Case {
    const char* name;
    const char* fen;
    int depth;
    uint64_t nodes;
  };
  // In the first position the king on f1 stands where the short rook ends, the g1 rook where the
  // king ends, and the c1 rook where the king ends on the long side. Code that tests for empty
  // squares must therefore leave out the castling king and rook themselves, or it loses these
  // moves and the counts come out low.
  const Case cases[] = {
      {"king and rooks on each other's destinations", "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1", 4,
       317211},
      {"king on its long destination, rook on its short one", "1rk2r2/pppppppp/8/8/8/8/PPPPPPPP/1RK2R2 w FBfb - 0 1",
       4, 316086},
      {"a rook screening the king's destination from an enemy rook", "k7/8/8/8/8/8/8/rR2K2R w BH - 0 1", 4, 38570},
      {"two rooks on one side, rights lost as rooks move", "r3k1rr/8/8/8/8/8/8/RR2K2R w HBha - 0 1", 4, 758857},
      {"queens attacking the squares the kings cross", "1r2k1r1/3q4/8/8/8/8/2Q5/1R2K1R1 w BGbg - 0 1", 4, 2177590},
      {"kings next to their rooks in the corners", "rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", 4, 242723},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    EXPECT_EQ(perft_count(b, c.depth), c.nodes) << c.name;
  }
}

// ---- Castling rules --------------------------------------------------------------

// The castling moves among the legal moves, in Chess960 notation.
std::vector<std::string> legal_castlings(const char* fen) {
  Board b = board_of(fen);
  // Set by hand after the set-up, so that the moves are written as king takes rook. In that form a
  // king that stays on its square still has a move text.
  b.chess960 = true;
  MoveList list;
  movegen_legal(list, b);
  std::vector<std::string> castlings;
  for (int i = 0; i < list.count; ++i) {
    if (!move_is_castle(list.moves[i])) continue;
    char text[8];
    // This overload takes the Board because the text of a castling move depends on its mode.
    move_format(list.moves[i], b, text, sizeof text);
    castlings.emplace_back(text);
  }
  return castlings;
}

TEST(Chess960Castling, EmptinessAndAttackRules) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* fen;
    // Expected in the order of generation, short side before long; the vectors are compared
    // element by element.
    Texts castlings;
  };
  // Two rules differ in reach. Emptiness covers the paths of both men: with the king on g1 and
  // rook on a1, a knight on b1 blocks although only the rook passes it. Attacks count only for the
  // king's squares: a rook on b8 hitting b1 does not stop e1 to c1. The destination must be tested
  // with the rook gone from its old square: once the b1 rook leaves for d1, a black rook on a1
  // attacks c1.
  const Case cases[] = {
      {"king already on g1: only the rook moves", "4k3/8/8/8/8/8/8/6KR w H - 0 1", {"g1h1"}},
      {"king already on c1: only the rook moves", "4k3/8/8/8/8/8/8/R1K5 w A - 0 1", {"c1a1"}},
      {"rook already on f1: only the king moves", "4k3/8/8/8/8/8/8/1K3R2 w F - 0 1", {"b1f1"}},
      {"king on f1, the rook's destination", "4k3/8/8/8/8/8/8/5K1R w H - 0 1", {"f1h1"}},
      {"rook on g1, the king's destination: they swap", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", {"f1g1"}},
      {"king on d1, the long rook's destination", "4k3/8/8/8/8/8/8/R2K4 w A - 0 1", {"d1a1"}},
      {"king moving towards the centre to c1", "4k3/8/8/8/8/8/8/RK6 w A - 0 1", {"b1a1"}},
      {"black castles on its own rank", "rk6/8/8/8/8/8/8/4K3 b a - 0 1", {"b8a8"}},
      {"a man on the rook's destination blocks", "4k3/8/8/8/8/8/8/RK1N4 w A - 0 1", {}},
      {"a man between the king and its destination blocks", "4k3/8/8/8/8/8/8/4KN1R w H - 0 1", {}},
      {"a man only the rook passes blocks", "4k3/8/8/8/8/8/8/RN4K1 w A - 0 1", {}},
      {"a square the king crosses attacked", "4r1k1/8/8/8/8/8/8/1K5R w H - 0 1", {}},
      {"the king's destination attacked", "k5r1/8/8/8/8/8/8/1K5R w H - 0 1", {}},
      {"a square only the rook crosses may be attacked", "1r5k/8/8/8/8/8/8/R3K3 w A - 0 1", {"e1a1"}},
      {"the moving rook no longer screens c1 from a1", "k7/8/8/8/8/8/8/rR2K3 w B - 0 1", {}},
      {"a knight on a1 does not attack along the rank", "k7/8/8/8/8/8/8/nR2K3 w B - 0 1", {"e1b1"}},
      {"no castling out of check", "4r1k1/8/8/8/8/8/8/4K2R w K - 0 1", {}},
      {"X-FEN Q is the outer rook, blocked by the inner one", "4k3/8/8/8/8/8/8/RRK5 w Q - 0 1", {}},
      {"a file letter names the inner rook", "4k3/8/8/8/8/8/8/RRK5 w B - 0 1", {"c1b1"}},
      {"X-FEN K is the outer rook, blocked by the inner one", "4k3/8/8/8/8/8/8/4K1RR w K - 0 1", {}},
      {"the inner rook on the king's side by its file", "4k3/8/8/8/8/8/8/4K1RR w G - 0 1", {"e1g1"}},
      {"both sides, short first", "4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", {"e1g1", "e1b1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(legal_castlings(c.fen), c.castlings) << c.name;
}

TEST(Chess960Castling, RightsReadFromBothNotations) {
  struct Case {
    const char* name;
    const char* fen;
    int rights;
    // Holds only the rooks of rights that exist, so its length follows from the number of bits in
    // rights.
    std::vector<const char*> rooks;  // castle_rook of each held right, K Q k q order
  };
  // K and Q mean the outermost rook on their side of the king, whereas a file letter names its
  // rook directly. With the king on g1 and rooks on f1 and h1, K is h1 and Q is f1, just as H and
  // F are. A right is dropped without an error if the king has left its first rank or no rook
  // stands there, and a second letter for a side already taken does not replace the first.
  const Case cases[] = {
      {"X-FEN letters on a Chess960 start", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 0 1", 15,
       {"h1", "f1", "h8", "f8"}},
      {"Shredder-FEN files of the same start", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1",
       15, {"h1", "f1", "h8", "f8"}},
      {"files in either order within a colour", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w FHfh - 0 1",
       15, {"h1", "f1", "h8", "f8"}},
      {"standard start with files", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 15,
       {"h1", "a1", "h8", "a8"}},
      {"a file without a rook is dropped", "4k3/8/8/8/8/8/8/R3K3 w AH - 0 1", 2, {"a1"}},
      {"K with no rook beyond the king is dropped", "4k3/8/8/8/8/8/8/R3K3 w KQ - 0 1", 2, {"a1"}},
      {"rights of a king off the first rank are dropped", "r3k2r/8/8/8/8/8/4K3/R6R w HAha - 0 1", 12,
       {"h8", "a8"}},
      {"K and a file for the same side: the first stands", "4k3/8/8/8/8/8/8/4K1RR w KG - 0 1", 1, {"h1"}},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    EXPECT_EQ(b.castle_rights, c.rights) << c.name;
    std::vector<std::string> rooks;
    // Bit r belongs to entry r of castle_rook. Entries of rights not held are skipped, so their
    // contents do not matter to the test.
    for (int r = 0; r < 4; ++r)
      if (b.castle_rights & (1 << r)) rooks.push_back(std::string{static_cast<char>('a' + square_file(b.castle_rook[r])),
                                                                   static_cast<char>('1' + square_rank(b.castle_rook[r]))});
    EXPECT_EQ(rooks, std::vector<std::string>(c.rooks.begin(), c.rooks.end())) << c.name;
    EXPECT_TRUE(board_is_consistent(b)) << c.name;
  }
}

TEST(Chess960Castling, CastlingFieldErrors) {
  struct Case {
    const char* name;
    const char* fen;
    int pos;
  };
  // The placement is 21 characters long and the side letter is at 22, so the castling field starts
  // at 24. A letter that is wrong because of the one before it is reported at 25, its own offset.
  const Case cases[] = {
      {"white letter after a black one", "4k3/8/8/8/8/8/8/R3K2R w aH - 0 1", 25},
      {"a letter twice", "4k3/8/8/8/8/8/8/R3K2R w HH - 0 1", 25},
      {"a letter beyond h", "4k3/8/8/8/8/8/8/R3K2R w I - 0 1", 24},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(board_of(c.fen), ::testing::ExitedWithCode(1),
                "^board_from_fen\\(\\): bad FEN \\(pos=" + std::to_string(c.pos) + "\\)\n$")
        << c.name;
}

TEST(Chess960Castling, FenWrittenInBothNotationsReadsBack) {
  struct Case {
    const char* fen;
    const char* x_fen;
    const char* shredder;
  };
  // The first notation writes K, Q, k or q when the right belongs to the outermost rook, and falls
  // back to a file letter when it does not. With rooks on a1, b1 and h1 and the rights of b1 and
  // h1, the white part is KB: a Q would be read back as the a1 rook.
  const Case cases[] = {
      {StartFen, StartFen, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1",
       "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 0 1",
       "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1"},
      {"r3k1rr/8/8/8/8/8/8/RR2K2R w HBha - 3 9", "r3k1rr/8/8/8/8/8/8/RR2K2R w KBkq - 3 9",
       "r3k1rr/8/8/8/8/8/8/RR2K2R w HBha - 3 9"},
      {"4k3/8/8/8/8/8/8/4K1RR w G - 0 1", "4k3/8/8/8/8/8/8/4K1RR w G - 0 1", "4k3/8/8/8/8/8/8/4K1RR w G - 0 1"},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
       "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
       "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w HAha f6 0 3"},
  };
  for (const Case& c : cases) {
    const Board b = board_of(c.fen);
    // The Board does not hold the move number, so it is taken from the last field of the FEN and
    // handed to the writer.
    const int fullmove = std::stoi(std::string(c.fen).substr(std::string(c.fen).rfind(' ') + 1));
    EXPECT_EQ(board_to_fen(b, fullmove, false), c.x_fen);
    EXPECT_EQ(board_to_fen(b, fullmove, true), c.shredder);
    // Both texts must lead to the same Board in every field compared, castle_rook, castle_mask and
    // the chess960 flag included. The notation a FEN used leaves no trace.
    EXPECT_TRUE(boards_equal(board_of(c.x_fen), b)) << c.x_fen;
    EXPECT_TRUE(boards_equal(board_of(c.shredder), b)) << c.shredder;
  }
}

TEST(Chess960Castling, KeysTakeTheCastlingTermBySideAndWing) {
  // A Chess960 right has the key term of the standard right of its side and
  // wing, so "HAha" on the standard start is the standard key.
  EXPECT_EQ(board_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1").hash_key, 0x463B96181691FC9CULL);
  const Board with = board_of("4k3/8/8/8/8/8/8/1K3R2 w F - 0 1");
  const Board without = board_of("4k3/8/8/8/8/8/8/1K3R2 w - - 0 1");
  // The wing depends on which side of the king the rook stands, not on its file. The f1 rook is to
  // the right of the king on b1, so the right counts as K and has entry 768.
  EXPECT_EQ(with.hash_key ^ without.hash_key, key_randoms[768]);
  const Board black_long = board_of("1rk5/8/8/8/8/8/8/4K3 w b - 0 1");
  const Board black_none = board_of("1rk5/8/8/8/8/8/8/4K3 w - - 0 1");
  // The b8 rook is to the left of the king on c8, which makes this the q right with entry 771.
  EXPECT_EQ(black_long.hash_key ^ black_none.hash_key, key_randoms[771]);
}

// ---- Move text ----------------------------------------------------------------------

TEST(Chess960Castling, MoveTextInEachMode) {
  struct Case {
    const char* name;
    const char* fen;
    bool chess960;
    const char* text;   // what is read
    bool castling;      // read as castling
    const char* shown;  // how the move read is written back
  };
  // A king that moves less than two columns to its castling square cannot use the two-column form
  // without looking like a plain king step. Such castlings are written as king takes rook even in
  // standard mode. In Chess960 mode both forms are read, but only king takes rook is written, so
  // e1g1 comes back as e1h1. Without the right, b1a1 onto the rook is read as an ordinary move.
  const Case cases[] = {
      {"standard: the king's two-column move", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1g1", true, "e1g1"},
      {"standard: king takes rook is not castling", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1h1", false,
       "e1h1"},
      {"standard, set-up Chess960 rights: a king already on c1 castles by taking its rook",
       "4k3/8/8/8/8/8/8/RRK4B w B - 0 1", false, "c1b1", true, "c1b1"},
      {"standard, set-up Chess960 rights: a king one column from g1 castles by taking its rook",
       "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", false, "f1g1", true, "f1g1"},
      {"Chess960: king takes its short rook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1h1", true, "e1h1"},
      {"Chess960: king takes its long rook", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", true, "e8a8", true, "e8a8"},
      {"Chess960: the two-column move is read too", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1g1", true,
       "e1h1"},
      {"Chess960: the king staying on g1", "4k3/8/8/8/8/8/8/6KR w H - 0 1", true, "g1h1", true, "g1h1"},
      {"Chess960: a one-column king step is an ordinary move", "4k3/8/8/8/8/8/8/RK6 w A - 0 1", true, "b1c1", false,
       "b1c1"},
      {"Chess960: the king onto a rook without the right", "4k3/8/8/8/8/8/8/RK6 w - - 0 1", true, "b1a1", false,
       "b1a1"},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    // The flag is set after reading, because the same FEN is tried in both modes.
    b.chess960 = c.chess960;
    int length = 0;
    const Move m = move_parse(b, c.text, length);
    // Reading is not a legality test: even a king move onto its own rook gives a move and not
    // MoveNone. Whether it can be played is a question for the generator.
    ASSERT_NE(m, MoveNone) << c.name;
    EXPECT_EQ(move_is_castle(m), c.castling) << c.name;
    char text[8];
    ASSERT_TRUE(move_format(m, b, text, sizeof text));
    EXPECT_STREQ(text, c.shown) << c.name;
  }
}

// ---- Make and unmake ---------------------------------------------------------------------

TEST(Chess960Castling, MakeAndUnmakeEveryKind) {
  struct Case {
    const char* name;
    const char* fen;
    const char* text;   // Chess960 notation
    const char* after;  // the position reached, from scratch
  };
  // The squares of king and rook overlap in most of these cases. In the swap from f1 and g1, a
  // king put on g1 before the rook is lifted from there would be wiped out when that square is
  // cleared, so both men have to leave before either is placed. Castling is a quiet move, so the
  // clock rises by one, 4 to 5 in the last case.
  const Case cases[] = {
      {"king stays, rook moves", "4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      {"rook stays, king moves", "4k3/8/8/8/8/8/8/1K3R2 w F - 0 1", "b1f1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      {"king and rook swap", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      {"king onto the rook's square", "4k3/8/8/8/8/8/8/2R2KR1 w C - 0 1", "f1c1", "4k3/8/8/8/8/8/8/2KR2R1 b - - 1 1"},
      {"rook onto the king's square", "4k3/8/8/8/8/8/8/R2K4 w A - 0 1", "d1a1", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
      {"the other side's rights stay", "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", "g1b1",
       "1r4kr/8/8/8/8/8/8/2KR3R b hb - 1 1"},
      {"black, inner rook", "rrk5/8/8/8/8/8/8/4K3 b b - 4 9", "c8b8", "r1kr4/8/8/8/8/8/8/4K3 w - - 5 10"},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    b.chess960 = true;
    // Copied after the flag is set, since boards_equal compares the flag as well.
    const Board before = b;
    int length = 0;
    const Move m = move_parse(b, c.text, length);
    ASSERT_TRUE(move_is_castle(m)) << c.name;
    ASSERT_TRUE(move_is_generated(m, b)) << c.name;
    UndoRecord undo;
    make_move(b, m, undo);
    EXPECT_TRUE(board_is_consistent(b)) << c.name;
    // Only selected fields are compared with the board built from scratch. A FEN with clock 1 has
    // a history entry of 0, while the made move stored the real key, so boards_equal would report
    // a difference.
    const Board expected = board_of(c.after);
    EXPECT_EQ(b.hash_key, expected.hash_key) << c.name;
    EXPECT_EQ(b.castle_rights, expected.castle_rights) << c.name;
    EXPECT_TRUE(std::equal(std::begin(b.grid), std::end(b.grid), std::begin(expected.grid))) << c.name;
    EXPECT_EQ(b.psq_opening, expected.psq_opening) << c.name;
    unmake_move(b, m, undo);
    // Here every field must match, list order and rights included: unmaking has to put king and
    // rook back even where one of them never moved.
    EXPECT_TRUE(boards_equal(b, before)) << c.name;
  }
}

}  // namespace
