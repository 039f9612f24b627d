// The learned evaluation: incremental updates against full refreshes over
// random games, the plain and AVX2 paths against each other, the value
// against a direct reading of the network's formula, and the file reader's
// refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board/attack.h"
#include "board/board.h"
#include "board/board_fixture.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/eval_fixture.h"
#include "eval/nnue.h"
#include "eval/nnue_fixture.h"

namespace {

// The helper returns a value, so it cannot use ASSERT, which needs a void function. A refused file
// is reported as a failure and the caller still gets a network object, so look at the first
// failure of a run before the later ones.
std::unique_ptr<Network> read_network(const std::vector<uint8_t>& bytes) {
  auto net = std::make_unique<Network>();
  std::string error;
  EXPECT_TRUE(nnue_read(*net, bytes.data(), bytes.size(), error)) << error;
  return net;
}

// Built at the first call and shared by the tests after it. Callers get a const reference and must
// not expect a network of their own.
const Network& test_network() {
  static const std::unique_ptr<Network> net = read_network(network_file(random_network(1)));
  return *net;
}

// The widest network the format allows.
const Network& wide_test_network() {
  static const std::unique_ptr<Network> net = read_network(network_file(random_network(6, NnueMaxHidden)));
  return *net;
}

// Networks of the third format (king-relative inputs), 256 wide and the widest.
const Network& king_test_network() {
  static const std::unique_ptr<Network> net = read_network(network_file(random_network(7, NnueHidden, true)));
  return *net;
}

const Network& wide_king_test_network() {
  static const std::unique_ptr<Network> net = read_network(network_file(random_network(8, NnueMaxHidden, true)));
  return *net;
}

// Every kind of network the reader makes.
std::vector<const Network*> test_networks() {
  // The pointers stay valid to the end of the run, because each network is held by a
  // function-local static that is not replaced.
  return {&test_network(), &wide_test_network(), &king_test_network(), &wide_king_test_network()};
}

// The sums a network of that width uses (the rest of the rows is unused).
bool accumulators_equal(const Network& net, const Accumulator& a, const Accumulator& b) {
  // The rows have room for the widest network, and the tail behind a narrower one's sums may hold
  // anything, so comparing whole accumulators would fail at random. At 256 wide, 256 sums of 2
  // bytes are compared for each perspective.
  const size_t bytes = sizeof a.values[0][0] * net.hidden;
  return std::memcmp(a.values[0], b.values[0], bytes) == 0 && std::memcmp(a.values[1], b.values[1], bytes) == 0;
}

// Positions whose games soon bring every kind of move: the board tests'
// walk positions (captures, en passant, promotions both ways, standard and
// Chess960 castling with the king or rook already on its destination) and
// two more Chess960 starts where castling leaves the king where it stands.
std::vector<std::string> game_starts() {
  std::vector<std::string> fens = walk_positions();
  // The king stands on g1 with its rook on h1. Castling to that side leaves the king in place and
  // brings the rook to f1; the next line is the same for Black on the eighth rank.
  fens.push_back("4k3/8/8/8/8/8/8/R5KR w HA - 0 1");
  fens.push_back("r5kr/8/8/8/8/8/8/4K3 b ha - 0 1");
  // Two pawns can take en passant at once, those on b5 and d5 around the pawn on c5, and in the
  // next position those on c4 and e4 around d4. Without such starts the random games would seldom
  // meet the capture.
  fens.push_back("4k3/pp1p1ppp/8/1PpP4/8/8/5PPP/4K3 w - c6 0 1");
  fens.push_back("4k3/ppp2pp1/8/8/2pPpPp1/8/PP3P2/4K3 b - d3 0 1");
  return fens;
}

// Counters summed over many games through one reference. They let a test prove that its random
// games really met the moves it claims to cover.
struct MoveKinds {
  int captures = 0, en_passant = 0, promotions = 0, castles = 0, null_moves = 0, takebacks = 0, rights_ended = 0;
  int refreshes = 0;  // perspectives whose king changed their view
};

// A random game from fen as a search walks it: moves made with the
// accumulator updated from its parent's, sometimes a null move, sometimes a
// move taken back (the parent's accumulator used again); a perspective
// whose king changed its view is computed afresh, as the move's change asks.
// After every move the updated accumulator must equal a full refresh.
void random_game(const Network& net, const std::string& fen, uint32_t seed, NnuePath path, MoveKinds& kinds) {
  // The generator's output is fixed by the C++ standard, and the code takes plain remainders of it
  // instead of a library distribution. The seed printed with a failure therefore replays the same
  // game.
  std::mt19937 random(seed);
  Board board;
  board_from_fen(board, fen.c_str());
  struct Step {
    Move move;
    UndoRecord undo;
    NullMoveRecord null;
  };
  std::vector<Step> steps;
  // The stack stays one longer than steps: stack[0] belongs to the starting position and
  // stack.back() to the position now on the board. Each push and pop below must touch both.
  std::vector<Accumulator> stack(1);
  nnue_refresh(net, board, stack[0], path);
  for (int ply = 0; ply < 120; ++ply) {
    if (!steps.empty() && random() % 6 == 0) {
      // This reference points into steps, so the move is taken back before pop_back destroys the
      // record it needs.
      const Step& last = steps.back();
      if (last.move == MoveNull)
        unmake_null_move(board, last.null);
      else
        unmake_move(board, last.move, last.undo);
      steps.pop_back();
      stack.pop_back();
      ++kinds.takebacks;
      // A take-back uses up a ply without a comparison. The parent's accumulator was compared when
      // it was made, and the next update starts from it, so an update that had damaged its source
      // would show there.
      continue;
    }
    MoveList legal;
    legal.count = 0;
    movegen_legal(legal, board);
    // Mate or stalemate ends the game early.
    if (legal.count == 0) break;
    // The first entry of a side's piece list is its king. The result is needed for the null move
    // below, which would leave the king to be captured if it were in check.
    const bool in_check = attack_square_by(board, board.piece_list[board.side_to_move][0], board.side_to_move ^ 1);
    Move m = legal.moves[random() % legal.count];
    // Half the time a special move, else a capture, when there is one.
    if (random() % 2 == 0) {
      // The scan starts at a random place and wraps around, and only a higher rank replaces the
      // choice, so the first of several equals wins and varies from ply to ply. With 30 moves and
      // offset 28 the order is 28, 29, 0, 1 and so on. If all moves are quiet, the random move
      // chosen before stands.
      const int offset = static_cast<int>(random() % legal.count);
      int best = 0;
      for (int i = 0; i < legal.count; ++i) {
        const Move candidate = legal.moves[(i + offset) % legal.count];
        const int rank = move_is_special(candidate) ? 2 : move_victim(board, candidate) != NoPiece ? 1 : 0;
        if (rank > best) {
          best = rank;
          m = candidate;
        }
      }
    }
    // This comes last and overrides the choice above, so a null move can be played even where a
    // capture was picked.
    if (!in_check && random() % 10 == 0) m = MoveNull;

    // The delta describes the change from the board as it stands, so it must be computed before
    // the move is made. The same holds for the counting below, which asks the board for the
    // victim.
    FeatureDelta delta;
    nnue_move_delta(net, board, m, delta);
    if (m == MoveNull) ++kinds.null_moves;
    else if (move_is_castle(m)) ++kinds.castles;
    else if (move_is_en_passant(m)) ++kinds.en_passant;
    else if (move_is_promotion(m)) ++kinds.promotions;
    // A capture that promotes, and one made en passant, counts here as well as under its own kind.
    // Castling is left out, and a null move has no victim to ask for.
    if (m != MoveNull && !move_is_castle(m) && (move_is_en_passant(m) || move_victim(board, m) != NoPiece))
      ++kinds.captures;

    // Read before the move, because a king move, a rook move or the capture of a rook may all end
    // rights.
    const int rights_before = board.castle_rights;
    // The step is stored first so that making the move fills the record inside the vector, the one
    // a later take-back reads.
    steps.push_back(Step{m, {}, {}});
    if (m == MoveNull)
      make_null_move(board, steps.back().null);
    else
      make_move(board, m, steps.back().undo);
    if (board.castle_rights != rights_before) ++kinds.rights_ended;
    // Growing the vector may move its elements, so the parent is looked up by index after this
    // line. A reference taken before it could dangle.
    stack.emplace_back();
    nnue_update(net, stack[stack.size() - 2], delta, stack.back(), path);
    // The update cannot carry a perspective over when its king changed the view, since all its
    // features then have other indices. Such a half is computed from the board, which must already
    // show the position after the move.
    for (int p = 0; p < 2; ++p) {
      if (!delta.refresh[p]) continue;
      nnue_refresh_perspective(net, board, stack.back(), p, path);
      ++kinds.refreshes;
    }

    // The reference result uses the same path as the update, so a difference here points at the
    // delta or the update and not at a disagreement between the two paths.
    Accumulator fresh;
    nnue_refresh(net, board, fresh, path);
    char text[8];
    move_format(m, text, sizeof text);
    // A failed ASSERT ends this game only. The calling test goes on with its next game.
    ASSERT_TRUE(accumulators_equal(net, stack.back(), fresh))
        << "after " << text << " at ply " << ply << " from " << fen << " (seed " << seed << ")";
  }
}

TEST(NnueTest, IncrementalUpdatesEqualAFullRefreshOverRandomGames) {
  eval_setup();
  // One set of counters for all networks, starts and seeds, so the floors below apply to the sum
  // of the games and not to each.
  MoveKinds kinds;
  for (const Network* net : test_networks())
    for (const std::string& fen : game_starts())
      for (uint32_t seed = 1; seed <= 6; ++seed) random_game(*net, fen, seed, NnuePath::Plain, kinds);
  // The games must have met every kind of change, or the test proves less
  // than it says.
  EXPECT_GT(kinds.captures, 100);
  EXPECT_GT(kinds.en_passant, 3);
  EXPECT_GT(kinds.promotions, 20);
  EXPECT_GT(kinds.castles, 20);
  EXPECT_GT(kinds.rights_ended, 40);
  EXPECT_GT(kinds.null_moves, 20);
  EXPECT_GT(kinds.takebacks, 100);
  // These come from the two king-relative networks alone, since the others never ask for a
  // refresh.
  EXPECT_GT(kinds.refreshes, 40);
}

// A view is the king's region together with the half of the board it stands on. Crossing from e1
// to d1 keeps the region, as d1 mirrors to e1, yet all squares are then mirrored and the sums must
// be rebuilt. Black's king is judged from its own side, so g8 counts as g1.
TEST(NnueTest, AKingMoveRefreshesItsSideOnlyWhenItsViewChanges) {
  eval_setup();
  struct Case {
    const char* reason;
    const char* fen;
    const char* move;
    bool refresh;  // the mover's perspective; the other side's never
  } cases[] = {
      {"g1 to h1: the same corner region and half", "4k3/8/8/8/8/8/8/6K1 w - - 0 1", "g1h1", false},
      {"e1 to f1: the same middle region and half", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f1", false},
      {"f1 to g1: middle region to corner", "4k3/8/8/8/8/8/8/5K2 w - - 0 1", "f1g1", true},
      {"e1 to d1: across the middle, the board mirrored", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1d1", true},
      {"e2 to e3: second rank to the rest", "4k3/8/8/8/8/8/4K3/8 w - - 0 1", "e2e3", true},
      {"e5 to f6: within the rest, same half", "4k3/8/8/4K3/8/8/8/8 w - - 0 1", "e5f6", false},
      {"black e8 to f8: its own first rank", "4k3/8/8/8/8/8/8/4K3 b - - 0 1", "e8f8", false},
      {"black f8 to g8: to its corner", "5k2/8/8/8/8/8/8/4K3 b - - 0 1", "f8g8", true},
      {"castling short: e1 to g1", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", true},
      {"castling long: e1 to c1, mirrored", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", true},
      {"a rook move never refreshes", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h5", false},
  };
  for (const Case& c : cases) {
    Board board;
    board_from_fen(board, c.fen);
    int length = 0;
    const Move m = move_parse(board, c.move, length);
    // A move the parser rejects comes back as MoveNull. Stopping here keeps a mistyped row from
    // being judged by the delta of a null move.
    ASSERT_NE(m, MoveNull) << c.reason;
    FeatureDelta delta;
    nnue_move_delta(king_test_network(), board, m, delta);
    EXPECT_EQ(delta.refresh[board.side_to_move], c.refresh) << c.reason;
    // In the other side's view the moving king is a man like the others: one feature goes, one
    // comes, and its own king's region is unchanged.
    EXPECT_FALSE(delta.refresh[board.side_to_move ^ 1]) << c.reason;
    // A network without king-relative inputs never refreshes.
    nnue_move_delta(test_network(), board, m, delta);
    EXPECT_FALSE(delta.refresh[White] || delta.refresh[Black]) << c.reason;
  }
}

// A man that castling leaves on its square must not appear in the delta as both removed and added.
// The counts show that directly, and the comparison with a full refresh shows that the remaining
// entries are the right ones.
TEST(NnueTest, CastlingDeltaLeavesOutAManThatStays) {
  eval_setup();
  struct Case {
    const char* reason;
    const char* fen;
    const char* move;  // in Chess960 notation: the king takes its rook
    int changes;       // men that leave a square (and as many arrive)
    int rights;        // castling rights the move ends (removed features too)
  } cases[] = {
      {"standard short castling moves king and rook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1", 2, 2},
      {"king already on g1: only the rook moves", "4k3/8/8/8/8/8/8/R5KR w HA - 0 1", "g1h1", 1, 2},
      {"rook already on d8: only the king moves", "3rk3/8/8/8/8/8/8/4K3 b d - 0 1", "e8d8", 1, 1},
      {"king and rook swap squares", "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1", "f1g1", 2, 2},
  };
  for (const Case& c : cases) {
    Board board;
    board_from_fen(board, c.fen);
    // Set before parsing, so that "e1h1" is read as the king taking its own rook, for the standard
    // position too.
    board.chess960 = true;
    int length = 0;
    const Move m = move_parse(board, c.move, length);
    ASSERT_TRUE(move_is_castle(m)) << c.reason;
    FeatureDelta delta;
    nnue_move_delta(test_network(), board, m, delta);
    // For g1h1 the rook leaves h1 and both white rights end, so three features go and one comes,
    // the rook on f1. Where king and rook swap squares, both men still count, because each square
    // then holds a different man.
    EXPECT_EQ(delta.removed_count, c.changes + c.rights) << c.reason;
    EXPECT_EQ(delta.added_count, c.changes) << c.reason;
    Accumulator before, after, fresh;
    // Refresh and update both run before the move is made, so the accumulator from the update owes
    // nothing to the new board. Only the fresh one is computed from it.
    nnue_refresh(test_network(), board, before);
    nnue_update(test_network(), before, delta, after);
    UndoRecord undo;
    make_move(board, m, undo);
    nnue_refresh(test_network(), board, fresh);
    EXPECT_TRUE(accumulators_equal(test_network(), after, fresh)) << c.reason;
  }
}

// The accumulator stack as the search uses it: pushes before moves and null
// moves, pops after take-backs, and evaluations at a few of the positions
// only, so that the lazy updates bridge several moves at a time.
TEST(NnueTest, StackEvaluationEqualsAFreshEvaluationAlongRandomLines) {
  // The network is handed to the stack once for each start, at the reset, and the later calls take
  // the stack and the board alone. The stack object itself is reused across networks and starts,
  // so the reset must also clear what the line before left behind.
  eval_setup();
  auto stack = std::make_unique<AccumulatorStack>();
  int evaluations = 0, longest_gap = 0;
  for (const Network* each : test_networks()) {
    const Network& net = *each;
    for (const std::string& fen : game_starts()) {
      // The length of the FEN serves as the seed, so each start has a fixed line that does not
      // depend on the order of the starts.
      std::mt19937 random(static_cast<uint32_t>(fen.size()));
      Board board;
      board_from_fen(board, fen.c_str());
      nnue_stack_reset(*stack, &net, board);
      struct Step {
        Move move;
        UndoRecord undo;
        NullMoveRecord null;
      };
      std::vector<Step> steps;
      int since_evaluation = 0;
      for (int ply = 0; ply < 300; ++ply) {
        MoveList legal;
        legal.count = 0;
        movegen_legal(legal, board);
        // Steps back one time in three, and also when no move is left or more than 40 moves are on
        // the line. The line can thus grow to 41 moves, and 300 steps go up and down it many
        // times.
        if (!steps.empty() && (legal.count == 0 || steps.size() > 40 || random() % 3 == 0)) {
          if (steps.back().move == MoveNull)
            unmake_null_move(board, steps.back().null);
          else
            unmake_move(board, steps.back().move, steps.back().undo);
          steps.pop_back();
          // One pop for each take-back, null moves included, or the stack's top would no longer
          // describe the board.
          nnue_stack_pop(*stack);
        } else if (legal.count > 0) {
          const bool in_check = attack_square_by(board, board.piece_list[board.side_to_move][0], board.side_to_move ^ 1);
          const Move m = !in_check && random() % 8 == 0 ? MoveNull : legal.moves[random() % legal.count];
          // Pushed while the board still shows the position before the move, as with the delta in
          // the random games.
          nnue_stack_push(*stack, board, m);
          steps.push_back(Step{m, {}, {}});
          if (m == MoveNull)
            make_null_move(board, steps.back().null);
          else
            make_move(board, m, steps.back().undo);
        }
        // Counts steps in both directions, take-backs as well as moves.
        ++since_evaluation;
        // Evaluating at about one step in four leaves entries on the stack whose sums have not
        // been worked out when the next evaluation comes.
        if (random() % 4 == 0) {
          // The root is entry 0, so the index of the top equals the number of moves made from it.
          ASSERT_EQ(stack->top, static_cast<int>(steps.size()));
          // The stack's value is kept within these bounds while the direct evaluation is not, so
          // the expected value is clamped before the two are compared.
          const int expected = std::clamp(nnue_evaluate(net, board), -29744, 29744);
          ASSERT_EQ(nnue_stack_evaluate(*stack, board), expected) << fen << " after " << ply << " steps";
          ++evaluations;
          longest_gap = std::max(longest_gap, since_evaluation);
          since_evaluation = 0;
        }
      }
    }
  }
  EXPECT_GT(evaluations, 500);
  EXPECT_GT(longest_gap, 5) << "some evaluations should bridge several pushes";
}

// The FENs of positions met in random games from the game starts.
std::vector<std::string> sampled_positions(int count) {
  // The seed is fixed, so each call returns the same positions, and a shorter list is the
  // beginning of a longer one.
  std::vector<std::string> fens;
  std::mt19937 random(7);
  const std::vector<std::string> starts = game_starts();
  Board board;
  while (static_cast<int>(fens.size()) < count) {
    board_from_fen(board, starts[random() % starts.size()].c_str());
    // Up to 60 moves are played from a start before another is drawn. The start itself is not
    // sampled, only the positions after each move.
    for (int ply = 0; ply < 60 && static_cast<int>(fens.size()) < count; ++ply) {
      MoveList legal;
      legal.count = 0;
      movegen_legal(legal, board);
      if (legal.count == 0) break;
      UndoRecord undo;
      make_move(board, legal.moves[random() % legal.count], undo);
      fens.push_back(board_to_fen(board, 1, true));
    }
  }
  return fens;
}

TEST(NnueTest, Avx2AndPlainPathsGiveIdenticalResults) {
  if (!nnue_path_supported(NnuePath::Avx2)) GTEST_SKIP() << "the processor has no AVX2";
  eval_setup();
  std::vector<std::unique_ptr<Network>> nets;
  // The list mixes widths, king-relative inputs and the squared activation, because each can take
  // a different way through the vector code. The width 384 is there as one that is no power of
  // two.
  nets.push_back(read_network(network_file(random_network(1))));
  nets.push_back(read_network(network_file(random_network(2))));
  nets.push_back(read_network(network_file(random_network(4, 384))));
  nets.push_back(read_network(network_file(random_network(5, 512))));
  nets.push_back(read_network(network_file(random_network(9, 256, true))));
  nets.push_back(read_network(network_file(random_network(10, 512, true))));
  nets.push_back(read_network(network_file(random_network(12, 256, false, true))));
  nets.push_back(read_network(network_file(random_network(13, 512, false, true))));
  const std::vector<std::string> fens = sampled_positions(3000);
  Board board;
  for (const auto& net : nets) {
    for (const std::string& fen : fens) {
      board_from_fen(board, fen.c_str());
      Accumulator plain, avx2;
      nnue_refresh(*net, board, plain, NnuePath::Plain);
      nnue_refresh(*net, board, avx2, NnuePath::Avx2);
      // Equal sums are required first. A difference in the outputs below then lies in the output
      // layer and not in the accumulators it was given.
      ASSERT_TRUE(accumulators_equal(*net, plain, avx2)) << fen;
      // Both sides to move and all output buckets are compared, not just the one the number of men
      // would choose, so even a rarely chosen bucket's weights are read by both paths.
      for (int side = 0; side < 2; ++side)
        for (int bucket = 0; bucket < NnueOutputBuckets; ++bucket)
          ASSERT_EQ(nnue_output_sum(*net, plain, side, bucket, NnuePath::Plain),
                    nnue_output_sum(*net, avx2, side, bucket, NnuePath::Avx2))
              << fen;
    }
  }
  // The incremental update too, along random games.
  MoveKinds kinds;
  // Each game compares AVX2 updates with AVX2 refreshes. The loop above has compared AVX2
  // refreshes with plain ones, so together they tie the vector update to the plain result.
  for (const Network* net : test_networks())
    for (const std::string& fen : game_starts()) random_game(*net, fen, 11, NnuePath::Avx2, kinds);
  EXPECT_GT(kinds.castles + kinds.promotions + kinds.en_passant, 0);
}

TEST(NnueTest, SumsWrapAlikeInBothPaths) {
  if (!nnue_path_supported(NnuePath::Avx2)) GTEST_SKIP() << "the processor has no AVX2";
  eval_setup();
  // Extreme weights: the int16 sums and the int32 output wrap (and, with the
  // squared activation, the int16 products), and the two paths must still
  // agree to the bit.
  for (const auto& [hidden, squared] : {std::pair{NnueHidden, false}, std::pair{NnueMaxHidden, false},
                                        std::pair{NnueHidden, true}, std::pair{NnueMaxHidden, true}}) {
    TestNetwork extreme = random_network(3, hidden, false, squared);
    std::mt19937 random(3);
    // Each weight lies within 100 of one end of the 16-bit range, so two men are enough to wrap a
    // sum: 32700 + 32700 = 65400, which is -136 in 16 bits.
    for (int16_t& w : extreme.ft_weights) w = static_cast<int16_t>(random() % 2 ? 32767 - random() % 100 : -32768 + random() % 100);
    // A clamped sum of 255 times 32767 is 8355585. At most 257 such terms fit into 32 bits, and
    // even the 256-wide network adds up 512 terms, so the output can wrap too.
    for (int16_t& w : extreme.out_weights) w = static_cast<int16_t>(random() % 2 ? 32767 : -32768);
    const std::unique_ptr<Network> net = read_network(network_file(extreme));
    Board board;
    for (const std::string& fen : sampled_positions(300)) {
      board_from_fen(board, fen.c_str());
      Accumulator plain, avx2;
      nnue_refresh(*net, board, plain, NnuePath::Plain);
      nnue_refresh(*net, board, avx2, NnuePath::Avx2);
      ASSERT_TRUE(accumulators_equal(*net, plain, avx2));
      // Here the position's own bucket is enough, since the test above goes through all of them.
      const int bucket = nnue_output_bucket(board.men_total);
      ASSERT_EQ(nnue_output(*net, plain, board.side_to_move, bucket, NnuePath::Plain),
                nnue_output(*net, avx2, board.side_to_move, bucket, NnuePath::Avx2));
      // Each legal move's update, subtractions included.
      MoveList legal;
      legal.count = 0;
      movegen_legal(legal, board);
      for (int i = 0; i < legal.count; ++i) {
        FeatureDelta delta;
        nnue_move_delta(*net, board, legal.moves[i], delta);
        Accumulator plain_child, avx2_child;
        // Each path updates its own parent, so the children can differ only if the two updates do.
        nnue_update(*net, plain, delta, plain_child, NnuePath::Plain);
        nnue_update(*net, avx2, delta, avx2_child, NnuePath::Avx2);
        ASSERT_TRUE(accumulators_equal(*net, plain_child, avx2_child)) << fen;
      }
    }
  }
}

// The FEN with its files mirrored a-h (each rank's men read backwards).
std::string files_mirrored(const std::string& fen) {
  // The placement field ends at the first space. The loop runs up to and including it, so the
  // space closes the last rank as a slash closes the others.
  const size_t end = fen.find(' ');
  std::string out, rank;
  for (size_t i = 0; i <= end; ++i) {
    if (i == end || fen[i] == '/') {
      // Reading a rank backwards is enough because each run of empty squares is a single digit:
      // "4P3" becomes "3P4", and the pawn goes from e to d.
      out += std::string(rank.rbegin(), rank.rend()) + (i == end ? "" : "/");
      rank.clear();
    } else {
      rank += fen[i];
    }
  }
  // The remaining fields are copied as they are. The result is a true mirror image only without
  // castling rights and without an en passant square, as in the positions it is used for.
  return out + fen.substr(end);
}

// The network's formula read directly: every man's feature for both
// perspectives from the square and colour, every castling right's, sums in
// 64 bits, the clamp, the output of the bucket the number of men chooses and
// the scaling. With king-relative inputs, each perspective's squares are
// mirrored a-h when its king stands on files a-d, and its features are
// those of its king's region: g1 h1 (and mirrored a1 b1), e1 f1 (c1 d1), the
// second rank, the rest.
int64_t reference_value(const TestNetwork& net, const Board& board) {
  // Written apart from the engine's feature code on purpose: it takes the weights from the
  // TestNetwork and only the men, rights and side to move from the board. Sharing an index
  // function with the engine would let one mistake pass on both sides.
  const int hidden = net.hidden;
  std::vector<int64_t> acc[2];
  int flip[2] = {0, 0}, block[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    acc[p].assign(net.ft_bias.begin(), net.ft_bias.end());
    if (!net.king_relative) continue;
    const int king = index_of_square[board.piece_list[p][0]];
    // Exclusive or with 56 turns the ranks over and keeps the file, so that Black's first rank is
    // rank 0 in its own view.
    const int rank = (p == 0 ? king : king ^ 56) / 8;
    int file = king % 8;
    flip[p] = file <= 3 ? 7 : 0;
    if (file <= 3) file = 7 - file;
    // The file has already been mirrored to e-h here. A white king on c1 has index 2 and file 2,
    // mirrored to 5, so its region is 1 and its features start at 772. A black king on g8 has
    // index 62, turned over to 6, which gives region 0.
    const int region = rank == 0 ? (file >= 6 ? 0 : 1) : rank == 1 ? 2 : 3;
    block[p] = 772 * region;
  }
  int men = 0;
  for (int right = 0; right < 4; ++right) {
    if ((board.castle_rights & (1 << right)) == 0) continue;
    const int colour = right / 2, side = right % 2;  // rights K, Q, k, q
    for (int p = 0; p < 2; ++p) {
      // A perspective's own rights come first and the opponent's two later. Black's short right is
      // number 2, so it is feature 768 in Black's view and 770 in White's, before the block is
      // added. The a-h mirroring does not touch these features.
      const int feature = block[p] + 768 + (colour == p ? 0 : 2) + side;
      for (int j = 0; j < hidden; ++j) acc[p][j] += net.ft_weights[feature * hidden + j];
    }
  }
  for (int s = 0; s < 64; ++s) {
    const int code = board.grid[square_of_index[s]];
    if (code == NoPiece) continue;
    ++men;
    const int colour = (code & BlackBit) != 0 ? 1 : 0;
    // The order of the tests matters: a queen carries both slider bits, so it must be recognised
    // before the rook's test of the orthogonal bit alone. What is left at the end is a bishop,
    // kind 2.
    const int kind = (code & PawnBits) != 0 ? 0 : (code & KnightBit) != 0 ? 1 : (code & KingBit) != 0 ? 5
                   : (code & SliderBits) == SliderBits ? 4 : (code & OrthogonalBit) != 0 ? 3 : 2;
    for (int p = 0; p < 2; ++p) {
      // A white pawn on e2 has index 12. Without mirroring or a block it is feature 12 for White,
      // and for Black 384 + 52 = 436, as 12 ^ 56 is 52.
      const int feature = block[p] + (colour == p ? 0 : 384) + kind * 64 + ((p == 0 ? s : s ^ 56) ^ flip[p]);
      for (int j = 0; j < hidden; ++j) acc[p][j] += net.ft_weights[feature * hidden + j];
    }
  }
  const int us = board.side_to_move;
  // Two bare kings give bucket 0, and all 32 men give 30 / 4 = 7, so each bucket spans four counts
  // except the last, which has the three from 30 to 32.
  const int bucket = std::min(7, (men - 2) / 4);
  const int16_t* out = &net.out_weights[bucket * 2 * hidden];
  auto clamp = [](int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  // Squared: each term A * A * w, their sum divided by 255 (the test's
  // weights keep A * w inside int16).
  auto activation = [&](int64_t v) { return net.squared ? clamp(v) * clamp(v) : clamp(v); };
  int64_t terms = 0;
  // The first half of the bucket's weights belongs to the side to move and the second to its
  // opponent. Swapping the side to move therefore changes the value even though the sums are the
  // same.
  for (int j = 0; j < hidden; ++j) terms += activation(acc[us][j]) * out[j] + activation(acc[us ^ 1][j]) * out[hidden + j];
  // The division applies to the squared terms before the bias is added, and it drops the fraction.
  // Dividing after adding the bias would give other values.
  const int64_t sum = net.out_bias[bucket] + (net.squared ? terms / 255 : terms);
  // Multiplied before dividing, so that no precision is lost early: a sum of 16320 gives 400, and
  // 1000 gives 24. Division truncates toward zero, so opposite sums give opposite values.
  return sum * 400 / (255 * 64);
}

TEST(NnueTest, ValueFollowsTheFormulaOfAWrittenNetwork) {
  eval_setup();
  const TestNetwork source = random_network(1);
  const TestNetwork wide = random_network(2, 512), narrow = random_network(3, 128);
  const TestNetwork king = random_network(4, 256, true), wide_king = random_network(5, 512, true);
  const TestNetwork squared = random_network(6, 256, false, true), wide_squared = random_network(7, 512, false, true);
  struct Case {
    const char* reason;
    const char* fen;
  } cases[] = {
      {"start position, white to move", StartFen},
      {"start position, black to move: the other half first", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"},
      {"middlegame", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"},
      {"middlegame, black to move", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 b - - 0 10"},
      {"bare kings", "8/8/4k3/8/8/3K4/8/8 w - - 0 1"},
      {"kings in the corners", "7k/8/8/8/8/8/8/K7 b - - 0 1"},
      {"kings on their second ranks", "8/5k2/8/3p4/8/8/2K2P2/8 w - - 0 1"},
      {"queens beside queens", "4k3/8/8/8/8/8/QQ4qq/4K3 w - - 0 1"},
      {"pawns on both seventh ranks", "7k/PPPP4/8/8/8/8/4pppp/K7 w - - 0 1"},
      {"white may castle short only", "r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/R3K2R w K - 0 1"},
      {"black may castle long only, black to move", "r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/R3K2R b q - 0 1"},
      {"Chess960 rights", "2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGg - 0 1"},
  };
  // A file of each format: the first holds no castling rows and one output,
  // which the reader gives every bucket.
  struct Format {
    const char* name;
    std::vector<uint8_t> file;
    // The weights the file was written from. The expected value is computed from these, so an
    // error in the reader shows as a wrong value instead of entering both sides of the comparison.
    TestNetwork weights;
  } formats[] = {
      {"current format", network_file(source), source},
      {"current format, 512 wide", network_file(wide), wide},
      {"current format, 128 wide", network_file(narrow), narrow},
      {"king-relative format", network_file(king), king},
      {"king-relative format, 512 wide", network_file(wide_king), wide_king},
      {"squared activation", network_file(squared), squared},
      {"squared activation, 512 wide", network_file(wide_squared), wide_squared},
      {"first format", with_hash(network_body_v1(source)), as_first_format(source)},
  };
  for (const Format& format : formats) {
    const std::unique_ptr<Network> net = read_network(format.file);
    // Values of one sign alone would not show a mistake in how negative sums are rounded.
    bool negative = false, positive = false;
    for (const Case& c : cases) {
      Board board;
      board_from_fen(board, c.fen);
      const int64_t expected = reference_value(format.weights, board);
      negative = negative || expected < 0;
      positive = positive || expected > 0;
      EXPECT_EQ(nnue_evaluate(*net, board, NnuePath::Plain), expected) << format.name << ": " << c.reason;
      EXPECT_EQ(nnue_evaluate(*net, board), expected) << format.name << ": " << c.reason << " (the engine's path)";
      // The same position seen from the other side has the same value.
      Board mirror;
      board_colour_mirror(board, mirror);
      EXPECT_EQ(nnue_evaluate(*net, mirror), expected) << format.name << ": " << c.reason << " (colours mirrored)";
      // King-relative inputs see a position and its a-h mirror image alike
      // (castling rights are not mirrored).
      if (format.weights.king_relative && board.castle_rights == 0) {
        board_from_fen(mirror, files_mirrored(c.fen).c_str());
        EXPECT_EQ(nnue_evaluate(*net, mirror), expected) << format.name << ": " << c.reason << " (files mirrored)";
      }
    }
    EXPECT_TRUE(negative && positive) << format.name << ": the table should give values of both signs";
  }
}

TEST(NnueTest, ExactSizeOfTheFormats) {
  // Spelled out field by field: the magic, three sizes, input weights, input biases, output
  // weights, output biases and the hash, 404024 bytes in all. Computing it with the engine's own
  // function would prove nothing.
  EXPECT_EQ(NnueFileSize, 8u + 4 + 4 + 4 + 772 * 256 * 2 + 256 * 2 + 8 * 512 * 2 + 8 * 4 + 4);
  EXPECT_EQ(network_file(random_network(1)).size(), NnueFileSize);
  EXPECT_EQ(nnue_file_size(512), 8u + 4 + 4 + 4 + 772 * 512 * 2 + 512 * 2 + 8 * 1024 * 2 + 8 * 4 + 4);
  EXPECT_EQ(network_file(random_network(1, 512)).size(), nnue_file_size(512));
  // 3088 inputs are four blocks of 772, one for each king region. Only the input weights grow by
  // this; the remaining fields keep their size.
  EXPECT_EQ(nnue_file_size(512, NnueKingInputs), 8u + 4 + 4 + 4 + 3088 * 512 * 2 + 512 * 2 + 8 * 1024 * 2 + 8 * 4 + 4);
  EXPECT_EQ(network_file(random_network(1, 512, true)).size(), nnue_file_size(512, NnueKingInputs));
  EXPECT_EQ(nnue_file_size(1024), 8u + 4 + 4 + 4 + 772 * 1024 * 2 + 1024 * 2 + 8 * 2048 * 2 + 8 * 4 + 4);
  EXPECT_EQ(NnueMaxFileSize, nnue_file_size(1024, NnueKingInputs));
  // The first format has no bucket count in its header, no castling rows and a single output,
  // which makes 394776 bytes.
  EXPECT_EQ(NnueFileSizeV1, 8u + 4 + 4 + 768 * 256 * 2 + 256 * 2 + 512 * 2 + 4 + 4);
  EXPECT_EQ(with_hash(network_body_v1(random_network(1))).size(), NnueFileSizeV1);
}

// ---- Refused files --------------------------------------------------------

class NnueFileTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test's body from running, so the tests can rely on a
  // started state, a directory and a readable good file.
  void SetUp() override {
    eval_setup();
    std::string error;
    ASSERT_TRUE(nnue_startup(in_use_, error)) << error;
    directory_ = nnue_scratch_directory();
    ASSERT_FALSE(directory_.empty());
    good_path_ = write_bytes(directory_ + "/good.nnue", network_file(random_network(5)));
  }
  NetworkInUse in_use_;  // the tests' own; the engine's is not touched
  std::string directory_;
  std::string good_path_;
};

TEST_F(NnueFileTest, BadFilesAreRefusedAndTheNetworkInUseStays) {
  const std::vector<uint8_t> good = network_file(random_network(5));
  const std::vector<uint8_t> body = network_body(random_network(5));
  // Alters one byte and leaves the stored hash alone, so a changed weight can be found only
  // through the hash. Offset 7 is the last character of the magic.
  auto changed = [&good](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [&good](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  // A first-format file cut or padded to size, its hash over the bytes kept.
  auto first_format_of_size = [](size_t size) {
    // Four bytes are kept free for the hash, so the finished file has exactly the size asked for.
    std::vector<uint8_t> body = network_body_v1(random_network(5));
    body.resize(size - 4, 0);
    return with_hash(body);
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> rehashed_longer = body;
  rehashed_longer.push_back(0);
  // The rows marked as having a correct hash must be refused for their header or size, as their
  // hash gives no ground. For the output bias, the last 4 bytes of a file are the hash and the 4
  // before them the last bias, so 6 from the end lies inside that bias.
  struct Case {
    const char* reason;
    std::vector<uint8_t> bytes;
    const char* message;  // part of the error
  } cases[] = {
      {"empty file", {}, "0 bytes, too short"},
      {"header cut short", cut(12), "12 bytes, too short"},
      {"another magic", changed(7, '9'), "not a network file"},
      {"the king-relative magic over a second-format network, hash correct",
       with_hash([&body] { std::vector<uint8_t> b = body; b[7] = '3'; return b; }()),
       "a 772 x 256 x 8 network (inputs, hidden, output buckets), where this engine reads 3088 x H x 8"},
      {"a king-relative network truncated, hash correct",
       with_hash([] { std::vector<uint8_t> b = network_body(random_network(5, 256, true)); b.resize(b.size() - 2); return b; }()),
       "1589814 bytes where a network file has 1589816 (truncated)"},
      {"a squared-activation network truncated, hash correct",
       with_hash([] { std::vector<uint8_t> b = network_body(random_network(5, 256, false, true)); b.resize(b.size() - 2); return b; }()),
       "404022 bytes where a network file has 404024 (truncated)"},
      {"the squared magic over a king-relative network, hash correct",
       with_hash([] { std::vector<uint8_t> b = network_body(random_network(5, 256, true)); b[7] = '4'; return b; }()),
       "a 3088 x 256 x 8 network (inputs, hidden, output buckets), where this engine reads 772 x H x 8"},
      {"a text file", std::vector<uint8_t>(NnueFileSize, 'x'), "not a network file"},
      {"wider input, hash correct", with_hash(network_body(random_network(5), 773)), "a 773 x 256 x 8 network"},
      {"hidden size not a multiple of 128, hash correct", with_hash(network_body(random_network(5), 772, 192)),
       "a 772 x 192 x 8 network"},
      {"hidden layer wider than 1024, hash correct", with_hash(network_body(random_network(5), 772, 1152)),
       "a 772 x 1152 x 8 network"},
      {"a 256-wide network under a 512-wide header, hash correct",
       with_hash(network_body(random_network(5), 772, 512)), "404024 bytes where a network file has 807992 (truncated)"},
      {"a 512-wide network under a 256-wide header, hash correct",
       with_hash(network_body(random_network(5, 512), 772, 256)), "807992 bytes where a network file has 404024"},
      {"one output bucket, hash correct", with_hash(network_body(random_network(5), 772, 256, 1)),
       "a 772 x 256 x 1 network"},
      {"header of the current format cut short", cut(18), "18 bytes, too short"},
      {"truncated by one byte", cut(NnueFileSize - 1), "404023 bytes where a network file has 404024 (truncated)"},
      {"truncated to half", cut(NnueFileSize / 2), "(truncated)"},
      {"one byte after the end", longer, "(bytes after the end)"},
      {"one byte after the end, hash over it", with_hash(rehashed_longer), "(bytes after the end)"},
      {"a weight changed", changed(5000, good[5000] ^ 1), "damaged: the stored hash"},
      {"the output bias changed", changed(NnueFileSize - 6, good[NnueFileSize - 6] ^ 0x80), "damaged"},
      {"the hash changed", changed(NnueFileSize - 1, good[NnueFileSize - 1] ^ 1), "damaged"},
      {"first format, wider input", with_hash(network_body_v1(random_network(5), 769)), "a 769 x 256 network"},
      {"first format with the current one's size", first_format_of_size(NnueFileSize),
       "404024 bytes where a network file has 394776 (bytes after the end)"},
      {"first format truncated, hash correct", first_format_of_size(NnueFileSizeV1 - 2),
       "394774 bytes where a network file has 394776 (truncated)"},
  };
  std::string message;
  // A good network is loaded first, so that each refusal below has something it could wrongly
  // replace.
  ASSERT_TRUE(nnue_use(in_use_, good_path_.c_str(), message)) << message;
  EXPECT_EQ(message, "EvalFile " + good_path_ + ": network loaded and in use");
  // Kept as a pointer to compare later: equality shows that the very same network stayed in place,
  // not that an equal one was loaded again.
  const Network* in_use = nnue_network(in_use_);
  ASSERT_NE(in_use, nullptr);
  Board board;
  board_from_fen(board, KiwipeteFen);
  const int value = nnue_evaluate(*in_use, board);
  int index = 0;
  for (const Case& c : cases) {
    // The reader on the exact bytes (an out-of-bounds read shows under the
    // sanitizers), then the same bytes as a file through "EvalFile".
    auto scratch = std::make_unique<Network>();
    std::string error;
    // For the empty file, data() may be null with a size of 0, so the reader has to look at the
    // size before it touches a byte.
    EXPECT_FALSE(nnue_read(*scratch, c.bytes.data(), c.bytes.size(), error)) << c.reason;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.reason << ": " << error;
    const std::string path = write_bytes(directory_ + "/bad" + std::to_string(index++) + ".nnue", c.bytes);
    EXPECT_FALSE(nnue_use(in_use_, path.c_str(), message)) << c.reason;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the option's name and the path.
    EXPECT_EQ(message.rfind("EvalFile " + path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.reason << ": " << message;
    EXPECT_NE(message.find("; the network of " + good_path_ + " stays in use"), std::string::npos) << message;
    EXPECT_EQ(nnue_network(in_use_), in_use) << c.reason;
    EXPECT_EQ(nnue_network_name(in_use_), good_path_) << c.reason;
    // The pointer alone would not show that a refused file had overwritten the weights behind it.
    // The unchanged value does.
    EXPECT_EQ(nnue_evaluate(*nnue_network(in_use_), board), value) << c.reason;
  }
}

TEST_F(NnueFileTest, FilesOfEveryWidthLoadAndEvaluateAsTheirBytes) {
  // The file reader reads up to the largest network's size: each width of every format loads
  // through "EvalFile" and gives the values of the same bytes read directly.
  Board board;
  board_from_fen(board, KiwipeteFen);
  for (const auto& [king, squared] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    for (int hidden = NnueHiddenStep; hidden <= NnueMaxHidden; hidden += NnueHiddenStep) {
      const std::vector<uint8_t> bytes = network_file(random_network(20 + hidden, hidden, king, squared));
      // The same path is written again for each network, so a load that trusted an unchanged name
      // would keep the former network and fail the checks below.
      const std::string path = write_bytes(directory_ + "/wide.nnue", bytes);
      std::string message;
      ASSERT_TRUE(nnue_use(in_use_, path.c_str(), message)) << hidden << ": " << message;
      ASSERT_NE(nnue_network(in_use_), nullptr);
      EXPECT_EQ(nnue_network(in_use_)->hidden, hidden);
      EXPECT_EQ(nnue_network(in_use_)->king_relative, king);
      EXPECT_EQ(nnue_network(in_use_)->squared, squared);
      // The network read directly is a temporary that lives to the end of the whole statement, so
      // the reference passed to the evaluation stays valid during the call.
      EXPECT_EQ(nnue_evaluate(*nnue_network(in_use_), board), nnue_evaluate(*read_network(bytes), board)) << hidden;
    }
  }
}

TEST_F(NnueFileTest, FilesThatCannotBeReadAreRefused) {
  struct Case {
    const char* reason;
    std::string path;
    const char* message;
  } cases[] = {
      {"missing file", directory_ + "/missing.nnue", "cannot open it (No such file or directory)"},
      {"a directory", directory_, "not a regular file"},
      {"a FIFO with no writer (the read must not wait)", directory_ + "/fifo", "not a regular file"},
  };
  // The FIFO must exist before the loop reaches its row. Opening one for reading normally blocks
  // until a writer comes, so a reader that did not look at the file type first would hang the
  // test.
  ASSERT_EQ(mkfifo((directory_ + "/fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    std::string message;
    EXPECT_FALSE(nnue_use(in_use_, c.path.c_str(), message)) << c.reason;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.reason << ": " << message;
    // Without a built-in network there was none in use, and none comes.
    if (nnue_builtin_size == 0) {
      EXPECT_NE(message.find("no network stays in use"), std::string::npos) << message;
      EXPECT_EQ(nnue_network(in_use_), nullptr);
    } else {
      EXPECT_NE(message.find("the built-in network stays in use"), std::string::npos) << message;
      EXPECT_EQ(nnue_network_name(in_use_), NnueBuiltinName);
    }
  }
}

TEST_F(NnueFileTest, NoneNameLeavesNoNetwork) {
  std::string message;
  ASSERT_TRUE(nnue_use(in_use_, good_path_.c_str(), message)) << message;
  // Turning the network off is a successful request and not a refusal, so the call returns true
  // although no network is in use afterwards.
  EXPECT_TRUE(nnue_use(in_use_, "<none>", message)) << message;
  EXPECT_EQ(nnue_network(in_use_), nullptr);
  EXPECT_EQ(nnue_network_name(in_use_), "");
  // A refusal now says that no network stays.
  EXPECT_FALSE(nnue_use(in_use_, (directory_ + "/missing.nnue").c_str(), message));
  EXPECT_NE(message.find("no network stays in use"), std::string::npos) << message;
}

TEST_F(NnueFileTest, InternalNameGoesBackToTheBuiltInNetwork) {
  std::string message;
  ASSERT_TRUE(nnue_use(in_use_, good_path_.c_str(), message)) << message;
  for (const char* name : {"<internal>", ""}) {
    // Loaded again in each round, so that both names start from a network read from a file and the
    // second does not find the first one's result already in place.
    ASSERT_TRUE(nnue_use(in_use_, good_path_.c_str(), message)) << message;
    EXPECT_TRUE(nnue_use(in_use_, name, message)) << message;
    // Going back succeeds in either kind of build. Without a built-in network it leaves none in
    // use, the same state the start-up gives.
    if (nnue_builtin_size == 0) {
      EXPECT_EQ(nnue_network(in_use_), nullptr) << name;
      EXPECT_EQ(nnue_network_name(in_use_), "") << name;
    } else {
      EXPECT_NE(nnue_network(in_use_), nullptr) << name;
      EXPECT_EQ(nnue_network_name(in_use_), NnueBuiltinName) << name;
    }
  }
}

}  // namespace
