// Static exchange: the material outcome of the capture sequence on a move's
// destination, with x-ray attackers joining as the men in front leave. Two
// forms: exchange_value, which the Classic search uses, and exchange_exact,
// where each side may stop capturing when going on would lose.
#include "board/movegen.h"

namespace {

constexpr const int* flags_at = delta_flags + DeltaOffset;
constexpr const int* step_at = delta_step + DeltaOffset;
constexpr const int* line_step_at = delta_line_step + DeltaOffset;

constexpr int colour_of(int code) { return (code & BlackBit) >> 1; }

// After all entries of an equal or higher code, before the first lower one.
void insert_by_code(AttackerList& list, const int* grid, Square sq) {
  const int code = grid[sq];
  int i = list.count;
  while (i > 0 && grid[list.squares[i - 1]] < code) {
    list.squares[i] = list.squares[i - 1];
    --i;
  }
  list.squares[i] = sq;
  ++list.count;
}

struct Exchange {
  const int* grid;
  Square to;
  AttackerList lists[2];
};

// A slider behind the square that just gave up its place joins the list of
// its colour.
void xray_step(Exchange& x, Square vacated) {
  const int line = line_step_at[x.to - vacated];
  if (line == 0) return;
  Square s = vacated - line;
  while (x.grid[s] == NoPiece) s -= line;
  const int code = x.grid[s];
  if (step_line_flags[StepOffset + line] & code) insert_by_code(x.lists[colour_of(code)], x.grid, s);
}

int exchange_reply(Exchange& x, int side, int cur, int stand, int alpha, int beta) {
  if (stand >= beta) return beta;
  if (stand > alpha) alpha = stand;
  AttackerList& list = x.lists[side];
  if (list.count == 0) return 0;
  const Square t = list.squares[--list.count];
  xray_step(x, t);
  if (cur == 10000) return 10000;
  int v = piece_value[x.grid[t]];
  if (v == 100 && last_rank[x.to]) {
    cur += 900;
    v = 1000;
  }
  return cur - exchange_reply(x, side ^ 1, v, -(stand + v), -beta, -alpha);
}

}  // namespace

void exchange_collect_attackers(AttackerList& list, const Board& b, Square to, int colour) {
  const int* grid = b.grid;
  for (const int* x = b.piece_list[colour]; *x != 0; ++x) {
    const Square from = *x;
    const int d = to - from;
    if (!(flags_at[d] & grid[from])) continue;
    const int step = step_at[d];
    Square s = from + step;
    while (s != to && grid[s] == NoPiece) s += step;
    if (s == to) insert_by_code(list, grid, from);
  }
  const Square p = to - pawn_step[colour];
  if (grid[p + 1] == pawn_code[colour]) list.squares[list.count++] = p + 1;
  if (grid[p - 1] == pawn_code[colour]) list.squares[list.count++] = p - 1;
}

int exchange_value(Move m, const Board& b) {
  Exchange x;
  x.grid = b.grid;
  const Square from = move_from(m);
  x.to = move_to(m);
  const int code = b.grid[from];
  const int me = colour_of(code);
  const int opp = me ^ 1;

  const int mover_value = piece_value[move_is_promotion(m) ? move_promotion_piece(m) : code];
  x.lists[0].count = 0;
  x.lists[1].count = 0;
  xray_step(x, from);
  int value = piece_value[move_victim(b, m)];
  if (move_is_promotion(m)) {
    value += mover_value - 100;
  } else if (move_is_en_passant(m)) {
    value += 100;
    xray_step(x, x.to ^ 16);
  }

  exchange_collect_attackers(x.lists[opp], b, x.to, opp);
  if (x.lists[opp].count == 0) return value;
  AttackerList& mine = x.lists[me];
  exchange_collect_attackers(mine, b, x.to, me);
  for (int i = 0; i < mine.count; ++i) {
    if (mine.squares[i] != from) continue;
    for (int j = i + 1; j < mine.count; ++j) mine.squares[j - 1] = mine.squares[j];
    --mine.count;
    break;
  }
  return value - exchange_reply(x, opp, mover_value, mover_value, -30000, 30000);
}

int exchange_exact(Move m, const Board& b) {
  Exchange x;
  x.grid = b.grid;
  const Square from = move_from(m);
  x.to = move_to(m);
  const int code = b.grid[from];
  const int me = colour_of(code);
  const int opp = me ^ 1;

  const bool promotion = move_is_promotion(m);
  int on_square = piece_value[promotion ? move_promotion_piece(m) : code];
  x.lists[0].count = 0;
  x.lists[1].count = 0;
  xray_step(x, from);
  int gain[40];
  gain[0] = piece_value[b.grid[x.to]];
  if (promotion) {
    gain[0] += on_square - 100;
  } else if (move_is_en_passant(m)) {
    gain[0] += 100;
    xray_step(x, x.to ^ 16);
  }

  exchange_collect_attackers(x.lists[opp], b, x.to, opp);
  if (x.lists[opp].count == 0) return gain[0];
  AttackerList& mine = x.lists[me];
  exchange_collect_attackers(mine, b, x.to, me);
  for (int i = 0; i < mine.count; ++i) {
    if (mine.squares[i] != from) continue;
    for (int j = i + 1; j < mine.count; ++j) mine.squares[j - 1] = mine.squares[j];
    --mine.count;
    break;
  }

  // gain[d]: what the side making capture d has won if the sequence stops
  // after it. Each capture takes the least valuable attacker; a king takes
  // only when the other side has nothing left to take it back with.
  int d = 0;
  int side = opp;
  for (;;) {
    AttackerList& list = x.lists[side];
    if (list.count == 0) break;
    const Square t = list.squares[list.count - 1];
    int value = piece_value[x.grid[t]];
    if (value == 10000 && x.lists[side ^ 1].count > 0) break;
    --list.count;
    xray_step(x, t);
    ++d;
    gain[d] = on_square - gain[d - 1];
    if (value == 100 && last_rank[x.to]) {
      gain[d] += 900;
      value = 1000;
    }
    on_square = value;
    side ^= 1;
    if (d == 38) break;
  }
  // Back from the last capture: each side takes only when that beats stopping.
  for (int k = d; k > 0; --k)
    if (-gain[k - 1] < gain[k]) gain[k - 1] = -gain[k];
  return gain[0];
}
