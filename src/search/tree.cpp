// The tree below the root: a full-width node function for each search
// style, built from the steps they share (bookkeeping, draws, mate-distance
// bounds, the table and endgame-table cut-offs, internal deepening, the
// store) and each style's own: Classic's null move with verification,
// extensions, history reductions and futility pruning, frozen by its bench
// fingerprint; Modern's reverse futility, razoring, null move by depth, late
// move pruning and reductions, free to change. Both share the quiescence
// search.
#include <cstdint>

#include "board/attack.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "search/hash_table.h"
#include "search/move_order.h"
#include "search/search.h"
#include "search/tablebase.h"

namespace {

// Node bookkeeping shared by both searches: count the node, look at the clock
// and the input (the main thread) or the stop flag (a helper) every so many
// nodes, start with an empty line.
inline void node_enter(SearchThread& thread, int height, Move* pv) {
  thread_count(thread.nodes);
  --thread.poll_countdown;
  pv[0] = MoveNone;
  if (height > thread.seldepth) thread.seldepth = height;
  if (thread.poll_countdown <= 0) search_poll(thread);
}

// The fifty-move rule (a mate on the hundredth half-move still counts), a
// repetition within the half-move clock, and the recognised endgame draws.
inline bool node_is_draw(const EvalTables& tables, Board& board, EvalCaches& caches) {
  const int clock = board.halfmove_clock;
  if (clock > 99) {
    if (clock != 100) return true;
    if (!board_checkmated(board)) return true;
  } else if (clock > 3) {
    const int reach = clock < board.history_top ? clock : board.history_top;
    const HashKey* history = board.key_history + board.history_top;
    for (int k = 4; k <= reach; k += 2)
      if (history[-k] == board.hash_key) return true;
  }
  return board.men_total <= 4 && draw_recognised(tables, board, caches);
}

inline void pv_join(Move* pv, Move m, const Move* child) {
  pv[0] = m;
  int i = 0;
  while (i < PvCapacity - 2 && child[i] != MoveNone) {
    pv[i + 1] = child[i];
    ++i;
  }
  pv[i + 1] = MoveNone;
}

inline bool pawn_reaches_seventh(const Board& board, Move m) {
  return (board.grid[move_from(m)] & PawnBits) != 0 &&
         (square_row(move_to(m)) ^ rank_flip[board.side_to_move]) == 10;
}

inline bool move_is_quiet(const Board& board, Move m) {
  return (m & MoveFlagPromotion) == 0 && move_victim(board, m) == NoPiece;
}

// While every move searched at a node loses to mate, the side to move is
// looking for any defence: a move cut away or searched shallower by its
// history could be that defence, and without it the node would prove a mate
// that is not there (and store it as proved).
inline bool node_seeks_defence(int best_value) { return best_value <= -MateBound; }

// Stores the node's result: a lower bound when it beat alpha, an upper bound
// when it stayed below beta (both in table form).
inline int node_store(SearchThread& thread, Move best, int depth, int value, int alpha, int beta, int height) {
  const int lower = value > alpha ? value_to_table(value, height) : HashNoLower;
  const int upper = value < beta ? value_to_table(value, height) : HashNoUpper;
  hash_store(thread.table, thread.board.hash_key, best, depth, lower, upper);
  return value;
}

// The updates for the best or cutting move, then the store; searched holds
// the moves searched at the node, the best one last.
// Classic: a quiet best move becomes a killer and gains history; at a
// cut-off every other quiet move searched counts one more try and the best
// one more hit.
int classic_good_move(SearchThread& thread, Move best, int value, int depth, int alpha, int beta, int height,
                      const Move* searched, int searched_count) {
  const Board& board = thread.board;
  OrderingState& ordering = thread.ordering;
  if (move_is_quiet(board, best)) {
    killer_update(ordering, height, best);
    history_reward(ordering, board, best, depth);
    if (value >= beta) {
      for (int i = 0; i < searched_count; ++i) {
        const Move m = searched[i];
        if (m == best) continue;
        if (move_is_quiet(board, m)) history_count_try(ordering, board, m);
      }
      history_count_hit(ordering, board, best);
    }
  }
  return node_store(thread, best, depth, value, alpha, beta, height);
}

// Modern: the best quiet move becomes the node's killer and the counter
// move to the previous move; its histories rise, and at a cut-off those of
// the quiet moves tried before it fall. ply is the node's stack entry.
void modern_reward(OrderingState& ordering, ModernPly* ply, const ModernTunables& tune, const Board& board, Move best,
                   int value, int depth, int beta, const Move* searched, int searched_count) {
  if (!move_is_quiet(board, best)) return;
  killer_push(ply->killers, best);
  const int step_bonus = depth * tune.history_bonus_step;
  const int bonus = step_bonus < tune.history_bonus_max ? step_bonus : tune.history_bonus_max;
  const int side = board.side_to_move;
  if (ply[-1].played >= 0) ordering.counter_moves[ply[-1].played] = best;
  int16_t* const previous = ply[-1].continuation;
  int16_t* const before = ply[-2].continuation;
  auto reward = [&](Move m, int amount) {
    const int index = history_index(board, m);
    modern_history_update(ordering.quiet_history[side][m & 0xFFF], amount);
    if (previous != nullptr) modern_history_update(previous[index], amount);
    if (before != nullptr) modern_history_update(before[index], amount);
  };
  reward(best, bonus);
  if (value < beta) return;
  for (int i = 0; i < searched_count; ++i) {
    const Move m = searched[i];
    if (m != best && move_is_quiet(board, m)) reward(m, -bonus);
  }
}

int modern_good_move(SearchThread& thread, ModernPly* ply, Move best, int value, int depth, int alpha, int beta,
                     int height, const Move* searched, int searched_count) {
  modern_reward(thread.ordering, ply, thread.search.params.tunables, thread.board, best, value, depth, beta, searched,
                searched_count);
  return node_store(thread, best, depth, value, alpha, beta, height);
}

// The quiescence search's child hint and the evaluation cost: one evaluate
// per node at most for the static value of the node's own position.
struct LazyEvaluation {
  explicit LazyEvaluation(SearchThread& searcher) : thread(searcher) {}
  SearchThread& thread;
  bool known = false;
  int value = 0;
  // A value evaluate() already gave for this very position.
  void set(int v) {
    value = v;
    known = true;
  }
  int get() {
    if (!known) {
      value = search_evaluate(thread);
      known = true;
    }
    return value;
  }
};

// The quiescence search; own_hint says that static_hint is evaluate() of
// this node's own position (the caller has just computed it), which then
// stands in for the node's own evaluation.
int quiescence_node(SearchThread& thread, int alpha, int beta, int qdepth, int height, Move* pv, int static_hint,
                    bool own_hint);

// The full-width node of each style (depth >= 1, height >= 1).
int classic_node(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type);
int modern_node(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type);

// A child of a node of each style: the style's full search when depth > 0,
// else the quiescence search with the evaluation of the position as hint.
inline int classic_child(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv,
                         NodeType node_type) {
  if (depth <= 0) return quiescence_node(thread, alpha, beta, 0, height, pv, search_evaluate(thread), true);
  return classic_node(thread, alpha, beta, depth, height, pv, node_type);
}
inline int modern_child(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv,
                        NodeType node_type) {
  if (depth <= 0) return quiescence_node(thread, alpha, beta, 0, height, pv, search_evaluate(thread), true);
  return modern_node(thread, alpha, beta, depth, height, pv, node_type);
}

// Result of a verification search that proved the null-move cut-off.
struct Verification {
  bool holds;
  int value;
};

// A reduced search of the node after a null-move cut-off, with no null move
// and no pruning, only check extensions. Kept out of classic_node so that its
// picker takes stack room only while it runs.
[[gnu::noinline]] Verification search_verify(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv,
                                            Move tt_move, int full_depth) {
  Board& board = thread.board;
  const OrderingState& ordering = thread.ordering;
  Move verify_pv[PvCapacity];
  node_enter(thread, height, verify_pv);

  const int reduced_depth = depth;
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  MovePicker picker;
  picker_init(picker, reduced_depth, height, tt_move, ordering.killers[height][0], ordering.killers[height][1], board,
              ordering, checkers, StageStartFull, false);

  Move child_pv[PvCapacity];
  int alpha_local = alpha;
  int best = ValueNone;
  Move remembered = MoveNone;
  Move cutting = MoveNone;
  Move m;
  while ((m = picker_next(picker)) != MoveNone) {
    const int new_depth = move_gives_check(m, board) ? reduced_depth : reduced_depth - 1;
    UndoRecord undo;
    search_make(thread, m, undo);
    const int value = -classic_child(thread, -beta, -alpha_local, new_depth, height + 1, child_pv, NodeAll);
    search_unmake(thread, m, undo);
    if (value > best) {
      best = value;
      pv_join(verify_pv, m, child_pv);
      if (value > alpha_local) {
        if (value >= beta) {
          cutting = m;
          break;
        }
        alpha_local = value;
        remembered = m;
      }
    }
  }
  if (best == ValueNone) best = 0;
  if (best < beta) return Verification{false, best};

  // The cut-off stands: the node ends with the verification's line.
  int i = 0;
  for (; i < PvCapacity - 1 && verify_pv[i] != MoveNone; ++i) pv[i] = verify_pv[i];
  pv[i] = MoveNone;
  const Move b = cutting != MoveNone ? cutting : remembered;
  if (b != MoveNone) {
    const Move searched[1] = {b};
    classic_good_move(thread, b, best, full_depth, alpha, beta, height, searched, 1);
  } else {
    node_store(thread, MoveNone, full_depth, best, alpha, beta, height);
  }
  return Verification{true, best};
}

// ---- Modern steps -----------------------------------------------------------
// Each tells whether its step applies, or how far it reduces; the node's sequence
// calls them in order.
// Their margins, reductions and limits are the tunables (search/tunables.h),
// and the late-move reductions and counts the tables built from them. The
// margins against the evaluation are 1.4 times those first chosen with the
// hand-written evaluation: the network values the men higher (a pawn about
// 1.8 times, a knight 1.7 times as much), and the wider margins played
// better.

// Reverse futility: near the leaves, an evaluation this far above beta
// stands for the node.
inline bool modern_reverse_futility(const ModernTunables& tune, int depth, int eval, int beta, bool improving) {
  return depth <= tune.rfp_depth && eval < MateBound && eval - tune.rfp_margin * (depth - (improving ? 1 : 0)) >= beta;
}

// Razoring: so far below alpha near the leaves that only captures could
// help; the quiescence search decides.
inline bool modern_razor_applies(const ModernTunables& tune, int depth, int eval, int alpha) {
  return depth <= tune.razor_depth && eval + tune.razor_margin * depth <= alpha;
}

// The null move's reduction: grows with depth and with the margin over beta.
inline int modern_null_reduction(const ModernTunables& tune, int depth, int eval, int beta) {
  const int margin = (eval - beta) / tune.nmp_eval_divisor;
  return tune.nmp_base + depth / tune.nmp_depth_divisor + (margin < tune.nmp_eval_cap ? margin : tune.nmp_eval_cap);
}

// Pruning of a late move that is not extended, once some move has a value:
// quiet moves past the late-move count, quiet moves futile at this
// evaluation, and moves whose exchange loses too much for the depth.
inline bool modern_prune_move(const SearchParameters& params, const Board& board, Move m, bool quiet, int depth,
                              int eval, int alpha, int quiets_searched, bool improving) {
  const ModernTunables& tune = params.tunables;
  if (quiet) {
    if (depth <= tune.lmp_depth && quiets_searched >= params.modern_tables.late_move_count[improving ? 1 : 0][depth])
      return true;
    if (depth <= tune.fp_depth && eval + tune.fp_base + tune.fp_step * depth <= alpha) return true;
    // (Castling is no exchange: in Chess960 its destination holds our rook.)
    return depth <= tune.see_quiet_depth && !move_is_castle(m) &&
           exchange_exact(m, board) < -tune.see_quiet_margin * depth * depth;
  }
  return depth <= tune.see_capture_depth && exchange_exact(m, board) < -tune.see_capture_margin * depth;
}

// The late-move reduction of a quiet move or a losing capture: more for
// later moves, deeper nodes and expected cut nodes, less at PV nodes and
// for checks; for a quiet move, more where the table's move is not quiet,
// less for killers and the counter move, and by the move's history.
inline int modern_reduction(const SearchParameters& params, const MovePicker& picker, int depth, int searched,
                            NodeType node_type, bool improving, bool check, bool tt_capture) {
  int r = params.modern_tables.reduction[depth < 63 ? depth : 63][searched + 1 < 63 ? searched + 1 : 63];
  if (node_type == NodePv) --r;
  if (node_type == NodeCut) ++r;
  if (!improving) ++r;
  if (check) --r;
  // The table's move is a capture or a promotion: a quiet move is less
  // likely to do better.
  if (tt_capture) ++r;
  if (picker.state == PickBadCaptures) return r;
  if (picker.state == PickQuiet)
    r -= picker.picker_value / params.tunables.lmr_history_divisor;
  else
    --r;  // a killer or the counter move
  return r;
}

// ---- Steps shared by both styles ----------------------------------------------

// Mate-distance bounds shared by both searches: narrows the window to the
// values still reachable at this height; true, with the value in cut, when
// the window closes.
bool node_mate_distance_cut(Board& board, int height, int& alpha, int& beta, int& cut) {
  int lower = height + MatedInTwo;
  if (lower > alpha) {
    if (board_checkmated(board)) lower = height - MateValue;
    if (alpha < lower) {
      if (lower >= beta) {
        cut = lower;
        return true;
      }
      alpha = lower;
    }
  }
  const int upper = MateInOne - height;
  if (beta > upper) {
    if (upper <= alpha) {
      cut = upper;
      return true;
    }
    beta = upper;
  }
  return false;
}

// The transposition table: its move for the node into tt_move; and, away
// from PV nodes, true with the value in cut when a bound the entry holds at
// this depth decides the node. A proven mate holds at any depth.
inline bool node_table_cut(TranspositionTable& table, const Board& board, int depth, int height, int alpha, int beta,
                           NodeType node_type, Move& tt_move, int& cut) {
  HashEntry entry;
  if (!hash_probe(table, board.hash_key, entry)) return false;
  tt_move = entry.move;
  if (node_type == NodePv) return false;
  int min_depth = entry.min_depth;
  int max_depth = entry.max_depth;
  if (entry.min_value > MateBound && min_depth < depth) min_depth = depth;
  if (entry.max_value < -MateBound && max_depth < depth) max_depth = depth;
  int known_lower = -MateValue;
  int known_upper = MateValue;
  if (depth <= min_depth) {
    const int v = value_from_table(entry.min_value, height);
    if (v >= beta) {
      cut = v;
      return true;
    }
    known_lower = v;
  }
  if (depth <= max_depth) {
    const int w = value_from_table(entry.max_value, height);
    if (w <= alpha) {
      cut = w;
      return true;
    }
    known_upper = w;
  }
  if (known_lower != known_upper) return false;
  cut = known_lower;
  return true;
}

// The endgame tables, right after a capture or pawn move: true, with the
// value in cut, when they hold the position.
inline bool node_tablebase_cut(SearchThread& thread, int depth, int height, int& cut) {
  const Board& board = thread.board;
  const TablebaseSettings& settings = thread.search.params.tablebase;
  if (!tablebase_probe_due(board, settings, depth)) return false;
  const TablebaseProbe table = tablebase_node_probe(thread.table, board, settings, depth, height);
  if (!table.hit) return false;
  thread_count(thread.tb_hits);
  cut = table.value;
  return true;
}

// The steps every node of both styles opens with: 1. bookkeeping, 2. draws,
// 3. mate-distance bounds (which may narrow the window), 4. the
// transposition table (which gives the table's move) and 4b. the endgame
// tables. True, with the node's value in cut, when one of them settles it.
inline bool node_open(SearchThread& thread, int& alpha, int& beta, int depth, int height, Move* pv,
                      NodeType node_type, Move& tt_move, int& cut) {
  Board& board = thread.board;
  node_enter(thread, height, pv);
  if (node_is_draw(thread.eval_tables, board, thread.eval_caches)) {
    cut = ValueDraw;
    return true;
  }
  if (node_mate_distance_cut(board, height, alpha, beta, cut)) return true;
  if (node_table_cut(thread.table, board, depth, height, alpha, beta, node_type, tt_move, cut)) return true;
  return node_tablebase_cut(thread, depth, height, cut);
}

// Internal iterative deepening at PV nodes without a table move: a search
// two plies shallower (again with the window open below when it fails low)
// gives the node a first move. child is the style's child search.
template <int (*child)(SearchThread&, int, int, int, int, Move*, NodeType)>
inline Move node_internal_deepening(SearchThread& thread, int alpha, int beta, int depth, int height, Move* child_pv) {
  const int v = child(thread, alpha, beta, depth - 2, height, child_pv, NodePv);
  if (v <= alpha) child(thread, -MateValue, beta, depth - 2, height, child_pv, NodePv);
  return child_pv[0];
}

// The values a null-move search proves are held below the mate scores: a
// null move proves no mate.
inline int null_move_value(int value) { return value < MateBound ? value : MateBound; }

// ---- Classic --------------------------------------------------------------------

int classic_node(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type) {
  Board& board = thread.board;
  const SearchParameters& params = thread.search.params;
  OrderingState& ordering = thread.ordering;

  // 1-4. Bookkeeping, draws, mate-distance bounds, the transposition table
  // and the endgame tables.
  int cut = 0;
  Move tt_move = MoveNone;
  if (node_open(thread, alpha, beta, depth, height, pv, node_type, tt_move, cut)) return cut;

  // 5. Height limit. The node's own evaluation is taken at most once below.
  LazyEvaluation node_value(thread);
  if (height > HeightLimit) return node_value.get();

  // 6. Check status.
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  const bool in_check = checkers.count != 0;
  const int me = board.side_to_move;

  Move child_pv[PvCapacity];
  child_pv[0] = MoveNone;

  // 7. Null move.
  bool try_moves_now = false;  // the null move sends the node straight to the move loop
  if (params.null_move_enabled && node_type != NodePv && !in_check && beta >= -MateBound && beta <= MateBound &&
      board.piece_count[me] > 1) {
    try_moves_now = true;
    if (depth == 1) {
      const int e = node_value.get() - 100;
      if (e >= beta) return node_store(thread, MoveNone, 1, e, alpha, beta, height);
    } else if (!(params.null_move_fail_high_only && depth > params.null_move_reduction + 1 && node_value.get() < beta)) {
      const int reduction = depth == 2 ? 2 : 3;
      const int null_depth = depth - reduction - 1;
      NullMoveRecord saved;
      search_make_null(thread, saved);
      const int s = -classic_child(thread, -beta, -beta + 1, null_depth, height + 1, child_pv, node_child_type(node_type));
      search_unmake_null(thread, saved);
      if (s >= beta) {
        if (params.verification_enabled && depth > params.verification_reduction &&
            !(params.verification_endgame_only && board.piece_count[me] > 2)) {
          const Verification verified = search_verify(thread, alpha, beta, depth - params.verification_reduction, height, pv,
                                                      tt_move, depth);
          if (verified.holds) return verified.value;
        } else {
          return node_store(thread, MoveNone, depth, null_move_value(s), alpha, beta, height);
        }
      }
    }
  }

  // 8. Internal iterative deepening at PV nodes without a table move.
  if (!try_moves_now && node_type == NodePv && depth > 2 && tt_move == MoveNone)
    tt_move = node_internal_deepening<classic_child>(thread, alpha, beta, depth, height, child_pv);

  // 9. Move loop set-up.
  const Move killer1 = ordering.killers[height][0];
  const Move killer2 = ordering.killers[height][1];
  MovePicker picker;
  bool single_reply = false;
  if (in_check) {
    movegen_evasions(picker.list, board, checkers, true, false);
    move_list_score(picker.list, board, ordering, height, tt_move);
    move_list_sort(picker.list);
    single_reply = picker.list.count == 1;
    picker_init(picker, depth, height, tt_move, killer1, killer2, board, ordering, checkers, StageStartEvasions, true);
  } else {
    picker_init(picker, depth, height, tt_move, killer1, killer2, board, ordering, checkers, StageStartFull, false);
  }
  int alpha_local = alpha;
  int best_value = ValueNone;
  Move best_move = MoveNone;
  int searched = 0;
  Move searched_moves[MoveListCapacity];
  bool futility_known = false;
  int futility_value = 0;

  // 10. The moves.
  Move m;
  while ((m = picker_next(picker)) != MoveNone) {
    // 10.1 Extensions: single replies and checks; at PV nodes also
    // recaptures that win by exchange and safe pawn moves to the seventh.
    int new_depth = depth - 1;
    if (single_reply) {
      new_depth = depth;
    } else if (node_type == NodePv) {
      if ((move_to(m) == board.recapture_square && exchange_value(m, board) > 0) ||
          (pawn_reaches_seventh(board, m) && exchange_value(m, board) >= 0) || move_gives_check(m, board))
        new_depth = depth;
    } else if (move_gives_check(m, board)) {
      new_depth = depth;
    }

    // 10.2 History reductions and pruning of late moves, none while the node
    // seeks a defence against mate.
    bool reduced = false;
    if (!node_seeks_defence(best_value) && params.history_pruning && searched > 2 && !in_check && new_depth < depth) {
      const int r = picker.picker_value;
      if (!(r >= history_tier_thresholds[0] && searched <= 6)) {
        int reduction;
        if (r >= history_tier_thresholds[1] && searched <= 13)
          reduction = 1;
        else if (r >= history_tier_thresholds[2] && searched <= 20)
          reduction = 2;
        else if (r >= history_tier_thresholds[3] && searched <= 27)
          reduction = 3;
        else
          continue;
        new_depth -= reduction;
        if (new_depth <= 0 || r < static_cast<int64_t>(params.history_threshold) * 2 / depth) continue;
        reduced = true;
      }
    }

    // 10.3 Futility pruning of quiet moves near the leaves.
    if (params.futility_pruning && depth <= params.futility_depth && node_type != NodePv && new_depth < depth &&
        !in_check && move_is_quiet(board, m)) {
      const int relative_row = square_row(move_to(m)) ^ rank_flip[me];
      const bool pawn_advance = (board.grid[move_from(m)] & PawnBits) != 0 && relative_row >= 10;
      if (!pawn_advance) {
        if (!futility_known) {
          const int64_t margin = static_cast<int64_t>(node_value.get()) + params.futility_base +
                                 static_cast<int64_t>(params.futility_step) * depth;
          futility_value = static_cast<int>(margin > 1000000000 ? 1000000000 : margin < -1000000000 ? -1000000000 : margin);
          futility_known = true;
        }
        if (futility_value <= alpha_local) {
          if (futility_value > best_value) {
            best_value = futility_value;
            pv[0] = MoveNone;
          }
          continue;
        }
      }
    }

    // 10.4 Search: principal-variation search at PV nodes; a move reduced
    // by its history that beats alpha gets back one ply.
    UndoRecord undo;
    search_make(thread, m, undo);
    if (new_depth > 0) hash_prefetch(thread.table, board.hash_key);
    int value;
    if (node_type == NodePv && best_value != ValueNone) {
      value = -classic_child(thread, -alpha_local - 1, -alpha_local, new_depth, height + 1, child_pv, NodeCut);
      if (value > alpha_local) value = -classic_child(thread, -beta, -alpha_local, new_depth, height + 1, child_pv, NodePv);
    } else {
      value = -classic_child(thread, -beta, -alpha_local, new_depth, height + 1, child_pv, node_child_type(node_type));
    }
    if (reduced && value > alpha_local)
      value = -classic_child(thread, -beta, -alpha_local, new_depth + 1, height + 1, child_pv, node_child_type(node_type));
    search_unmake(thread, m, undo);
    if (searched < MoveListCapacity) searched_moves[searched] = m;
    ++searched;

    // 10.5 The best so far.
    if (value > best_value) {
      pv_join(pv, m, child_pv);
      if (value > alpha_local) {
        if (value >= beta) {
          const int count = searched < MoveListCapacity ? searched : MoveListCapacity;
          return classic_good_move(thread, m, value, depth, alpha, beta, height, searched_moves, count);
        }
        best_move = m;
        alpha_local = value;
      }
      best_value = value;
    }

    // 10.6 A cut node whose first move failed to cut becomes an all node.
    if (node_type == NodeCut) node_type = NodeAll;
  }

  // 11. No move: mate or stalemate, not stored.
  if (best_value == ValueNone) return in_check ? height - MateValue : ValueDraw;
  if (best_move != MoveNone) {
    const int count = searched < MoveListCapacity ? searched : MoveListCapacity;
    return classic_good_move(thread, best_move, best_value, depth, alpha, beta, height, searched_moves, count);
  }
  return node_store(thread, MoveNone, depth, best_value, alpha, beta, height);
}

// ---- Modern ---------------------------------------------------------------------

int modern_node(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type) {
  Board& board = thread.board;
  const SearchParameters& params = thread.search.params;
  const ModernTunables& tune = params.tunables;
  OrderingState& ordering = thread.ordering;
  ModernPly* const ply = modern_ply(ordering.modern_stack, height);

  // 1-4. Bookkeeping, draws, mate-distance bounds, the transposition table
  // and the endgame tables.
  int cut = 0;
  Move tt_move = MoveNone;
  if (node_open(thread, alpha, beta, depth, height, pv, node_type, tt_move, cut)) return cut;

  // 5. Height limit.
  if (height > HeightLimit) return search_evaluate(thread);

  // 6. Check status.
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  const bool in_check = checkers.count != 0;
  const int me = board.side_to_move;

  Move child_pv[PvCapacity];
  child_pv[0] = MoveNone;

  // 7. The node's evaluation (none in check), and whether it improved on
  // the one two plies up.
  const int eval = in_check ? ValueNone : search_evaluate(thread);
  ply->static_eval = eval;
  const int earlier = ply[-2].static_eval;
  const bool improving = eval != ValueNone && (earlier == ValueNone || eval > earlier);

  // 8. Reverse futility, razoring and a null move by depth at non-PV nodes
  // out of check.
  if (node_type != NodePv && !in_check) {
    if (modern_reverse_futility(tune, depth, eval, beta, improving)) return eval;
    if (modern_razor_applies(tune, depth, eval, alpha)) {
      const int v = quiescence_node(thread, alpha, alpha + 1, 0, height, pv, eval, true);
      if (v <= alpha) return v;
    }
    if (params.null_move_enabled && depth >= tune.nmp_min_depth && eval >= beta && beta >= -MateBound &&
        beta <= MateBound && board.piece_count[me] > 1 && ply[-1].played != ModernNoMove) {
      const int null_depth = depth - modern_null_reduction(tune, depth, eval, beta);
      modern_ply_play(*ply, ordering, ModernNoMove);
      NullMoveRecord saved;
      search_make_null(thread, saved);
      const int s = -modern_child(thread, -beta, -beta + 1, null_depth, height + 1, child_pv, node_child_type(node_type));
      search_unmake_null(thread, saved);
      if (s >= beta) return node_store(thread, MoveNone, depth, null_move_value(s), alpha, beta, height);
    }
  }

  // 9. Internal iterative deepening at PV nodes without a table move.
  if (node_type == NodePv && depth > 2 && tt_move == MoveNone)
    tt_move = node_internal_deepening<modern_child>(thread, alpha, beta, depth, height, child_pv);

  // 10. Move loop set-up: the counter move is tried after the killers.
  const Move killer1 = ply->killers[0];
  const Move killer2 = ply->killers[1];
  MovePicker picker;
  bool single_reply = false;
  if (in_check) {
    movegen_evasions(picker.list, board, checkers, true, false);
    move_list_score(picker.list, board, ordering, ply->killers, tt_move);
    move_list_sort(picker.list);
    single_reply = picker.list.count == 1;
    picker_init(picker, depth, height, tt_move, killer1, killer2, board, ordering, checkers, StageStartEvasions, true);
  } else {
    picker_init(picker, depth, height, tt_move, killer1, killer2, board, ordering, checkers, StageStartFull, false);
    picker_set_modern(picker, modern_counter(ordering, ply), ply);
  }
  const bool tt_capture = tt_move != MoveNone && !move_is_quiet(board, tt_move);
  int alpha_local = alpha;
  int quiets_searched = 0;
  int best_value = ValueNone;
  Move best_move = MoveNone;
  int searched = 0;
  Move searched_moves[MoveListCapacity];

  // 11. The moves.
  Move m;
  while ((m = picker_next(picker)) != MoveNone) {
    // 11.1 Extensions: single replies, and checks that do not lose material
    // by exchange (every check at PV nodes).
    int new_depth = depth - 1;
    const bool quiet = move_is_quiet(board, m);
    const bool check = move_gives_check(m, board);
    if (single_reply || (check && (node_type == NodePv || move_is_castle(m) || exchange_exact(m, board) >= 0)))
      new_depth = depth;

    // 11.2 Pruning of late moves once some move has a value.
    if (!in_check && best_value > -MateBound && new_depth < depth &&
        modern_prune_move(params, board, m, quiet, depth, eval, alpha_local, quiets_searched, improving))
      continue;

    // 11.3 Late-move reductions: of quiet moves and the captures that lose
    // by exchange, after the first move (the first two at PV nodes).
    int reduction = 0;
    const bool reducible = quiet || picker.state == PickBadCaptures;
    if (reducible && depth >= tune.lmr_min_depth && searched >= (node_type == NodePv ? 2 : 1)) {
      reduction = modern_reduction(params, picker, depth, searched, node_type, improving, check, tt_capture && quiet);
      if (reduction > new_depth - 1) reduction = new_depth - 1;
      if (reduction < 0) reduction = 0;
    }

    // 11.4 Search: a reduced move is searched first with the null window at
    // the reduced depth, and in full only when it beats alpha there; then
    // principal-variation search at PV nodes.
    modern_ply_play(*ply, ordering, history_index(board, m));
    UndoRecord undo;
    search_make(thread, m, undo);
    if (new_depth > 0) hash_prefetch(thread.table, board.hash_key);
    int value = 0;
    bool full_search = true;
    if (reduction > 0) {
      value = -modern_child(thread, -alpha_local - 1, -alpha_local, new_depth - reduction, height + 1, child_pv, NodeCut);
      full_search = value > alpha_local;
    }
    if (!full_search) {
      // The reduced search's value stands.
    } else if (node_type == NodePv && best_value != ValueNone) {
      value = -modern_child(thread, -alpha_local - 1, -alpha_local, new_depth, height + 1, child_pv, NodeCut);
      if (value > alpha_local) value = -modern_child(thread, -beta, -alpha_local, new_depth, height + 1, child_pv, NodePv);
    } else {
      value = -modern_child(thread, -beta, -alpha_local, new_depth, height + 1, child_pv, node_child_type(node_type));
    }
    search_unmake(thread, m, undo);
    if (searched < MoveListCapacity) searched_moves[searched] = m;
    ++searched;
    if (quiet) ++quiets_searched;

    // 11.5 The best so far.
    if (value > best_value) {
      pv_join(pv, m, child_pv);
      if (value > alpha_local) {
        if (value >= beta) {
          const int count = searched < MoveListCapacity ? searched : MoveListCapacity;
          return modern_good_move(thread, ply, m, value, depth, alpha, beta, height, searched_moves, count);
        }
        best_move = m;
        alpha_local = value;
      }
      best_value = value;
    }

    // 11.6 A cut node whose first move failed to cut becomes an all node.
    if (node_type == NodeCut) node_type = NodeAll;
  }

  // 12. No move: mate or stalemate, not stored.
  if (best_value == ValueNone) return in_check ? height - MateValue : ValueDraw;
  if (best_move != MoveNone) {
    const int count = searched < MoveListCapacity ? searched : MoveListCapacity;
    return modern_good_move(thread, ply, best_move, best_value, depth, alpha, beta, height, searched_moves, count);
  }
  return node_store(thread, MoveNone, depth, best_value, alpha, beta, height);
}

}  // namespace

int search_child(SearchThread& thread, int alpha, int beta, int depth, int height, Move* pv, NodeType node_type) {
  return thread.search.params.modern ? modern_child(thread, alpha, beta, depth, height, pv, node_type)
                                     : classic_child(thread, alpha, beta, depth, height, pv, node_type);
}

int search_quick_estimate(SearchThread& thread) {
  // With a network the estimate is the network's value: about as cheap as
  // the material and piece-square sums, and on the scale of every other
  // value the node compares it with.
  if (thread.nnue.net != nullptr) return search_evaluate(thread);
  const Board& board = thread.board;
  MaterialEntry material;
  material_probe(thread.eval_tables, board, thread.eval_caches, material);
  const int phase = material.game_phase;
  const int opening = material.material_opening + board.psq_opening;
  const int endgame = material.material_endgame + board.psq_endgame;
  const int value = (opening * (256 - phase) + endgame * phase) / 256;
  return board.side_to_move == White ? value : -value;
}

int search_quiescence(SearchThread& thread, int alpha, int beta, int qdepth, int height, Move* pv, int static_hint) {
  return quiescence_node(thread, alpha, beta, qdepth, height, pv, static_hint, false);
}

namespace {

int quiescence_node(SearchThread& thread, int alpha, int beta, int qdepth, int height, Move* pv, int static_hint,
                    bool own_hint) {
  Board& board = thread.board;
  const SearchParameters& params = thread.search.params;

  // 1. A preliminary value: the cheap estimate when the caller's hint lies
  // well below alpha.
  LazyEvaluation node_value(thread);
  if (own_hint) node_value.set(static_hint);
  const int prelim = alpha > static_hint + 50 ? search_quick_estimate(thread) : node_value.get();

  // 2-4. Bookkeeping, draws, mate-distance bounds.
  node_enter(thread, height, pv);
  if (node_is_draw(thread.eval_tables, board, thread.eval_caches)) return ValueDraw;
  int bound_cut = 0;
  if (node_mate_distance_cut(board, height, alpha, beta, bound_cut)) return bound_cut;

  // 5. Check status; an evasion does not use up a ply of the allowance.
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  const bool in_check = checkers.count != 0;
  if (in_check) ++qdepth;
  const int me = board.side_to_move;
  const int opponent = me ^ 1;

  // 6. Stand-pat value.
  const int stand = (in_check || prelim > alpha) ? node_value.get() : prelim;
  if (height > HeightLimit) return stand;

  int best_value;
  int alpha_local;
  int delta_base = 0;
  int position;
  if (in_check) {
    // 7. In check every evasion is searched.
    best_value = ValueNone;
    alpha_local = alpha;
    position = StageStartQsEvasions;
  } else {
    // 8. A bare king in a corner with no square to go to is stalemated.
    if (board.piece_count[me] == 1 && board.pawn_count[me] == 0) {
      const Square king = board.piece_list[me][0];
      if (king == SquareA1 || king == SquareH1 || king == SquareA8 || king == SquareH8) {
        bool has_move = false;
        for (int i = 0; king_steps[i] != 0 && !has_move; ++i) {
          const Square to = king + king_steps[i];
          const int code = board.grid[to];
          if ((code == NoPiece || (code & colour_flag(opponent)) != 0) && !attack_square_by(board, to, opponent))
            has_move = true;
        }
        if (!has_move) return ValueDraw;
      }
    }
    // 9. Stand pat.
    best_value = stand;
    if (stand > alpha) {
      if (stand >= beta) return stand;
      alpha_local = stand;
    } else {
      alpha_local = alpha;
    }
    const int delta_margin = params.delta_margin + (params.modern ? params.tunables.delta_widening : 0);
    const int64_t base = static_cast<int64_t>(stand) + delta_margin;
    delta_base = static_cast<int>(base);
    position = qdepth >= params.quiescence_check_limit ? StageStartQsChecks : StageStartQsCaptures;
  }
  const bool null_window = beta == alpha + 1;

  // 10. The stages.
  MoveList list;
  Move child_pv[PvCapacity];
  bool capture_pruning = params.quiescence_capture_pruning;
  bool evasion_pruned = false;  // capture pruning skipped a legal evasion
  for (;;) {
    int stage = stage_table[position++];
    // 10.1 The side in check seeks a defence (every evasion searched loses
    // to mate, or none was searched) and capture pruning skipped some: the
    // evasions are searched again, without that pruning, before the node
    // counts as mated.
    if (stage == StageEnd && node_seeks_defence(best_value) && evasion_pruned) {
      capture_pruning = false;
      evasion_pruned = false;
      position = StageStartQsEvasions;
      stage = stage_table[position++];
    }
    list.count = 0;
    if (stage == StageQsEvasions) {
      movegen_evasions(list, board, checkers, false, false);
      for (int i = 0; i < list.count; ++i) {
        const Move m = list.moves[i];
        const bool scored = move_is_en_passant(m) || board.grid[move_to(m)] != NoPiece || move_is_promotion(m);
        list.scores[i] = static_cast<int16_t>(scored ? move_capture_score(m, board) : ScoreQuietBase);
      }
      move_list_sort(list);
    } else if (stage == StageQsCaptures) {
      movegen_captures(list, board);
      movegen_en_passant(list, board);
      for (int i = 0; i < list.count; ++i)
        list.scores[i] = static_cast<int16_t>(move_capture_score(list.moves[i], board));
      move_list_sort(list);
    } else if (stage == StageQsChecks) {
      movegen_quiet_checks(list, board);
    } else {
      break;
    }

    for (int i = 0; i < list.count; ++i) {
      const Move m = list.moves[i];
      const Square to = move_to(m);
      const int victim = move_victim(board, m);
      const int mover = board.grid[move_from(m)];
      const bool en_passant = move_is_en_passant(m);
      const bool promotion = move_is_promotion(m);
      const bool queen_promotion = promotion && (m & 0x3000) == 0x3000;
      int exchange = 0;
      bool exchange_known = false;
      auto see = [&]() {
        if (!exchange_known) {
          exchange = exchange_value(m, board);
          exchange_known = true;
        }
        return exchange;
      };

      // Which moves the stage takes.
      if (stage == StageQsCaptures) {
        bool take;
        if (en_passant)
          take = true;
        else if (promotion)
          take = queen_promotion && (victim != NoPiece || see() >= 0);
        else
          take = piece_value[victim] >= piece_value[mover] || see() >= 0;
        if (!take) continue;
      } else if (stage == StageQsChecks) {
        if (see() < 0) continue;
      }
      if (!move_keeps_king_safe(m, board)) continue;

      // 11.1 The child's hint: this node's own evaluation.
      const int hint = node_value.get();

      // 11.2 Delta pruning at null-window nodes. (No further static gate
      // stands before it: tried, a second static value of the position cut
      // away most non-checking captures and played clearly weaker.)
      if (params.delta_pruning && null_window && !in_check) {
        const int captured = en_passant ? 100 : piece_value[victim];
        const int64_t delta = static_cast<int64_t>(delta_base) + captured + (promotion ? 900 : 0);
        if (delta <= alpha_local) {
          const bool exempt = ((mover & PawnBits) != 0 && (square_row(to) ^ rank_flip[me]) >= 10) ||
                              (victim != NoPiece && piece_kind[victim] == KindQueen) ||
                              (victim != NoPiece && (victim & PawnBits) != 0 && (square_row(to) ^ rank_flip[me]) <= 5);
          if (!exempt && !move_gives_check(m, board)) {
            if (delta > best_value) {
              best_value = static_cast<int>(delta);
              pv[0] = MoveNone;
            }
            continue;
          }
        }
      }

      // 11.3 Capture pruning: moves that lose material by exchange.
      if (capture_pruning && !en_passant) {
        bool pruned;
        if (promotion)
          pruned = !queen_promotion || (victim == NoPiece && see() < 0);
        else
          pruned = !(victim != NoPiece && piece_value[victim] >= piece_value[mover]) && see() < 0;
        if (pruned) {
          evasion_pruned = evasion_pruned || in_check;
          continue;
        }
      }

      // 11.4 Search.
      UndoRecord undo;
      search_make(thread, m, undo);
      const int value = -quiescence_node(thread, -beta, -alpha_local, qdepth - 1, height + 1, child_pv, hint, false);
      search_unmake(thread, m, undo);

      // 11.5 The best so far.
      if (value > best_value) {
        pv_join(pv, m, child_pv);
        if (value > alpha_local) {
          if (value >= beta) return value;
          alpha_local = value;
        }
        best_value = value;
      }
    }
  }

  // 12. In check with no legal evasion: mated.
  if (best_value == ValueNone) return height - MateValue;
  return best_value;
}

}  // namespace
