// The search: the driver that answers a "go" by iterative deepening, the
// limit checks that end it, the root move loop with every "info" and
// "bestmove" report, and the tree search below the root (full-width search
// with its prunings, reductions and extensions, and the quiescence search).
// Its state lives in the process-wide records below.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/move.h"
#include "search/tablebase.h"

// ---- Score scale --------------------------------------------------------------
// Centipawns from the side to move's point of view. Giving mate at height h
// scores MateValue - h, being mated -MateValue + h.
constexpr int MateValue = 30000;
constexpr int MateBound = 29744;  // beyond +-29744 a value is a mate value
constexpr int ValueNone = -32767;
constexpr int ValueDraw = 0;

// Moves of a principal variation buffer (the last slot holds the MoveNone
// that ends the longest line) and the greatest height a node searches at.
constexpr int PvCapacity = 256;
constexpr int HeightLimit = 254;

// ---- Search state records ---------------------------------------------------

// Set by parse_go for each "go".
struct SearchLimits {
  bool wait_for_stop;  // "infinite" or "ponder": do not end by itself
  bool depth_capped;
  int depth_cap;       // plies
  bool time_capped;
  double soft_limit;   // seconds: the planned time
  double hard_limit;   // seconds: never exceeded
  // Seconds: past this the first iteration is abandoned too (a share of the
  // side's clock, or the movetime); it ends before only in positions whose
  // first iteration alone would take far too long.
  double emergency_limit;
  bool nodes_capped;
  uint64_t node_cap;   // the search ends once this many nodes are searched
  MoveList root_moves; // "searchmoves": the root searches only these; none: all
};

struct SearchControl {
  bool abort_allowed;        // the first iteration has completed
  bool stop_requested;       // "stop" arrived during the search
  int poll_countdown;        // nodes left until the next check_limits
  int poll_period;           // nodes between two check_limits: 10000
  double last_progress_time; // elapsed at the last progress line
};

struct RootState {
  MoveList root_list;  // root moves; scores hold their values
  int iteration_depth;
  Move current_move;
  int current_index;
  int root_move_count;
  int previous_value;           // line_value at the end of the previous iteration
  bool value_dropped;           // the value fell 50 or more during this iteration
  bool dropped_last_iteration;  // value_dropped at the end of the last completed iteration
  bool best_changed;            // a later root move beat the window this iteration
  bool easy_move;               // after depth 1 the best move was 150 better than the second
  bool stop_decided;            // a limit says the search should end
  TablebaseVerdict tablebase;   // the tables' verdict on the root, when they hold it
};

struct BestLine {
  Move line_move;
  int line_value;
  int line_bound;  // 1 upper bound, 2 lower bound, 3 exact
  int line_depth;
  Move line_pv[PvCapacity];  // line_move first, ended by MoveNone
};

struct SearchProgress {
  bool clock_started;  // the search clock ran at least once since start-up
  double start_wall;
  double start_cpu;
  int seldepth;
  uint64_t nodes;
  uint64_t tb_hits;  // tablebase probes that found the position
  double elapsed;
  double nps;
  double cpu_load;
};

// The search options in numeric form, filled at every "go".
struct SearchParameters {
  bool null_move_enabled;
  bool null_move_fail_high_only;
  int null_move_reduction;
  bool verification_enabled;
  bool verification_endgame_only;
  int verification_reduction;
  bool history_pruning;
  int history_threshold;
  bool futility_pruning;
  int futility_base;
  int futility_step;
  int futility_depth;
  bool delta_pruning;
  int delta_margin;
  int quiescence_check_limit;
  bool quiescence_capture_pruning;
  bool modern;  // "Search Style" Modern: the Modern steps replace the Classic ones
  TablebaseSettings tablebase;
};

extern SearchLimits search_limits;
extern SearchControl search_control;
extern RootState root_state;
extern BestLine best_line;
extern SearchProgress search_progress;
extern SearchParameters search_parameters;

// Picker values at and above which a late move is reduced by 0, 1, 2 and 3
// plies: the half, third and quarter of 9830, and zero.
inline constexpr int history_tier_thresholds[4] = {4915, 3276, 2457, 0};

// Thrown by check_limits to abandon the running iteration; caught in think.
// No search frame owns anything that needs releasing.
struct SearchAbort {};

// ---- Driver -------------------------------------------------------------------

// Every limit, flag and counter of one search back to its start value
// (line_depth, root_list and the clock start are kept).
void search_state_reset();

// Carries out one "go" on the game Board once the limits are set; the outcome
// is best_line and search_progress.
void think();

// SearchParameters from the current option values.
void search_parameters_from_options();

// ---- Time and limits ------------------------------------------------------------

// Recomputes elapsed, nps and cpu_load.
void search_clock_update();

// Every poll_period nodes: clock, progress line, waiting commands, limits;
// throws SearchAbort when the iteration must end.
void check_limits();

// ---- Root search and reports ------------------------------------------------------

// One pass over the root moves at depth with the aspiration window around
// previous_value (the full window at depth 1).
int search_root_window(int depth, bool full);
// One pass with the given window; ValueNone when the root has no move.
int search_root_moves(int alpha, int beta, int depth, bool full);

void report_current_move();
void report_best_line();
void report_hashfull();
// The answer: the closing statistics and "bestmove" ("bestmove 0000" when the
// root had no legal move).
void report_bestmove();

// ---- Tree search -------------------------------------------------------------------

// The full search when depth > 0, else the quiescence search with the
// evaluation of the current position as hint.
int search_child(int alpha, int beta, int depth, int height, Move* pv, int node_type);
// One node of the full-width search (depth >= 1, height >= 1).
int search_node(int alpha, int beta, int depth, int height, Move* pv, int node_type);
// One node of the quiescence search.
int search_quiescence(int alpha, int beta, int qdepth, int height, Move* pv, int static_hint);

// Material and piece-square value of the search Board, from the side to
// move's point of view (the quiescence search's cheap estimate).
int search_quick_estimate();
