// The chess rules the referee applies, on top of the project's board: moves
// read and written in the protocol's coordinate notation, legal-move checks,
// positions written as FEN, and the ways a game ends. Every part of the
// referee that reads or writes a move or a position goes through here.
#pragma once

#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"

// A move of the board as text in the board's notation (with
// board.chess960, castling as the king taking its own rook).
std::string move_text(const Board& board, Move m);

// The legal move of the board written as text, or MoveNone.
Move legal_move_from_text(Board& board, const std::string& text);

// Plays a move known to be legal as a game move.
void board_play(Board& board, Move m);

// Sets the board from a FEN; the result (false as a bool) says why a FEN was
// refused, the board then unspecified. Outside input goes through here,
// never board_from_fen itself, which ends the process. Safe in any thread.
SetupResult board_set_fen(Board& board, const std::string& fen);

// Only the kings, or the kings and one knight or bishop: no mate can happen.
bool material_insufficient(const Board& board);

bool side_in_check(const Board& board);

enum GameOutcome : int { OutcomeWhite = 0, OutcomeBlack = 1, OutcomeDraw = 2, OutcomeNone = 3 };

enum GameReason : int {
  ReasonCheckmate,
  ReasonStalemate,
  ReasonRepetition,
  ReasonFiftyMoves,
  ReasonMaterial,
  ReasonMaxPlies,
  ReasonTimeLoss,
  ReasonIllegalMove,
  ReasonCrash,
  ReasonHang,
  ReasonNone,  // worker's closing report, or a game never started
  ReasonCount
};

extern const char* const reason_names[ReasonCount];

// Whether the game is over in the board's position, given the keys of every
// position of the game so far (the current one last) and the plies played.
bool game_over(Board& board, const std::vector<HashKey>& keys, int plies, int max_plies, int& outcome,
               int& reason);
