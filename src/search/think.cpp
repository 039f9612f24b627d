// The driver of one "go": root list, iterative deepening with its stop
// rules; the clock and the limit checks; the root move loop and its reports
// (as values, to the search's reporter).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/system.h"
#include "board/attack.h"
#include "board/movegen.h"
#include "search/hash_table.h"
#include "search/move_order.h"
#include "search/search.h"
#include "search/wdl.h"

namespace {

constexpr int PollPeriod = 10000;
constexpr int AspirationMargin = 30;
constexpr int DeepestIteration = 63;

constexpr int64_t ParameterLimit = 1000000;

int16_t root_value(int value) {
  if (value > 32767) return 32767;
  if (value < -32767) return -32767;
  return static_cast<int16_t>(value);
}

// Writes m followed by the child's line into pv, within its capacity.
void pv_join(Move* pv, Move m, const Move* child) {
  pv[0] = m;
  int i = 0;
  while (i < PvCapacity - 2 && child[i] != MoveNone) {
    pv[i + 1] = child[i];
    ++i;
  }
  pv[i + 1] = MoveNone;
}

// The value a root move must beat to enter the best `wanted` lines among the
// exact values of the pass: the wanted-th best of them.
int weakest_line_value(const SearchThread& thread, int searched, int wanted) {
  int values[MoveListCapacity];
  int count = 0;
  for (int i = 0; i < searched; ++i)
    if (thread.pass_exact[i]) values[count++] = thread.pass_lines[i].value;
  std::nth_element(values, values + (wanted - 1), values + count, [](int a, int b) { return a > b; });
  return values[wanted - 1];
}

// Copies the best exact lines of the pass into root_lines, best first (equal
// values in root list order).
void root_lines_collect(SearchThread& thread, int searched, int wanted) {
  int order[MoveListCapacity];
  int count = 0;
  for (int i = 0; i < searched; ++i)
    if (thread.pass_exact[i]) order[count++] = i;
  const RootLine* pass = thread.pass_lines;
  std::stable_sort(order, order + count, [pass](int a, int b) { return pass[a].value > pass[b].value; });
  RootLines& lines = thread.root_lines;
  lines.count = count < wanted ? count : wanted;
  for (int k = 0; k < lines.count; ++k) lines.lines[k] = pass[order[k]];
}

void best_line_clear(BestLine& best_line) {
  best_line.line_move = MoveNone;
  best_line.line_value = 0;
  best_line.line_bound = BoundNone;
  for (Move& m : best_line.line_pv) m = MoveNone;
}

}  // namespace

int parameter_clamp(int64_t value) {
  if (value > ParameterLimit) return static_cast<int>(ParameterLimit);
  if (value < -ParameterLimit) return static_cast<int>(-ParameterLimit);
  return static_cast<int>(value);
}

// ---- Search and its threads -------------------------------------------------------

SearchThread::SearchThread(Search& owner, int index)
    : search(owner),
      id(index),
      board(),
      nodes(0),
      tb_hits(0),
      seldepth(0),
      poll_countdown(PollPeriod),
      ordering(),
      root_state(),
      best_line(),
      root_lines(),
      pass_lines(),
      pass_exact(),
      table(owner.table),
      eval_tables(owner.eval_tables),
      eval_caches(),
      nnue() {}

Search::Search(TranspositionTable& table, const EvalTables& eval_tables)
    : limits(),
      control(),
      params(),
      clock(),
      table(table),
      eval_tables(eval_tables),
      root_board(),
      root_mate_only(),
      silent(),
      reporter(&silent) {
  threads.push_back(std::make_unique<SearchThread>(*this, 0));
}

uint64_t search_nodes(const Search& search) {
  uint64_t total = 0;
  for (const auto& thread : search.threads) total += thread->nodes.load(std::memory_order_relaxed);
  return total;
}

uint64_t search_tb_hits(const Search& search) {
  uint64_t total = 0;
  for (const auto& thread : search.threads) total += thread->tb_hits.load(std::memory_order_relaxed);
  return total;
}

namespace {

// ---- Helpers ----------------------------------------------------------------------
// A helper waits for a search, runs its own iterative deepening on the root
// the main thread prepared, and ends it when the stop flag is set (or after
// the deepest iteration); it reports nothing.

void helper_search(SearchThread& thread) {
  Search& search = thread.search;
  SearchPool& pool = search.pool;
  RootState& root = thread.root_state;
  thread.poll_countdown = HelperPollPeriod;
  ordering_new_search(thread.ordering, search.params.modern);
  uint64_t version = 0;
  try {
    for (int iteration = 1; iteration <= DeepestIteration; ++iteration) {
      // Each iteration starts from the main thread's latest root move order.
      {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.root_order_version != version) {
          root.root_list = pool.root_order;
          version = pool.root_order_version;
        }
      }
      const int deeper = thread.id % 2 == 1 && iteration < DeepestIteration ? 1 : 0;
      const int depth = iteration + deeper;
      root.value_dropped = false;
      root.best_changed = false;
      search_thread_set_root(thread, search.root_board, search.params.network);
      if (iteration == 1)
        search_root_moves(thread, -MateValue, MateValue, depth, true);
      else
        search_root_window(thread, depth, false);
      root.previous_value = thread.best_line.line_value;
      if (pool.stop.load(std::memory_order_relaxed)) break;
    }
  } catch (const SearchAbort&) {
    // Stopped: whatever it found is in the table.
  }
}

// seen: the last search this helper has joined, or the pool's generation
// when it was made (the helper takes part only in the searches after it).
void helper_main(SearchThread* thread, uint64_t seen) {
  SearchPool& pool = thread->search.pool;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.wake.wait(lock, [&] { return pool.quitting || pool.generation != seen; });
      if (pool.quitting) return;
      seen = pool.generation;
    }
    helper_search(*thread);
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (--pool.running == 0) pool.idle.notify_all();
  }
}

// Sends the helpers off on the root the main thread has set up.
void helpers_start(Search& search) {
  if (search.threads.size() < 2) return;
  SearchPool& pool = search.pool;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.root_order = search.main_thread().root_state.root_list;
    pool.root_order_version = 1;
    pool.stop.store(false, std::memory_order_relaxed);
    pool.running = static_cast<int>(search.threads.size()) - 1;
    ++pool.generation;
  }
  pool.wake.notify_all();
}

// The main thread's root move order after one of its iterations.
void helpers_publish_order(Search& search) {
  if (search.threads.size() < 2) return;
  SearchPool& pool = search.pool;
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.root_order = search.main_thread().root_state.root_list;
  ++pool.root_order_version;
}

// Tells the helpers to leave their search.
void helpers_stop(Search& search) { search.pool.stop.store(true, std::memory_order_relaxed); }

// Stops the helpers and waits until every one has left its search.
void helpers_finish(Search& search) {
  if (search.threads.size() < 2) return;
  SearchPool& pool = search.pool;
  helpers_stop(search);
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.idle.wait(lock, [&] { return pool.running == 0; });
}

// The helpers run from its making to its end: whichever way think leaves.
class HelperRun {
 public:
  explicit HelperRun(Search& search) : search_(search) { helpers_start(search_); }
  ~HelperRun() { helpers_finish(search_); }
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

 private:
  Search& search_;
};

// The main thread's answer is final: the helpers are told to stop, and the
// answer goes out while they leave.
void search_answer(Search& search) {
  helpers_stop(search);
  {
    std::lock_guard<std::mutex> lock(search.gate.mutex);
    search.gate.closed = true;
  }
  search.gate.changed.notify_all();
  search.reporter->answer(search);
}

// The driver's turn at this look, when it has asked for one.
void gate_pass(Search& search) {
  SearchGate& gate = search.gate;
  if (!gate.requested.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.paused = true;
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return !gate.requested.load(std::memory_order_relaxed); });
  gate.paused = false;
}

// Ends and joins every helper's system thread.
void workers_join(Search& search) {
  SearchPool& pool = search.pool;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.quitting = true;
  }
  pool.stop.store(true, std::memory_order_relaxed);
  pool.wake.notify_all();
  for (std::thread& worker : pool.workers) worker.join();
  pool.workers.clear();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.quitting = false;
}

}  // namespace

Search::~Search() { workers_join(*this); }

void search_threads_shutdown(Search& search) { workers_join(search); }

bool search_gate_enter(Search& search) {
  SearchGate& gate = search.gate;
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (gate.closed) return false;
  gate.requested.store(true, std::memory_order_relaxed);
  gate.changed.wait(lock, [&] { return gate.paused || gate.closed; });
  if (gate.paused) return true;
  gate.requested.store(false, std::memory_order_relaxed);
  return false;
}

void search_gate_leave(Search& search) {
  SearchGate& gate = search.gate;
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.requested.store(false, std::memory_order_relaxed);
  }
  gate.changed.notify_all();
}

void search_threads_resize(Search& search, int count) {
  if (count < 1) count = 1;
  if (count > MaxThreads) count = MaxThreads;
  if (static_cast<int>(search.threads.size()) == count && search.pool.workers.size() + 1 == search.threads.size())
    return;
  workers_join(search);
  while (static_cast<int>(search.threads.size()) > count) search.threads.pop_back();
  while (static_cast<int>(search.threads.size()) < count)
    search.threads.push_back(std::make_unique<SearchThread>(search, static_cast<int>(search.threads.size())));
  for (size_t i = 1; i < search.threads.size(); ++i)
    search.pool.workers.emplace_back(helper_main, search.threads[i].get(), search.pool.generation);
}

void search_poll(SearchThread& thread) {
  if (thread.id == 0) {
    thread.poll_countdown += thread.search.control.poll_period;
    check_limits(thread);
    return;
  }
  // A helper ends when told, and once the node cap of the search is spent
  // (the main thread, which alone decides the end, sees it at its next look).
  const Search& search = thread.search;
  thread.poll_countdown += HelperPollPeriod;
  if (search.pool.stop.load(std::memory_order_relaxed)) throw SearchAbort{};
  if (search.limits.nodes_capped && search_nodes(search) >= search.limits.node_cap) throw SearchAbort{};
}

void search_threads_clear(Search& search) {
  for (auto& thread : search.threads) {
    ordering_reset(thread->ordering);
    thread->eval_caches.clear();
  }
}

// ---- Driver -------------------------------------------------------------------------

void search_state_reset(Search& search) {
  search.limits = SearchLimits{false, 0, false, 0.0, 0.0, 0.0, false, 0, {}};
  search.control.abort_allowed = false;
  search.control.stop_requested.store(false, std::memory_order_relaxed);
  search.control.wait_for_stop.store(false, std::memory_order_relaxed);
  search.control.quit_requested.store(false, std::memory_order_relaxed);
  search.quit_seen = false;
  {
    std::lock_guard<std::mutex> lock(search.gate.mutex);
    search.gate.requested.store(false, std::memory_order_relaxed);
    search.gate.paused = false;
    search.gate.closed = false;
  }
  search.control.poll_period = PollPeriod;
  search.control.last_progress_time = 0.0;
  search.root_mate_only.count = 0;
  search.clock.elapsed = 0.0;
  search.clock.nps = 0.0;
  search.clock.cpu_load = 0.0;
  for (auto& each : search.threads) {
    SearchThread& thread = *each;
    thread.poll_countdown = PollPeriod;
    best_line_clear(thread.best_line);
    thread.root_lines.count = 0;
    RootState& root = thread.root_state;
    root.iteration_depth = 0;
    root.current_move = MoveNone;
    root.current_index = 0;
    root.root_move_count = 0;
    root.previous_value = 0;
    root.value_dropped = false;
    root.dropped_last_iteration = false;
    root.best_changed = false;
    root.easy_move = false;
    root.stop_decided = false;
    root.tablebase = TablebaseVerdict{false, TablebaseDraw, 0};
    thread.seldepth = 0;
    thread.nodes.store(0, std::memory_order_relaxed);
    thread.tb_hits.store(0, std::memory_order_relaxed);
  }
}

StrengthLevel strength_level(int elo) {
  if (elo < StrengthEloMin) elo = StrengthEloMin;
  if (elo > StrengthEloMax) elo = StrengthEloMax;
  // The top of the range is the engine at full strength: no budget, one line.
  if (elo == StrengthEloMax) return StrengthLevel{StrengthNoBudget, 1, 0};
  // The budget doubles every 100 points, 60000 nodes at 1600. The spread
  // narrows by 5 centipawns every 100 points up to 1600 (70 at 1000, 40 at
  // 1600), then evenly to none at 1900: above 1600 the clock rather than the
  // budget limits the search at 10 s + 0.1 s, and the spread is what is left
  // to set the level with. From 1900 to just below the top the answer is
  // almost always the best of the four lines, searched at MultiPV's cost.
  const double nodes = 60000.0 * std::exp2((elo - 1600) / 100.0);
  const int spread = elo <= 1600 ? (2400 - elo) / 20 : elo < 1900 ? 40 * (1900 - elo) / 300 : 0;
  return StrengthLevel{static_cast<uint64_t>(nodes + 0.5), 4, spread};
}

void strength_choose_line(Search& search, uint64_t& random_state) {
  const RootLines& root_lines = search.main_thread().root_lines;
  BestLine& best_line = search.main_thread().best_line;
  const int count = root_lines.count;
  if (count < 2) return;
  // Weights relative to the best line; a mate against the best line's value
  // counts as a loss of 2000 centipawns at most.
  double weights[MoveListCapacity];
  double total = 0.0;
  const int spread = search.params.strength_spread > 0 ? search.params.strength_spread : 1;
  for (int k = 0; k < count; ++k) {
    int loss = root_lines.lines[0].value - root_lines.lines[k].value;
    if (loss > 2000) loss = 2000;
    weights[k] = std::exp(-static_cast<double>(loss) / spread);
    total += weights[k];
  }
  // xorshift64*, 53 bits for a fraction in [0, 1).
  random_state ^= random_state >> 12;
  random_state ^= random_state << 25;
  random_state ^= random_state >> 27;
  const uint64_t bits = (random_state * 0x2545F4914F6CDD1DULL) >> 11;
  double draw = static_cast<double>(bits) / 9007199254740992.0 * total;
  int chosen = 0;
  while (chosen < count - 1 && draw >= weights[chosen]) draw -= weights[chosen++];

  const RootLine& line = root_lines.lines[chosen];
  best_line.line_move = line.pv[0];
  best_line.line_value = line.value;
  best_line.line_bound = BoundExact;
  for (int i = 0; i < PvCapacity; ++i) best_line.line_pv[i] = line.pv[i];
}

namespace {

// Keeps of the legal moves those that "searchmoves" named; all of them when
// it named none.
void root_moves_restrict(MoveList& legal, const MoveList& wanted) {
  if (wanted.count == 0) return;
  int kept = 0;
  for (int i = 0; i < legal.count; ++i) {
    bool named = false;
    for (int j = 0; j < wanted.count; ++j) named = named || wanted.moves[j] == legal.moves[i];
    if (named) legal.moves[kept++] = legal.moves[i];
  }
  if (kept > 0) legal.count = kept;
}

bool move_listed(const MoveList& list, Move m) {
  for (int i = 0; i < list.count; ++i)
    if (list.moves[i] == m) return true;
  return false;
}

void root_moves_remove(MoveList& legal, const MoveList& unwanted) {
  int kept = 0;
  for (int i = 0; i < legal.count; ++i)
    if (!move_listed(unwanted, legal.moves[i])) legal.moves[kept++] = legal.moves[i];
  legal.count = kept;
}

bool node_cap_reached(const Search& search) {
  return search.limits.nodes_capped && search_nodes(search) >= search.limits.node_cap;
}

// UCI_LimitStrength: its node budget caps the search, and it ends the search
// even while pondering or told "infinite" (the answer then waits for
// "ponderhit" or "stop"), so that the level stays what it is.
bool strength_budget_spent(const Search& search) {
  return search.params.strength_limited && search.params.strength_nodes != StrengthNoBudget && node_cap_reached(search);
}

// The budget becomes the node cap of the search; the main thread's first
// look at the limits comes when it is spent.
void strength_budget_apply(Search& search, SearchThread& main) {
  const SearchParameters& p = search.params;
  SearchLimits& limits = search.limits;
  if (!p.strength_limited || p.strength_nodes == StrengthNoBudget) return;
  if (!limits.nodes_capped || limits.node_cap > p.strength_nodes) {
    limits.nodes_capped = true;
    limits.node_cap = p.strength_nodes;
  }
  if (limits.node_cap < static_cast<uint64_t>(main.poll_countdown))
    main.poll_countdown = limits.node_cap > 0 ? static_cast<int>(limits.node_cap) : 1;
}

}  // namespace

void think(Search& search, const Board& game) {
  SearchThread& main = search.main_thread();
  SearchLimits& limits = search.limits;
  search.root_board = game;
  // The root sums the piece-square table of the search's evaluation, as
  // every position searched from it then does.
  board_use_psq(search.root_board, search.eval_tables.psq);

  // 2. (1, the book, is the driver's, before the search.) The legal root
  // moves; with fewer than two there is little to search.
  // "searchmoves" then narrows the list to the moves it named, and when the
  // endgame tables hold the root they keep of those the moves that preserve
  // the best outcome (a single one left is not searched deeply either).
  MoveList legal;
  legal.count = 0;
  movegen_legal(legal, search.root_board);
  if (legal.count == 0) {
    const int me = search.root_board.side_to_move;
    const bool mated = attack_square_by(search.root_board, search.root_board.piece_list[me][0], me ^ 1);
    search.reporter->no_move(NoMoveReport{mated, search.params.show_wdl});
  }
  if (legal.count < 2) {
    limits.depth_capped = true;
    limits.depth_cap = 4;
  }
  root_moves_restrict(legal, limits.root_moves);
  RootState& root = main.root_state;
  root.tablebase = tablebase_filter_root(search.root_board, search.params.tablebase, legal, search.root_mate_only);
  // The root's own probe counts among the tablebase hits.
  if (root.tablebase.known) thread_count(main.tb_hits);
  // Several lines need an exact value for every move: the slower wins are
  // then left out.
  if (search.params.multipv > 1) {
    root_moves_remove(legal, search.root_mate_only);
    search.root_mate_only.count = 0;
  }
  if (root.tablebase.known && legal.count < 2) {
    limits.depth_capped = true;
    limits.depth_cap = 4;
  }

  // The helpers search from the second iteration until think ends; the
  // answer goes out before they are waited for.
  std::optional<HelperRun> helpers;

  // 3. check_limits abandons an iteration by throwing SearchAbort to here.
  try {
    root.root_list = legal;                                      // 4
    main.board = search.root_board;                              // 5
    search.clock.clock_started = true;                           // 6
    search.clock.start_wall = clock_wall();
    search.clock.start_cpu = clock_cpu();
    hash_date_advance(search.table);                             // 7
    ordering_new_search(main.ordering, search.params.modern);  // 8
    // 9. (The search parameters were set with the limits.)
    strength_budget_apply(search, main);

    // 10. Canonical order: by from-square, to-square and promotion kind.
    MoveList& list = root.root_list;
    for (int i = 0; i < list.count; ++i) {
      const Move m = list.moves[i];
      list.scores[i] = static_cast<int16_t>(-(4 * (m & 0xFFF) + ((m >> 12) & 3)));
    }
    move_list_sort(list);

    // 11. The table's move first, then the ordering scores.
    Move transposition_move = MoveNone;
    if (HashEntry entry; hash_probe(search.table, main.board.hash_key, entry)) transposition_move = entry.move;
    move_list_score(list, main.board, main.ordering, 0, transposition_move);
    move_list_sort(list);

    // 12. Iterative deepening.
    for (int depth = 1;; ++depth) {
      if (depth > DeepestIteration) break;
      // The helpers join from the second iteration, on the order of the
      // first. The first normally takes a fraction of a millisecond; when
      // the clock allows no more, the answer follows it without the helpers
      // woken at all, whose wake-up would take the main thread's processor
      // on a busy machine.
      if (depth == 2) helpers.emplace(search);
      search.reporter->iteration_started(depth);
      root.value_dropped = false;
      root.best_changed = false;
      search_thread_set_root(main, search.root_board, search.params.network);
      search_root_window(main, depth, depth == 1);
      helpers_publish_order(search);
      search_clock_update(search);
      search.reporter->iteration_done(IterationReport{depth, main.seldepth, search_clock_figures(search)});

      if (depth == 1) {
        search.control.abort_allowed = true;
        if (list.count > 1 && list.scores[1] + 149 < list.scores[0]) root.easy_move = true;
      } else {
        root.dropped_last_iteration = root.value_dropped;
        root.value_dropped = false;
        search.control.abort_allowed = true;
      }
      root.previous_value = main.best_line.line_value;

      if (limits.depth_capped && depth >= limits.depth_cap) root.stop_decided = true;
      if (node_cap_reached(search)) root.stop_decided = true;
      if (limits.time_capped) {
        const double t = search.clock.elapsed;
        const double soft = limits.soft_limit;
        if (t >= soft && !root.dropped_last_iteration) root.stop_decided = true;
        if (t >= 0.2 * soft && root.easy_move) root.stop_decided = true;
        if (t >= 0.6 * soft && !root.dropped_last_iteration && !root.best_changed) root.stop_decided = true;
      }
      if (search.control.stop_requested.load(std::memory_order_relaxed) || search.quit_seen ||
          strength_budget_spent(search))
        break;
      if (root.stop_decided && !search.control.wait_for_stop.load(std::memory_order_relaxed)) break;
    }
  } catch (const SearchAbort&) {
    search_clock_update(search);
  }
  search_answer(search);
}

// ---- Time and limits -------------------------------------------------------------------

void search_clock_update(Search& search) {
  SearchClock& p = search.clock;
  double wall = p.clock_started ? clock_wall() - p.start_wall : 0.0;
  if (wall < 0.0) wall = 0.0;
  p.elapsed = wall;
  p.nps = p.elapsed > 0.0 ? static_cast<double>(search_nodes(search)) / p.elapsed : 0.0;
  const double cpu = p.clock_started ? clock_cpu() - p.start_cpu : 0.0;
  double wall_again = p.clock_started ? clock_wall() - p.start_wall : 0.0;
  if (wall_again < 0.0) wall_again = 0.0;
  if (cpu <= 0.0 || wall_again <= 0.0) {
    p.cpu_load = 0.0;
  } else {
    p.cpu_load = cpu / wall_again;
    if (p.cpu_load > 1.0) p.cpu_load = 1.0;
  }
}

void check_limits(SearchThread& thread) {
  Search& search = thread.search;
  const SearchClock& p = search.clock;
  const SearchLimits& limits = search.limits;
  SearchControl& control = search.control;
  RootState& root = thread.root_state;

  search_clock_update(search);
  const uint64_t nodes = search_nodes(search);
  if (p.elapsed >= control.last_progress_time + 1.0) {
    control.last_progress_time = p.elapsed;
    search.reporter->progress(ProgressReport{ClockFigures{p.elapsed, nodes, search_tb_hits(search), p.nps}, p.cpu_load});
    search.reporter->hashfull(hash_fill_permille(search.table));
  }

  // The commands that reached the driver are carried out now; then the
  // driver's flags as they stand; leaving stops the search too.
  gate_pass(search);
  if (control.quit_requested.load(std::memory_order_relaxed)) search.quit_seen = true;
  const bool stop_requested = control.stop_requested.load(std::memory_order_relaxed) || search.quit_seen;
  const bool wait_for_stop = control.wait_for_stop.load(std::memory_order_relaxed);

  if (limits.depth_capped && root.iteration_depth > limits.depth_cap) root.stop_decided = true;
  if (node_cap_reached(search)) root.stop_decided = true;
  if (limits.time_capped) {
    if (p.elapsed >= limits.hard_limit) root.stop_decided = true;
    if (p.elapsed >= limits.soft_limit && !root.value_dropped && !root.dropped_last_iteration &&
        root.current_index == 0)
      root.stop_decided = true;
  }

  if (control.abort_allowed && (stop_requested || strength_budget_spent(search) ||
                                (root.stop_decided && !wait_for_stop)))
    throw SearchAbort{};

  // A node cap is checked exactly: the next check comes when the cap is
  // reached, so the search ends on the same node every time.
  // With helpers the remaining nodes are shared out: the main thread looks
  // again once its share of them is spent.
  if (limits.nodes_capped && nodes < limits.node_cap) {
    const uint64_t count = search.threads.size();
    const uint64_t remaining = (limits.node_cap - nodes + count - 1) / count;
    if (remaining < static_cast<uint64_t>(thread.poll_countdown)) thread.poll_countdown = static_cast<int>(remaining);
  }

  // The first iteration normally ends within milliseconds, and the answer
  // waits for it whatever the limits. When it does not end (a quiescence
  // search exploding in a position full of promotions), waiting for it
  // would ignore "stop" and lose on time: once the time really spent passes
  // the emergency limit, end it too, answering with the best root move so
  // far, or the first one.
  const bool emergency = limits.time_capped && p.elapsed >= limits.emergency_limit && !wait_for_stop;
  if (!control.abort_allowed && (stop_requested || emergency) && root.root_list.count > 0) {
    BestLine& best_line = thread.best_line;
    if (best_line.line_move == MoveNone) {
      best_line.line_move = root.root_list.moves[0];
      best_line.line_value = 0;
      best_line.line_bound = BoundNone;
      best_line.line_pv[0] = best_line.line_move;
      best_line.line_pv[1] = MoveNone;
    }
    throw SearchAbort{};
  }
}

// ---- Root search ---------------------------------------------------------------------------

int search_root_window(SearchThread& thread, int depth, bool full) {
  // Several lines need exact values for several moves: no aspiration window.
  if (depth == 1 || thread.search.params.multipv > 1)
    return search_root_moves(thread, -MateValue, MateValue, depth, full);
  const int previous = thread.root_state.previous_value;
  const int alpha = previous - AspirationMargin;
  const int value = search_root_moves(thread, alpha, previous + AspirationMargin, depth, full);
  // The iteration ends on an exact value for its answer. A pass ends on a
  // lower bound when a later move fails high on the window's top, and on an
  // upper bound when the first move's re-search after a fail-high falls back
  // below the window: the pass is searched again with the window opened on
  // that side (the full window for an upper bound), which always ends exact.
  const int bound = thread.best_line.line_bound;
  if (value == ValueNone || bound == BoundExact) return value;
  return search_root_moves(thread, bound == BoundLower ? alpha : -MateValue, MateValue, depth, full);
}

int search_root_moves(SearchThread& thread, int alpha, int beta, int depth, bool full) {
  RootState& root = thread.root_state;
  MoveList& list = root.root_list;
  Board& board = thread.board;
  BestLine& best_line = thread.best_line;
  RootLine* pass_lines = thread.pass_lines;
  bool* pass_exact = thread.pass_exact;

  thread_count(thread.nodes);
  --thread.poll_countdown;
  for (int i = 0; i < list.count; ++i) list.scores[i] = ValueNone;

  int lower_edge = alpha;  // A0: the lower bound recorded for values
  int best = ValueNone;
  Move line[PvCapacity];
  line[0] = MoveNone;

  const int me = board.side_to_move;
  const bool in_check = attack_square_by(board, board.piece_list[me][0], me ^ 1);
  // MultiPV: how many exact lines the pass has found, and (once it has as
  // many as wanted) the value a move must beat to take a place among them.
  const int wanted = thread.search.params.multipv;
  int exact_count = 0;
  int weakest = -MateValue;
  // Slower table wins (only while a single line is wanted).
  const int mate_only_count = thread.search.root_mate_only.count;

  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    root.root_move_count = list.count;
    root.current_index = i;
    root.iteration_depth = depth;
    root.current_move = m;
    report_current_move(thread);

    const Square to = move_to(m);
    int new_depth = depth - 1;
    if ((in_check && list.count == 1) || (to == board.recapture_square && exchange_value(m, board) > 0) ||
        ((board.grid[move_from(m)] & PawnBits) != 0 && (square_row(to) ^ rank_flip[me]) == 10 &&
         exchange_value(m, board) >= 0) ||
        move_gives_check(m, board))
      new_depth = depth;

    if (thread.search.params.modern)
      modern_ply_play(*modern_ply(thread.ordering.modern_stack, 0), thread.ordering, history_index(board, m));
    const bool mate_only = mate_only_count > 0 && move_listed(thread.search.root_mate_only, m);
    bool mate_proved = false;
    UndoRecord undo;
    search_make(thread, m, undo);
    int v;
    int stored;
    if (wanted > 1) {
      // MultiPV window: until the pass holds the wanted number of lines
      // every move gets its exact value; after that a move is first tested
      // against the weakest line and searched exactly only when it beats it.
      const bool open = exact_count < wanted;
      if (open) {
        v = -search_child(thread, -MateValue, MateValue, new_depth, 1, line, NodePv);
      } else {
        v = -search_child(thread, -weakest - 1, -weakest, new_depth, 1, line, NodeCut);
        if (v > weakest) {
          report_current_move(thread);
          v = -search_child(thread, -MateValue, -weakest, new_depth, 1, line, NodePv);
        }
      }
      pass_exact[i] = open || v > weakest;
      stored = pass_exact[i] ? v : weakest;
      if (pass_exact[i]) {
        pass_lines[i].value = v;
        pv_join(pass_lines[i].pv, m, line);
        ++exact_count;
        if (exact_count >= wanted) weakest = weakest_line_value(thread, i + 1, wanted);
      }
      if (best != ValueNone && v > best) {
        root.best_changed = true;
        root.easy_move = false;
        root.stop_decided = false;
      }
    } else if (mate_only) {
      // A slower win than the tables' fastest: only a proved mate better
      // than the window makes it the answer, so it is searched against a
      // mate bound, then exactly.
      const int floor = alpha > MateBound ? alpha : MateBound;
      v = -search_child(thread, -floor - 1, -floor, new_depth, 1, line, NodeCut);
      if (v > floor && floor < beta) {
        root.best_changed = true;
        root.easy_move = false;
        root.stop_decided = false;
        report_current_move(thread);
        v = -search_child(thread, -beta, -floor, new_depth, 1, line, NodePv);
      }
      mate_proved = v > floor;
      stored = !mate_proved ? lower_edge : v < beta ? v : beta;
    } else if (full || best == ValueNone) {
      v = -search_child(thread, -beta, -alpha, new_depth, 1, line, NodePv);
      if (v >= beta) {
        v = -search_child(thread, -MateValue, -alpha, new_depth, 1, line, NodePv);
        beta = MateValue;
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else if (v <= alpha) {
        v = -search_child(thread, -beta, MateValue, new_depth, 1, line, NodePv);
        alpha = -MateValue;
        lower_edge = -MateValue;
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else {
        stored = v;
      }
    } else {
      v = -search_child(thread, -alpha - 1, -alpha, new_depth, 1, line, NodeCut);
      if (v > alpha) {
        root.best_changed = true;
        root.easy_move = false;
        root.stop_decided = false;
        report_current_move(thread);
        v = -search_child(thread, -beta, -alpha, new_depth, 1, line, NodePv);
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else {
        stored = lower_edge;
      }
    }
    search_unmake(thread, m, undo);
    list.scores[i] = root_value(stored);
    if (mate_only && !mate_proved) continue;

    if (v > best) {
      if (v > alpha || best == ValueNone) {
        best_line.line_move = m;
        best_line.line_value = v;
        best_line.line_bound = v <= alpha ? BoundUpper : v < beta ? BoundExact : BoundLower;
        best_line.line_depth = depth;
        pv_join(best_line.line_pv, m, line);
        report_best_line(thread);
      }
      if (v > alpha) {
        if (!full) alpha = v;
        if (v >= beta) {
          best = v;
          break;
        }
      }
      best = v;
    }
  }

  move_list_sort(list);
  if (lower_edge < best && best < beta) line_store_in_hash(thread.search.table, board, best_line.line_pv);
  if (wanted > 1) {
    root_lines_collect(thread, list.count, wanted);
    report_root_lines(thread, depth);
  }
  return best;
}

// ---- Reports ---------------------------------------------------------------------------------

void report_current_move(SearchThread& thread) {
  if (thread.id != 0) return;
  Search& search = thread.search;
  search_clock_update(search);
  if (search.clock.elapsed < 1.0) return;
  search.reporter->current_move(CurrentMoveReport{thread.root_state.current_move, thread.root_state.current_index + 1});
}

ClockFigures search_clock_figures(const Search& search) {
  return ClockFigures{search.clock.elapsed, search_nodes(search), search_tb_hits(search), search.clock.nps};
}

namespace {

// The win, draw and loss chances for a value of the root: the tables'
// outcome when they decide it, else the model of the search style for the
// root's material.
WinDrawLoss root_wdl(const Search& search, int value, bool decided) {
  if (decided)
    return value > 0 ? WinDrawLoss{1000, 0, 0} : value < 0 ? WinDrawLoss{0, 0, 1000} : WinDrawLoss{0, 1000, 0};
  return wdl_from_score(search.params.modern ? WdlModelModern : WdlModelClassic, value, wdl_material(search.root_board));
}

// One line of the main thread to the reporter; multipv 0 for the single
// line. With the root in the tables the value is their verdict, unless the
// search has found the mate itself, and the bound is then exact.
void report_line(const SearchThread& thread, int depth, int multipv, int value, LineBound bound, const Move* pv) {
  const Search& search = thread.search;
  const TablebaseVerdict& verdict = thread.root_state.tablebase;
  const int v = tablebase_root_score(verdict, value);
  const bool verdict_shown = verdict.known && v >= -MateBound && v <= MateBound;
  LineReport report{depth,   thread.seldepth, multipv, v, verdict_shown ? BoundExact : bound, search.params.show_wdl,
                    WinDrawLoss{0, 0, 0}, search_clock_figures(search), pv};
  if (report.wdl_shown) report.wdl = root_wdl(search, v, verdict_shown);
  search.reporter->line(report);
}

}  // namespace

LineReport search_best_line_report(const Search& search) {
  const SearchThread& main = search.main_thread();
  const BestLine& best_line = main.best_line;
  const TablebaseVerdict& verdict = main.root_state.tablebase;
  const int v = tablebase_root_score(verdict, best_line.line_value);
  const bool verdict_shown = verdict.known && v >= -MateBound && v <= MateBound;
  LineReport report{best_line.line_depth,
                    main.seldepth,
                    search.params.multipv > 1 ? 1 : 0,
                    v,
                    verdict_shown ? BoundExact : best_line.line_bound,
                    search.params.show_wdl,
                    WinDrawLoss{0, 0, 0},
                    search_clock_figures(search),
                    best_line.line_pv};
  if (report.wdl_shown) report.wdl = root_wdl(search, v, verdict_shown);
  return report;
}

void report_best_line(SearchThread& thread) {
  const BestLine& best_line = thread.best_line;
  RootState& root = thread.root_state;
  if (thread.id == 0) {
    search_clock_update(thread.search);
    report_line(thread, best_line.line_depth, thread.search.params.multipv > 1 ? 1 : 0, best_line.line_value,
                best_line.line_bound, best_line.line_pv);
  }

  if (best_line.line_depth > 1) {
    if (best_line.line_value < root.previous_value - 49) {
      root.value_dropped = true;
      root.easy_move = false;
      root.stop_decided = false;
    } else {
      root.value_dropped = false;
    }
  }
}

void report_root_lines(SearchThread& thread, int depth) {
  if (thread.id != 0) return;
  search_clock_update(thread.search);
  const RootLines& lines = thread.root_lines;
  for (int k = 0; k < lines.count; ++k) report_line(thread, depth, k + 1, lines.lines[k].value, BoundExact, lines.lines[k].pv);
}
