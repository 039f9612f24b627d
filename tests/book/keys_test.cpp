// The book key is the engine's hash_key: a key computed here from the men,
// the rights, the side and the last move, following the book format's own
// definition, is compared with the Board's incremental key over perft trees,
// with the published key values of the format, and with the keys that the
// book tool prints and writes.

#include <set>
#include <sstream>

#include "board/keys.h"
#include "book/pgn.h"
#include "book_test_support.h"

namespace {

// The format's key from scratch. Men: entry 64 * kind + square, where kind
// counts black pawn 0, white pawn 1, black knight 2, ... white king 11.
// Castling 768..771 (K, Q, k, q), en passant 772 + file when the last move
// was a double step and a pawn of the side to move stands beside the pawn
// that made it, 780 when white is to move.
HashKey reference_key(const Board& board, int double_step_file) {
  HashKey key = 0;
  for (int rank = 0; rank < 8; ++rank) {
    for (int file = 0; file < 8; ++file) {
      const int code = board.grid[square_make(file, rank)];
      if (code == NoPiece) continue;
      const bool white = (code & WhiteBit) != 0;
      int kind = 0;
      if (code & PawnBits)
        kind = 0;
      else if (code & KnightBit)
        kind = 1;
      else if ((code & SliderBits) == DiagonalBit)
        kind = 2;
      else if ((code & SliderBits) == OrthogonalBit)
        kind = 3;
      else if ((code & SliderBits) == SliderBits)
        kind = 4;
      else
        kind = 5;
      key ^= key_randoms[64 * (2 * kind + (white ? 1 : 0)) + 8 * rank + file];
    }
  }
  const int bits[4] = {CastleWhiteShort, CastleWhiteLong, CastleBlackShort, CastleBlackLong};
  for (int i = 0; i < 4; ++i)
    if (board.castle_rights & bits[i]) key ^= key_randoms[768 + i];
  if (double_step_file >= 0) {
    // The pawn that stepped stands on rank 4 (white stepped) or rank 5.
    const bool white_to_move = board.side_to_move == White;
    const int rank = white_to_move ? 4 : 3;
    const int own_pawn = white_to_move ? WhitePawn : BlackPawn;
    bool beside = false;
    for (int file : {double_step_file - 1, double_step_file + 1})
      if (file >= 0 && file < 8 && board.grid[square_make(file, rank)] == own_pawn) beside = true;
    if (beside) key ^= key_randoms[772 + double_step_file];
  }
  if (board.side_to_move == White) key ^= key_randoms[780];
  return key;
}

// The file of a double step just made by the move, or -1.
int double_step_file(const Board& before, Move m) {
  const Square from = move_from(m);
  const Square to = move_to(m);
  if ((before.grid[from] & PawnBits) == 0) return -1;
  if (to - from != 32 && from - to != 32) return -1;
  return square_file(from);
}

struct TreeCheck {
  long nodes = 0;
  long nodes_with_en_passant_term = 0;
  long mismatches = 0;
  std::vector<std::string> sample_fens;
  std::vector<HashKey> sample_keys;
};

void walk(Board& board, int depth, TreeCheck& check) {
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    const int file = double_step_file(board, m);
    UndoRecord undo;
    make_move(board, m, undo);
    const HashKey expected = reference_key(board, file);
    ++check.nodes;
    if (board.ep_target != 0) ++check.nodes_with_en_passant_term;
    if (board.hash_key != expected) {
      if (++check.mismatches <= 5) ADD_FAILURE() << board_fen(board) << " after " << move_text(m);
    }
    if (check.nodes % 97 == 0 || (board.ep_target != 0 && check.nodes % 7 == 0)) {
      check.sample_fens.push_back(board_fen(board));
      check.sample_keys.push_back(expected);
    }
    if (depth > 1) walk(board, depth - 1, check);
    unmake_move(board, m, undo);
  }
}

TreeCheck check_tree(const char* fen, int depth) {
  board_setup_once();
  static Board board;
  board_from_fen(board, fen);
  TreeCheck check;
  EXPECT_EQ(board.hash_key, reference_key(board, board.ep_target != 0 ? square_file(board.ep_target) : -1)) << fen;
  walk(board, depth, check);
  return check;
}

TEST(BookKeys, BoardKeyIsTheFormatKeyOverPerftTrees) {
  struct Case {
    const char* name;
    const char* fen;
    int depth;
  };
  const Case cases[] = {
      {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 4},
      {"castling and promotions everywhere", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
       3},
      {"en passant on both wings", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5},
      {"en passant just possible", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 3},
  };
  long with_en_passant = 0;
  for (const Case& c : cases) {
    const TreeCheck check = check_tree(c.fen, c.depth);
    EXPECT_EQ(check.mismatches, 0) << c.name;
    EXPECT_GT(check.nodes, 1000) << c.name;
    with_en_passant += check.nodes_with_en_passant_term;
  }
  EXPECT_GT(with_en_passant, 100);
}

TEST(BookKeys, PublishedKeysOfTheFormat) {
  struct Case {
    const char* moves;
    HashKey key;
  };
  const Case cases[] = {
      {"", 0x463B96181691FC9CULL},
      {"e2e4", 0x823C9B50FD114196ULL},
      {"e2e4 d7d5", 0x0756B94461C50FB0ULL},
      {"e2e4 d7d5 e4e5", 0x662FAFB965DB29D4ULL},
      {"e2e4 d7d5 e4e5 f7f5", 0x22A48B5A8E47FF78ULL},
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652A607CA3F242C1ULL},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00FDD303C946BDD9ULL},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3C8123EA7B067637ULL},
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5C3F9B829B279560ULL},
  };
  board_setup_once();
  static Board board;
  for (const Case& c : cases) {
    board_from_fen(board, StartFen);
    std::istringstream words(c.moves);
    std::string word;
    while (words >> word) {
      int length = 0;
      const Move m = move_parse(board, word.c_str(), length);
      UndoRecord undo;
      make_move(board, m, undo);
    }
    EXPECT_EQ(board.hash_key, c.key) << c.moves;
  }
}

std::optional<HashKey> probed_key(const ToolRun& run) {
  if (run.lines.empty() || run.lines[0].rfind("key ", 0) != 0) return std::nullopt;
  return std::stoull(run.lines[0].substr(4), nullptr, 16);
}

TEST(BookKeys, ToolProbesTheEngineKey) {
  const std::string book = scratch_path("probe-keys.bin");
  write_file(book, "");
  // From each tree fifteen positions with an en-passant term and fifteen without.
  std::vector<std::string> fens;
  std::vector<HashKey> keys;
  for (const char* fen : {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"}) {
    const TreeCheck check = check_tree(fen, 3);
    int en_passant_positions = 0;
    int other_positions = 0;
    for (size_t i = 0; i < check.sample_fens.size(); ++i) {
      const bool en_passant = check.sample_fens[i].find(" - 0 1") == std::string::npos;
      int& taken = en_passant ? en_passant_positions : other_positions;
      if (taken >= 15 || i % 3 != 0) continue;
      ++taken;
      fens.push_back(check.sample_fens[i]);
      keys.push_back(check.sample_keys[i]);
    }
  }
  ASSERT_GT(fens.size(), 40u);
  int probed_en_passant = 0;
  for (size_t i = 0; i < fens.size(); ++i) {
    if (fens[i].find(" - 0 1") == std::string::npos) ++probed_en_passant;
    const ToolRun run = run_book_tool({"probe", book, fens[i]});
    ASSERT_EQ(run.status, 0) << fens[i] << run.errors;
    EXPECT_EQ(probed_key(run), keys[i]) << fens[i];
  }
  EXPECT_GT(probed_en_passant, 20);
  // The start position is the default.
  EXPECT_EQ(probed_key(run_book_tool({"probe", book})), 0x463B96181691FC9CULL);
}

// Games whose moves are known both in algebraic notation (for the tool) and
// as UCI moves (played here on a Board of the test's own).
TEST(BookKeys, ToolWritesTheEngineKeyOfEveryPosition) {
  struct Game {
    const char* san;
    const char* uci;
  };
  const Game games[] = {
      {"1. e4 e5 2. Nc3 Nf6 3. f4 d5 4. fxe5 Nxe4 5. Nf3 Be7 6. d4 O-O 7. Bd3 f5 8. exf6 Nxf6 1-0",
       "e2e4 e7e5 b1c3 g8f6 f2f4 d7d5 f4e5 f6e4 g1f3 f8e7 d2d4 e8g8 f1d3 f7f5 e5f6 e4f6"},
      {"1. d4 d5 2. Nc3 Nf6 3. Bf4 c5 4. Qd2 c4 5. b4 cxb3 6. O-O-O bxa2 0-1",
       "d2d4 d7d5 b1c3 g8f6 c1f4 c7c5 d1d2 c5c4 b2b4 c4b3 e1c1 b3a2"},
  };
  std::string pgn;
  for (const Game& g : games) pgn += std::string("[Event \"keys\"]\n\n") + g.san + "\n\n";
  const std::string pgn_path = scratch_path("keys.pgn");
  const std::string book_path = scratch_path("keys.bin");
  write_file(pgn_path, pgn);
  const ToolRun run = run_book_tool({"make", pgn_path, "-o", book_path, "--max-ply", "100"});
  ASSERT_EQ(run.status, 0) << run.errors;

  // The records expected: key and move code of every ply.
  std::set<std::pair<HashKey, uint16_t>> expected;
  board_setup_once();
  static Board board;
  for (const Game& g : games) {
    board_from_fen(board, StartFen);
    std::istringstream words(g.uci);
    std::string word;
    int file = -1;
    while (words >> word) {
      EXPECT_EQ(board.hash_key, reference_key(board, file)) << word;
      int length = 0;
      const Move m = move_parse(board, word.c_str(), length);
      uint16_t code = record_code(word.c_str());
      if (word == "e8g8") code = record_code("e8h8");
      if (word == "e1c1") code = record_code("e1a1");
      expected.insert({reference_key(board, file), code});
      file = double_step_file(board, m);
      UndoRecord undo;
      make_move(board, m, undo);
    }
  }
  const std::string bytes = read_file(book_path);
  ASSERT_EQ(bytes.size() % 16, 0u);
  std::set<std::pair<HashKey, uint16_t>> written;
  HashKey previous = 0;
  for (size_t at = 0; at < bytes.size(); at += 16) {
    HashKey key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | static_cast<unsigned char>(bytes[at + i]);
    const uint16_t code = static_cast<uint16_t>(static_cast<unsigned char>(bytes[at + 8]) << 8 |
                                                static_cast<unsigned char>(bytes[at + 9]));
    EXPECT_GE(key, previous) << "records sorted by key";
    previous = key;
    written.insert({key, code});
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(bytes.size() / 16, expected.size());
}

}  // namespace
