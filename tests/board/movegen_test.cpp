// Move generation: perft totals, the order of the generated moves, and the
// specialised generators and legality tests checked against the full
// pseudo-legal list filtered by what each of them promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/attack.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board_fixture.h"

namespace {

// The moves of a list as a sorted sequence (a multiset that is cheap to
// build at every node of a tree).
using MoveBag = std::vector<Move>;
MoveBag bag_of(const MoveList& list) {
  MoveBag bag(list.moves, list.moves + list.count);
  std::sort(bag.begin(), bag.end());
  return bag;
}
MoveBag sorted(MoveBag bag) {
  std::sort(bag.begin(), bag.end());
  return bag;
}
size_t count_in(const MoveBag& bag, Move m) {
  const auto range = std::equal_range(bag.begin(), bag.end(), m);
  return static_cast<size_t>(range.second - range.first);
}

// ---- Perft --------------------------------------------------------------------

TEST(Perft, StandardPositions) {
  struct Case {
    const char* name;
    const char* fen;
    int depth;
    uint64_t nodes;
  };
  const Case cases[] = {
      {"start", StartFen, 4, 197281},
      {"kiwipete", KiwipeteFen, 3, 97862},
      {"position 3", Position3Fen, 5, 674624},
      {"position 4", Position4Fen, 4, 422333},
      {"position 5", Position5Fen, 3, 62379},
      {"position 6", Position6Fen, 3, 89890},
      {"position 4 mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 4, 422333},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    EXPECT_EQ(perft_count(b, c.depth), c.nodes) << c.name;
    EXPECT_TRUE(boards_equal(b, board_of(c.fen))) << c.name;
  }
}

TEST(Perft, SmallCounts) {
  // Shallow counts at every depth catch faults that deeper totals could hide.
  struct Case {
    const char* fen;
    std::vector<uint64_t> nodes;  // depth 1, 2, ...
  };
  const Case cases[] = {
      {StartFen, {20, 400, 8902}},
      {KiwipeteFen, {48, 2039}},
      {Position3Fen, {14, 191, 2812, 43238}},
      {Position4Fen, {6, 264, 9467}},
      {Position5Fen, {44, 1486}},
      {Position6Fen, {46, 2079}},
  };
  for (const Case& c : cases)
    for (size_t d = 0; d < c.nodes.size(); ++d) {
      Board b = board_of(c.fen);
      EXPECT_EQ(perft_count(b, static_cast<int>(d) + 1), c.nodes[d]) << c.fen << " depth " << d + 1;
    }
}

TEST(Perft, EnPassantAgainstASlidingCheck) {
  // Set-up positions (no game reaches them): the en-passant capture lands on
  // the line of a sliding checker. Counts from an independent move counter.
  struct Case {
    const char* why;
    const char* fen;
    std::vector<uint64_t> nodes;  // depth 1, 2, ...
  };
  const Case cases[] = {
      {"capture blocks a queen's diagonal check", "8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1",
       {6, 121, 711, 16325, 94099}},
      {"the same with colours exchanged", "4kq2/8/8/3pP3/1K6/8/8/8 w - d6 0 1", {6, 121, 711, 16325, 94099}},
      {"capture blocks a rook's check along the rank", "8/8/8/8/2pP4/k6R/8/4K3 b - d3 0 1",
       {6, 112, 580, 10182, 59278}},
      {"capture would block but opens the king's rank to a rook", "8/8/8/8/2kPp2R/8/8/5B1K b - d3 0 1",
       {5, 98, 601, 12637, 79450}},
  };
  for (const Case& c : cases)
    for (size_t d = 0; d < c.nodes.size(); ++d) {
      Board b = board_of(c.fen);
      EXPECT_EQ(perft_count(b, static_cast<int>(d) + 1), c.nodes[d]) << c.why << ", depth " << d + 1;
    }
}

// ---- Generation order -------------------------------------------------------------

TEST(GenerationOrder, StartPosition) {
  Board b = board_of(StartFen);
  MoveList list;
  movegen_legal(list, b);
  EXPECT_EQ(move_texts(list),
            (std::vector<std::string>{"b1a3", "b1c3", "g1f3", "g1h3", "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4",
                                      "d2d3", "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4", "h2h3",
                                      "h2h4"}));
}

TEST(GenerationOrder, LegalListOfTheStartPosition) {
  Board board;
  board_from_fen(board, StartFen);
  MoveList list;
  list.count = 99;
  movegen_legal(list, board);
  EXPECT_EQ(list.count, 20);
  EXPECT_EQ(move_text(list.moves[0]), "b1a3");
}

TEST(GenerationOrder, Promotions) {
  Board b = board_of("1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  MoveList list;
  list.count = 0;
  movegen_captures(list, b);
  EXPECT_EQ(move_texts(list), (std::vector<std::string>{"a7b8q", "a7b8n", "a7b8r", "a7b8b", "a7a8q", "a7a8n",
                                                         "a7a8r", "a7a8b"}));
}

TEST(GenerationOrder, PiecesThenPawnsWithinEachGenerator) {
  // Pieces in list order (king, queen, rook, knight), each in step-list
  // order and near to far; then pawns in list order (a1..h8 at set-up):
  // west capture, east capture, push, double push.
  Board b = board_of("4k3/8/8/1p1p4/2P5/8/6PP/R3K1NQ w Q - 0 1");
  MoveList all;
  all.count = 0;
  movegen_all(all, b);
  EXPECT_EQ(move_texts(all),
            (std::vector<std::string>{"e1d1", "e1f1", "e1d2", "e1e2", "e1f2", "a1b1", "a1c1", "a1d1", "a1a2", "a1a3",
                                      "a1a4", "a1a5", "a1a6", "a1a7", "a1a8", "g1e2", "g1f3", "g1h3", "g2g3", "g2g4",
                                      "h2h3", "h2h4", "c4b5", "c4d5", "c4c5"}));
  MoveList captures;
  captures.count = 0;
  movegen_captures(captures, b);
  EXPECT_EQ(move_texts(captures), (std::vector<std::string>{"c4b5", "c4d5"}));
  MoveList quiets;
  quiets.count = 0;
  movegen_quiets(quiets, b);
  EXPECT_EQ(quiets.count, all.count - 2 + 1);  // no captures, castling added
  EXPECT_EQ(move_text(quiets.moves[quiets.count - 1]), "e1c1");
}

// ---- Castling -------------------------------------------------------------------------

TEST(Castling, Conditions) {
  struct Case {
    const char* why;
    const char* fen;
    std::vector<std::string> castles;  // movegen_castles
    std::vector<std::string> legal;    // the castling moves of movegen_legal
  };
  const Case cases[] = {
      {"both sides free", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1", "e1c1"}},
      {"black both sides", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", {"e8g8", "e8c8"}, {"e8g8", "e8c8"}},
      {"f1 attacked forbids short", "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", {"e1c1"}, {"e1c1"}},
      {"d1 attacked forbids long", "r3k2r/8/8/8/8/8/3r4/R3K2R w KQkq - 0 1", {"e1g1"}, {"e1g1"}},
      {"g1 attacked: generated, then dropped", "r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1c1"}},
      {"c1 attacked: generated, then dropped", "r3k2r/8/8/8/8/8/2r5/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1"}},
      {"b1 attacked does not matter", "r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1", "e1c1"}},
      {"b1 occupied forbids long", "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", {"e1g1"}, {"e1g1"}},
      {"no rights", "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", {}, {}},
      {"in check: none in the legal list", "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {}},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    MoveList list;
    list.count = 0;
    movegen_castles(list, b);
    EXPECT_EQ(move_texts(list), c.castles) << c.why;
    movegen_legal(list, b);
    std::vector<std::string> legal;
    for (int i = 0; i < list.count; ++i)
      if (move_is_castle(list.moves[i])) legal.push_back(move_text(list.moves[i]));
    EXPECT_EQ(legal, c.legal) << c.why;
  }
}

// ---- Evasions ---------------------------------------------------------------------------

TEST(Evasions, OrderOfSingleCases) {
  struct Case {
    const char* why;
    const char* fen;
    std::vector<std::string> moves;  // movegen_evasions with legal_only
  };
  const Case cases[] = {
      {"king may not step away along the checking file", "4k3/8/8/4r3/8/8/4K3/8 w - - 0 1",
       {"e2d1", "e2f1", "e2d2", "e2f2", "e2d3", "e2f3"}},
      {"adjacent undefended rook taken", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {"e1d1", "e1f1", "e1e2"}},
      {"adjacent defended rook not taken", "4k3/8/8/8/8/3b4/4r3/4K3 w - - 0 1", {"e1d1", "e1f1"}},
      {"double check: king moves only", "4k3/8/8/8/1b6/3n4/8/R3K3 w - - 0 1", {"e1d1", "e1f1", "e1e2"}},
      {"en passant takes the pawn that gives check", "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",
       {"c5b4", "c5c4", "c5d4", "c5b5", "c5d5", "c5b6", "c5c6", "c5d6", "e4d3"}},
      {"no en passant when another man gives check", "8/8/8/k7/3Pp3/8/8/R3K3 b - d3 0 1",
       {"a5b4", "a5b5", "a5b6"}},
      {"en passant onto the checking line blocks it", "8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1",
       {"b5a4", "b5b4", "b5a5", "b5b6", "b5c6", "e4d3"}},
      {"no en passant that blocks but opens the king's rank", "8/8/8/8/2kPp2R/8/8/5B1K b - d3 0 1",
       {"c4b3", "c4c3", "c4b4", "c4d4", "c4d5"}},
      {"interpositions from the king outwards, pawn before pieces", "4k3/8/8/q7/8/8/1PP5/1N2K3 w - - 0 1",
       {"e1d1", "e1f1", "e1e2", "e1f2", "b1d2", "c2c3", "b1c3", "b2b4"}},
      {"capture of the checker: east pawn, west pawn, then pieces", "4k3/8/8/8/5N2/3n4/2P1P3/4K3 w - - 0 1",
       {"e1d1", "e1f1", "e1d2", "e2d3", "c2d3", "f4d3"}},
      {"capture of the checker promoting", "3rk3/2P5/8/8/8/8/8/3K4 w - - 0 1",
       {"d1c1", "d1e1", "d1c2", "d1e2", "c7d8q", "c7d8n", "c7d8r", "c7d8b"}},
  };
  for (const Case& c : cases) {
    Board b = board_of(c.fen);
    CheckerList checkers;
    attack_list_checkers(b, checkers);
    ASSERT_GT(checkers.count, 0) << c.why;
    MoveList list;
    movegen_evasions(list, b, checkers, true, false);
    EXPECT_EQ(move_texts(list), c.moves) << c.why;
  }
}

TEST(Evasions, EnPassantThatOpensALineToTheKing) {
  // Set up, not reachable: the pawn on b5 checks the king on a4 and hides a
  // bishop on d7. Taking it en passant would uncover the bishop, so the
  // legal list leaves it out.
  Board b = board_of("4k3/3b4/8/1pP5/K7/8/8/8 w - b6 0 1");
  ASSERT_EQ(b.ep_target, square_from_text("b6"));
  MoveList list;
  movegen_legal(list, b);
  for (int i = 0; i < list.count; ++i) EXPECT_FALSE(leaves_king_attacked(b, list.moves[i])) << move_text(list.moves[i]);
  EXPECT_FALSE(board_checkmated(b));
}

TEST(Checkmate, Recognised) {
  const struct {
    const char* fen;
    bool mated;
  } cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", true},  // fool's mate
      {"4k3/8/8/8/8/8/5PPP/r5K1 w - - 0 1", true},                              // back rank
      {"4k3/8/8/8/8/8/5PP1/r5K1 w - - 0 1", false},                             // h2 is free
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false},                                // stalemate is no mate
      {StartFen, false},
  };
  for (const auto& c : cases) {
    Board b = board_of(c.fen);
    EXPECT_EQ(board_checkmated(b), c.mated) << c.fen;
  }
}

// ---- Properties over trees ------------------------------------------------------------

class GeneratorTree : public ::testing::TestWithParam<std::string> {};

// At every node to depth 3: the legal list is the pseudo-legal list filtered
// by making each move; captures plus quiets are the pseudo-legal moves;
// move_keeps_king_safe, move_gives_check and move_is_generated agree with
// making the move.
TEST_P(GeneratorTree, GeneratorsAgreeWithMakingTheMoves) {
  Board board = board_of(GetParam().c_str());
  walk_tree(board, 3, [&](Board& b, const std::vector<Move>& path) {
    CheckerList checkers;
    attack_list_checkers(b, checkers);
    const bool in_check = checkers.count > 0;

    MoveList pseudo;
    pseudo_legal_moves(pseudo, b);
    MoveBag legal_reference;
    for (int i = 0; i < pseudo.count; ++i) {
      const Move m = pseudo.moves[i];
      if (in_check && move_is_castle(m)) continue;  // castling is never an answer to check
      if (!leaves_king_attacked(b, m)) legal_reference.push_back(m);
    }
    legal_reference = sorted(legal_reference);
    MoveList legal;
    movegen_legal(legal, b);
    ASSERT_EQ(bag_of(legal), legal_reference) << path_text(path);
    ASSERT_EQ(board_checkmated(b), in_check && legal.count == 0) << path_text(path);

    // Captures (with every promotion) and quiets (with castling) split the
    // pseudo-legal list, leaving en passant out by design.
    MoveList split;
    split.count = 0;
    movegen_captures(split, b);
    for (int i = 0; i < split.count; ++i) {
      const Move m = split.moves[i];
      ASSERT_TRUE(b.grid[move_to(m)] != NoPiece || move_is_promotion(m)) << path_text(path) << move_text(m);
    }
    movegen_quiets(split, b);
    MoveBag no_en_passant;
    for (int i = 0; i < pseudo.count; ++i)
      if (!move_is_en_passant(pseudo.moves[i])) no_en_passant.push_back(pseudo.moves[i]);
    ASSERT_EQ(bag_of(split), sorted(no_en_passant)) << path_text(path);

    for (int i = 0; i < pseudo.count; ++i) {
      const Move m = pseudo.moves[i];
      // Each test of move_is_generated generates the whole list: a sample.
      if (i % 8 == 0 || move_is_special(m)) {
        ASSERT_TRUE(move_is_generated(m, b)) << path_text(path) << move_text(m);
      }
      if (!in_check) {
        ASSERT_EQ(move_keeps_king_safe(m, b), !leaves_king_attacked(b, m)) << path_text(path) << move_text(m);
      }
      ASSERT_EQ(move_gives_check(m, b), gives_check_by_making(b, m)) << path_text(path) << move_text(m);
    }
    // A few codes that are not moves here.
    for (Move m : {MoveNone, MoveNull, static_cast<Move>(0xFFFF), static_cast<Move>((12 << 6) | 36)}) {
      bool listed = false;
      for (int i = 0; i < pseudo.count; ++i) listed |= pseudo.moves[i] == m;
      ASSERT_EQ(move_is_generated(m, b), listed) << path_text(path) << move_text(m);
    }

    if (in_check) {
      // With legal_only: exactly the legal moves. Without it: every legal
      // move and only pseudo-legal ones (pins and attacked squares are not
      // looked at), never castling.
      MoveList evasions;
      evasions.count = 123;
      ASSERT_FALSE(movegen_evasions(evasions, b, checkers, true, false));
      ASSERT_EQ(bag_of(evasions), legal_reference) << path_text(path);
      for (int i = 0; i < evasions.count; ++i) ASSERT_TRUE(move_keeps_king_safe(evasions.moves[i], b));
      MoveList loose;
      movegen_evasions(loose, b, checkers, false, false);
      const MoveBag loose_bag = bag_of(loose);
      for (Move m : legal_reference) ASSERT_EQ(count_in(loose_bag, m), 1u) << path_text(path) << move_text(m);
      for (Move m : loose_bag) {
        ASSERT_TRUE(move_is_generated(m, b)) << path_text(path) << move_text(m);
        ASSERT_FALSE(move_is_castle(m));
      }
      MoveList scratch;
      scratch.count = 0;
      ASSERT_EQ(movegen_evasions(scratch, b, checkers, true, true), !legal_reference.empty());
      ASSERT_EQ(scratch.count, 0);
      ASSERT_EQ(movegen_has_evasion(b, checkers), !legal_reference.empty());
    } else {
      // Quiet checks: every non-capturing, non-promoting pseudo-legal move
      // (castling included) that gives check, each once, and nothing else.
      // A king step next to the other king "attacks" it but is no check (it
      // is illegal); such steps are left out of both sides.
      const Square their_king = b.piece_list[b.side_to_move ^ 1][0];
      auto king_next_to_king = [&](Move m) {
        return (b.grid[move_from(m)] & KingBit) && !move_is_castle(m) &&
               delta_distance[DeltaOffset + move_to(m) - their_king] == 1;
      };
      MoveBag reference;
      for (int i = 0; i < pseudo.count; ++i) {
        const Move m = pseudo.moves[i];
        if (move_victim(b, m) != NoPiece || move_is_promotion(m) || move_is_en_passant(m)) continue;
        if (king_next_to_king(m)) continue;
        if (gives_check_by_making(b, m)) reference.push_back(m);
      }
      MoveList checks;
      checks.count = 0;
      movegen_quiet_checks(checks, b);
      MoveBag listed;
      for (int i = 0; i < checks.count; ++i)
        if (!king_next_to_king(checks.moves[i])) listed.push_back(checks.moves[i]);
      ASSERT_EQ(sorted(listed), sorted(reference)) << path_text(path);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Positions, GeneratorTree, ::testing::ValuesIn(walk_positions()), walk_position_name);

TEST(QuietChecks, CastlingThatChecks) {
  Board b = board_of("5k2/8/8/8/8/8/8/4K2R w K - 0 1");
  MoveList list;
  list.count = 0;
  movegen_quiet_checks(list, b);
  const std::vector<std::string> texts = move_texts(list);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "e1g1"), 1);
}

// ---- Move lists never overflow --------------------------------------------------------

TEST(MoveListCapacity, LargestKnownPositionFits) {
  // Nine queens, the most promoted men the missing pawns allow: 218 legal
  // moves, and the pseudo-legal list the legal list starts from fits too.
  Board b = board_of("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
  MoveList list;
  pseudo_legal_moves(list, b);
  EXPECT_LT(list.count, MoveListCapacity);
  movegen_legal(list, b);
  EXPECT_EQ(list.count, 218);
}

}  // namespace
