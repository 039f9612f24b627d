/*
 * Turns what the search has learned into the order in which moves are tried. Rewards, hit counts
 * and killers are written into an OrderingState, and whole-list scoring and the picker only read
 * it. The picker works lazily: picker_init sets a start in stage_table, then picker_next drains
 * the current list, filters its moves and fills the next list when the old one runs out. Since
 * lists are generated and tested on the live board, that board must be back at the node's position
 * at each picker_next call.
 */
#include "search/move_order.h"

#include "board/attack.h"
#include "board/movegen.h"
#include "search/search.h"

namespace {

// Halves every pair of counts of one index once its try count passes the
// limit, so the ratio survives and old counts fade.
void history_halve_counts(OrderingState& ordering, int index) {
  // Both counts round up, so a hit count of 1 stays 1 and never drops to 0: 3 hits in 16384 tries
  // become 2 in 8192.
  if (ordering.history_tried[index] > HistoryMax) {
    ordering.history_tried[index] = static_cast<uint16_t>((ordering.history_tried[index] + 1) / 2);
    ordering.history_hit[index] = static_cast<uint16_t>((ordering.history_hit[index] + 1) / 2);
  }
}

}  // namespace

// Hit and try counts start at 1, which keeps the ratio in picker_next free of a division by zero
// and gives an untried move the full 16384.
void ordering_new_search(OrderingState& ordering, bool keep_learned) {
  for (auto& pair : ordering.killers) pair[0] = pair[1] = MoveNone;
  for (int i = 0; i < HistoryCount; ++i) {
    ordering.history_score[i] = 0;
    ordering.history_hit[i] = 1;
    ordering.history_tried[i] = 1;
  }
  // This covers the two sentinel entries as well. Their null continuation is skipped by
  // modern_quiet_score, and their played index of -1 makes modern_counter answer MoveNone near the
  // root.
  for (ModernPly& ply : ordering.modern_stack.plies) ply = ModernPly{ValueNone, ModernNoMove, nullptr, {MoveNone, MoveNone}};
  if (keep_learned) return;
  for (Move& m : ordering.counter_moves) m = MoveNone;
  for (auto& side : ordering.quiet_history)
    for (int16_t& value : side) value = 0;
  for (auto& row : ordering.continuation)
    for (int16_t& value : row) value = 0;
}

void ordering_reset(OrderingState& ordering) { ordering_new_search(ordering, false); }

// A move already in front is left alone, since shifting would put it in both slots and lose the
// older killer. Pushing B onto (A, B) gives (B, A).
void killer_push(Move (&killers)[2], Move m) {
  if (m != killers[0]) {
    killers[1] = killers[0];
    killers[0] = m;
  }
}

void killer_update(OrderingState& ordering, int height, Move m) { killer_push(ordering.killers[height], m); }

void history_reward(OrderingState& ordering, const Board& board, Move m, int depth) {
  const int index = history_index(board, m);
  // 16-bit unsigned addition, as the table holds it.
  const uint32_t square = static_cast<uint32_t>(depth) * static_cast<uint32_t>(depth);
  ordering.history_score[index] = static_cast<uint16_t>(ordering.history_score[index] + square);
  // One score over the limit halves the whole table, which keeps the moves comparable with each
  // other: 16380 plus 100 for depth 10 is 16480, stored as 8240, while a score of 101 becomes 51.
  if (ordering.history_score[index] > HistoryMax) {
    for (uint16_t& score : ordering.history_score) score = static_cast<uint16_t>((score + 1) / 2);
  }
}

void history_count_try(OrderingState& ordering, const Board& board, Move m) {
  const int index = history_index(board, m);
  ++ordering.history_tried[index];
  history_halve_counts(ordering, index);
}

// A hit counts its own try, so hits never exceed tries and the ratio stays at or below 1. Calling
// history_count_try for the same event would count the try twice.
void history_count_hit(OrderingState& ordering, const Board& board, Move m) {
  const int index = history_index(board, m);
  ++ordering.history_hit[index];
  ++ordering.history_tried[index];
  history_halve_counts(ordering, index);
}

int move_capture_score(Move m, const Board& board) {
  // The destination of an en passant capture is empty, so without this early test it would fall
  // through to the promotion formula.
  if (move_is_en_passant(m)) return 5;
  const int victim = board.grid[move_to(m)];
  // The factor 6 lets the victim decide first: one kind more in the victim outweighs up to five
  // kinds more in the mover. A promotion that captures is scored here too, by its victim and not
  // by the new man.
  if (victim != NoPiece) return piece_kind[victim] * 6 - piece_kind[board.grid[move_from(m)]] + 5;
  return piece_kind[move_promotion_piece(m)] - 5;
}

void move_list_score(MoveList& list, const Board& board, const OrderingState& ordering, const Move (&killers)[2],
                     Move transposition_move) {
  // A shorter list needs no order, and its scores are left unwritten.
  if (list.count < 2) return;
  const Move killer1 = killers[0];
  const Move killer2 = killers[1];
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    int score;
    const int victim = move_victim(board, m);
    if (m == transposition_move) {
      score = ScoreTransposition;
    } else if ((m & MoveFlagPromotion) != 0 || victim != NoPiece) {
      if (move_is_en_passant(m)) {
        score = 5 + ScoreGoodCapture;
      } else if (!move_is_promotion(m)) {
        const int mover = board.grid[move_from(m)];
        const int s = piece_kind[victim] * 6 - piece_kind[mover] + 5;
        // The exchange is worked out only when the victim is worth less than the mover; otherwise
        // the capture cannot lose material on balance.
        const bool good = piece_value[victim] >= piece_value[mover] || exchange_value(m, board) >= 0;
        score = good ? s + ScoreGoodCapture : s + ScoreBadCapture;
      } else if ((m & 0x3000) != 0x3000) {
        score = move_capture_score(m, board) + ScoreBadCapture;  // under-promotion
      } else if (victim != NoPiece) {
        score = move_capture_score(m, board) + ScoreGoodCapture;
      } else {
        const int s = piece_kind[move_promotion_piece(m)] - 5;
        score = exchange_value(m, board) >= 0 ? s + ScoreGoodCapture : s + ScoreBadCapture;
      }
    } else if (m == killer1) {
      // Killers sit between the good captures, based at 4000, and the quiet moves.
      score = ScoreKiller1;
    } else if (m == killer2) {
      score = ScoreKiller2;
    } else {
      // History scores end at 16383, so quiet moves land between -24000 and -7617: below the
      // killers and within the 16-bit score.
      score = ordering.history_score[history_index(board, m)] + ScoreQuietBase;
    }
    list.scores[i] = static_cast<int16_t>(score);
  }
}

void move_list_sort(MoveList& list) {
  // Insertion from the end: each entry moves back past the following ones
  // that score higher, so equal scores keep their order. The bound test
  // stands in for a sentinel after the last score, which a full list has no
  // room for.
  const int count = list.count;
  // With 0 or 1 moves the start index is negative and nothing happens. For scores 3, 9, 3 the
  // first 3 passes the 9 and stops at the equal 3, because the comparison is strict.
  for (int i = count - 2; i >= 0; --i) {
    const Move m = list.moves[i];
    const int16_t s = list.scores[i];
    int j = i;
    while (j + 1 < count && list.scores[j + 1] > s) {
      list.moves[j] = list.moves[j + 1];
      list.scores[j] = list.scores[j + 1];
      ++j;
    }
    list.moves[j] = m;
    list.scores[j] = s;
  }
}

// Meant for moves that were not generated here, such as a stored move or a killer from another
// position. It checks the move against the board without building a move list, except for special
// moves.
bool move_is_playable(Move m, const Board& board) {
  if (move_is_special(m)) return move_is_generated(m, board);
  const Square from = move_from(m);
  const Square to = move_to(m);
  const int me = board.side_to_move;
  const int code = board.grid[from];
  if ((code & colour_flag(me)) == 0) return false;
  if ((board.grid[to] & colour_flag(me)) != 0) return false;
  if ((code & PawnBits) != 0) {
    // A pawn reaches the last rank only by promoting, so a plain move there is refused.
    if (last_rank[to]) return false;
    const int step = pawn_step[me];
    if (to == from + step) return board.grid[to] == NoPiece;
    if (to == from + 2 * step)
      return (square_row(from) ^ rank_flip[me]) == 5 && board.grid[from + step] == NoPiece &&
             board.grid[to] == NoPiece;
    // An own man on the destination was refused above, so an occupied square here is a capture.
    if (to == from + step - 1 || to == from + step + 1) return board.grid[to] != NoPiece;
    return false;
  }
  const int delta = to - from + DeltaOffset;
  // This test must precede the walk below: the loop ends only on reaching the destination, so the
  // man's offset has to be one that a step leads along.
  if ((delta_flags[delta] & code) == 0) return false;
  const int step = delta_step[delta];
  for (Square sq = from + step; sq != to; sq += step)
    if (board.grid[sq] != NoPiece) return false;
  return true;
}

// The picker keeps pointers to the board, ordering data and checkers, so these must outlive it.
// Killers are copied, so later killer updates do not change a walk already begun.
void picker_init(MovePicker& picker, int depth, int height, Move transposition_move, Move killer1, Move killer2,
                 Board& board, const OrderingState& ordering, const CheckerList& checkers, int start, bool prefilled) {
  picker.depth = depth;
  picker.height = height;
  picker.transposition_move = transposition_move;
  picker.killer1 = killer1;
  picker.killer2 = killer2;
  picker.board = &board;
  picker.ordering = &ordering;
  picker.checkers = &checkers;
  picker.picker_value = PickerValueFull;
  picker.index = 0;
  picker.bad_captures.count = 0;
  picker.modern = false;
  picker.counter = MoveNone;
  picker.ply = nullptr;
  if (prefilled) {
    // The caller's list and its count are kept. From start 0 the walk goes on at position 1, which
    // is StageEnd, so the evasions are all it yields.
    picker.state = PickEvasions;
    picker.stage_position = start + 1;
  } else {
    picker.state = PickTransposition;
    picker.stage_position = start;
    picker.list.count = 0;
  }
}

// Call this after picker_init, which resets these fields, and before the first picker_next.
void picker_set_modern(MovePicker& picker, Move counter, const ModernPly* ply) {
  picker.modern = true;
  picker.ply = ply;
  // A counter move equal to one of these would be handed out twice, so it is dropped.
  if (counter != picker.transposition_move && counter != picker.killer1 && counter != picker.killer2)
    picker.counter = counter;
}

Move picker_next(MovePicker& picker) {
  Board& board = *picker.board;
  const OrderingState& ordering = *picker.ordering;
  for (;;) {
    while (picker.index < picker.list.count) {
      const Move m = picker.list.moves[picker.index++];
      picker.picker_value = PickerValueFull;
      switch (picker.state) {
        case PickEvasions:
          // Evasions are returned untested, so the prefilled list must hold legal moves only.
          return m;
        case PickTransposition:
          // The stored move may not fit this position. If it fails here, the later stages can
          // still skip it by comparison, as it is no legal move to be missed.
          if (move_is_playable(m, board) && move_keeps_king_safe(m, board)) return m;
          break;
        case PickGoodCaptures: {
          if (m == picker.transposition_move) break;
          bool take;
          if (move_is_en_passant(m)) {
            take = true;
          } else if (move_is_promotion(m)) {
            if ((m & 0x3000) != 0x3000)
              take = false;
            else
              take = board.grid[move_to(m)] != NoPiece ||
                     (picker.modern ? exchange_exact(m, board) : exchange_value(m, board)) >= 0;
          } else {
            // As in move_list_score, the cheap comparison of values spares most of the exchange
            // work when the victim is worth at least the mover.
            take = piece_value[board.grid[move_to(m)]] >= piece_value[board.grid[move_from(m)]] ||
                   (picker.modern ? exchange_exact(m, board) : exchange_value(m, board)) >= 0;
          }
          if (!take) {
            // Captures put aside keep their sorted order. Their king-safety test waits until the
            // bad-capture stage, so it is not spent on moves a cutoff may make needless.
            picker.bad_captures.moves[picker.bad_captures.count++] = m;
            break;
          }
          if (move_keeps_king_safe(m, board)) return m;
          break;
        }
        case PickBadCaptures:
          // The transposition move was filtered out before captures were put aside, so it needs no
          // test here.
          if (move_keeps_king_safe(m, board)) return m;
          break;
        case PickKillers:
          if (m == picker.transposition_move) break;
          if (move_is_castle(m)) {
            if (!move_is_generated(m, board)) break;
          } else if ((m & MoveFlagPromotion) != 0) {
            break;
          } else if (board.grid[move_to(m)] != NoPiece || !move_is_playable(m, board)) {
            // A killer whose destination is now occupied is a capture, and the capture stage has
            // already dealt with it.
            break;
          }
          if (move_keeps_king_safe(m, board)) return m;
          break;
        case PickQuiet:
          // These moves had their turn in earlier stages, and the comparison avoids searching them
          // twice.
          if (m == picker.transposition_move || m == picker.killer1 || m == picker.killer2) break;
          if (picker.modern) {
            if (m == picker.counter || !move_keeps_king_safe(m, board)) break;
            // The index was already advanced when the move was read, so its score is one place
            // back.
            picker.picker_value = picker.list.scores[picker.index - 1];
            return m;
          }
          if (!move_keeps_king_safe(m, board)) break;
          {
            const int index = history_index(board, m);
            // Quiet moves are ordered by history score but reported with their hit ratio: 3 hits
            // in 4 tries give 12288. The product stays near 2^28 at most, which fits an int.
            picker.picker_value = ordering.history_hit[index] * PickerValueFull / ordering.history_tried[index];
          }
          return m;
      }
    }

    // The current list is used up: set up the next stage. An unknown code
    // or the end stays where it is, so asking again still gives MoveNone.
    const int code = picker.stage_position < 256 ? stage_table[picker.stage_position] : StageNone;
    picker.index = 0;
    picker.list.count = 0;
    switch (code) {
      case StageTransposition:
        ++picker.stage_position;
        // Without a stored move the list stays empty, and the outer loop passes straight on to the
        // captures.
        if (picker.transposition_move != MoveNone) {
          picker.list.moves[0] = picker.transposition_move;
          picker.list.count = 1;
        }
        picker.state = PickTransposition;
        break;
      case StageGoodCaptures:
        ++picker.stage_position;
        movegen_captures(picker.list, board);
        movegen_en_passant(picker.list, board);
        if (picker.list.count >= 2) {
          for (int i = 0; i < picker.list.count; ++i)
            picker.list.scores[i] = static_cast<int16_t>(move_capture_score(picker.list.moves[i], board));
          move_list_sort(picker.list);
        }
        picker.bad_captures.count = 0;
        picker.state = PickGoodCaptures;
        break;
      case StageKillers:
        ++picker.stage_position;
        // Candidates go in unchecked, killers first and the counter move last; the PickKillers
        // case tests each when its turn comes.
        if (picker.killer1 != MoveNone) picker.list.moves[picker.list.count++] = picker.killer1;
        if (picker.killer2 != MoveNone) picker.list.moves[picker.list.count++] = picker.killer2;
        if (picker.counter != MoveNone) picker.list.moves[picker.list.count++] = picker.counter;
        picker.state = PickKillers;
        break;
      case StageQuiet:
        ++picker.stage_position;
        movegen_quiets(picker.list, board);
        if (picker.modern) {
          // Scores are written even for a single move, because picker_next reports them as
          // picker_value. Three histories within 8192 sum to at most 24576 either way, which fits
          // 16 bits.
          for (int i = 0; i < picker.list.count; ++i)
            picker.list.scores[i] =
                static_cast<int16_t>(modern_quiet_score(ordering, picker.ply, board, picker.list.moves[i]));
          if (picker.list.count >= 2) move_list_sort(picker.list);
        } else if (picker.list.count >= 2) {
          // Scores are read only when this stage begins, so history gained while searching the
          // earlier moves of this node already counts.
          for (int i = 0; i < picker.list.count; ++i)
            picker.list.scores[i] = static_cast<int16_t>(
                ordering.history_score[history_index(board, picker.list.moves[i])] + ScoreQuietBase);
          move_list_sort(picker.list);
        }
        picker.state = PickQuiet;
        break;
      case StageBadCaptures:
        ++picker.stage_position;
        // Only the moves are copied: they are already in order, and this stage does not read
        // scores.
        for (int i = 0; i < picker.bad_captures.count; ++i) picker.list.moves[i] = picker.bad_captures.moves[i];
        picker.list.count = picker.bad_captures.count;
        picker.bad_captures.count = 0;
        picker.state = PickBadCaptures;
        break;
      default:
        return MoveNone;
    }
  }
}
