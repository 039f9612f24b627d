// Perft: counts the leaves of the legal move tree with the engine's own
// generators, legality test and make/unmake, the code the search runs.
#pragma once

#include <cstdint>
#include <functional>

#include "board/board.h"
#include "board/move.h"

// The legal moves of the board in generation order: the evasions when in
// check, otherwise the pseudo-legal moves (all, en passant, castling) that
// keep the king safe.
void perft_legal_moves(MoveList& list, Board& board);

// Leaves of the legal move tree of the given depth (depth 0 counts 1). Every
// leaf is made and unmade; nothing is counted in bulk.
uint64_t perft_count(Board& board, int depth);

// Divide: for each legal move of the board (in perft_legal_moves' order) the
// leaves of depth - 1 below it, handed to report as soon as counted; returns
// their sum. Depth 0 reports no move and gives 1.
uint64_t perft_divide(Board& board, int depth, const std::function<void(Move, uint64_t)>& report);
