// The driver of one "go": book, root list, iterative deepening with its stop
// rules; the clock and the limit checks; the root move loop and its reports.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/attack.h"
#include "board/movegen.h"
#include "book/book.h"
#include "engine/protocol.h"
#include "search/hash_table.h"
#include "search/move_order.h"
#include "search/search.h"

SearchLimits search_limits;
SearchControl search_control;
RootState root_state;
BestLine best_line;
SearchProgress search_progress;
SearchParameters search_parameters;

namespace {

constexpr int PollPeriod = 10000;
constexpr int AspirationMargin = 30;
constexpr int DeepestIteration = 63;

// Option numbers beyond this act as this: every comparison the search makes
// with them (depths, plies, centipawns) comes out the same, and the
// arithmetic on them cannot overflow.
constexpr int64_t ParameterLimit = 1000000;

int parameter_clamp(int64_t value) {
  if (value > ParameterLimit) return static_cast<int>(ParameterLimit);
  if (value < -ParameterLimit) return static_cast<int>(-ParameterLimit);
  return static_cast<int>(value);
}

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

void best_line_clear() {
  best_line.line_move = MoveNone;
  best_line.line_value = 0;
  best_line.line_bound = 0;
  for (Move& m : best_line.line_pv) m = MoveNone;
}

}  // namespace

// ---- Driver -------------------------------------------------------------------------

void search_state_reset() {
  search_limits = SearchLimits{false, false, 0, false, 0.0, 0.0, 0.0, false, 0, {}};
  search_control.abort_allowed = false;
  search_control.stop_requested = false;
  search_control.poll_countdown = PollPeriod;
  search_control.poll_period = PollPeriod;
  search_control.last_progress_time = 0.0;
  best_line_clear();
  root_state.iteration_depth = 0;
  root_state.current_move = MoveNone;
  root_state.current_index = 0;
  root_state.root_move_count = 0;
  root_state.previous_value = 0;
  root_state.value_dropped = false;
  root_state.dropped_last_iteration = false;
  root_state.best_changed = false;
  root_state.easy_move = false;
  root_state.stop_decided = false;
  root_state.tablebase = TablebaseVerdict{false, TablebaseDraw, 0};
  search_progress.elapsed = 0.0;
  search_progress.nps = 0.0;
  search_progress.cpu_load = 0.0;
  search_progress.seldepth = 0;
  search_progress.nodes = 0;
  search_progress.tb_hits = 0;
}

void search_parameters_from_options() {
  SearchParameters& p = search_parameters;
  const char* null_move = option_get("NullMove Pruning");
  if (text_equal_nocase(null_move, "Always")) {
    p.null_move_enabled = true;
    p.null_move_fail_high_only = false;
  } else if (text_equal_nocase(null_move, "Never")) {
    p.null_move_enabled = false;
    p.null_move_fail_high_only = false;
  } else {
    p.null_move_enabled = true;
    p.null_move_fail_high_only = true;
  }
  p.null_move_reduction = parameter_clamp(option_as_int("NullMove Reduction"));

  const char* verification = option_get("Verification Search");
  if (text_equal_nocase(verification, "Always")) {
    p.verification_enabled = true;
    p.verification_endgame_only = false;
  } else if (text_equal_nocase(verification, "Never")) {
    p.verification_enabled = false;
    p.verification_endgame_only = false;
  } else {
    p.verification_enabled = true;
    p.verification_endgame_only = true;
  }
  // Below 0 the verification would search deeper than the node it verifies,
  // so the depth would never fall and a search to a fixed depth would not
  // end: such values act as 0.
  const int verification_reduction = parameter_clamp(option_as_int("Verification Reduction"));
  p.verification_reduction = verification_reduction < 0 ? 0 : verification_reduction;

  p.history_pruning = option_as_bool("History Pruning");
  // Per cent of 16384, rounded; 60 gives 9830.
  p.history_threshold = parameter_clamp((static_cast<int64_t>(option_as_int("History Threshold")) * 16384 + 50) / 100);
  p.futility_pruning = option_as_bool("Futility Pruning");
  p.futility_base = parameter_clamp(option_as_int("Futility Base"));
  p.futility_step = parameter_clamp(option_as_int("Futility Step"));
  p.futility_depth = parameter_clamp(option_as_int("Futility Depth"));
  p.delta_pruning = option_as_bool("Delta Pruning");
  p.delta_margin = parameter_clamp(option_as_int("Delta Margin"));
  p.quiescence_check_limit = parameter_clamp(1 - static_cast<int64_t>(option_as_int("Quiescence Check Plies")));
  p.quiescence_capture_pruning = option_as_bool("Quiescence Capture Pruning");
  p.modern = text_equal_nocase(option_get("Search Style"), "Modern");
  p.tablebase = tablebase_settings_from(option_as_int("SyzygyProbeLimit"), option_as_int("SyzygyProbeDepth"),
                                        option_as_bool("Syzygy50MoveRule"));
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

bool node_cap_reached() {
  return search_limits.nodes_capped && search_progress.nodes >= search_limits.node_cap;
}

}  // namespace

void think() {
  // 1. The book answers at once when it knows the position (unless the
  // root is restricted to some moves, which the book does not know).
  if (option_as_bool("OwnBook") && !search_limits.wait_for_stop && search_limits.root_moves.count == 0 &&
      book_is_open()) {
    const Move book_move = book_pick_move();
    if (book_move != MoveNone) {
      best_line_clear();
      best_line.line_move = book_move;
      best_line.line_value = 1;
      best_line.line_bound = 3;
      best_line.line_depth = 1;
      best_line.line_pv[0] = book_move;
      best_line.line_pv[1] = MoveNone;
      // No search clock runs for a book answer: its report and the answer
      // show time 0, nps 0 and cpuload 0, not the age of an earlier search.
      search_progress.clock_started = false;
      report_best_line();
      return;
    }
  }

  // 2. The legal root moves; with fewer than two there is little to search.
  // "searchmoves" then narrows the list to the moves it named, and when the
  // endgame tables hold the root they keep of those the moves that preserve
  // the best outcome (a single one left is not searched deeply either).
  MoveList legal;
  legal.count = 0;
  movegen_legal(legal, game_board);
  if (legal.count < 2) {
    search_limits.depth_capped = true;
    search_limits.depth_cap = 4;
  }
  root_moves_restrict(legal, search_limits.root_moves);
  search_parameters_from_options();
  root_state.tablebase = tablebase_filter_root(game_board, search_parameters.tablebase, legal);
  if (root_state.tablebase.known && legal.count < 2) {
    search_limits.depth_capped = true;
    search_limits.depth_cap = 4;
  }

  // 3. check_limits abandons an iteration by throwing SearchAbort to here.
  try {
    RootState& root = root_state;
    root.root_list = legal;                                      // 4
    search_board = game_board;                                   // 5
    search_progress.clock_started = true;                        // 6
    search_progress.start_wall = clock_wall();
    search_progress.start_cpu = clock_cpu();
    hash_date_advance();                                         // 7
    ordering_reset();                                            // 8
    // 9. (The search options were read with the root moves.)

    // 10. Canonical order: by from-square, to-square and promotion kind.
    MoveList& list = root.root_list;
    for (int i = 0; i < list.count; ++i) {
      const Move m = list.moves[i];
      list.scores[i] = static_cast<int16_t>(-(4 * (m & 0xFFF) + ((m >> 12) & 3)));
    }
    move_list_sort(list);

    // 11. The table's move first, then the ordering scores.
    Move transposition_move = MoveNone;
    if (const HashEntry* entry = hash_probe(search_board.hash_key)) transposition_move = entry->move;
    move_list_score(list, search_board, 0, transposition_move);
    move_list_sort(list);

    // 12. Iterative deepening.
    for (int depth = 1;; ++depth) {
      if (depth > DeepestIteration) return;
      send_line("info depth %d", depth);
      root.value_dropped = false;
      root.best_changed = false;
      search_board = game_board;
      search_root_window(depth, depth == 1);
      search_clock_update();
      char hits[32];
      send_line("info depth %d seldepth %d time %.0f nodes %lld%s nps %.0f", depth, search_progress.seldepth,
                search_progress.elapsed * 1000.0, static_cast<long long>(search_progress.nodes),
                tablebase_hits_text(hits, sizeof hits, search_progress.tb_hits), search_progress.nps);

      if (depth == 1) {
        search_control.abort_allowed = true;
        if (list.count > 1 && list.scores[1] + 149 < list.scores[0]) root.easy_move = true;
      } else {
        root.dropped_last_iteration = root.value_dropped;
        root.value_dropped = false;
        search_control.abort_allowed = true;
      }
      root.previous_value = best_line.line_value;

      if (search_limits.depth_capped && depth >= search_limits.depth_cap) root.stop_decided = true;
      if (node_cap_reached()) root.stop_decided = true;
      if (search_limits.time_capped) {
        const double t = search_progress.elapsed;
        const double soft = search_limits.soft_limit;
        if (t >= soft && !root.dropped_last_iteration) root.stop_decided = true;
        if (t >= 0.2 * soft && root.easy_move) root.stop_decided = true;
        if (t >= 0.6 * soft && !root.dropped_last_iteration && !root.best_changed) root.stop_decided = true;
      }
      if (search_control.stop_requested) return;
      if (root.stop_decided && !search_limits.wait_for_stop) return;
    }
  } catch (const SearchAbort&) {
    search_clock_update();
  }
}

// ---- Time and limits -------------------------------------------------------------------

void search_clock_update() {
  SearchProgress& p = search_progress;
  double wall = p.clock_started ? clock_wall() - p.start_wall : 0.0;
  if (wall < 0.0) wall = 0.0;
  p.elapsed = wall;
  p.nps = p.elapsed >= 1.0 ? static_cast<double>(p.nodes) / p.elapsed : 0.0;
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

void check_limits() {
  SearchProgress& p = search_progress;
  SearchControl& control = search_control;
  RootState& root = root_state;

  search_clock_update();
  if (p.elapsed >= control.last_progress_time + 1.0) {
    control.last_progress_time = p.elapsed;
    char hits[32];
    send_line("info time %.0f nodes %lld%s nps %.0f cpuload %.0f", p.elapsed * 1000.0, static_cast<long long>(p.nodes),
              tablebase_hits_text(hits, sizeof hits, p.tb_hits), p.nps, p.cpu_load * 1000.0);
    report_hashfull();
  }

  // Every waiting command is handled now; after a "stop" the rest waits.
  while (!control.stop_requested && input_waiting()) uci_step();

  if (search_limits.depth_capped && root.iteration_depth > search_limits.depth_cap) root.stop_decided = true;
  if (node_cap_reached()) root.stop_decided = true;
  if (search_limits.time_capped) {
    if (p.elapsed >= search_limits.hard_limit) root.stop_decided = true;
    if (p.elapsed >= search_limits.soft_limit && !root.value_dropped && !root.dropped_last_iteration &&
        root.current_index == 0)
      root.stop_decided = true;
  }

  if (control.abort_allowed && (control.stop_requested || (root.stop_decided && !search_limits.wait_for_stop)))
    throw SearchAbort{};

  // A node cap is checked exactly: the next check comes when the cap is
  // reached, so the search ends on the same node every time.
  if (search_limits.nodes_capped && p.nodes < search_limits.node_cap) {
    const uint64_t remaining = search_limits.node_cap - p.nodes;
    if (remaining < static_cast<uint64_t>(control.poll_countdown)) control.poll_countdown = static_cast<int>(remaining);
  }

  // The first iteration normally ends within milliseconds, and the answer
  // waits for it whatever the limits. When it does not end (a quiescence
  // search exploding in a position full of promotions), waiting for it
  // would ignore "stop" and lose on time: once the time really spent passes
  // the emergency limit, end it too, answering with the best root move so
  // far, or the first one.
  const bool emergency =
      search_limits.time_capped && p.elapsed >= search_limits.emergency_limit && !search_limits.wait_for_stop;
  if (!control.abort_allowed && (control.stop_requested || emergency) && root.root_list.count > 0) {
    if (best_line.line_move == MoveNone) {
      best_line.line_move = root.root_list.moves[0];
      best_line.line_value = 0;
      best_line.line_bound = 0;
      best_line.line_pv[0] = best_line.line_move;
      best_line.line_pv[1] = MoveNone;
    }
    throw SearchAbort{};
  }
}

// ---- Root search ---------------------------------------------------------------------------

int search_root_window(int depth, bool full) {
  if (depth == 1) return search_root_moves(-MateValue, MateValue, depth, full);
  const int previous = root_state.previous_value;
  return search_root_moves(previous - AspirationMargin, previous + AspirationMargin, depth, full);
}

int search_root_moves(int alpha, int beta, int depth, bool full) {
  RootState& root = root_state;
  MoveList& list = root.root_list;
  Board& board = search_board;

  ++search_progress.nodes;
  --search_control.poll_countdown;
  for (int i = 0; i < list.count; ++i) list.scores[i] = ValueNone;

  int lower_edge = alpha;  // A0: the lower bound recorded for values
  int best = ValueNone;
  Move line[PvCapacity];
  line[0] = MoveNone;

  const int me = board.side_to_move;
  const bool in_check = attack_square_by(board, board.piece_list[me][0], me ^ 1);

  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    root.root_move_count = list.count;
    root.current_index = i;
    root.iteration_depth = depth;
    root.current_move = m;
    report_current_move();

    const Square to = move_to(m);
    int new_depth = depth - 1;
    if ((in_check && list.count == 1) || (to == board.recapture_square && exchange_value(m, board) > 0) ||
        ((board.grid[move_from(m)] & PawnBits) != 0 && (square_row(to) ^ rank_flip[me]) == 10 &&
         exchange_value(m, board) >= 0) ||
        move_gives_check(m, board))
      new_depth = depth;

    if (search_parameters.modern) modern_played(0) = history_index(board, m);
    UndoRecord undo;
    make_move(board, m, undo);
    int v;
    int stored;
    if (full || best == ValueNone) {
      v = -search_child(-beta, -alpha, new_depth, 1, line, 0);
      if (v >= beta) {
        v = -search_child(-MateValue, -alpha, new_depth, 1, line, 0);
        beta = MateValue;
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else if (v <= alpha) {
        v = -search_child(-beta, MateValue, new_depth, 1, line, 0);
        alpha = -MateValue;
        lower_edge = -MateValue;
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else {
        stored = v;
      }
    } else {
      v = -search_child(-alpha - 1, -alpha, new_depth, 1, line, 1);
      if (v > alpha) {
        root.best_changed = true;
        root.easy_move = false;
        root.stop_decided = false;
        report_current_move();
        v = -search_child(-beta, -alpha, new_depth, 1, line, 0);
        stored = v <= alpha ? lower_edge : v < beta ? v : beta;
      } else {
        stored = lower_edge;
      }
    }
    unmake_move(board, m, undo);
    list.scores[i] = root_value(stored);

    if (v > best) {
      if (v > alpha || best == ValueNone) {
        best_line.line_move = m;
        best_line.line_value = v;
        best_line.line_bound = v <= alpha ? 1 : v < beta ? 3 : 2;
        best_line.line_depth = depth;
        pv_join(best_line.line_pv, m, line);
        report_best_line();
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
  if (lower_edge < best && best < beta) line_store_in_hash(best_line.line_pv);
  return best;
}

// ---- Reports ---------------------------------------------------------------------------------

void report_current_move() {
  search_clock_update();
  if (search_progress.elapsed < 1.0) return;
  char text[8];
  move_format(root_state.current_move, game_board, text, sizeof text);
  send_line("info currmove %s currmovenumber %d", text, root_state.current_index + 1);
}

void report_best_line() {
  search_clock_update();

  // The line as move texts; a line too long for 511 characters ends at the
  // last whole move that fits.
  char pv_text[512];
  int length = 0;
  pv_text[0] = '\0';
  for (int i = 0; i < PvCapacity && best_line.line_pv[i] != MoveNone; ++i) {
    char move_text[8];
    move_format(best_line.line_pv[i], game_board, move_text, sizeof move_text);
    const int needed = static_cast<int>(std::strlen(move_text)) + (length > 0 ? 1 : 0);
    if (length + needed > static_cast<int>(sizeof pv_text) - 1) break;
    if (length > 0) pv_text[length++] = ' ';
    std::memcpy(pv_text + length, move_text, std::strlen(move_text) + 1);
    length += static_cast<int>(std::strlen(move_text));
  }

  // With the root in the tables the score is their verdict, unless the
  // search has found the mate itself.
  const int v = tablebase_root_score(root_state.tablebase, best_line.line_value);
  const bool verdict_shown = root_state.tablebase.known && v >= -MateBound && v <= MateBound;
  int mate = 0;
  if (v < -MateBound) mate = -((v + MateValue) / 2);
  else if (v > MateBound) mate = (MateValue + 1 - v) / 2;

  const char* bound_text;
  switch (verdict_shown ? 3 : best_line.line_bound) {
    case 3: bound_text = ""; break;
    case 2: bound_text = " lowerbound"; break;
    case 1: bound_text = " upperbound"; break;
    default: bound_text = nullptr; break;
  }
  if (bound_text != nullptr) {
    char hits[32];
    send_line("info depth %d seldepth %d score %s %d%s time %.0f nodes %lld%s pv %s", best_line.line_depth,
              search_progress.seldepth, mate != 0 ? "mate" : "cp", mate != 0 ? mate : v, bound_text,
              search_progress.elapsed * 1000.0, static_cast<long long>(search_progress.nodes),
              tablebase_hits_text(hits, sizeof hits, search_progress.tb_hits), pv_text);
  }

  if (best_line.line_depth > 1) {
    if (best_line.line_value < root_state.previous_value - 49) {
      root_state.value_dropped = true;
      root_state.easy_move = false;
      root_state.stop_decided = false;
    } else {
      root_state.value_dropped = false;
    }
  }
}

void report_hashfull() { send_line("info hashfull %.0f", hash_fill_permille()); }

void report_bestmove() {
  const SearchProgress& p = search_progress;
  char hits[32];
  send_line("info time %.0f nodes %lld%s nps %.0f cpuload %.0f", p.elapsed * 1000.0, static_cast<long long>(p.nodes),
            tablebase_hits_text(hits, sizeof hits, p.tb_hits), p.nps, p.cpu_load * 1000.0);
  report_hashfull();

  if (best_line.line_move == MoveNone) {
    // No legal move at the root: the UCI null move.
    send_line("bestmove 0000");
    return;
  }
  char move_text[8];
  move_format(best_line.line_move, game_board, move_text, sizeof move_text);
  const Move ponder = best_line.line_pv[1];
  if (best_line.line_pv[0] == best_line.line_move && ponder != MoveNone && ponder != MoveNull) {
    char ponder_text[8];
    move_format(ponder, game_board, ponder_text, sizeof ponder_text);
    send_line("bestmove %s ponder %s", move_text, ponder_text);
  } else {
    send_line("bestmove %s", move_text);
  }
}
