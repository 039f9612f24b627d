// Move ordering: what the search learns as it goes (killers per height, a
// depth-squared history score, hit and try counts per man and destination;
// for the Modern search also a move history with decay, counter moves, a
// history of move pairs and its per-ply stack),
// the stage table walked by both searches, the move picker that hands the
// full search its moves stage by stage, and the scoring and stable sort of
// whole move lists.
#pragma once

#include <cstdint>

#include "board/attack.h"
#include "board/board.h"
#include "board/move.h"

// ---- Stages ------------------------------------------------------------------------

enum Stage {
  StageNone = 0,
  StageEvasions = 1,
  StageTransposition = 2,
  StageGoodCaptures = 3,
  StageBadCaptures = 4,
  StageKillers = 5,
  StageQuiet = 6,
  StageQsEvasions = 7,
  StageQsCaptures = 8,
  StageQsChecks = 9,
  StageEnd = 10,
};

// Where the walks start in stage_table.
constexpr int StageStartFull = 2;         // full search, not in check
constexpr int StageStartEvasions = 0;     // full search in check (the walk starts at 1)
constexpr int StageStartQsEvasions = 8;   // quiescence in check
constexpr int StageStartQsChecks = 10;    // quiescence with quiet checks
constexpr int StageStartQsCaptures = 13;  // quiescence, captures only

// The stage walks, from the start positions above; every other code is
// StageNone.
namespace stage_detail {
struct StageTable {
  int codes[256];
};
constexpr StageTable make_stage_table() {
  constexpr int sequence[15] = {
      StageEvasions,      StageEnd,                                                                // 0: in check
      StageTransposition, StageGoodCaptures, StageKillers, StageQuiet, StageBadCaptures, StageEnd,  // 2
      StageQsEvasions,    StageEnd,                                                                // 8
      StageQsCaptures,    StageQsChecks,     StageEnd,                                             // 10
      StageQsCaptures,    StageEnd,                                                                // 13
  };
  StageTable t{};
  for (int& code : t.codes) code = StageNone;
  for (int i = 0; i < 15; ++i) t.codes[i] = sequence[i];
  return t;
}
inline constexpr StageTable stage_table_data = make_stage_table();
}  // namespace stage_detail
inline constexpr const int (&stage_table)[256] = stage_detail::stage_table_data.codes;

// ---- Ordering data -----------------------------------------------------------------

constexpr int HistoryCount = 768;  // 12 piece indexes x 64 destinations
constexpr int HistoryMax = 16383;  // beyond it a table is halved
constexpr int KillerHeights = 256;

// The Modern search's history values stay within +-ModernHistoryLimit, so
// that three of them summed fit a list score.
constexpr int ModernHistoryLimit = 8192;
constexpr int ModernNoMove = -1;  // a played-move index for the null move or none

// Modern's per-ply stack: what a Modern node keeps for the nodes below it
// on the line searched, one entry per height. Two sentinel entries come
// before height 0, so that a node reads the entries of the two plies above
// it (ply[-1], ply[-2]) without a test; modern_ply gives a height's entry.
struct ModernPly {
  int static_eval;  // the node's evaluation, ValueNone in check
  // The move being searched from the node: its history_index (ModernNoMove
  // for a null move, or none yet) and its row of the move-pair history
  // (nullptr with ModernNoMove).
  int played;
  int16_t* continuation;
  Move killers[2];  // killer 1 (newer), killer 2 (older)
};
struct ModernStack {
  ModernPly plies[KillerHeights + 2];
};
inline ModernPly* modern_ply(ModernStack& stack, int height) { return stack.plies + height + 2; }

struct OrderingState {
  uint16_t history_score[HistoryCount];
  uint16_t history_hit[HistoryCount];
  uint16_t history_tried[HistoryCount];
  Move killers[KillerHeights][2];  // killer 1 (newer), killer 2 (older)

  // Modern search only. quiet_history by side and origin-destination pair;
  // counter_moves and continuation by the previous move's history_index.
  int16_t quiet_history[2][4096];
  Move counter_moves[HistoryCount];
  int16_t continuation[HistoryCount][HistoryCount];
  ModernStack modern_stack;  // Modern's per-ply stack, emptied for every search
};

// A new game: killers empty, scores 0, hit and try counts 1.
void ordering_reset(OrderingState& ordering);
// Per "go": the same, except that with keep_learned (the Modern search) the
// quiet and continuation histories and the counter moves carry over from
// the searches before, since the positions of one game are alike (the
// histories' decay keeps them bounded); a new game still empties them.
void ordering_new_search(OrderingState& ordering, bool keep_learned);

// Man on the origin (piece index) x 64 + 64-index of the destination.
inline int history_index(const Board& board, Move m) {
  return piece_index[board.grid[move_from(m)]] * 64 + move_to_index(m);
}

void killer_update(OrderingState& ordering, int height, Move m);

// The newest killer first; the older one moves to the second slot.
void killer_push(Move (&killers)[2], Move m);

// Modern ordering. The move searched from a ply (by its history_index, or
// ModernNoMove for a null move), the move history with decay towards the
// bonus, and a quiet move's ordering score at a node (its history and the
// history after the last two moves played, ply the node's entry).
inline void modern_ply_play(ModernPly& ply, OrderingState& ordering, int index) {
  ply.played = index;
  ply.continuation = index >= 0 ? ordering.continuation[index] : nullptr;
}
inline void modern_history_update(int16_t& entry, int bonus) {
  const int clamped = bonus > ModernHistoryLimit ? ModernHistoryLimit : bonus < -ModernHistoryLimit ? -ModernHistoryLimit : bonus;
  entry = static_cast<int16_t>(entry + clamped - entry * (clamped < 0 ? -clamped : clamped) / ModernHistoryLimit);
}
inline int modern_quiet_score(const OrderingState& ordering, const ModernPly* ply, const Board& board, Move m) {
  const int index = history_index(board, m);
  int score = ordering.quiet_history[board.side_to_move][m & 0xFFF];
  if (const int16_t* previous = ply[-1].continuation) score += previous[index];
  if (const int16_t* before = ply[-2].continuation) score += before[index];
  return score;
}
// The counter move to the previous move, or MoveNone.
inline Move modern_counter(const OrderingState& ordering, const ModernPly* ply) {
  const int previous = ply[-1].played;
  return previous >= 0 ? ordering.counter_moves[previous] : MoveNone;
}
void history_reward(OrderingState& ordering, const Board& board, Move m, int depth);
void history_count_try(OrderingState& ordering, const Board& board, Move m);
void history_count_hit(OrderingState& ordering, const Board& board, Move m);

// ---- Scoring and sorting ---------------------------------------------------------------

// Scores used when a list is sorted.
constexpr int ScoreTransposition = 32766;
constexpr int ScoreGoodCapture = 4000;
constexpr int ScoreBadCapture = -28000;
constexpr int ScoreKiller1 = 4;
constexpr int ScoreKiller2 = 3;
constexpr int ScoreQuietBase = -24000;

// The capture order of the picker and the quiescence search: en passant 5, a
// capture victim kind x 6 - mover kind + 5, a promotion without capture the
// new man's kind - 5.
int move_capture_score(Move m, const Board& board);

// Every move's score for a list of 2 or more, with the given killers (or
// those of a height).
void move_list_score(MoveList& list, const Board& board, const OrderingState& ordering, const Move (&killers)[2],
                     Move transposition_move);
inline void move_list_score(MoveList& list, const Board& board, const OrderingState& ordering, int height,
                            Move transposition_move) {
  move_list_score(list, board, ordering, ordering.killers[height], transposition_move);
}

// Stable sort by descending score, by insertion from the end of the list.
void move_list_sort(MoveList& list);

// ---- The move picker --------------------------------------------------------------------

enum PickerState {
  PickEvasions,
  PickTransposition,
  PickGoodCaptures,
  PickBadCaptures,
  PickKillers,
  PickQuiet,
};

constexpr int PickerValueFull = 16384;

struct MovePicker {
  int depth;
  int height;
  Move transposition_move;
  Move killer1;
  Move killer2;
  int stage_position;
  PickerState state;
  int index;
  int picker_value;  // 16384, or the hit ratio scaled to 16384 for quiet moves
                     // (Modern: the quiet move's ordering score)
  bool modern;       // Modern ordering: exact exchanges, counter move, move-pair history
  Move counter;      // Modern: the counter move, tried after the killers
  const ModernPly* ply;  // Modern: the node's entry of the per-ply stack
  Board* board;
  const OrderingState* ordering;  // the history the quiet moves are ordered by
  const CheckerList* checkers;
  MoveList list;
  MoveList bad_captures;
};

// With prefilled, picker.list already holds the (scored, sorted) evasions and
// the walk goes on from start + 1 once they are used up.
void picker_init(MovePicker& picker, int depth, int height, Move transposition_move, Move killer1, Move killer2,
                 Board& board, const OrderingState& ordering, const CheckerList& checkers, int start, bool prefilled);

// Switches an initialised picker to the Modern ordering, at the node whose
// stack entry is ply.
void picker_set_modern(MovePicker& picker, Move counter, const ModernPly* ply);

// The next legal move, or MoveNone when the stages are used up.
Move picker_next(MovePicker& picker);

// The transposition-move test: m is a pseudo-legal move of the side to move
// (without the king-safety test).
bool move_is_playable(Move m, const Board& board);
