// Text reports of a position for people: the board as a diagram and the
// hand-written evaluation term by term. quindle-eval prints them, and the
// engine's "d" and "eval" commands send them line by line, so that both
// show the same figures in the same words.
#pragma once

#include <string>
#include <vector>

#include "board/board.h"
#include "eval/evaluate.h"

// The diagram (White at the bottom, "." for an empty square), the side to
// move, then an empty line.
std::vector<std::string> board_diagram_lines(const Board& board);

// The evaluation's record of one position: phase, draw scales, the table
// entries, a table of the term groups for each side and weighted, and the
// blended and scaled totals (or why they were not computed).
std::vector<std::string> eval_breakdown_lines(const EvalBreakdown& detail);
