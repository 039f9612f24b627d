// Move generation and legality: the generators in their fixed order, check
// evasions, quiet checks, the legal list, and the king-safety test.
#include "board/movegen.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr const int* flags_at = delta_flags + DeltaOffset;
constexpr const int* step_at = delta_step + DeltaOffset;
constexpr const int* line_step_at = delta_line_step + DeltaOffset;

inline void add(MoveList& list, int m) { list.moves[list.count++] = static_cast<Move>(m); }

// The four promotions of one pawn move: queen, knight, rook, bishop.
inline void add_promotions(MoveList& list, int base) {
  add(list, base | MovePromoteQueen);
  add(list, base | MovePromoteKnight);
  add(list, base | MovePromoteRook);
  add(list, base | MovePromoteBishop);
}

inline int from_bits(Square sq) { return index_of_square[sq] << 6; }
inline int to_bits(Square sq) { return index_of_square[sq]; }

// A pawn move, as four promotions when it reaches the last rank.
inline void add_pawn_move(MoveList& list, Square from, Square to) {
  const int base = from_bits(from) | to_bits(to);
  if (last_rank[to]) {
    add_promotions(list, base);
  } else {
    add(list, base);
  }
}

inline int relative_row(Square sq, int colour) { return (sq >> 4) ^ rank_flip[colour]; }

// The walk from `from` with `step` reaches `to` through empty cells.
inline bool walk_reaches(const int* grid, Square from, int step, Square to) {
  Square s = from + step;
  while (s != to && grid[s] == NoPiece) s += step;
  return s == to;
}

// The line step from `from` towards the king when the man there is pinned
// against it by a slider of colour opp, else 0.
inline int pin_line_of(const int* grid, Square from, Square king, int opp) {
  const int line = line_step_at[king - from];
  if (line == 0 || !walk_reaches(grid, from, line, king)) return 0;
  Square s = from - line;
  while (grid[s] == NoPiece) s -= line;
  const int x = grid[s];
  return ((x & colour_flag(opp)) && (step_line_flags[StepOffset + line] & x)) ? line : 0;
}

// Castling conditions of movegen_castles for right r (0 K, 1 Q, 2 k, 3 q):
// the right is held; every square between the king and its destination and
// between the rook and its destination is empty but for that king and rook;
// no square the king crosses before its destination is attacked (the
// destination is tested with the move's legality, castle_lands_safe). For
// the standard start this is f1, g1 empty and f1 safe (short), b1, c1, d1
// empty and d1 safe (long).
//
// The general test, for a king or rook that does not stand on the standard
// squares, is kept out of line, away from the generators' loops.
[[gnu::noinline]] bool can_castle_from_anywhere(const Board& b, int r) {
  const int me = r >> 1;
  const Square king = b.piece_list[me][0];
  const Square rook = b.castle_rook[r];
  const Square king_to = castle_king_to[r];
  const Square rook_to = castle_rook_to[r];
  const Square low = std::min(std::min(king, rook), std::min(king_to, rook_to));
  const Square high = std::max(std::max(king, rook), std::max(king_to, rook_to));
  for (Square s = low; s <= high; ++s)
    if (s != king && s != rook && b.grid[s] != NoPiece) return false;
  const int step = king_to > king ? 1 : -1;
  for (Square s = king + step; king != king_to && s != king_to; s += step)
    if (attack_square_by(b, s, me ^ 1)) return false;
  return true;
}

inline bool can_castle(const Board& b, int r) {
  if (!(b.castle_rights & (1 << r))) return false;
  const int me = r >> 1;
  const Square king = b.piece_list[me][0];
  if (king != (me == White ? SquareE1 : SquareE8) || b.castle_rook[r] != castle_rook_home[r])
    return can_castle_from_anywhere(b, r);
  // The standard squares, tested directly: castling is looked at in most
  // nodes of an opening.
  const int* grid = b.grid;
  const Square crossed = king + ((r & 1) ? -1 : 1);  // f1 or d1
  if (grid[crossed] != NoPiece || grid[castle_king_to[r]] != NoPiece) return false;
  if ((r & 1) && grid[king - 3] != NoPiece) return false;  // b1
  return !attack_square_by(b, crossed, me ^ 1);
}

inline bool can_castle_short(const Board& b) { return can_castle(b, 2 * b.side_to_move); }
inline bool can_castle_long(const Board& b) { return can_castle(b, 2 * b.side_to_move + 1); }

inline Move castle_move(const Board& b, int r) {
  return move_make_flagged(b.piece_list[r >> 1][0], castle_king_to[r], MoveFlagCastle);
}
inline Move short_castle_move(const Board& b) { return castle_move(b, 2 * b.side_to_move); }
inline Move long_castle_move(const Board& b) { return castle_move(b, 2 * b.side_to_move + 1); }

// A castling rook that stands on the far side of the king's destination
// from its own destination (in Chess960 only a rook on the b-file with the
// king going to c1 or c8) screens the destination from an enemy rook or
// queen further along the rank, and stops doing so when it moves.
[[gnu::noinline]] bool castle_rook_screens(const Board& b, Move m) {
  const int opp = b.side_to_move ^ 1;
  const Square to = move_to(m);
  const int r = castle_index_of(m);
  const Square rook = b.castle_rook[r];
  if ((rook - to) * (castle_rook_to[r] - to) >= 0) return false;
  const int step = rook > to ? 1 : -1;
  Square s = rook + step;
  while (b.grid[s] == NoPiece) s += step;
  const int x = b.grid[s];
  return (x & colour_flag(opp)) && (x & OrthogonalBit);
}

// The king's destination of a castling is not attacked, and stays so once
// the rook has left.
inline bool castle_lands_safe(const Board& b, Move m) {
  return !attack_square_by(b, move_to(m), b.side_to_move ^ 1) && !castle_rook_screens(b, m);
}

// The piece moves of the generators, one kind at a time with the steps of
// its step list as constants (same order as knight_steps, bishop_steps,
// rook_steps and queen_steps / king_steps). Mode says which targets count:
// empty cells (quiet), enemy men (capture) or both.
enum TargetMode { TargetsAll, TargetsCaptures, TargetsQuiet };

template <TargetMode Mode, int Step>
inline void slide(MoveList& list, const int* grid, Square from, int base, int enemy) {
  Square to = from + Step;
  while (grid[to] == NoPiece) {
    if constexpr (Mode != TargetsCaptures) add(list, base | to_bits(to));
    to += Step;
  }
  if constexpr (Mode != TargetsQuiet) {
    if (grid[to] & enemy) add(list, base | to_bits(to));
  }
}

template <TargetMode Mode, int Step>
inline void jump(MoveList& list, const int* grid, Square from, int base, int enemy) {
  const int target = grid[from + Step];
  bool take;
  if constexpr (Mode == TargetsAll)
    take = target == NoPiece || (target & enemy);
  else if constexpr (Mode == TargetsCaptures)
    take = (target & enemy) != 0;
  else
    take = target == NoPiece;
  if (take) add(list, base | to_bits(from + Step));
}

template <TargetMode Mode, int... Steps>
inline void slides(MoveList& list, const int* grid, Square from, int base, int enemy) {
  (slide<Mode, Steps>(list, grid, from, base, enemy), ...);
}

template <TargetMode Mode, int... Steps>
inline void jumps(MoveList& list, const int* grid, Square from, int base, int enemy) {
  (jump<Mode, Steps>(list, grid, from, base, enemy), ...);
}

// The moves of every man of the piece list (king, queens, rooks, bishops,
// knights) in list order.
template <TargetMode Mode>
inline void piece_moves(MoveList& list, const Board& b, int enemy) {
  const int* grid = b.grid;
  for (const int* x = b.piece_list[b.side_to_move]; *x != 0; ++x) {
    const Square from = *x;
    const int base = from_bits(from);
    switch (grid[from] & (KnightBit | SliderBits | KingBit)) {
      case KnightBit:
        jumps<Mode, -33, -31, -18, -14, 14, 18, 31, 33>(list, grid, from, base, enemy);
        break;
      case DiagonalBit:
        slides<Mode, -17, -15, 15, 17>(list, grid, from, base, enemy);
        break;
      case OrthogonalBit:
        slides<Mode, -16, -1, 1, 16>(list, grid, from, base, enemy);
        break;
      case SliderBits:
        slides<Mode, -17, -16, -15, -1, 1, 15, 16, 17>(list, grid, from, base, enemy);
        break;
      default:  // the king
        jumps<Mode, -17, -16, -15, -1, 1, 15, 16, 17>(list, grid, from, base, enemy);
        break;
    }
  }
}

}  // namespace

void movegen_all(MoveList& list, const Board& b) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int enemy = colour_flag(me ^ 1);
  piece_moves<TargetsAll>(list, b, enemy);
  const int step = pawn_step[me];
  for (const int* x = b.pawn_list[me]; *x != 0; ++x) {
    const Square from = *x;
    if (grid[from + step - 1] & enemy) add_pawn_move(list, from, from + step - 1);
    if (grid[from + step + 1] & enemy) add_pawn_move(list, from, from + step + 1);
    if (grid[from + step] == NoPiece) {
      add_pawn_move(list, from, from + step);
      if (relative_row(from, me) == 5 && grid[from + 2 * step] == NoPiece)
        add(list, from_bits(from) | to_bits(from + 2 * step));
    }
  }
}

void movegen_captures(MoveList& list, const Board& b) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int enemy = colour_flag(me ^ 1);
  piece_moves<TargetsCaptures>(list, b, enemy);
  const int step = pawn_step[me];
  for (const int* x = b.pawn_list[me]; *x != 0; ++x) {
    const Square from = *x;
    if (grid[from + step - 1] & enemy) add_pawn_move(list, from, from + step - 1);
    if (grid[from + step + 1] & enemy) add_pawn_move(list, from, from + step + 1);
    if (relative_row(from, me) == 10 && grid[from + step] == NoPiece)
      add_promotions(list, from_bits(from) | to_bits(from + step));
  }
}

void movegen_quiets(MoveList& list, const Board& b) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  piece_moves<TargetsQuiet>(list, b, 0);
  const int step = pawn_step[me];
  for (const int* x = b.pawn_list[me]; *x != 0; ++x) {
    const Square from = *x;
    const int row = relative_row(from, me);
    if (grid[from + step] == NoPiece && row != 10) add(list, from_bits(from) | to_bits(from + step));
    if (row == 5 && grid[from + step] == NoPiece && grid[from + 2 * step] == NoPiece)
      add(list, from_bits(from) | to_bits(from + 2 * step));
  }
  movegen_castles(list, b);
}

void movegen_castles(MoveList& list, const Board& b) {
  if (can_castle_short(b)) add(list, short_castle_move(b));
  if (can_castle_long(b)) add(list, long_castle_move(b));
}

void movegen_en_passant(MoveList& list, const Board& b) {
  const Square target = b.ep_target;
  if (target == 0) return;
  const int me = b.side_to_move;
  const int pawn = pawn_code[me];
  const Square behind = target - pawn_step[me];
  if (b.grid[behind + 1] == pawn) add(list, from_bits(behind + 1) | to_bits(target) | MoveFlagEnPassant);
  if (b.grid[behind - 1] == pawn) add(list, from_bits(behind - 1) | to_bits(target) | MoveFlagEnPassant);
}

void movegen_legal(MoveList& list, Board& b) {
  CheckerList checkers;
  attack_list_checkers(b, checkers);
  if (checkers.count > 0) {
    movegen_evasions(list, b, checkers, true, false);
    return;
  }
  list.count = 0;
  movegen_all(list, b);
  movegen_en_passant(list, b);
  movegen_castles(list, b);
  // move_keeps_king_safe for each move, with what depends only on the
  // origin (a king move, or the pin line of the man) worked out once per man:
  // the generators list the moves of one man together.
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int opp = me ^ 1;
  const Square king = b.piece_list[me][0];
  Square last_from = NoSquare;
  bool king_moves = false;
  int pin_line = 0;
  int kept = 0;
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    bool safe;
    if (move_is_en_passant(m)) {
      safe = move_keeps_king_safe(m, b);
    } else {
      const Square from = move_from(m);
      if (from != last_from) {
        last_from = from;
        king_moves = (grid[from] & KingBit) != 0;
        pin_line = king_moves ? 0 : pin_line_of(grid, from, king, opp);
      }
      if (king_moves)
        safe = move_is_castle(m) ? castle_lands_safe(b, m) : !attack_square_by(b, move_to(m), opp);
      else
        safe = pin_line == 0 || line_step_at[king - move_to(m)] == pin_line;
    }
    if (safe) list.moves[kept++] = m;
  }
  list.count = kept;
}

bool movegen_pieces_to(MoveList& list, const Board& b, Square to, bool legal_only, bool stop_at_first) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  for (const int* x = b.piece_list[me] + 1; *x != 0; ++x) {
    const Square from = *x;
    const int d = to - from;
    if (!(flags_at[d] & grid[from])) continue;
    if (!walk_reaches(grid, from, step_at[d], to)) continue;
    if (legal_only && attack_piece_pinned(b, from, me)) continue;
    if (stop_at_first) return true;
    add(list, from_bits(from) | to_bits(to));
  }
  return false;
}

bool movegen_evasions(MoveList& list, Board& b, const CheckerList& checkers, bool legal_only, bool stop_at_first) {
  list.count = 0;
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int opp = me ^ 1;
  const int enemy = colour_flag(opp);
  const int pawn = pawn_code[me];
  const int step = pawn_step[me];
  const Square king = b.piece_list[me][0];
  const Square checker = checkers.squares[0];
  const int checker_step = checkers.steps[0];

  // King steps, never further along a checking ray.
  const int king_base = from_bits(king);
  for (const int* g = king_steps; *g != 0; ++g) {
    if (*g == -checkers.steps[0] || *g == -checkers.steps[1]) continue;
    const Square to = king + *g;
    const int target = grid[to];
    if (target != NoPiece && !(target & enemy)) continue;
    if (legal_only && attack_square_by(b, to, opp)) continue;
    if (stop_at_first) return true;
    add(list, king_base | to_bits(to));
  }
  if (checkers.count >= 2) return false;

  // Pawn captures of the checker.
  for (const Square from : {checker - step + 1, checker - step - 1}) {
    if (grid[from] != pawn) continue;
    if (legal_only && attack_piece_pinned(b, from, me)) continue;
    if (stop_at_first) return true;
    add_pawn_move(list, from, checker);
  }

  // En passant, when the checker is the pawn that just made the double step.
  // Under legal_only the capture is tried on the board: besides a pin of the
  // capturing pawn, the vanishing double-stepped pawn can open a line to the
  // king in a set-up position.
  const Square target = b.ep_target;
  if (target != 0 && checker == (target ^ 16)) {
    for (const Square from : {target - step + 1, target - step - 1}) {
      if (grid[from] != pawn) continue;
      const Move m = static_cast<Move>(from_bits(from) | to_bits(target) | MoveFlagEnPassant);
      if (legal_only && !move_keeps_king_safe(m, b)) continue;
      if (stop_at_first) return true;
      add(list, m);
    }
  }

  // Piece captures of the checker.
  if (movegen_pieces_to(list, b, checker, legal_only, stop_at_first)) return true;

  // Interpositions on the squares between king and a sliding checker.
  if (checker_step == 0) return false;
  for (Square e = king + checker_step; e != checker; e += checker_step) {
    // En passant onto a square of the line blocks it. Games never reach
    // this (a double step cannot uncover a line through the square it
    // passes), but set-up positions do; the capture is tried on the board,
    // since removing two pawns from one rank can open another line.
    if (e == target) {
      for (const Square from : {target - step + 1, target - step - 1}) {
        if (grid[from] != pawn) continue;
        const Move m = static_cast<Move>(from_bits(from) | to_bits(target) | MoveFlagEnPassant);
        if (legal_only && !move_keeps_king_safe(m, b)) continue;
        if (stop_at_first) return true;
        add(list, m);
      }
    }
    if (grid[e - step] == pawn) {
      if (!(legal_only && attack_piece_pinned(b, e - step, me))) {
        if (stop_at_first) return true;
        add_pawn_move(list, e - step, e);
      }
    } else if (grid[e - step] == NoPiece && relative_row(e, me) == 7 && grid[e - 2 * step] == pawn) {
      if (!(legal_only && attack_piece_pinned(b, e - 2 * step, me))) {
        if (stop_at_first) return true;
        add(list, from_bits(e - 2 * step) | to_bits(e));
      }
    }
    if (movegen_pieces_to(list, b, e, legal_only, stop_at_first)) return true;
  }
  return false;
}

bool movegen_has_evasion(Board& b, const CheckerList& checkers) {
  MoveList scratch;
  return movegen_evasions(scratch, b, checkers, true, true);
}

bool board_checkmated(Board& b) {
  CheckerList checkers;
  attack_list_checkers(b, checkers);
  if (checkers.count == 0) return false;
  return !movegen_has_evasion(b, checkers);
}

void movegen_add_if_checking(MoveList& list, Move m, Board& b) {
  UndoRecord undo;
  make_move(b, m, undo);
  const int mover = b.side_to_move ^ 1;
  const bool check = attack_square_by(b, b.piece_list[b.side_to_move][0], mover);
  unmake_move(b, m, undo);
  if (check) add(list, m);
}

void movegen_quiet_checks(MoveList& list, Board& b) {
  const int* grid = b.grid;
  const int me = b.side_to_move;
  const int own = colour_flag(me);
  const int pawn = pawn_code[me];
  const int step = pawn_step[me];
  const Square king = b.piece_list[me ^ 1][0];

  // Men that would uncover a check by moving off the line between a slider
  // of ours and the enemy king.
  Square candidates[16];
  int candidate_count = 0;
  for (const int* x = b.piece_list[me] + 1; *x != 0; ++x) {
    const int d = king - *x;
    if (!(flags_at[d] & grid[*x])) continue;
    const int line = line_step_at[d];
    if (line == 0) continue;  // a knight jump: no line to uncover
    Square y = *x + line;
    while (grid[y] == NoPiece) y += line;
    if (y == king || !(grid[y] & own)) continue;
    if (walk_reaches(grid, y, line, king)) candidates[candidate_count++] = y;
  }

  for (int i = 0; i < candidate_count; ++i) {
    const Square y = candidates[i];
    const int code = grid[y];
    const int base = from_bits(y);
    const int line = line_step_at[y - king];
    if (code & PawnBits) {
      const int row = relative_row(y, me);
      if (row != 10 && grid[y + step] == NoPiece && line_step_at[y + step - king] != line) {
        add(list, base | to_bits(y + step));
        if (row == 5 && grid[y + 2 * step] == NoPiece) add(list, base | to_bits(y + 2 * step));
      }
    } else if (code & SliderBits) {
      for (const int* s = piece_steps[code]; *s != 0; ++s)
        for (Square to = y + *s; grid[to] == NoPiece; to += *s) add(list, base | to_bits(to));
    } else {
      for (const int* s = piece_steps[code]; *s != 0; ++s) {
        const Square to = y + *s;
        if (grid[to] == NoPiece && line_step_at[to - king] != line) add(list, base | to_bits(to));
      }
    }
  }

  for (const int* x = b.piece_list[me] + 1; *x != 0; ++x) {
    const Square from = *x;
    bool candidate = false;
    for (int i = 0; i < candidate_count; ++i) candidate |= candidates[i] == from;
    if (candidate) continue;
    const int code = grid[from];
    const int base = from_bits(from);
    if (code & SliderBits) {
      for (const int* s = piece_steps[code]; *s != 0; ++s) {
        for (Square to = from + *s; grid[to] == NoPiece; to += *s) {
          const int d = king - to;
          if ((flags_at[d] & code) && walk_reaches(grid, to, step_at[d], king)) add(list, base | to_bits(to));
        }
      }
    } else {
      for (const int* s = piece_steps[code]; *s != 0; ++s) {
        const Square to = from + *s;
        if (grid[to] == NoPiece && (flags_at[king - to] & KnightBit)) add(list, base | to_bits(to));
      }
    }
  }

  for (const Square q : {king - step + 1, king - step - 1}) {
    if (grid[q - step] == pawn) {
      if (grid[q] == NoPiece) add(list, from_bits(q - step) | to_bits(q));
    } else if (grid[q - 2 * step] == pawn && relative_row(q - 2 * step, me) == 5 && grid[q - step] == NoPiece &&
               grid[q] == NoPiece) {
      add(list, from_bits(q - 2 * step) | to_bits(q));
    }
  }

  if (can_castle_short(b)) movegen_add_if_checking(list, short_castle_move(b), b);
  if (can_castle_long(b)) movegen_add_if_checking(list, long_castle_move(b), b);
}

bool move_keeps_king_safe(Move m, Board& b) {
  const int me = b.side_to_move;
  const int opp = me ^ 1;
  if (move_is_en_passant(m)) {
    UndoRecord undo;
    make_move(b, m, undo);
    const bool attacked = attack_square_by(b, b.piece_list[me][0], opp);
    unmake_move(b, m, undo);
    return !attacked;
  }
  const int* grid = b.grid;
  const Square from = move_from(m);
  const Square to = move_to(m);
  if (grid[from] & KingBit) return move_is_castle(m) ? castle_lands_safe(b, m) : !attack_square_by(b, to, opp);

  const Square king = b.piece_list[me][0];
  const int line = line_step_at[king - from];
  if (line == 0) return true;
  if (!walk_reaches(grid, from, line, king)) return true;
  Square s = from - line;
  while (grid[s] == NoPiece) s -= line;
  const int x = grid[s];
  if ((x & colour_flag(opp)) && (step_line_flags[StepOffset + line] & x)) return line_step_at[king - to] == line;
  return true;
}

bool move_is_generated(Move m, const Board& b) {
  MoveList scratch;
  scratch.count = 0;
  movegen_all(scratch, b);
  movegen_en_passant(scratch, b);
  movegen_castles(scratch, b);
  for (int i = 0; i < scratch.count; ++i)
    if (scratch.moves[i] == m) return true;
  return false;
}
