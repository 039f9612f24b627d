// Mate scores only where a mate is proved, in both search styles: every
// exact mate a search reports is confirmed by an independent engine (when
// one is installed), "go mate" answers with a move that mates against every
// defence (proved with the engine's own move generator), and every completed
// iteration ends on an exact score for its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "search_test_support.h"
#include "support/engine_process.h"

namespace {

class MateProofTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { run_commands({std::string("setoption name Search Style value ") + GetParam()}); }
  void TearDown() override { run_commands({"setoption name Search Style value Classic"}); }
};
INSTANTIATE_TEST_SUITE_P(Styles, MateProofTest, ::testing::Values("Classic", "Modern"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

struct Position {
  const char* reason;
  const char* fen;
};

// Positions where the searches used to report mates that are not there
// (each row: the line once claimed, and what the independent engine finds).
// Most are the last moves of games between a strong and a weak setting.
const Position FalseMatePositions[] = {
    {"f6h5 claimed to mate in 2: six Black moves defend, and the mate in 2 is g6",
     "2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1"},
    {"Black's f5g3 claimed mated in 3: it lasts 5", "1r2k2r/Q4pbp/3p2p1/1ppP1nN1/5B2/2P5/PP4PP/R4R1K b - - 1 23"},
    {"White's Qf2 claimed mated in 2: it lasts 4", "3r2k1/5ppp/p1q5/P1P1Pp2/1p3P2/4Q1PK/R1Pr3P/8 w - - 1 29"},
    {"White's Qf3 claimed mated in 3: it lasts 9", "5rk1/2p3pp/2r2n2/pp5b/1nP3P1/1P1pPpq1/1N1P2B1/2RQ1KNR w - - 0 27"},
    {"castling claimed mated in 2: no mate at all", "r3k2r/p1q1nppp/1pn5/2P1p3/4P1Q1/P1P2P2/4N1PP/R1B2K1R b kq - 0 1"},
    {"Qe1 claimed mated in 2: no mate at all", "r3r1k1/ppp2ppp/3p4/2q5/8/5P1P/PPP1n1B1/R2Q1K1R w - - 6 20"},
    {"the king's walk claimed mated in 3: the queen takes the checking bishop, and it lasts 4",
     "r3kb1r/ppp3pp/2n5/1Q1Pp3/4P3/8/PP1KP2P/R1B1qq1n w kq - 1 16"},
    {"Kc3 claimed mated in 2: the queen takes the checking bishop, and it lasts 3",
     "r3kb1r/ppp3pp/2n5/1Q1Pp3/4P3/8/PPK1P2P/R1Bq1q1n w kq - 3 17"},
    {"d5 claimed mated in 4: it lasts 5", "r3kb1r/ppp3pp/2n5/1Q2p3/3PP2q/8/PP1KP2P/R1B2q1n w kq - 0 15"},
};

const char* const IndependentEngine = "/usr/games/stockfish";

// Whether the independent engine finds a mate within `moves` moves for the
// side to move after "position fen FEN [moves ...]" and "go mate" with the
// extra words (searchmoves); its search of a mate is cut at a node budget.
class MateOracle {
 public:
  MateOracle() : engine_({}, IndependentEngine) {}
  ~MateOracle() { engine_.send("quit"); }

  bool finds_mate(const std::string& position, int moves, const std::string& extra) {
    // (searchmoves takes every word after it: it comes last.)
    const std::string go = "go mate " + std::to_string(moves) + " nodes 20000000" + extra;
    const auto key = std::make_pair(position, go);
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    engine_.send("ucinewgame");
    engine_.send(position);
    engine_.send(go);
    const auto lines = engine_.read_until("bestmove", 120000);
    EXPECT_TRUE(lines.has_value()) << position;
    const std::string score = lines ? score_of(last_score_line(*lines)) : "";
    const bool mate = score.rfind("mate ", 0) == 0 && std::stoi(score.substr(5)) > 0 &&
                      std::stoi(score.substr(5)) <= moves;
    known_[key] = mate;
    return mate;
  }

 private:
  EngineProcess engine_;
  std::map<std::pair<std::string, std::string>, bool> known_;
};

// Every exact "score mate N" line of every iteration up to depth 6 holds:
// its first move mates within N moves (N > 0), or lets the opponent mate
// within -N moves (N < 0). A line of the first root move speaks for that
// move alone, so the move is what is checked.
TEST_P(MateProofTest, EveryExactMateIsConfirmedByAnIndependentEngine) {
  if (access(IndependentEngine, X_OK) != 0) GTEST_SKIP() << "no independent engine installed";
  MateOracle oracle;
  int checked = 0;
  for (const Position& p : FalseMatePositions) {
    const std::string root = std::string("position fen ") + p.fen;
    for (const std::string& line : search(p.fen, "go depth 6")) {
      const std::string score = score_of(line);
      if (score.rfind("mate ", 0) != 0 || line.find("bound ") != std::string::npos) continue;
      const int claimed = std::stoi(score.substr(5));
      const std::string pv = line.substr(line.find(" pv ") + 4);
      const std::string first = pv.substr(0, pv.find(' '));
      const bool confirmed = claimed > 0 ? oracle.finds_mate(root, claimed, " searchmoves " + first)
                                         : oracle.finds_mate(root + " moves " + first, -claimed, "");
      EXPECT_TRUE(confirmed) << p.reason << ": " << line;
      ++checked;
    }
  }
  // The positions hold real mates too: the check is not vacuous.
  EXPECT_GT(checked, 5);
}

// Whether the side to move, whatever it plays, is checkmated within `moves`
// more moves of its opponent (0: it is checkmated now).
bool mated_within(Board& board, int moves);

// Whether the side to move has a move after which the opponent is mated
// within moves - 1 more moves.
bool mates_within(Board& board, int moves) {
  for (Move m : legal_moves(board)) {
    UndoRecord undo;
    make_move(board, m, undo);
    const bool mates = mated_within(board, moves - 1);
    unmake_move(board, m, undo);
    if (mates) return true;
  }
  return false;
}

bool mated_within(Board& board, int moves) {
  if (board_checkmated(board)) return true;
  if (moves == 0) return false;
  const std::vector<Move> replies = legal_moves(board);
  if (replies.empty()) return false;  // stalemate
  for (Move reply : replies) {
    UndoRecord undo;
    make_move(board, reply, undo);
    const bool mated = mates_within(board, moves);
    unmake_move(board, reply, undo);
    if (!mated) return false;
  }
  return true;
}

// "go mate N" answers with a move after which every defence is mated within
// N - 1 more moves, and says so with a mate score no longer than N. The
// Modern style, pruning harder at a depth of 2N - 1 plies, does not see the
// queen sacrifice on g6 there: it must only claim no mate it does not have.
TEST_P(MateProofTest, GoMateAnswersWithAMateAgainstEveryDefence) {
  const bool modern = std::string(GetParam()) == "Modern";
  struct Case {
    const char* reason;
    const char* fen;
    int moves;
    bool found_by_modern;
  } cases[] = {
      {"the queen sacrifice on g6, where f6h5 looked like a mate", FalseMatePositions[0].fen, 2, false},
      {"knight sacrifice then mate", ForcedMates[0].fen, 2, true},
      {"queen sacrifice then mate", ForcedMates[1].fen, 2, true},
      {"black mates in 3", ForcedMates[2].fen, 3, true},
  };
  for (const Case& c : cases) {
    const SearchRecord lines = search(c.fen, "go mate " + std::to_string(c.moves));
    const std::string score = last_score(lines);
    const bool mate = score.rfind("mate ", 0) == 0;
    if (modern && !c.found_by_modern && !mate) continue;
    ASSERT_TRUE(mate) << c.reason << ": " << score;
    const int distance = std::stoi(score.substr(5));
    EXPECT_GE(distance, 1) << c.reason;
    EXPECT_LE(distance, c.moves) << c.reason;
    Board board;
    board_from_fen(board, c.fen);
    int plies = 0;
    ASSERT_TRUE(play_words(board, bestmove_of(lines), plies)) << c.reason;
    EXPECT_TRUE(mated_within(board, c.moves - 1)) << c.reason << ": bestmove " << bestmove_of(lines);
  }
}

// Every iteration of "go depth 8" ends on an exact score: its last score
// line is neither a lower nor an upper bound. (The rows ended iterations on
// a bound: the answer's pass failed high on the window's top with a later
// move, or fell back below it on the first move's re-search.)
TEST_P(MateProofTest, EveryIterationEndsOnAnExactScore) {
  const Position cases[] = {
      {"the queen check on e1 ended on an upper bound", "1r1r2k1/4pp1p/2p1b1p1/p3R3/RqBP4/4P3/1PQ2PPP/6K1 b - - 0 1"},
      {"the queen sacrifice ended on a bound at depths 2 and 8", FalseMatePositions[0].fen},
      {"a quiet middlegame ended on an upper bound", "3q1rk1/3rbppp/ppbppn2/1N6/2P1P3/BP6/P1B1QPPP/R3R1K1 w - - 0 1"},
      {"a new best move failed high on the window's top",
       "rn1q1rk1/pp3ppp/4bn2/2bp4/5B2/2NBP1N1/PP3PPP/R2QK2R w KQ - 0 1"},
      {"a lost position ended on an upper bound", "r1b1q1k1/p1Pr1pp1/1pB1p2n/4P2p/4PQ2/2N4P/P4PP1/3R1RK1 b - - 2 26"},
      {"a lost position ended on a lower bound", "2rr2k1/2q2ppp/p3p3/P1b1Pn2/1pPN1P2/4B1P1/R1PN2KP/6Q1 w - - 3 24"},
  };
  for (const Position& c : cases) {
    const SearchRecord lines = search(c.fen, "go depth 8");
    for (int depth = 1; depth <= 8; ++depth) {
      const std::string prefix = "info depth " + std::to_string(depth) + " ";
      std::string last;
      for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0 && line.find(" score ") != std::string::npos) last = line;
      ASSERT_NE(last, "") << c.reason << ", depth " << depth;
      EXPECT_EQ(last.find("bound"), std::string::npos) << c.reason << ": " << last;
    }
  }
}

}  // namespace
