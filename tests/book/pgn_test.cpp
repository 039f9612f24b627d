// The PGN reader of the book tool: moves in algebraic notation resolved on
// positions, the movetext tokens, the splitting into games and the replay.

#include "book/book_make.h"
#include "book/pgn.h"

#include "book_test_support.h"

namespace {

// Serves the cases where one move from the opening array is enough, and the NUL case further down.
constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The expected field holds UCI text for a move that must resolve and an error message for one that
// must not. The check at the end of the loop picks which of the two to compare.
TEST(PgnSan, ResolvesMovesAgainstThePosition) {
  struct Case {
    const char* name;
    const char* fen;
    const char* san;
    const char* expected;  // UCI text, or the error
  };
  // Knights on b8 and f6 both reach the empty d7, so only the file letter in the move decides.
  constexpr const char* BlackKnights = "rnbqkb1r/ppp1pppp/3p1n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1";
  constexpr const char* KnightsToD5 = "r1bqkb1r/pppppppp/1n3n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1";
  // Both rooks share the a-file and reach a3, so a file letter could not separate them. The rank
  // digit must.
  constexpr const char* RooksOnAFile = "4k3/8/8/R7/8/8/8/R3K3 w - - 0 1";
  // The queens on a4, h4 and a1 all reach d4. The file h or the rank 1 names one queen, but a4
  // shares its file with a1 and its rank with h4, so it needs both.
  constexpr const char* ThreeQueens = "2k5/8/8/8/Q6Q/8/8/Q5K1 w - - 0 1";
  constexpr const char* KnightsToD2 = "rnbqkbnr/pppppppp/8/8/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 0 1";
  // The king stands on e2 so that the first rank is clear and both rooks reach d1.
  constexpr const char* RooksToD1 = "4k3/8/8/8/8/8/4K3/R6R w - - 0 1";
  const Case cases[] = {
      {"pawn push", Start, "e4", "e2e4"},
      {"pawn single step", Start, "e3", "e2e3"},
      {"knight", Start, "Nf3", "g1f3"},
      {"check mark and glyphs are ignored", Start, "Nc3+!?", "b1c3"},
      {"pawn capture", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", "exd5", "e4d5"},
      {"pawn capture with a colon", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", "e:d5",
       "e4d5"},
      {"en passant", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "exf6", "e5f6"},
      {"knight from the b-file", BlackKnights, "Nbd7", "b8d7"},
      {"knight from the f-file", BlackKnights, "Nfd7", "f6d7"},
      {"knight capture told apart", KnightsToD5, "Nfd5", "f6d5"},
      {"rook from rank 1", RooksOnAFile, "R1a3", "a1a3"},
      {"rook from rank 5", RooksOnAFile, "R5a3", "a5a3"},
      {"queen named by file and rank", ThreeQueens, "Qa4d4", "a4d4"},
      {"queen named by file", ThreeQueens, "Qhd4", "h4d4"},
      {"queen named by rank", ThreeQueens, "Q1d4", "a1d4"},
      {"knight named by file", KnightsToD2, "Nbd2", "b1d2"},
      {"rook named by file", RooksToD1, "Rhd1", "h1d1"},
      {"short castling", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", "O-O", "e1g1"},
      {"long castling with zeros", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1", "0-0-0", "e8c8"},
      {"short castling with zeros and a check mark", "5k1r/8/8/8/8/8/8/4K2R w K - 0 1", "0-0+", "e1g1"},
      {"promotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=Q+", "a7a8q"},
      {"under-promotion without '='", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8N", "a7a8n"},
      {"capture promotion", "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "axb8=R", "a7b8r"},
      {"black promotion", "4k3/8/8/8/8/8/6p1/4K3 b - - 0 1", "g1=B", "g2g1b"},
      {"illegal move", Start, "Ke2", "no legal move matches"},
      {"move into check", "4k3/8/8/8/8/8/8/r3K3 w - - 0 1", "Kd2", "e1d2"},
      {"king may not stay on the checked rank", "4k3/8/8/8/8/8/8/r3K3 w - - 0 1", "Kf1", "no legal move matches"},
      {"promotion piece missing", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8", "promotion piece missing"},
      {"castling without the right", "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1", "O-O",
       "castling is not legal here"},
      {"pawn capture without its file", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", "xd5",
       "not a move in algebraic notation"},
      {"no destination", Start, "N", "not a move in algebraic notation"},
      {"text after the destination", Start, "Nf3g", "not a move in algebraic notation"},
      {"null move", Start, "Z0", "not a move in algebraic notation"},
  };
  // Each test that uses a board makes this call itself, so it does not depend on another test
  // having run first.
  board_setup_once();
  static Board board;
  for (const Case& c : cases) {
    board_from_fen(board, c.fen);
    std::string error;
    const Move m = pgn_parse_san(board, c.san, error);
    // On MoveNone the error text takes the place of the move. A refused "Ke2" thus compares "no
    // legal move matches", and a move that should have resolved but did not shows its error in the
    // failure message.
    EXPECT_EQ(m == MoveNone ? error : move_text(m), c.expected) << c.name << ": " << c.san;
  }
}

// These positions also occur in the test above, where a fuller notation resolves. Here the
// notation leaves at least two pieces, and the reader must refuse it and not take the first match.
TEST(PgnSan, AmbiguousMovesAreRefused) {
  struct Case {
    const char* name;
    const char* fen;
    const char* san;
  };
  // A partial hint can still be too little: "Qad4" leaves the queens on a4 and a1, "Q4d4" those on
  // a4 and h4.
  const Case cases[] = {
      {"two knights reach d2", "rnbqkbnr/pppppppp/8/8/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 0 1", "Nd2"},
      {"two rooks reach d1", "4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "Rd1"},
      {"two queens on the a-file", "2k5/8/8/8/Q6Q/8/8/Q5K1 w - - 0 1", "Qad4"},
      {"two queens on rank 4", "2k5/8/8/8/Q6Q/8/8/Q5K1 w - - 0 1", "Q4d4"},
      {"three queens", "2k5/8/8/8/Q6Q/8/8/Q5K1 w - - 0 1", "Qd4"},
      {"two knights reach d7", "rnbqkb1r/ppp1pppp/3p1n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", "Nd7"},
  };
  board_setup_once();
  static Board board;
  for (const Case& c : cases) {
    board_from_fen(board, c.fen);
    std::string error;
    EXPECT_EQ(pgn_parse_san(board, c.san, error), MoveNone) << c.name;
    // The exact text matters, since MoveNone alone is also the answer when no legal move matches.
    EXPECT_EQ(error, "ambiguous move") << c.name;
  }
}

// Reads every game of a text.
std::vector<PgnGame> read_games(const std::string& text) {
  // Each call asks for the same name. That works because the file is read to its end and closed
  // before the games are returned.
  const std::string path = scratch_path("read.pgn");
  write_file(path, text);
  FILE* file = std::fopen(path.c_str(), "rb");
  PgnReader reader;
  pgn_reader_start(reader, file);
  std::vector<PgnGame> games;
  // One object is filled again for each game, and push_back stores a copy. A game with broken text
  // is returned like the others, with its error set, so callers must look at the error field.
  PgnGame game;
  while (pgn_read_game(reader, game)) games.push_back(game);
  std::fclose(file);
  return games;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // The space goes in front of a word, and only once the text is not empty, so there is none at
  // either end and an empty list gives "".
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(PgnReader, KeepsTheMainLineOnly) {
  // The inner ")" closes only the nested variation, so "d6" still belongs to the outer one and is
  // dropped. Brackets and parentheses inside the brace comment open nothing. The "3. Bb5" after
  // the semicolon and the "3. d4" on the escape line are skipped too, so Bb5 comes once, from the
  // last line.
  const std::vector<PgnGame> games = read_games(
      "[Event \"Annotated\"]\n"
      "[White \"Quote \\\"inside\\\" and \\\\\"]\n"
      "\n"
      "{A comment [with a bracket] and (parentheses)} 1. e4 $1 e5!? (1... c5 2. Nf3 (2. c3 d5) d6 $14) 2.Nf3\n"
      "2... Nc6 ; the rest of the line 3. Bb5 is a comment\n"
      "% an escape line 3. d4\n"
      "3. Bb5 a6 4. Bxc6 dxc6 5. d4 exd4 6. e5 d5 7. exd6 e.p. Qxd6 1-0\n");
  ASSERT_EQ(games.size(), 1u);
  const PgnGame& g = games[0];
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(g.index, 1);
  EXPECT_EQ(g.line, 1);
  // "$1" and "e.p." are dropped, but "!?" stays attached to its move. The reader leaves it there
  // because pgn_parse_san ignores such glyphs.
  EXPECT_EQ(joined(g.moves), "e4 e5!? Nf3 Nc6 Bb5 a6 Bxc6 dxc6 d4 exd4 e5 d5 exd6 Qxd6");
  // There is no Result tag in this text, so the result comes from the closing marker.
  EXPECT_EQ(g.result, PgnResultWhiteWins);
  // In the file a backslash precedes each inner quote and the final backslash. The reader removes
  // that escape and keeps the character after it.
  EXPECT_STREQ(pgn_tag(g, "White"), "Quote \"inside\" and \\");
  // A tag that is absent gives a null pointer, not an empty string, so callers must test for it
  // before using the text.
  EXPECT_EQ(pgn_tag(g, "Black"), nullptr);
}

TEST(PgnReader, SplitsGamesAndTakesTheirResults) {
  // A game ends at its result marker or, as in the second one, where the next tag section begins.
  // The last game has no tags at all and is split off only by the "0-1" before it.
  const std::vector<PgnGame> games = read_games(
      "[Event \"one\"]\n[Result \"1/2-1/2\"]\n\n1. d4 d5 1/2-1/2\n\n"
      "[Event \"no marker: the tag gives the result\"]\n[Result \"0-1\"]\n\n1. c4 e5\n\n"
      "[Event \"unknown\"]\n[Result \"*\"]\n\n1. e4 *\n"
      "[Event \"marker wins over the tag\"]\n[Result \"1-0\"]\n1. f4 e5 0-1\n"
      "1. g3 1-0\n");
  ASSERT_EQ(games.size(), 5u);
  EXPECT_EQ(games[0].result, PgnResultDraw);
  EXPECT_EQ(joined(games[0].moves), "d4 d5");
  EXPECT_EQ(games[1].result, PgnResultBlackWins);
  EXPECT_EQ(joined(games[1].moves), "c4 e5");
  EXPECT_EQ(games[2].result, PgnResultUnknown);
  // The tag says 1-0 and the marker 0-1. The tag counts only when the marker is missing, as in
  // games[1].
  EXPECT_EQ(games[3].result, PgnResultBlackWins);
  // Tags must not carry over from the game before.
  EXPECT_EQ(games[4].tags.size(), 0u);
  EXPECT_EQ(joined(games[4].moves), "g3");
  EXPECT_EQ(games[4].index, 5);
  EXPECT_EQ(games[4].line, 18);
  for (const PgnGame& g : games) EXPECT_EQ(g.error, "") << g.index;
}

TEST(PgnReader, BrokenTextMarksItsGameAndTheNextGameIsRead) {
  struct Case {
    const char* name;
    const char* broken;
    const char* error;
  };
  // The first error is the one kept: the non-ASCII case holds several stray bytes and the message
  // names the first. Printable characters are quoted as they are, other bytes in hex. In the open
  // variation the "1-0" does not end the game; the next tag does.
  const Case cases[] = {
      {"tag value not closed", "[Event \"open\n1. e4 e5 1-0\n", "tag pair at line 1: tag value not closed"},
      {"tag without a value", "[Event]\n1. e4 e5 1-0\n", "tag pair at line 1: no tag value"},
      {"closing parenthesis alone", "[Event \"x\"]\n1. e4 ) e5 1-0\n", "')' without '(' at line 2"},
      {"variation left open", "[Event \"x\"]\n1. e4 (1. d4 d5 1-0\n", "variation not closed"},
      {"stray character", "[Event \"x\"]\n1. e4 & e5 1-0\n", "unexpected character '&' at line 2"},
      {"non-ASCII byte", "[Event \"x\"]\n1. e4 e5 \xC2\xBD-\xC2\xBD\n", "unexpected character 0xC2 at line 2"},
      {"null move", "[Event \"x\"]\n1. e4 -- 2. d4 1-0\n", "unexpected character '-' at line 2"},
  };
  for (const Case& c : cases) {
    const std::vector<PgnGame> games = read_games(std::string(c.broken) + "\n[Event \"next\"]\n1. d4 d5 0-1\n");
    // Exactly two games: the moves after a broken tag stay with the broken game and do not form a
    // third.
    ASSERT_EQ(games.size(), 2u) << c.name;
    EXPECT_EQ(games[0].error, c.error) << c.name;
    EXPECT_EQ(games[1].error, "") << c.name;
    EXPECT_STREQ(pgn_tag(games[1], "Event"), "next") << c.name;
    EXPECT_EQ(joined(games[1].moves), "d4 d5") << c.name;
  }
  // A comment that never closes swallows the rest of the file.
  const std::vector<PgnGame> open_comment = read_games("[Event \"x\"]\n1. e4 {open\n[Event \"y\"]\n1. d4 1-0\n");
  ASSERT_EQ(open_comment.size(), 1u);
  // The message names the line of the opening brace, because the fault shows only at the end of
  // the file.
  EXPECT_EQ(open_comment[0].error, "comment from line 2 not closed");
}

TEST(PgnReader, ANulByteEndsAMoveAndBreaksItsGame) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string, because a plain C string would end at the NUL under test.
    std::string text;
    const char* moves;
  };
  // The s suffix keeps the bytes after the NUL. The second literal is split because "\04" would be
  // read as one octal escape, not as a NUL followed by the digit 4.
  const Case cases[] = {
      {"NUL after a move", "[Event \"x\"]\n1. e4\0 e5 1-0\n"s, "e4 e5"},
      {"NUL inside a move", "[Event \"x\"]\n1. e\0" "4 e5 1-0\n"s, "e e5"},
  };
  for (const Case& c : cases) {
    const std::vector<PgnGame> games = read_games(c.text + "\n[Event \"next\"]\n1. d4 d5 0-1\n");
    ASSERT_EQ(games.size(), 2u) << c.name;
    // Moves are still collected after the error, hence "e5" in both cases. The NUL cuts "e4" into
    // "e" and "4", and the "4" does not become a move.
    EXPECT_EQ(joined(games[0].moves), c.moves) << c.name;
    EXPECT_EQ(games[0].error, "unexpected character 0x00 at line 2") << c.name;
    EXPECT_EQ(games[1].error, "") << c.name;
  }
  // Nor does the move reader take a NUL for a check mark.
  board_setup_once();
  static Board board;
  board_from_fen(board, Start);
  std::string error;
  // The string is three bytes long. A parser that stopped at the NUL would see "e4" and return a
  // legal move.
  EXPECT_EQ(pgn_parse_san(board, "e4\0"s, error), MoveNone);
  EXPECT_EQ(error, "not a move in algebraic notation");
}

TEST(PgnReader, ByteOrderMarkAtTheStartIsSkipped) {
  // The hex escape ends at "[" because that is no hex digit. Text starting with a digit or a
  // letter from a to f would need a split literal here.
  const std::vector<PgnGame> games = read_games("\xEF\xBB\xBF[Event \"marked\"]\n1. e4 e5 1-0\n");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].error, "");
  EXPECT_STREQ(pgn_tag(games[0], "Event"), "marked");
  // A lone 0xEF is no mark and stays a stray character.
  const std::vector<PgnGame> stray = read_games("\xEF[Event \"x\"]\n1. e4 1-0\n");
  // The stray byte begins a game of its own, which the tag then ends, so the sound game comes
  // second.
  ASSERT_EQ(stray.size(), 2u);
  EXPECT_EQ(stray[0].error, "unexpected character 0xEF at line 1");
  EXPECT_EQ(joined(stray[1].moves), "e4");
}

// Blank space and comments do not begin a game, so the first pgn_read_game call already returns
// false.
TEST(PgnReader, BlankOrCommentOnlyTextHoldsNoGame) {
  EXPECT_EQ(read_games("").size(), 0u);
  EXPECT_EQ(read_games("\n\n  \n").size(), 0u);
  EXPECT_EQ(read_games("{just a comment}\n; and a line comment\n").size(), 0u);
}

TEST(PgnReader, NamesGamesByTheirTags) {
  std::vector<PgnGame> games = read_games(
      "[Event \"Club\"]\n[Site \"Home\"]\n[Round \"3\"]\n[White \"Ann\"]\n[Black \"Bob\"]\n1. e4 1-0\n\n1. d4 0-1\n");
  ASSERT_EQ(games.size(), 2u);
  // Site is left out, and Round comes last although the text has it before White. The order is
  // that of the name, not of the file.
  EXPECT_EQ(pgn_game_name(games[0]), "game 1 (line 1; Event \"Club\", White \"Ann\", Black \"Bob\", Round \"3\")");
  EXPECT_EQ(pgn_game_name(games[1]), "game 2 (line 8)");
}

TEST(PgnReplay, PlaysTheGameAndRecordsEachPly) {
  board_setup_once();
  static Board board;
  std::vector<PgnGame> games = read_games(
      "[Event \"x\"]\n1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O Bc5 1-0\n"
      "[FEN \"4k3/P7/8/8/8/8/6p1/4K3 w - - 0 1\"]\n[SetUp \"1\"]\n1. a8=N Kd7 2. Nb6+ Kc6 3. Nc4 g1=Q+ 1/2-1/2\n");
  ASSERT_EQ(games.size(), 2u);
  std::vector<PgnPly> plies;
  std::string error;
  ASSERT_TRUE(pgn_replay(games[0], board, plies, error)) << error;
  ASSERT_EQ(plies.size(), 8u);
  // A ply holds the key of the position before its move: the first has the start position's key,
  // the second the key after e2e4.
  EXPECT_EQ(plies[0].key, 0x463B96181691FC9CULL);
  EXPECT_EQ(plies[1].key, 0x823C9B50FD114196ULL);
  EXPECT_EQ(plies[0].side, White);
  EXPECT_EQ(plies[1].side, Black);
  // move_text gives the king's own step. The book's form, king takes rook, is made by
  // book_move_code.
  EXPECT_EQ(move_text(plies[6].move), "e1g1");
  EXPECT_TRUE(move_is_castle(plies[6].move));

  ASSERT_TRUE(pgn_replay(games[1], board, plies, error)) << error;
  // The vector still held eight plies from the first game. Six here means that pgn_replay clears
  // it first.
  ASSERT_EQ(plies.size(), 6u);
  EXPECT_EQ(move_text(plies[0].move), "a7a8n");
  EXPECT_EQ(move_text(plies[5].move), "g2g1q");
  // A second board is needed because the replayed one now stands at the end of the game. Equal
  // keys show that play began from the FEN tag.
  Board from_fen;
  board_from_fen(from_fen, "4k3/P7/8/8/8/8/6p1/4K3 w - - 0 1");
  EXPECT_EQ(plies[0].key, from_fen.hash_key);
}

// Castling written with zeros, as many files do, glued to the move number
// or not, for both sides and both wings.
TEST(PgnReplay, CastlingWithZerosIsCastling) {
  board_setup_once();
  static Board board;
  // A zero also begins the result "0-1", and in "5.0-0-0" it follows the move number directly.
  // White's castling is the ninth ply, index 8, and Black's the sixteenth, index 15.
  const std::vector<PgnGame> games =
      read_games("1.d4 d5 2.Nc3 Nc6 3.Bf4 Bf5 4.Qd2 Qd7 5.0-0-0 e6 6.e3 Nf6 7.Nf3 Be7 8.h3 0-0 1-0\n");
  ASSERT_EQ(games.size(), 1u);
  std::vector<PgnPly> plies;
  std::string error;
  ASSERT_TRUE(pgn_replay(games[0], board, plies, error)) << error;
  ASSERT_EQ(plies.size(), 16u);
  EXPECT_TRUE(move_is_castle(plies[8].move));
  EXPECT_EQ(move_text(plies[8].move), "e1c1");
  EXPECT_TRUE(move_is_castle(plies[15].move));
  EXPECT_EQ(move_text(plies[15].move), "e8g8");
}

TEST(PgnReplay, PlaysChess960GamesFromTheirFenTag) {
  board_setup_once();
  static Board board;
  // The letters C and G in the castling field name the files of the rooks, with the king on f1
  // between them.
  const std::vector<PgnGame> games = read_games(
      "[Variant \"Chess960\"]\n[FEN \"2r2kr1/pppppppp/8/8/8/8/PPPPPPPP/2R2KR1 w CGcg - 0 1\"]\n[SetUp \"1\"]\n"
      "1. O-O O-O-O 2. d4 1-0\n");
  ASSERT_EQ(games.size(), 1u);
  std::vector<PgnPly> plies;
  std::string error;
  ASSERT_TRUE(pgn_replay(games[0], board, plies, error)) << error;
  ASSERT_EQ(plies.size(), 3u);
  // The book writes each castling as the king taking the rook it moves.
  EXPECT_TRUE(move_is_castle(plies[0].move));
  // The code f1g1 alone would look like a plain king step, so the castle flag is checked
  // separately.
  EXPECT_EQ(book_move_code(plies[0].move, plies[0].castle_rook), record_code("f1g1"));
  EXPECT_TRUE(move_is_castle(plies[1].move));
  EXPECT_EQ(book_move_code(plies[1].move, plies[1].castle_rook), record_code("f8c8"));
  EXPECT_EQ(plies[2].castle_rook, NoSquare);
  // pgn_replay leaves the board at the final position. Black has not answered d4, so the move
  // number is still 2, and no black pawn stands beside d4, so the en passant field is empty.
  EXPECT_EQ(board_to_fen(board, 2, true), "2kr2r1/pppppppp/8/8/3P4/8/PPP1PPPP/2R2RK1 b - - 0 2");
}

TEST(PgnReplay, RefusesWhatItCannotPlayWithoutEndingTheProcess) {
  board_setup_once();
  static Board board;
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // Plies count from 1, so "2. Ke3" is ply 3. In the bad FEN, position 7, counted from 0, is the
  // space where the board ends after four ranks. The FEN without kings is well formed but refused
  // as a position, and a reader error is passed on unchanged.
  const Case cases[] = {
      {"illegal move", "[Event \"x\"]\n1. e4 e5 2. Ke3 1-0\n", "ply 3 \"Ke3\": no legal move matches"},
      {"ambiguous move", "1. d4 d5 2. Nf3 Nf6 3. Nd2 1-0\n", "ply 5 \"Nd2\": ambiguous move"},
      {"bad FEN tag", "[FEN \"8/8/8/8 w - - 0 1\"]\n1. e4 1-0\n", "FEN tag refused: bad FEN (pos=7)"},
      {"illegal FEN position", "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 1-0\n", "FEN tag refused: illegal position"},
      {"other variant", "[Variant \"Atomic\"]\n1. e4 1-0\n", "variant \"Atomic\" is neither standard chess nor Chess960"},
      {"broken text", "1. e4 & e5 1-0\n", "unexpected character '&' at line 1"},
  };
  for (const Case& c : cases) {
    const std::vector<PgnGame> games = read_games(c.text);
    ASSERT_EQ(games.size(), 1u) << c.name;
    std::vector<PgnPly> plies;
    std::string error;
    testing::internal::CaptureStderr();
    // The result is kept so that the checks come after the capture has ended. GoogleTest allows
    // one stderr capture at a time, so each must be closed before the next case opens its own.
    const bool played = pgn_replay(games[0], board, plies, error);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(played) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // The hook must be null after each refusal, so that no exit handling stays behind for the code
    // that runs next.
    EXPECT_EQ(process_exit_hook, nullptr) << c.name;
  }
}

}  // namespace
