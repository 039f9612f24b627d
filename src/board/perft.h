// Perft: counts the leaves of the legal move tree with the engine's own
// generators, legality test and make/unmake, the code the search runs.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/move.h"

// The legal moves of the board in generation order: the evasions when in
// check, otherwise the pseudo-legal moves (all, en passant, castling) that
// keep the king safe.
void perft_legal_moves(MoveList& list, Board& board);

// Leaves of the legal move tree of the given depth (depth 0 counts 1). Every
// leaf is made and unmade; nothing is counted in bulk.
uint64_t perft_count(Board& board, int depth);
