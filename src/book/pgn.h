// Games in PGN for the book tool: the reader that splits a file into games
// (tag pairs and movetext, with comments, variations, NAGs, move numbers and
// results; the comments after main-line moves are kept), and the replay that turns the main line's moves in standard
// algebraic notation into Moves of a Board. A game that cannot be read or
// replayed carries an error text; the reader always finds the next game.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"

struct PgnTag {
  std::string name;
  std::string value;
};

enum PgnResult { PgnResultUnknown, PgnResultWhiteWins, PgnResultBlackWins, PgnResultDraw };

struct PgnGame {
  int index;                       // 1-based number of the game in its file
  int line;                        // line of the file where the game starts
  std::vector<PgnTag> tags;
  std::vector<std::string> moves;  // the main line's moves as written
  std::vector<std::string> comments;  // by move: the comments right after it, joined by a blank ("" for none)
  PgnResult result;                // the termination marker, else the Result tag
  std::string error;               // not empty: the text of the game is broken
};

struct PgnReader {
  FILE* file;
  int line;        // current line, from 1
  int lookahead;   // the character read ahead, or EOF
  bool at_line_start;
  int game_count;  // games handed out so far
};

// Starts reading an open file.
void pgn_reader_start(PgnReader& reader, FILE* file);

// Reads the next game; false when the file holds no further game.
bool pgn_read_game(PgnReader& reader, PgnGame& game);

// The value of a tag, or nullptr when the game has no such tag.
const char* pgn_tag(const PgnGame& game, const char* name);

// "game N (line L; Event "...", White "...", Black "...", Round "...")" with
// the tags the game has: how warnings name a game.
std::string pgn_game_name(const PgnGame& game);

// Sets the board from a FEN (board_read_fen): the result says why a FEN was
// refused, the board then unspecified. Safe in any thread.
SetupResult pgn_setup_board(Board& board, const char* fen);

// One move in standard algebraic notation (check marks and annotation
// glyphs allowed) resolved against the legal moves of the board: the Move, or
// MoveNone with the reason in error.
Move pgn_parse_san(Board& board, const std::string& text, std::string& error);

// One played move of a replay: the position key before it, the side that
// played it, the Move, and for castling the square of the rook that moves
// (NoSquare otherwise), since a book writes castling as the king taking it.
struct PgnPly {
  HashKey key;
  int side;
  Move move;
  Square castle_rook;
};

// The castle_rook of a PgnPly for move m on board.
inline Square pgn_castle_rook(const Board& board, Move m) {
  return move_is_castle(m) ? static_cast<Square>(board.castle_rook[castle_index_of(m)]) : NoSquare;
}

// Sets the board to the game's start (the start position, or its FEN tag,
// whose castling rights may be Chess960 rights; a Variant tag must name
// standard chess or Chess960)
// and plays every move of the main line, recording each ply. False, with the
// reason in error, when the game is broken, its set-up is refused or one of
// its moves is not legal; the board is then left where the replay stopped.
bool pgn_replay(const PgnGame& game, Board& board, std::vector<PgnPly>& plies, std::string& error);
