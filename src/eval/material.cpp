// Material table: balance, phase, ending kind, side flags and draw scales of
// each material signature, computed once and cached by the material key.
#include <cstring>

#include "eval/evaluate.h"
#include "eval/piece_square.h"

namespace {

// The counts of one side.
struct SideMaterial {
  // The king is not counted here, so a bare king has men() equal to 0.
  int pawns, knights, bishops, rooks, queens;
  int minors() const { return knights + bishops; }
  int pieces() const { return knights + bishops + rooks + queens; }
  int men() const { return pawns + pieces(); }
  // Minor 1, rook 2, queen 4: the same units from which material_compute derives the game phase.
  int weight() const { return knights + bishops + 2 * rooks + 4 * queens; }
  int heavy() const { return rooks + 2 * queens; }
  // This and the three tests below ignore pawns: they hold for the piece set alone, and callers
  // test the pawns separately.
  bool only_knights(int n) const { return knights == n && bishops == 0 && rooks == 0 && queens == 0; }
  bool only_bishops(int n) const { return bishops == n && knights == 0 && rooks == 0 && queens == 0; }
  bool only_rooks(int n) const { return rooks == n && knights == 0 && bishops == 0 && queens == 0; }
  bool only_queens(int n) const { return queens == n && knights == 0 && bishops == 0 && rooks == 0; }
};

// The counts lie in pairs by kind, one entry per colour, so index 6 + colour is that colour's
// rooks. The last pair, 10 and 11, is not read.
SideMaterial side_material(const int kind_count[12], int colour) {
  return SideMaterial{kind_count[0 + colour], kind_count[2 + colour], kind_count[4 + colour], kind_count[6 + colour],
                      kind_count[8 + colour]};
}

// The single man of a side with exactly one: 'P', 'N', 'B', 'R' or 'Q'.
char single_man(const SideMaterial& s) {
  // Relies on the caller having checked men() == 1: 'Q' is what remains when no other count is 1.
  if (s.pawns == 1) return 'P';
  if (s.knights == 1) return 'N';
  if (s.bishops == 1) return 'B';
  if (s.rooks == 1) return 'R';
  return 'Q';
}

int ending_kind_of(const SideMaterial& w, const SideMaterial& b) {
  const int wm = w.men(), bm = b.men();
  if (wm == 0 && bm == 0) return EndingKK;
  if (wm == 1 && bm == 0) {
    switch (single_man(w)) {
      case 'B': return EndingKBK;
      case 'N': return EndingKNK;
      case 'P': return EndingKPK;
      default: return EndingNone;
    }
  }
  if (wm == 0 && bm == 1) {
    switch (single_man(b)) {
      case 'B': return EndingKKB;
      case 'N': return EndingKKN;
      case 'P': return EndingKKP;
      default: return EndingNone;
    }
  }
  if (wm == 1 && bm == 1) {
    const char x = single_man(w), y = single_man(b);
    if (x == 'Q' && y == 'Q') return EndingKQKQ;
    if (x == 'Q' && y == 'P') return EndingKQKP;
    if (x == 'P' && y == 'Q') return EndingKPKQ;
    if (x == 'R' && y == 'R') return EndingKRKR;
    if (x == 'R' && y == 'P') return EndingKRKP;
    if (x == 'P' && y == 'R') return EndingKPKR;
    if (x == 'B' && y == 'B') return EndingKBKB;
    if (x == 'B' && y == 'P') return EndingKBKP;
    if (x == 'P' && y == 'B') return EndingKPKB;
    if (x == 'N' && y == 'N') return EndingKNKN;
    if (x == 'N' && y == 'P') return EndingKNKP;
    if (x == 'P' && y == 'N') return EndingKPKN;
    return EndingNone;
  }
  // With two men of which exactly one is a pawn, the other must be a piece, so a single count
  // names it. Two pawns, or two pieces, fall through to EndingNone.
  if (wm == 2 && bm == 0 && w.pawns == 1) {
    if (w.bishops == 1) return EndingKBPK;
    if (w.knights == 1) return EndingKNPK;
    return EndingNone;
  }
  if (wm == 0 && bm == 2 && b.pawns == 1) {
    if (b.bishops == 1) return EndingKKBP;
    if (b.knights == 1) return EndingKKNP;
    return EndingNone;
  }
  if (wm == 2 && bm == 1 && w.pawns == 1) {
    if (w.rooks == 1 && b.rooks == 1) return EndingKRPKR;
    if (w.bishops == 1 && b.bishops == 1) return EndingKBPKB;
    return EndingNone;
  }
  if (wm == 1 && bm == 2 && b.pawns == 1) {
    if (b.rooks == 1 && w.rooks == 1) return EndingKRKRP;
    if (b.bishops == 1 && w.bishops == 1) return EndingKBKBP;
    return EndingNone;
  }
  return EndingNone;
}

// The sixteenths of its advantage that side x may keep against y.
int draw_scale_of(const SideMaterial& x, const SideMaterial& y) {
  // Without pawns the order of the tests matters. Two knights against a bare king weigh 2, which
  // would pass the weight test below and keep the full 16, so they are caught first. After that, x
  // needs a lead of more than one minor: rook against bishop is 2 > 1 + 1, false, and gives 2,
  // while queen against rook is 4 > 2 + 1 and gives 16.
  if (x.pawns == 0) {
    if (x.weight() == 1) return 0;
    if (x.only_knights(2)) return (y.pawns >= 1 && y.weight() == 0) ? 1 : 0;
    if (x.only_bishops(2) && y.only_knights(1)) return 8;
    if (x.weight() > y.weight() + 1) return 16;
    return x.heavy() <= 2 ? 2 : 16;
  }
  if (x.pawns == 1) {
    // Besides leaving 16 where y has no minor or rook to give up, this return guarantees that a y
    // without minors has a rook, so the subtraction of 2 below never goes negative.
    if (y.knights == 0 && y.bishops == 0 && y.rooks == 0) return 16;
    // y can give up its lightest piece for the pawn.
    const int e = y.minors() > 0 ? y.weight() - 1 : y.weight() - 2;
    if (x.weight() == 1 || x.only_knights(2)) return 4;
    // Compares x with what y has left after the sacrifice. Rook and pawn against rook: e is 0, 2 >
    // 1, so 16. Rook and pawn against rook and knight: e is 2, 2 > 3 fails, and one rook is not
    // heavy enough, so 8.
    if (x.weight() > e + 1) return 16;
    return x.heavy() > 2 ? 16 : 8;
  }
  return 16;
}

int side_flags_of(const SideMaterial& x, const SideMaterial& y) {
  int flags = 0;
  if (x.pawns >= 1 && x.knights == 0 && x.rooks == 0 && x.queens == 0) {
    flags |= SideFlagPawnsAndBishops;
    if (x.bishops <= 1 && y.pieces() >= 1) flags |= SideFlagKingInFront;
  }
  if (x.pawns == 1 && x.only_knights(1) && y.pieces() >= 1) flags |= SideFlagKnightPawn;
  // The flag belongs to the side whose king is under fire, not to the owner of the queen;
  // king_safety_evaluate reads it for the colour that takes the loss.
  if (y.queens >= 1 && y.pieces() >= 2) flags |= SideFlagKingSafety;
  return flags;
}

int material_value(const SideMaterial& s, int phase) {
  constexpr int values[2][5] = {{70, 350, 375, 500, 1000}, {90, 295, 350, 500, 900}};
  constexpr int bishop_pair[2] = {50, 70};
  const int* v = values[phase];
  int total = s.pawns * v[0] + s.knights * v[1] + s.bishops * v[2] + s.rooks * v[3] + s.queens * v[4];
  // The pair is judged by count alone. Two bishops in the opening are worth 2 * 375 + 50 = 800.
  if (s.bishops >= 2) total += bishop_pair[phase];
  return total;
}

// A weighted balance in its 16-bit field. Above "Material" 284 the most
// extreme sets of men no longer fit: they saturate rather than wrap.
int16_t balance_field(int balance, int weight) {
  int weighted = eval_weighted(balance, weight);
  if (weighted > INT16_MAX) weighted = INT16_MAX;
  if (weighted < INT16_MIN) weighted = INT16_MIN;
  return static_cast<int16_t>(weighted);
}

}  // namespace

void material_compute(const EvalTables& tables, MaterialEntry& out, const int kind_count[12]) {
  const SideMaterial side[2] = {side_material(kind_count, White), side_material(kind_count, Black)};
  const SideMaterial& w = side[White];
  const SideMaterial& b = side[Black];
  // Clears the entry first, because the draw flags are only ever or-ed in. key_high stays 0 here;
  // material_probe sets it in the table slot.
  out = MaterialEntry{};

  out.ending_kind = static_cast<uint8_t>(ending_kind_of(w, b));
  switch (out.ending_kind) {
    case EndingKK: case EndingKBK: case EndingKKB: case EndingKNK: case EndingKKN:
    case EndingKPK: case EndingKKP: case EndingKBKB: case EndingKBPK: case EndingKKBP:
      out.draw_flags |= DrawFlagRecognisable;
      break;
    default:
      break;
  }
  // Counts cannot show which square colours the bishops stand on, so the flag marks only a
  // candidate for opposite bishops, with pawn numbers at most two apart.
  if (w.only_bishops(1) && b.only_bishops(1) && w.pawns - b.pawns <= 2 && b.pawns - w.pawns <= 2)
    out.draw_flags |= DrawFlagOppositeBishops;

  for (int c = 0; c < 2; ++c) {
    out.draw_scale[c] = static_cast<uint8_t>(draw_scale_of(side[c], side[c ^ 1]));
    out.side_flags[c] = static_cast<uint8_t>(side_flags_of(side[c], side[c ^ 1]));
  }
  // Has to follow the loop, which gives both sides 2 in these endings: equal weights fail the lead
  // test and heavy() is at most 2.
  if (out.ending_kind == EndingKQKQ || out.ending_kind == EndingKRKR) out.draw_scale[White] = out.draw_scale[Black] = 0;

  // 24 is the full set: 8 minors, 4 rooks at 2 and 2 queens at 4. Promotions can take the sum past
  // it, hence the floor at 0.
  int p = 24 - (w.minors() + b.minors() + 2 * (w.rooks + b.rooks) + 4 * (w.queens + b.queens));
  if (p < 0) p = 0;
  // Adding 12, half the divisor, rounds to the nearest step: with one minor gone p is 1 and (256 +
  // 12) / 24 gives 11, and with no pieces p is 24 and gives exactly 256.
  out.game_phase = static_cast<int16_t>((p * 256 + 12) / 24);

  out.material_opening = balance_field(material_value(w, 0) - material_value(b, 0), tables.weight_material);
  out.material_endgame = balance_field(material_value(w, 1) - material_value(b, 1), tables.weight_material);
}

int material_side_value(const int kind_count[12], int colour, int phase) {
  return material_value(side_material(kind_count, colour), phase);
}

void material_probe(const EvalTables& tables, const Board& board, EvalCaches& caches, MaterialEntry& out) {
  const HashKey key = board.material_hash_key;
  // Each key has a single possible slot, picked by its low 8 bits; the mask works because the
  // table size is a power of two. A different signature landing there simply replaces the old
  // entry.
  MaterialEntry& slot = caches.material[key_low(key) & (MaterialTableSize - 1)];
  if (slot.key_high == key_high(key)) {
    out = slot;
    return;
  }
  material_compute(tables, out, board.kind_count);
  slot = out;
  // Stamped after the copy, since the computed entry carries key_high 0 and would wipe out the key
  // if it were copied later.
  slot.key_high = key_high(key);
}
