// Make and unmake: the three square updates that keep the Board's redundant
// views current, and the moves and null moves built on them.
#include <cstdio>
#include <cstdlib>

#include "board/board.h"
#include "board/keys.h"
#include "board/move.h"

namespace {

// The result is 0 or 1, so it can index the per-colour arrays, and `^ 1` turns it into the other
// side.
constexpr int colour_of(int code) { return (code & BlackBit) >> 1; }

// Exact inverse of place_piece: the gap in the list is closed by moving later men down one, so
// their order survives and a later insertion at the old index restores the list. The code must be
// that of the man on sq, since it selects the list and the counts.
inline void remove_piece(Board& b, Square sq, int code, bool update) {
  const int colour = colour_of(code);
  // Read before list_index is cleared below; the list search is saved by this lookup.
  const int at = b.list_index[sq];
  b.grid[sq] = NoPiece;
  b.list_index[sq] = -1;
  if (code & PawnBits) {
    int* list = b.pawn_list[colour];
    // With four men and the one at index 1 leaving, last is 3: entries 2 and 3 move to 1 and 2,
    // and slot 3 becomes the terminator.
    const int last = --b.pawn_count[colour];
    for (int i = at; i < last; ++i) {
      list[i] = list[i + 1];
      b.list_index[list[i]] = i;
    }
    list[last] = 0;
    // A toggle, so the bit must be set on entry. The low four bits of a square are its column, the
    // next four its row, mirrored per colour through rank_flip.
    b.pawn_ranks[colour][sq & 15] ^= rank_bit[(sq >> 4) ^ rank_flip[colour]];
  } else {
    int* list = b.piece_list[colour];
    const int last = --b.piece_count[colour];
    for (int i = at; i < last; ++i) {
      list[i] = list[i + 1];
      b.list_index[list[i]] = i;
    }
    // Walkers of this list, such as exchange_collect_attackers, stop at a zero entry rather than
    // at the count.
    list[last] = 0;
  }
  const int p = piece_index[code];
  // Taken after the decrement, while place_piece takes it before its increment, so both name the
  // same material key. Removing one of two knights XORs the key for count 1; putting it back finds
  // count 1 and cancels it.
  const int count = --b.kind_count[p];
  --b.men_total;
  // The counts above change in either case. Unmaking passes false because it restores the sums and
  // keys whole from the undo record.
  if (update) {
    const int i64 = index_of_square[sq];
    b.psq_opening -= b.psq->values[p][i64][PsqOpening];
    b.psq_endgame -= b.psq->values[p][i64][PsqEndgame];
    const HashKey key = key_piece_square(p, i64);
    b.hash_key ^= key;
    if (code & PawnBits) b.pawn_hash_key ^= key;
    b.material_hash_key ^= key_material(p, count);
  }
}

// Inserts at position, which must lie between 0 and the current count. The square must be empty: a
// man still standing there would keep its list entry while its grid code was overwritten.
inline void place_piece(Board& b, Square sq, int code, int position, bool update) {
  const int colour = colour_of(code);
  b.grid[sq] = code;
  if (code & PawnBits) {
    int* list = b.pawn_list[colour];
    const int count = b.pawn_count[colour]++;
    // Runs from the end downwards so that no entry is overwritten before it has been copied up;
    // the moved men get their new index at once.
    for (int i = count; i > position; --i) {
      list[i] = list[i - 1];
      b.list_index[list[i]] = i;
    }
    list[position] = sq;
    list[count + 1] = 0;
    b.pawn_ranks[colour][sq & 15] ^= rank_bit[(sq >> 4) ^ rank_flip[colour]];
  } else {
    int* list = b.piece_list[colour];
    const int count = b.piece_count[colour]++;
    for (int i = count; i > position; --i) {
      list[i] = list[i - 1];
      b.list_index[list[i]] = i;
    }
    list[position] = sq;
    list[count + 1] = 0;
  }
  b.list_index[sq] = position;
  const int p = piece_index[code];
  const int count = b.kind_count[p]++;
  ++b.men_total;
  if (update) {
    const int i64 = index_of_square[sq];
    b.psq_opening += b.psq->values[p][i64][PsqOpening];
    b.psq_endgame += b.psq->values[p][i64][PsqEndgame];
    const HashKey key = key_piece_square(p, i64);
    b.hash_key ^= key;
    if (code & PawnBits) b.pawn_hash_key ^= key;
    b.material_hash_key ^= key_material(p, count);
  }
}

// Moves a man without changing his place in the list, so no other entry needs touching. The counts
// and the material key stay as they are because no man appears or vanishes. The two squares must
// differ, and the destination must be empty.
inline void shift_piece(Board& b, Square from, Square to, int code, bool update) {
  const int at = b.list_index[from];
  b.grid[from] = NoPiece;
  b.grid[to] = code;
  b.list_index[to] = at;
  b.list_index[from] = -1;
  if (code & PawnBits) {
    const int colour = colour_of(code);
    b.pawn_list[colour][at] = to;
    // Two separate toggles, since a capturing pawn also changes column.
    b.pawn_ranks[colour][from & 15] ^= rank_bit[(from >> 4) ^ rank_flip[colour]];
    b.pawn_ranks[colour][to & 15] ^= rank_bit[(to >> 4) ^ rank_flip[colour]];
  } else {
    b.piece_list[colour_of(code)][at] = to;
  }
  if (update) {
    const int p = piece_index[code];
    const int i_from = index_of_square[from];
    const int i_to = index_of_square[to];
    b.psq_opening += b.psq->values[p][i_to][PsqOpening] - b.psq->values[p][i_from][PsqOpening];
    b.psq_endgame += b.psq->values[p][i_to][PsqEndgame] - b.psq->values[p][i_from][PsqEndgame];
    const HashKey key = key_piece_square(p, i_from) ^ key_piece_square(p, i_to);
    b.hash_key ^= key;
    if (code & PawnBits) b.pawn_hash_key ^= key;
  }
}

#ifdef QUINDLE_CHECK_INVARIANTS
void check_invariants(const Board& b, const char* where, Move m) {
  if (board_is_consistent(b)) return;
  // Large enough for the longest text, a promotion such as e7e8q with its terminator, six
  // characters in all.
  char text[8];
  move_format(m, text, sizeof text);
  std::fprintf(stderr, "%s(): board inconsistent after move %s\n", where, text);
  std::abort();
}
#endif

}  // namespace

void board_remove_piece(Board& board, Square sq, int code, bool update) { remove_piece(board, sq, code, update); }

void board_place_piece(Board& board, Square sq, int code, int list_position, bool update) {
  place_piece(board, sq, code, list_position, update);
}

void board_shift_piece(Board& board, Square from, Square to, int code, bool update) {
  shift_piece(board, from, to, code, update);
}

namespace {

// Castling: the king goes from its square to the right's destination and
// the rook from its square to its own. Both leave before either arrives, so
// the king or the rook may start on the other's destination, or on its own
// (Chess960). Each keeps its list position; the keys and sums follow.
inline void castle_make(Board& b, Move m, int me, HashKey& key) {
  const int r = castle_index_of(m);
  const Square king_from = move_from(m);
  const Square king_to = move_to(m);
  // Taken from the board, as the move code holds only the king's squares.
  const Square rook_from = b.castle_rook[r];
  const Square rook_to = castle_rook_to[r];
  const int king_code = b.grid[king_from];
  const int rook_code = me == White ? WhiteRook : BlackRook;
  // Both list positions must be read before the squares are cleared. With the king on f1 and the
  // rook on g1, short castling swaps them, and reading later would mix up the two men.
  const int king_at = b.list_index[king_from];
  const int rook_at = b.list_index[rook_from];
  b.grid[king_from] = NoPiece;
  b.grid[rook_from] = NoPiece;
  b.list_index[king_from] = -1;
  b.list_index[rook_from] = -1;
  b.grid[king_to] = king_code;
  b.grid[rook_to] = rook_code;
  b.list_index[king_to] = king_at;
  b.list_index[rook_to] = rook_at;
  b.piece_list[me][king_at] = king_to;
  b.piece_list[me][rook_at] = rook_to;
  // Works on the caller's running key, not on b.hash_key, which make_any_move writes afterwards.
  // The pawn and material keys need no change. For a man already on his destination the
  // differences are zero and the two keys cancel.
  const auto follow = [&b, &key](int code, Square from, Square to) {
    const int p = piece_index[code];
    const int i_from = index_of_square[from];
    const int i_to = index_of_square[to];
    b.psq_opening += b.psq->values[p][i_to][PsqOpening] - b.psq->values[p][i_from][PsqOpening];
    b.psq_endgame += b.psq->values[p][i_to][PsqEndgame] - b.psq->values[p][i_from][PsqEndgame];
    key ^= key_piece_square(p, i_from) ^ key_piece_square(p, i_to);
  };
  follow(king_code, king_from, king_to);
  follow(rook_code, rook_from, rook_to);
}

// Takes a castling back: both men leave, then both return.
inline void castle_unmake(Board& b, Move m, int me) {
  // The sums and keys are left alone here; unmake_move restores them from the record. The rook's
  // origin can still be read from castle_rook, which making the move does not alter.
  const int r = castle_index_of(m);
  const Square king_from = move_from(m);
  const Square king_to = move_to(m);
  const Square rook_from = b.castle_rook[r];
  const Square rook_to = castle_rook_to[r];
  const int king_code = b.grid[king_to];
  const int rook_code = b.grid[rook_to];
  const int king_at = b.list_index[king_to];
  const int rook_at = b.list_index[rook_to];
  b.grid[king_to] = NoPiece;
  b.grid[rook_to] = NoPiece;
  b.list_index[king_to] = -1;
  b.list_index[rook_to] = -1;
  b.grid[king_from] = king_code;
  b.grid[rook_from] = rook_code;
  b.list_index[king_from] = king_at;
  b.list_index[rook_from] = rook_at;
  b.piece_list[me][king_at] = king_from;
  b.piece_list[me][rook_at] = rook_from;
}

}  // namespace

namespace {

// What every make_move saves before it changes the board.
__attribute__((always_inline)) inline void make_save_undo(const Board& b, UndoRecord& undo) {
  // Must be cleared on each make, since the record may be reused and unmake_move puts a man back
  // whenever it is non-zero. The other capture fields have meaning only when it is set.
  undo.captured = 0;
  undo.side_to_move = b.side_to_move;
  undo.castle_rights = b.castle_rights;
  undo.ep_target = b.ep_target;
  undo.halfmove_clock = b.halfmove_clock;
  undo.recapture_square = b.recapture_square;
  undo.psq_opening = b.psq_opening;
  undo.psq_endgame = b.psq_endgame;
  undo.hash_key = b.hash_key;
  undo.pawn_hash_key = b.pawn_hash_key;
  undo.material_hash_key = b.material_hash_key;
}

// Every kind of move. The common moves (a man going from one square to
// another, with or without a capture) are done inline with the keys and sums
// kept in locals; the rarer special moves go through the general square
// updates.
[[gnu::noinline]] void make_any_move(Board& b, Move m, UndoRecord& undo) {
  const Square from = move_from(m);
  const Square to = move_to(m);
  const int me = b.side_to_move;
  const int piece = b.grid[from];
  const int flag = m & MoveFlagMask;

  make_save_undo(b, undo);

  HashKey key = b.hash_key;
  // The key stored is that of the position before the move. Each make pushes one entry and each
  // unmake pops one, so the calls must pair up; the capacity is not checked here.
  b.key_history[b.history_top++] = key;
  b.side_to_move = me ^ 1;

  const int old_rights = b.castle_rights;
  if (old_rights != 0) {
    // Both ends count: a king or rook leaving its square loses a right, and so does a rook
    // captured on its square. The bits that differ select the key, so when white's king moves with
    // all four rights held, 15 becomes 12 and entry 3 is used.
    const int new_rights = old_rights & b.castle_mask[move_to_index(m)] & b.castle_mask[move_from_index(m)];
    b.castle_rights = new_rights;
    key ^= castle_keys[old_rights ^ new_rights];
  }
  key ^= turn_key;
  // The en-passant chance lasts one move, so its key goes out before a new target may be set
  // below.
  if (b.ep_target != 0) {
    key ^= key_en_passant(b.ep_target);
    b.ep_target = 0;
  }
  // Counts up by default; a capture or a pawn move resets it further on.
  int clock = b.halfmove_clock + 1;
  b.recapture_square = 0;

  // Handled before the capture test: in Chess960 the destination may hold the castling king or
  // rook, which would otherwise be taken for a victim.
  if (flag == MoveFlagCastle) {
    castle_make(b, m, me, key);
    b.halfmove_clock = clock;
    b.hash_key = key;
#ifdef QUINDLE_CHECK_INVARIANTS
    check_invariants(b, "make_move", m);
#endif
    return;
  }

  // Flipping the lowest row bit gives the square behind the destination for both colours: e6 is
  // 0x98 and gives e5, 0x88; e3 is 0x68 and gives e4, 0x78.
  const Square capture_square = flag == MoveFlagEnPassant ? to ^ 16 : to;
  const int victim = b.grid[capture_square];
  if (victim != NoPiece) {
    undo.captured = 1;
    undo.capture_square = capture_square;
    undo.capture_piece = victim;
    // Saved before remove_piece sets it to -1, so that unmaking can return the victim to the same
    // place in its list.
    undo.capture_list_index = b.list_index[capture_square];
    // remove_piece updates the key on the board, so the local copy is stored first and reloaded
    // after. Without the store the turn, castling and en-passant changes would be lost; without
    // the reload, the victim's removal.
    b.hash_key = key;
    remove_piece(b, capture_square, victim, true);
    key = b.hash_key;
    clock = 0;
    b.recapture_square = to;
  }

  if (flag == MoveFlagPromotion) {
    // The pawn leaves its list altogether, so its old position has to be kept for unmake_move.
    undo.pawn_list_index = b.list_index[from];
    b.hash_key = key;
    remove_piece(b, from, piece, true);
    const int promoted = move_promotion_piece(m);
    // Directly after the last man of an equal or higher code; the king's
    // code is above every promotion, so the search stops at the list head.
    const int* list = b.piece_list[me];
    // For a rook joining king, queen, rook, knight, position starts at 4, passes the knight and
    // stops at 3, behind the equal rook. This keeps the falling code order.
    int position = b.piece_count[me];
    while (b.grid[list[position - 1]] < promoted) --position;
    // Its key goes straight into b.hash_key, which already holds the local one, so this branch
    // returns without writing the key back.
    place_piece(b, to, promoted, position, true);
    b.recapture_square = to;
    b.halfmove_clock = 0;
#ifdef QUINDLE_CHECK_INVARIANTS
    check_invariants(b, "make_move", m);
#endif
    return;
  }

  // The man goes from `from` to `to`, keeping its list position.
  const int at = b.list_index[from];
  // The destination is empty by now, any victim having been removed above.
  b.grid[from] = NoPiece;
  b.grid[to] = piece;
  b.list_index[to] = at;
  b.list_index[from] = -1;
  const int p = piece_index[piece];
  const int i_from = move_from_index(m);
  const int i_to = move_to_index(m);
  const int16_t* psq_from = b.psq->values[p][i_from];
  const int16_t* psq_to = b.psq->values[p][i_to];
  b.psq_opening += psq_to[PsqOpening] - psq_from[PsqOpening];
  b.psq_endgame += psq_to[PsqEndgame] - psq_from[PsqEndgame];
  // Must agree with key_piece_square, which remove_piece uses to take the same man out of the hash
  // when he is captured later.
  const HashKey* piece_keys = key_randoms + 64 * (p ^ 1);
  const HashKey moved = piece_keys[i_from] ^ piece_keys[i_to];
  key ^= moved;

  if (piece & PawnBits) {
    b.pawn_list[me][at] = to;
    const int flip = rank_flip[me];
    b.pawn_ranks[me][from & 15] ^= rank_bit[(from >> 4) ^ flip];
    b.pawn_ranks[me][to & 15] ^= rank_bit[(to >> 4) ^ flip];
    b.pawn_hash_key ^= moved;
    clock = 0;
    // A row is 16 apart, so 32 is a double step. The target is the midpoint: e2 (88) to e4 (120)
    // gives 104, which is e3.
    if (to - from == 32 || from - to == 32) {
      const int enemy_pawn = pawn_code[me ^ 1];
      // The target is set only when an enemy pawn stands beside the arrival square; otherwise the
      // key stays equal to that of the same position without it. Whether the capture would be
      // legal is not tested. From the a- or h-file one of the two reads falls on a border column
      // of the grid.
      if (b.grid[to - 1] == enemy_pawn || b.grid[to + 1] == enemy_pawn) {
        b.ep_target = (from + to) / 2;
        key ^= key_en_passant(b.ep_target);
      }
    }
  } else {
    b.piece_list[me][at] = to;
  }
  b.halfmove_clock = clock;
  b.hash_key = key;
#ifdef QUINDLE_CHECK_INVARIANTS
  check_invariants(b, "make_move", m);
#endif
}

}  // namespace

// An ordinary move (no castling, promotion or en passant) that captures
// nothing is the commonest case by far; it has its own short path, the rest
// go through make_any_move.
void make_move(Board& b, Move m, UndoRecord& undo) {
  const int i_from = move_from_index(m);
  const int i_to = move_to_index(m);
  const Square from = square_from_index(i_from);
  const Square to = square_from_index(i_to);
  // Decided before anything is saved or changed, so make_any_move starts from an untouched board
  // and record.
  if ((m & MoveFlagMask) != 0 || b.grid[to] != NoPiece) {
    make_any_move(b, m, undo);
    return;
  }
  const int me = b.side_to_move;
  const int piece = b.grid[from];

  make_save_undo(b, undo);

  // From here on the steps repeat those of make_any_move without captures and flags. A change to
  // the keys, sums or lists in one must be made in the other, or the same position would hash
  // differently by path.
  HashKey key = b.hash_key;
  b.key_history[b.history_top++] = key;
  b.side_to_move = me ^ 1;
  key ^= turn_key;
  const int old_rights = b.castle_rights;
  if (old_rights != 0) {
    const int new_rights = old_rights & b.castle_mask[i_to] & b.castle_mask[i_from];
    b.castle_rights = new_rights;
    key ^= castle_keys[old_rights ^ new_rights];
  }
  if (b.ep_target != 0) {
    key ^= key_en_passant(b.ep_target);
    b.ep_target = 0;
  }
  b.recapture_square = 0;

  const int at = b.list_index[from];
  b.grid[from] = NoPiece;
  b.grid[to] = piece;
  b.list_index[to] = at;
  b.list_index[from] = -1;
  const int p = piece_index[piece];
  const int16_t* psq_from = b.psq->values[p][i_from];
  const int16_t* psq_to = b.psq->values[p][i_to];
  b.psq_opening += psq_to[PsqOpening] - psq_from[PsqOpening];
  b.psq_endgame += psq_to[PsqEndgame] - psq_from[PsqEndgame];
  const HashKey* piece_keys = key_randoms + 64 * (p ^ 1);
  const HashKey moved = piece_keys[i_from] ^ piece_keys[i_to];
  key ^= moved;

  // No capture can occur on this path, so the pawn test alone decides whether the clock restarts
  // or advances.
  if (piece & PawnBits) {
    b.pawn_list[me][at] = to;
    const int flip = rank_flip[me];
    b.pawn_ranks[me][from & 15] ^= rank_bit[(from >> 4) ^ flip];
    b.pawn_ranks[me][to & 15] ^= rank_bit[(to >> 4) ^ flip];
    b.pawn_hash_key ^= moved;
    b.halfmove_clock = 0;
    if (to - from == 32 || from - to == 32) {
      const int enemy_pawn = pawn_code[me ^ 1];
      if (b.grid[to - 1] == enemy_pawn || b.grid[to + 1] == enemy_pawn) {
        b.ep_target = (from + to) / 2;
        key ^= key_en_passant(b.ep_target);
      }
    }
  } else {
    b.piece_list[me][at] = to;
    ++b.halfmove_clock;
  }
  b.hash_key = key;
#ifdef QUINDLE_CHECK_INVARIANTS
  check_invariants(b, "make_move", m);
#endif
}

// Moves must be taken back in reverse order of making, each with its own record: the saved list
// positions and the history entry are right only for the board as the move left it.
void unmake_move(Board& b, Move m, const UndoRecord& undo) {
  const Square from = move_from(m);
  const Square to = move_to(m);
  // From the record, because the board's side to move is now the opponent.
  const int me = undo.side_to_move;
  const int flag = m & MoveFlagMask;

  if (flag == MoveFlagPromotion) {
    // The promoted man's code is read from the board, and the pawn then returns to its old list
    // position.
    remove_piece(b, to, b.grid[to], false);
    place_piece(b, from, pawn_code[me], undo.pawn_list_index, false);
  } else if (flag == MoveFlagCastle) {
    castle_unmake(b, m, me);
  } else {
    const int piece = b.grid[to];
    const int at = b.list_index[to];
    b.grid[to] = NoPiece;
    b.grid[from] = piece;
    b.list_index[from] = at;
    b.list_index[to] = -1;
    if (piece & PawnBits) {
      b.pawn_list[me][at] = from;
      const int flip = rank_flip[me];
      b.pawn_ranks[me][from & 15] ^= rank_bit[(from >> 4) ^ flip];
      b.pawn_ranks[me][to & 15] ^= rank_bit[(to >> 4) ^ flip];
    } else {
      b.piece_list[me][at] = from;
    }
  }
  // Done after the mover has left, as the victim of an ordinary capture stood on that same
  // destination. For en passant, capture_square is the square behind it.
  if (undo.captured) place_piece(b, undo.capture_square, undo.capture_piece, undo.capture_list_index, false);

  b.side_to_move = me;
  b.castle_rights = undo.castle_rights;
  b.ep_target = undo.ep_target;
  b.halfmove_clock = undo.halfmove_clock;
  b.recapture_square = undo.recapture_square;
  // Restored whole rather than recomputed, which is why the square updates above ran without
  // touching them.
  b.psq_opening = undo.psq_opening;
  b.psq_endgame = undo.psq_endgame;
  b.hash_key = undo.hash_key;
  b.pawn_hash_key = undo.pawn_hash_key;
  b.material_hash_key = undo.material_hash_key;
  --b.history_top;
#ifdef QUINDLE_CHECK_INVARIANTS
  check_invariants(b, "unmake_move", m);
#endif
}

void make_null_move(Board& b, NullMoveRecord& saved) {
  // No man moves and no castling right changes, so only these fields need saving; the sums and the
  // pawn and material keys stay valid.
  saved.side_to_move = b.side_to_move;
  saved.ep_target = b.ep_target;
  saved.halfmove_clock = b.halfmove_clock;
  saved.recapture_square = b.recapture_square;
  saved.hash_key = b.hash_key;
  b.key_history[b.history_top++] = b.hash_key;
  b.side_to_move ^= 1;
  b.hash_key ^= turn_key;
  // Passing gives up the en-passant capture, as a real move would, and its key must leave the hash
  // with it.
  if (b.ep_target != 0) {
    b.hash_key ^= key_en_passant(b.ep_target);
    b.ep_target = 0;
  }
  // Set to zero, where a quiet piece move would add one; unmake_null_move brings the old count
  // back.
  b.halfmove_clock = 0;
  b.recapture_square = 0;
#ifdef QUINDLE_CHECK_INVARIANTS
  check_invariants(b, "make_null_move", MoveNull);
#endif
}

// Needs the board exactly as make_null_move left it, so moves made after the pass must be unmade
// first. Dropping the history top discards the key pushed there.
void unmake_null_move(Board& b, const NullMoveRecord& saved) {
  b.side_to_move = saved.side_to_move;
  b.ep_target = saved.ep_target;
  b.halfmove_clock = saved.halfmove_clock;
  b.recapture_square = saved.recapture_square;
  b.hash_key = saved.hash_key;
  --b.history_top;
#ifdef QUINDLE_CHECK_INVARIANTS
  check_invariants(b, "unmake_null_move", MoveNull);
#endif
}
