// Endgame knowledge: the tests that shrink a side's draw scale (rook pawns
// with the wrong bishop, a defending king in front of the pawns, knight and
// pawn, the special endings with one pawn), and the draw recogniser of the
// search.
#include "board/attack.h"
#include "eval/evaluate.h"

namespace {

int distance(Square a, Square b) { return delta_distance[DeltaOffset + b - a]; }

// The low bit of column XOR row is the square's shade. a8 (0xB4) gives 4^11 and h1 (0x4B) gives
// 11^4, both 15, so the bits cancel and the squares match.
bool same_colour(Square a, Square b) { return ((a ^ b ^ (a >> 4) ^ (b >> 4)) & 1) == 0; }

constexpr Square square_named(const char* name) { return square_make(name[0] - 'a', name[1] - '1'); }

constexpr Square A7 = square_named("a7"), A8 = square_named("a8"), B7 = square_named("b7"), B8 = square_named("b8");
constexpr Square C7 = square_named("c7"), C8 = square_named("c8"), D7 = square_named("d7"), D8 = square_named("d8");
constexpr Square E7 = square_named("e7"), E8 = square_named("e8"), G7 = square_named("g7"), H7 = square_named("h7");

// Columns and rows both run from 4 to 11 on the 16-wide grid: row 4 is the first rank, row 9 the
// sixth and row 11 the eighth. The bare row numbers in the tests below count this way.
constexpr int ColumnA = 4, ColumnB = 5, ColumnC = 6, ColumnD = 7, ColumnH = 11;

// The square of the promotion of a pawn of colour c on the column.
Square promotion_square(int col, int c) { return (c == White ? 0xB0 : 0x40) | col; }

// The relative row of a square seen from colour c.
int relative_row(Square sq, int c) { return square_row(sq) ^ rank_flip[c]; }

// Walks the line from `from` to `to`; only `blocker` stops it.
bool diagonal_reaches(Square from, Square to, Square blocker) {
  // Squares that share no diagonal must leave here, because the loop below ends only when the step
  // lands exactly on the target.
  if ((delta_flags[DeltaOffset + to - from] & DiagonalBit) == 0) return false;
  const int step = delta_step[DeltaOffset + to - from];
  // The walk stops before the target, so a blocker standing on the target itself does not count.
  for (Square x = from + step; x != to; x += step)
    if (x == blocker) return false;
  return true;
}

// The bishop controls a square of the pawn's path, D alone blocking it.
bool bishop_stops_pawn(Square pawn, Square bishop, Square defender) {
  const Square prom = promotion_square(square_column(pawn), White);
  // A pawn on e5 (0x88) has 0x98, 0xA8 and 0xB8 tested. The bishop's own square is compared first,
  // so the diagonal walk is not asked about a zero distance.
  for (Square s = pawn + 16; s <= prom; s += 16) {
    if (s == bishop || diagonal_reaches(bishop, s, defender)) return true;
  }
  return false;
}

}  // namespace

// Fills the list in a fixed order: pieces of the given colour with the king first, its pawns, then
// the other side's pieces and pawns, then a zero. The tests below read men by position in this
// list, so the order is part of their contract. The squares are turned so that the given colour
// moves up the board and its first pawn stands on files a to d.
void ending_square_list(const Board& board, int colour, Square out[33]) {
  const int other = colour ^ 1;
  int n = 0;
  for (const int* p = board.piece_list[colour]; *p != 0; ++p) out[n++] = *p;
  for (const int* p = board.pawn_list[colour]; *p != 0; ++p) out[n++] = *p;
  for (const int* p = board.piece_list[other]; *p != 0; ++p) out[n++] = *p;
  for (const int* p = board.pawn_list[other]; *p != 0; ++p) out[n++] = *p;
  out[n] = 0;
  int flip = 0;
  // The low nibble mirrors the files (h2, 0x5B, becomes a2, 0x54) and the high nibble the ranks.
  // One mask goes over all men, which keeps their relative placing, and the closing zero is left
  // alone.
  if (square_column(board.pawn_list[colour][0]) > ColumnD) flip ^= 0x0F;
  if (colour == Black) flip ^= 0xF0;
  if (flip != 0)
    for (int i = 0; i < n; ++i) out[i] ^= flip;
}

bool bishop_on_square_colour(const Board& board, Square s, int colour) {
  // The list starts with the king, so the scan begins one entry later. Comparing the whole slider
  // mask keeps queens out, since they carry the orthogonal bit too.
  for (const int* p = board.piece_list[colour] + 1; *p != 0; ++p) {
    if ((board.grid[*p] & SliderBits) == DiagonalBit && same_colour(*p, s)) return true;
  }
  return false;
}

// Expects the list K, P, D, Q with the pawn's side first, and strong_to_move says whether the
// queen's side moves. Only pawns on a7 and c7 can be drawn here; mirroring brings h7 and f7 to the
// same cases. Each king placement picks a threshold, and the ending is drawn when D is farther
// from the promotion square than that.
bool ending_pawn_vs_queen_drawn(const Square* list, int strong_to_move) {
  const Square K = list[0], P = list[1], D = list[2], Q = list[3];
  const bool t = strong_to_move != 0;
  int threshold;
  if (P == A7) {
    if (K == B7 || K == B8) {
      // Having the move is worth one step to the queen's side. With D on a4, four steps from a8,
      // the ending is drawn if the pawn's side moves (4 > 3) but not if the queen's side does (4 >
      // 4 fails).
      threshold = t ? 4 : 3;
    } else if (K == A8 || ((K == C7 || K == C8) && Q != A8)) {
      // With the queen's side to move, the draw is accepted only while the queen stands on the
      // b-file; the c7 cases below use the b-file or d-file in the same way.
      if (t && square_column(Q) != ColumnB) return false;
      threshold = 4;
    } else {
      return false;
    }
    return distance(A8, D) > threshold;
  }
  if (P == C7) {
    if (K == C8) {
      threshold = t ? 5 : 4;
    } else if (K == B7 || K == B8 || K == D7 || K == D8) {
      // The queen's line through c7 runs on to the king.
      const int x = delta_line_step[DeltaOffset + C7 - Q] == K - C7 ? 1 : 0;
      if (K == B7 || K == B8) {
        threshold = (t ? 3 : 2) + x;
      } else {
        threshold = (t ? 4 : 3) + x;
      }
    } else if (K == A7 || K == A8) {
      if (Q == C8) return false;
      if (t && square_column(Q) != ColumnB) return false;
      threshold = 3;
    } else if (K == E7 || K == E8) {
      if (Q == C8) return false;
      if (t && square_column(Q) != ColumnD) return false;
      threshold = 4;
    } else {
      return false;
    }
    return distance(C8, D) > threshold;
  }
  return false;
}

// Expects K, P, D, R with the pawn's side first, and strong_to_move refers to the rook's side. It
// sums the distances of K and P to the promotion square, corrects that count for obstacles and
// tempo, and calls the ending drawn when D is farther away than the result.
bool ending_pawn_vs_rook_drawn(const Square* list, int strong_to_move) {
  const Square K = list[0], P = list[1], D = list[2], R = list[3];
  const Square prom = promotion_square(square_column(P), White);
  const int king_pawn = distance(K, P);
  if (king_pawn == 2) {
    const int rows = square_row(K) - square_row(P);
    if (rows < -1 || rows > 1) return false;
    // A king two files from its pawn still counts as near, but if the rook's side moves, the rook
    // must be on the file between them: king on e6 and pawn on c6 give (8 + 6) / 2 = 7, the
    // d-file.
    if (strong_to_move != 0 && square_column(R) != (square_column(K) + square_column(P)) / 2) return false;
  } else if (king_pawn != 1) {
    return false;
  }
  // Pawn d6, king d7: 1 + 2 = 3, plus 1 for the king blocking the pawn. A rook on h1 is neither on
  // the eighth rank nor on the d-file, which takes 1 off, and the pawn's side to move takes off
  // another. That leaves 2, so D must be at least 3 from d8.
  int n = distance(prom, K) + distance(prom, P);
  if (K == prom) ++n;
  if (K == P + 16) {
    // On the a-file a king directly in front of its pawn rules out the draw altogether.
    if (square_column(P) == ColumnA) return false;
    ++n;
  }
  if (square_row(R) != square_row(prom) && square_column(R) != square_column(P)) --n;
  if (strong_to_move == 0) --n;
  return distance(prom, D) > n;
}

bool ending_pawn_vs_bishop_drawn(const Square* list) {
  const Square P = list[1], D = list[2], B = list[3];
  return bishop_stops_pawn(P, B, D);
}

bool ending_bishop_pawn_vs_bishop_drawn(const Square* list) {
  const Square B = list[1], P = list[2], D = list[3], B2 = list[4];
  // B2 must stand on the other shade from B, otherwise no draw is claimed. B is not treated as a
  // blocker either way.
  if (same_colour(B, B2)) return false;
  return bishop_stops_pawn(P, B2, D);
}

bool ending_pawn_vs_knight_drawn(const Square* list) {
  const Square P = list[1], N = list[3];
  const int col = square_column(P);
  Square last = promotion_square(col, White);
  // For a rook pawn the promotion square itself does not count, so the knight must reach an
  // earlier square. With the pawn on a7 the loop has nothing to visit and the answer is false.
  if (col == ColumnA || col == ColumnH) last -= 16;
  for (Square s = P + 16; s <= last; s += 16) {
    if (s == N || (delta_flags[DeltaOffset + s - N] & KnightBit) != 0) return true;
  }
  return false;
}

bool ending_rook_pawn_vs_rook_drawn(const Square* list) {
  const Square K = list[0], R = list[1], P = list[2], D = list[3], R2 = list[4];
  const Square prom = promotion_square(square_column(P), White);
  // This has to come before the next rule, which would call every king on the promotion square a
  // draw. Here the defending rook must also stand on a file to the right of the pawn, the longer
  // side after mirroring.
  if (D == prom) return square_column(P) < square_column(R2);
  if (square_column(D) == square_column(P) && square_row(D) > square_row(P)) return true;
  if (square_rank(P) == 6 && R == prom && (D == G7 || D == H7) && square_column(R2) == square_column(P)) {
    // R2 stands behind the pawn here. From the fourth rank up, K must be more than two steps from
    // the pawn; from farther back, more than one is enough.
    return square_rank(R2) >= 3 ? distance(K, P) > 2 : distance(K, P) > 1;
  }
  return false;
}

// Takes squares already turned so that the pawn moves up the board on files a to d. d is 0 when
// the pawn's side is to move and 1 when the defender is.
bool ending_pawn_alone_drawn(Square P, Square K, Square D, int d) {
  // The first rule that applies decides; the ones that do not decide fall
  // through to the rook-pawn rule at the end.
  if (D == P + 16) {
    if (square_row(P) <= 9) return true;
    // Pawn on the seventh, D in front of it: with K diagonally behind, the side with the pawn must
    // not be on move to win. With the defender to move and K elsewhere, D can take the pawn or is
    // stalemated.
    const bool behind = K == P - 15 || K == P - 17;
    if (d == 0 ? behind : !behind) return true;
  } else if (D == P + 32) {
    if (square_row(P) <= 8) return true;
    if (d == 1) return true;
    // Only a pawn on the sixth gets here, with its own side to move. Unless K stands beside it,
    // the position is drawn.
    if (K != P - 1 && K != P + 1) return true;
  } else if (K == P - 1 || K == P + 1 || ((K == P + 15 || K == P + 16 || K == P + 17) && square_row(P) <= 7)) {
    // The kings face each other with one square between them, and the pawn's side must give way.
    if (D == K + 32 && d == 0) return true;
  }
  // The rook-pawn rule; a pawn on its second rank counts as on its third.
  if (square_column(P) != ColumnA) return false;
  if (distance(A8, D) <= 1) return true;
  // The double step makes a2 as good as a3: with the pawn on a2, D on c3 (row 6) is too low, while
  // c4 (row 7) holds.
  const int pawn_row = square_row(P) == 5 ? 6 : square_row(P);
  return square_column(K) == ColumnA && square_column(D) == ColumnC && square_row(D) > pawn_row;
}

// Scales are sixteenths of the value. The loop handles each side's pawns by flags; the switch then
// tests the ending as a whole. evaluate_run afterwards caps the results at the material's own
// scales.
void endgame_adjust_scales(const Board& board, const MaterialEntry& material, const PawnEntry& pawns, int scale[2]) {
  for (int c = 0; c < 2; ++c) {
    const int flags = material.side_flags[c];
    if ((flags & (SideFlagPawnsAndBishops | SideFlagKingInFront | SideFlagKnightPawn)) == 0) continue;
    const int o = c ^ 1;
    const Square enemy_king = board.piece_list[o][0];
    // The byte holds the row in its high nibble, seen from c, and the true column in its low
    // nibble; zero means there is no such file.
    const int lone = pawns.lone_file_square[c];
    const int lone_row = lone >> 4;
    const int col = lone & 15;
    if ((flags & SideFlagPawnsAndBishops) != 0 && lone != 0 && (col == ColumnA || col == ColumnH)) {
      const Square prom = promotion_square(col, c);
      if (distance(prom, enemy_king) <= 1 && !bishop_on_square_colour(board, prom, c)) scale[c] = 0;
    }
    if ((flags & SideFlagKingInFront) != 0 && lone != 0 && square_column(enemy_king) == col &&
        relative_row(enemy_king, c) > lone_row && !bishop_on_square_colour(board, enemy_king, c))
      scale[c] = 1;
    if ((flags & SideFlagKnightPawn) != 0) {
      const Square pawn = board.pawn_list[c][0];
      const int pawn_row = relative_row(pawn, c);
      if (square_column(enemy_king) == square_column(pawn) && relative_row(enemy_king, c) > pawn_row &&
          pawn_row <= 9)
        scale[c] = 1;
    }
  }

  Square list[33] = {};
  bool drawn = false;
  const int stm = board.side_to_move;
  switch (material.ending_kind) {
    case EndingKQKP:
      ending_square_list(board, Black, list);
      drawn = ending_pawn_vs_queen_drawn(list, stm == White);
      break;
    case EndingKPKQ:
      ending_square_list(board, White, list);
      drawn = ending_pawn_vs_queen_drawn(list, stm == Black);
      break;
    case EndingKRKP:
      ending_square_list(board, Black, list);
      drawn = ending_pawn_vs_rook_drawn(list, stm == White);
      break;
    case EndingKPKR:
      ending_square_list(board, White, list);
      drawn = ending_pawn_vs_rook_drawn(list, stm == Black);
      break;
    case EndingKBKP:
      ending_square_list(board, Black, list);
      drawn = ending_pawn_vs_bishop_drawn(list);
      break;
    case EndingKPKB:
      ending_square_list(board, White, list);
      drawn = ending_pawn_vs_bishop_drawn(list);
      break;
    case EndingKNKP:
      ending_square_list(board, Black, list);
      drawn = ending_pawn_vs_knight_drawn(list);
      break;
    case EndingKPKN:
      ending_square_list(board, White, list);
      drawn = ending_pawn_vs_knight_drawn(list);
      break;
    case EndingKNPK:
    case EndingKKNP:
      ending_square_list(board, material.ending_kind == EndingKNPK ? White : Black, list);
      // With one knight and one pawn the list is K, N, P, D, so entry 2 is the pawn and entry 3
      // the defending king.
      drawn = list[2] == A7 && distance(A8, list[3]) <= 1;
      break;
    case EndingKRPKR:
      ending_square_list(board, White, list);
      drawn = ending_rook_pawn_vs_rook_drawn(list);
      break;
    case EndingKRKRP:
      ending_square_list(board, Black, list);
      drawn = ending_rook_pawn_vs_rook_drawn(list);
      break;
    case EndingKBPKB:
      ending_square_list(board, White, list);
      drawn = ending_bishop_pawn_vs_bishop_drawn(list);
      break;
    case EndingKBKBP:
      ending_square_list(board, Black, list);
      drawn = ending_bishop_pawn_vs_bishop_drawn(list);
      break;
    default:
      break;
  }
  // Both sides get the scale, so the value shrinks whichever sign it has: 160 becomes 10.
  if (drawn) scale[White] = scale[Black] = 1;
}

// A true result means one of the rules here applies; false only means that none did. The material
// flag lets the search leave before any square is examined.
bool draw_recognised(const EvalTables& tables, const Board& board, EvalCaches& caches) {
  MaterialEntry material;
  material_probe(tables, board, caches, material);
  if ((material.draw_flags & DrawFlagRecognisable) == 0) return false;
  switch (material.ending_kind) {
    case EndingKK:
    case EndingKBK:
    case EndingKKB:
    case EndingKNK:
    case EndingKKN:
      return true;
    case EndingKPK: {
      Square P = board.pawn_list[White][0], K = board.piece_list[White][0], D = board.piece_list[Black][0];
      if (square_column(P) > ColumnD) {
        P ^= 0x0F;
        K ^= 0x0F;
        D ^= 0x0F;
      }
      return ending_pawn_alone_drawn(P, K, D, board.side_to_move);
    }
    case EndingKKP: {
      const Square pawn = board.pawn_list[Black][0];
      const int flip = square_column(pawn) > ColumnD ? 0xFF : 0xF0;
      // Turning the board makes Black's pawn move up, so the side to move is swapped with it and 0
      // again stands for the pawn's side.
      return ending_pawn_alone_drawn(pawn ^ flip, board.piece_list[Black][0] ^ flip, board.piece_list[White][0] ^ flip,
                                     board.side_to_move ^ 1);
    }
    case EndingKBKB:
      return same_colour(board.piece_list[White][1], board.piece_list[Black][1]);
    case EndingKBPK:
    case EndingKKBP: {
      const int c = material.ending_kind == EndingKBPK ? White : Black;
      const Square pawn = board.pawn_list[c][0];
      int flip = c == White ? 0 : 0xF0;
      if (square_column(pawn) > ColumnD) flip ^= 0x0F;
      const Square P = pawn ^ flip, B = board.piece_list[c][1] ^ flip, D = board.piece_list[c ^ 1][0] ^ flip;
      // a8 has odd parity (4^11), so an even bishop cannot control the promotion square. Pawn,
      // bishop and king all went through the same flip, which keeps this comparison valid for
      // h-pawns and for Black.
      return square_column(P) == ColumnA && distance(A8, D) <= 1 && ((B ^ (B >> 4)) & 1) == 0;
    }
    default:
      return false;
  }
}
