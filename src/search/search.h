// The search: the driver that answers a "go" by iterative deepening, the
// limit checks that end it, the root move loop with every "info" and
// "bestmove" report, and the tree search below the root (full-width search
// with its prunings, reductions and extensions, and the quiescence search).
// Its state is explicit: a Search holds what one "go" shares (limits,
// control, parameters, clock, the position), a SearchThread what one searcher
// owns (its Board, counters, move-ordering data, root state, lines and
// evaluation caches). Every function says in its arguments which it uses.
// The search reads no input and prints nothing: it tells a SearchReporter
// what it found, as values, and whoever drives it (the protocol, a test, the
// bench) turns them into text or keeps them. While it runs, its driver only
// sets SearchControl's flags (stop, ponder hit, quit), and acts on its own
// state only while the main thread waits for it at a look at the limits
// (SearchGate).
//
// Threads: with several SearchThreads the main thread (threads[0]) searches
// and reports as a single thread does, and alone looks at the clock and the
// flags; from its second iteration on, the helpers search the same
// iterations from its root move order (odd-numbered helpers one ply deeper)
// and share what they find only through the transposition table. The main
// thread stops them when its search ends; its line is the answer, which goes
// out before the main thread waits for the helpers to leave their search, so
// that a helper slow to see the stop never delays it. think returns once
// every helper is idle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/score.h"
#include "board/board.h"
#include "board/move.h"
#include "book/book.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "search/hash_table.h"
#include "search/move_order.h"
#include "search/tablebase.h"
#include "search/tunables.h"
#include "search/wdl.h"

// The score scale (MateValue, MateBound, ValueNone ...) is base/score.h's.

// Moves of a principal variation buffer (the last slot holds the MoveNone
// that ends the longest line) and the greatest height a node searches at.
constexpr int PvCapacity = 256;
constexpr int HeightLimit = 254;

// ---- Search state records ---------------------------------------------------

// The kind of a node as its parent expects it: a principal-variation node,
// a cut node (expected to fail high) or an all node (expected to fail low).
// A child of a cut node is an all node and the reverse.
enum NodeType : int { NodePv = 0, NodeCut = 1, NodeAll = -1 };
constexpr NodeType node_child_type(NodeType type) { return static_cast<NodeType>(-type); }

// What a line's value is: none yet, an upper bound (the line failed low), a
// lower bound (it failed high), or exact.
enum LineBound : int { BoundNone = 0, BoundUpper = 1, BoundLower = 2, BoundExact = 3 };

// Set by the protocol for each "go" (wait_for_stop is SearchControl's).
struct SearchLimits {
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

// The atomic flags are the only state the driver writes while the search
// runs (from its own thread): relaxed, read at every look at the limits.
struct SearchControl {
  bool abort_allowed = false;           // the first iteration has completed
  std::atomic<bool> stop_requested{false};  // "stop" arrived during the search
  // "infinite" or "ponder": do not end by itself; "ponderhit" clears it.
  std::atomic<bool> wait_for_stop{false};
  // The driver is leaving ("quit", or the end of its input): the search
  // ends at its next look at the limits, as for "stop" (Search::quit_seen
  // says that it did).
  std::atomic<bool> quit_requested{false};
  int poll_period = 0;                  // nodes between two check_limits: 10000
  double last_progress_time = 0.0;      // elapsed at the last progress line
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
  LineBound line_bound;
  int line_depth;
  Move line_pv[PvCapacity];  // line_move first, ended by MoveNone
};

// MultiPV: the best root lines of the last completed pass, best first, each
// with its exact value. Filled only when more than one line is wanted.
constexpr int MultiPvLimit = 256;
struct RootLine {
  int value;
  Move pv[PvCapacity];  // the root move first, ended by MoveNone
};
struct RootLines {
  int count;  // lines held: the lines wanted, or every legal move when fewer
  RootLine lines[MoveListCapacity];
};

// The clock of the search and the figures the reports compute from it.
struct SearchClock {
  bool clock_started;  // the search clock ran at least once since start-up
  double start_wall;
  double start_cpu;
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
  bool own_book;  // "OwnBook": a book move answers at once when the book knows the position
  bool modern;  // "Search Style" Modern: the Modern steps replace the Classic ones
  // The network Modern evaluates with, when one is loaded; nullptr: the
  // hand-written evaluation (always with Classic).
  const Network* network;
  int multipv;  // root lines searched and reported, 1 .. MultiPvLimit
  bool show_wdl;  // "UCI_ShowWDL": score lines carry "wdl W D L" (search/wdl.h)
  // UCI_LimitStrength: a node budget for every move, and the answer drawn
  // at random from the best lines (see strength_level).
  bool strength_limited;
  uint64_t strength_nodes;
  int strength_spread;
  TablebaseSettings tablebase;
  // Modern's margins, reductions and limits, and the tables built from them
  // (the defaults until the protocol sets them).
  ModernTunables tunables = tunables_defaults();
  ModernTables modern_tables = modern_tables_of(tunables_defaults());
};

// The weaker level of a UCI_Elo setting: at most `nodes` nodes for a move
// (StrengthNoBudget: no budget), `lines` best root lines searched, and the
// answer drawn among them with a line `spread` centipawns worse than the best
// e times less likely.
struct StrengthLevel {
  uint64_t nodes;
  int lines;
  int spread;
};
constexpr uint64_t StrengthNoBudget = 0;
// The range the levels play, measured against a rated ladder at 10 s + 0.1 s;
// the top plays at full strength, which the ladder rates about there.
constexpr int StrengthEloMin = 1000;
constexpr int StrengthEloMax = 2000;
// The level of a rating (held within StrengthEloMin .. StrengthEloMax).
StrengthLevel strength_level(int elo);

// Holds within int the option numbers the parameters are made from: every
// comparison the search makes with them (depths, plies, centipawns) comes
// out the same beyond 1000000, and the arithmetic on them cannot overflow.
int parameter_clamp(int64_t value);

// ---- Reports ------------------------------------------------------------------
// What the main thread tells its driver while it searches, as plain values.
// The clock figures are those of the moment of the report.

struct ClockFigures {
  double elapsed;    // seconds since the search started
  uint64_t nodes;    // every thread's
  uint64_t tb_hits;  // every thread's
  double nps;
};

// One principal variation: the best line of an iteration so far, or one of
// the MultiPV lines of a completed pass.
struct LineReport {
  int depth;
  int seldepth;
  int multipv;    // 1 .. for MultiPV lines; 0: the single line of a search with one
  int value;      // the tables' verdict in place of the search's, when they decide the root
  LineBound bound;  // BoundNone: a line with no value yet, nothing to show
  bool wdl_shown;   // "UCI_ShowWDL"
  WinDrawLoss wdl;
  ClockFigures clock;
  const Move* pv;   // the root move first, ended by MoveNone
};

// The end of one iteration (the main thread's).
struct IterationReport {
  int depth;
  int seldepth;
  ClockFigures clock;
};

// The root move being searched, from the first second of the search on.
struct CurrentMoveReport {
  Move move;
  int number;  // 1 for the first root move
};

// The line printed every second: the clock and how full the table is.
struct ProgressReport {
  ClockFigures clock;
  double cpu_load;  // 0 .. 1
};

// The root has no legal move.
struct NoMoveReport {
  bool mated;      // in check: mated, else stalemated
  bool wdl_shown;  // "UCI_ShowWDL"
};

struct Search;

// The driver's side of a search. Every call comes from the search's main
// thread, in the order the search makes them; the default of each is to
// do nothing.
class SearchReporter {
 public:
  virtual ~SearchReporter() = default;
  // An iteration of this depth begins.
  virtual void iteration_started(int /*depth*/) {}
  virtual void iteration_done(const IterationReport& /*report*/) {}
  virtual void line(const LineReport& /*report*/) {}
  virtual void current_move(const CurrentMoveReport& /*report*/) {}
  virtual void progress(const ProgressReport& /*report*/) {}
  // How full the transposition table is, per mille (after each progress line).
  virtual void hashfull(double /*permille*/) {}
  virtual void no_move(const NoMoveReport& /*report*/) {}
  // The main thread's answer is final (its best_line, the root_lines and the
  // clock, which the driver may still update): called once per think,
  // before the helpers are waited for.
  virtual void answer(Search& /*search*/) {}
};

// One searcher: the Board it searches on and everything it counts and learns.
struct SearchThread {
  SearchThread(Search& owner, int index);
  SearchThread(const SearchThread&) = delete;
  SearchThread& operator=(const SearchThread&) = delete;

  Search& search;  // the search it works for
  int id;          // 0 for the main thread
  Board board;
  // Written by this thread only; the main thread reads them for the totals.
  std::atomic<uint64_t> nodes;
  std::atomic<uint64_t> tb_hits;  // tablebase probes that found the position
  int seldepth;
  int poll_countdown; // nodes left until the next look at the limits (or the stop flag)
  OrderingState ordering;
  RootState root_state;
  BestLine best_line;
  // MultiPV: the lines of the last completed pass, and those of the running
  // pass by root list index with which of them hold an exact value.
  RootLines root_lines;
  RootLine pass_lines[MoveListCapacity];
  bool pass_exact[MoveListCapacity];
  // The search's transposition table and evaluation tables, kept here as
  // well for the probes, stores and evaluations at every node.
  TranspositionTable& table;
  const EvalTables& eval_tables;
  EvalCaches eval_caches;
  // The accumulators along the line searched, reset at the root with the
  // search's network by search_thread_set_root (net nullptr without one).
  AccumulatorStack nnue;
};

// ---- Moves and evaluation on a thread's Board ---------------------------------
// Every move the search plays goes through these, so that the accumulators
// follow the Board while the network evaluates.

static_assert(HeightLimit + 2 < NnueStackCapacity, "the accumulator stack holds the deepest line");

inline void search_make(SearchThread& thread, Move m, UndoRecord& undo) {
  if (thread.nnue.net != nullptr) nnue_stack_push(thread.nnue, thread.board, m);
  make_move(thread.board, m, undo);
}
inline void search_unmake(SearchThread& thread, Move m, const UndoRecord& undo) {
  unmake_move(thread.board, m, undo);
  if (thread.nnue.net != nullptr) nnue_stack_pop(thread.nnue);
}
inline void search_make_null(SearchThread& thread, NullMoveRecord& saved) {
  if (thread.nnue.net != nullptr) nnue_stack_push(thread.nnue, thread.board, MoveNull);
  make_null_move(thread.board, saved);
}
inline void search_unmake_null(SearchThread& thread, const NullMoveRecord& saved) {
  unmake_null_move(thread.board, saved);
  if (thread.nnue.net != nullptr) nnue_stack_pop(thread.nnue);
}

// Puts the thread on the root position before it searches: its Board and,
// when the search evaluates with a network (the parameters' network), the
// root's accumulator.
inline void search_thread_set_root(SearchThread& thread, const Board& root, const Network* network) {
  thread.board = root;
  nnue_stack_reset(thread.nnue, network, thread.board);
}

// The static value of the thread's Board: the network's when the search has
// one, else the hand-written evaluation.
inline int search_evaluate(SearchThread& thread) {
  if (thread.nnue.net != nullptr) return nnue_stack_evaluate(thread.nnue, thread.board);
  return evaluate(thread.eval_tables, thread.board, thread.eval_caches);
}

// One more on a counter that only its own thread writes (a plain increment,
// readable by the others without a race).
inline void thread_count(std::atomic<uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The most threads a search runs (the "Threads" option's maximum).
constexpr int MaxThreads = 256;

// Nodes between two looks of a helper at the stop flag: a relaxed load of a
// flag no one writes during the search, so it costs next to nothing, and a
// running helper leaves a few hundred nodes at most after the stop.
constexpr int HelperPollPeriod = 100;

// The helpers' system threads and how the main thread starts and stops
// them. The mutex guards generation, running, quitting and the root order;
// stop is read by the helpers as they search; workers is touched only by
// the main thread while no search runs.
struct SearchPool {
  std::mutex mutex;
  std::condition_variable wake;  // a search for the helpers, or the end
  std::condition_variable idle;  // the last running helper has finished
  uint64_t generation = 0;       // one more for each search the helpers join
  int running = 0;               // helpers still searching
  bool quitting = false;
  std::atomic<bool> stop{false};  // the helpers end their search
  // The main thread's root move order after its last completed iteration,
  // and how many times it was published this search.
  MoveList root_order{};
  uint64_t root_order_version = 0;
  std::vector<std::thread> workers;  // workers[i] runs threads[i + 1]
};

// The driver's turn at the main thread's looks at the limits. A command
// that reaches the driver while the search runs is carried out at the main
// thread's next look, with the main thread waiting there until the driver
// is done, so that it takes effect at the same point of the search however
// the threads are scheduled; a search that answers before its next look
// never sees it (the driver then carries it out after the search).
struct SearchGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> requested{false};  // the driver has commands for the next look
  bool paused = false;                 // the main thread waits at a look
  bool closed = false;                 // the main thread looks no more: it has answered
};

// For the driver, while the search runs: waits for the main thread's next
// look and holds it there (true), or gives false once the search has
// answered without another look.
bool search_gate_enter(Search& search);
// Lets the main thread go on from the look it waits at.
void search_gate_leave(Search& search);

// One "go": what its threads share.
struct Search {
  // The transposition table and the evaluation tables are their owner's
  // (the engine layer's); they must outlive the Search.
  Search(TranspositionTable& table, const EvalTables& eval_tables);
  ~Search();  // stops and joins the helpers
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  SearchLimits limits;
  SearchControl control;
  SearchParameters params;
  SearchClock clock;
  TranspositionTable& table;  // probed and stored by every thread of the search
  // What the hand-written evaluation weighs with; the Boards searched refer
  // to its piece-square table.
  const EvalTables& eval_tables;
  Board root_board;  // the position searched, as the game Board stood at "go"
  // Root moves that the tables call wins, but slower ones than the fastest:
  // the root search takes one of them only for a mate it proves (none
  // without the tables). Set before the search starts, read-only in it.
  MoveList root_mate_only;
  // Where the reports go; never null (the default, silent, reports nowhere).
  // Set by the driver while no search runs.
  SearchReporter silent;
  SearchReporter* reporter;
  // The main thread ended the search for the driver's quit_requested.
  bool quit_seen = false;
  // The searchers; threads[0] is the main thread, which alone reports.
  std::vector<std::unique_ptr<SearchThread>> threads;
  SearchPool pool;
  SearchGate gate;

  SearchThread& main_thread() { return *threads[0]; }
  const SearchThread& main_thread() const { return *threads[0]; }
};

// The nodes and the tablebase hits of every thread of the search.
uint64_t search_nodes(const Search& search);
uint64_t search_tb_hits(const Search& search);

// Picker values at and above which a late move is reduced by 0, 1, 2 and 3
// plies: the half, third and quarter of 9830, and zero.
inline constexpr int history_tier_thresholds[4] = {4915, 3276, 2457, 0};

// Thrown by check_limits to abandon the running iteration; caught in think.
// No search frame owns anything that needs releasing.
struct SearchAbort {};

// ---- Driver -------------------------------------------------------------------

// Every limit, flag and counter of one search back to its start value
// (the main thread's line_depth and root_list and the clock start are kept).
void search_state_reset(Search& search);

// Carries out one "go" on the game Board once the limits and parameters are
// set; the outcome is the main thread's best_line, and the clock. The
// reporter's answer is called as soon as it is final; think returns when
// the helpers have left the search too. (The book is the driver's to ask
// before.)
void think(Search& search, const Board& game);



// UCI_LimitStrength: replaces the main thread's best_line by a line drawn
// from its root_lines, the better ones more likely (see StrengthLevel);
// random_state is the generator's state, advanced. Nothing changes with
// fewer than two lines.
void strength_choose_line(Search& search, uint64_t& random_state);

// Empties the move-ordering data and the evaluation caches of every thread:
// a new game, or a new evaluation set-up.
void search_threads_clear(Search& search);

// The number of threads (held within 1 .. 256), the helpers' system threads
// started and waiting; only while no search runs. Threads kept keep what
// they hold, new ones start empty.
void search_threads_resize(Search& search, int count);

// Ends the helpers' system threads (a search they are in ends first); the
// threads themselves stay, and the next resize starts new ones. For the
// end of the process.
void search_threads_shutdown(Search& search);

// ---- Time and limits ------------------------------------------------------------

// Recomputes elapsed, nps and cpu_load.
void search_clock_update(Search& search);

// Every poll_period nodes of the main thread: clock, progress line, the
// stop and ponder flags, limits; throws SearchAbort when the iteration must end.
void check_limits(SearchThread& thread);

// The look a thread takes every so many nodes: check_limits for the main
// thread, the stop flag for a helper (SearchAbort once it is set).
void search_poll(SearchThread& thread);

// ---- Root search and reports ------------------------------------------------------

// One pass over the root moves at depth with the aspiration window around
// previous_value (the full window at depth 1).
int search_root_window(SearchThread& thread, int depth, bool full);
// One pass with the given window; ValueNone when the root has no move.
int search_root_moves(SearchThread& thread, int alpha, int beta, int depth, bool full);

void report_current_move(SearchThread& thread);
// The best line so far to the reporter (main thread only), and the root
// state's notes on a falling value (every thread).
void report_best_line(SearchThread& thread);
// MultiPV: every held line of root_lines, "multipv 1" first.
void report_root_lines(SearchThread& thread, int depth);

// The clock figures of the search as they stand (the clock as last updated).
ClockFigures search_clock_figures(const Search& search);
// The line report of the main thread's best line: what the search reports
// for it, and what a driver reports for an answer it found itself (the book).
LineReport search_best_line_report(const Search& search);

// ---- Tree search -------------------------------------------------------------------

// A child of the root: the full search of the search's style (Classic or
// Modern) when depth > 0, else the quiescence search with the evaluation of
// the current position as hint.
int search_child(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type);
// One node of the quiescence search.
int search_quiescence(SearchThread& thread, int alpha, int beta, int qdepth, int height, Move* pv, int static_hint);

// Material and piece-square value of the thread's Board, from the side to
// move's point of view (the quiescence search's cheap estimate); the
// network's value when the search evaluates with one.
int search_quick_estimate(SearchThread& thread);
