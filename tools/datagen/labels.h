// What a self-play game contributes to the training data: which positions
// are kept (quiet ones, with a plain centipawn score), the score read from
// the engine's "info" lines, and the game's result, by the rules or by
// adjudication of long-won and long-drawn scores.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "board/move.h"

// The search's verdict as the engine reported it.
struct SearchScore {
  bool known = false;  // an exact score was seen
  bool mate = false;   // "score mate N"
  int value = 0;       // centipawns, or the N of "mate N" (side to move's view)
};

// Reads one engine line: an "info ... score cp|mate V ..." line without
// "lowerbound" or "upperbound" replaces the score; any other line leaves it.
void search_score_read(const std::string& line, SearchScore& score);

// A position is kept when the side to move is not in check, the best move
// neither captures (en passant included) nor promotes, and the score is a
// plain centipawn value (no mate found, none beyond the mate bound).
bool position_is_quiet(const Board& board, Move best, const SearchScore& score);

// Adjudication of a game by its scores. Each searched move's score is fed
// from White's point of view (mates as beyond any bound). A win: the scores
// stayed at win_score or more for one side over win_plies searched moves in
// a row. A draw: from ply draw_after on, the scores stayed within
// draw_score of zero over draw_plies moves in a row. A plies value of 0
// turns that adjudication off.
struct AdjudicationRules {
  int win_score = 1000;
  int win_plies = 6;
  int draw_score = 10;
  int draw_plies = 12;
  int draw_after = 80;
};

struct Adjudicator {
  AdjudicationRules rules;
  int white_run = 0;  // moves in a row with White winning
  int black_run = 0;
  int draw_run = 0;
};

// Feeds the score of the move searched at ply (the plies of the game so
// far); gives the adjudicated outcome (GameOutcome) or OutcomeNone.
int adjudicate(Adjudicator& a, const SearchScore& score, int side_to_move, int ply);

// The stored result (ResultWhiteWins, ResultDraw, ResultBlackWins) of a
// game's outcome (OutcomeWhite, OutcomeBlack, OutcomeDraw).
uint8_t result_of_outcome(int outcome);
