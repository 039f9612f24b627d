// The score scale every layer shares: centipawns from the side to move's
// point of view, the mate values at its top, the table wins below them, and
// the marker for no value. Giving mate at height h scores MateValue - h,
// being mated -MateValue + h; no line is longer than MateHeightLimit plies,
// so beyond +-MateBound every value is a mate value and every evaluation
// stays within it.
#pragma once

constexpr int MateValue = 30000;
constexpr int MateHeightLimit = 256;
constexpr int MateBound = MateValue - MateHeightLimit;  // 29744
// The best a side can still reach at a node: mating on the next ply; the
// worst a side that is not mated now must fear: being mated two plies on.
constexpr int MateInOne = MateValue - 1;
constexpr int MatedInTwo = -(MateValue - 2);
constexpr int ValueNone = -32767;
constexpr int ValueDraw = 0;

// A table win at height h scores TablebaseWinValue - h, a loss the negative;
// far beyond any evaluation and short of the mate values.
constexpr int TablebaseWinValue = 20000;
static_assert(TablebaseWinValue < MateBound - MateHeightLimit, "a table win stays below every mate value");
