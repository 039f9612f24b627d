// The evaluation driver: material and pawn caches, draw scales, piece
// activity, king safety, passed pawns and patterns, then the phase blend, the
// draw scaling and the clamp. One function does the work for the search
// (no record kept) and for the eval tool (every step recorded).
#include <cstring>

#include "base/score.h"
#include "board/attack.h"
#include "eval/evaluate.h"
#include "eval/piece_square.h"

// Converts the percentages once, so that evaluation works with ready weights. Cached values were
// computed with the old weights and their keys do not include them, so caches used with these
// tables must be cleared after a rebuild.
void eval_tables_build(EvalTables& tables, const EvalSettings& settings) {
  tables.weight_material = eval_weight_from_percent(settings.material);
  tables.weight_pawn_structure = eval_weight_from_percent(settings.pawn_structure);
  tables.weight_piece_activity = eval_weight_from_percent(settings.piece_activity);
  tables.weight_king_safety = eval_weight_from_percent(settings.king_safety);
  tables.weight_passed_pawns = eval_weight_from_percent(settings.passed_pawns);
  psq_table_build(tables.psq, settings);
}

namespace {

constexpr Square sq_of(const char* name) { return square_make(name[0] - 'a', name[1] - '1'); }

// Empty cells along one step, plus the unit of the first occupied cell.
inline int ray_count(const int* grid, const uint8_t* unit, Square from, int step) {
  int n = 0;
  Square t = from + step;
  // There is no edge test: the loop relies on the cells around the board holding something other
  // than NoPiece. The unit table for the moving colour then decides what the stopping cell is
  // worth.
  while (grid[t] == NoPiece) {
    ++n;
    t += step;
  }
  return n + unit[grid[t]];
}

// Mobility and the rook and queen extras of one colour's pieces.
void piece_activity(const Board& board, const PawnEntry& pawns, const MaterialEntry& material, int c, int& opening,
                    int& endgame) {
  const int o = c ^ 1;
  const int* grid = board.grid;
  const uint8_t* unit = mobility_unit[c];
  const Square enemy_king = board.piece_list[o][0];
  // The seventh-rank condition of rooks and queens.
  const bool seventh_target =
      (pawns.pawn_flags[o] & PawnFlagSecondRank) != 0 || (square_row(enemy_king) ^ rank_flip[c]) == 11;
  int op = 0, eg = 0;
  for (const int* p = board.piece_list[c] + 1; *p != 0; ++p) {
    const Square sq = *p;
    const int code = grid[sq];
    // The king is skipped by starting at entry 1, so no slider bit means a knight, one bit a
    // bishop or rook, and both the queen in the default case.
    switch (code & SliderBits) {
      case 0: {  // knight
        const int m = unit[grid[sq - 33]] + unit[grid[sq - 31]] + unit[grid[sq - 18]] + unit[grid[sq - 14]] +
                      unit[grid[sq + 14]] + unit[grid[sq + 18]] + unit[grid[sq + 31]] + unit[grid[sq + 33]];
        // Centred on 4: a count of 8 gives +16, a count of 2 gives -8.
        op += 4 * (m - 4);
        eg += 4 * (m - 4);
        break;
      }
      case DiagonalBit: {  // bishop
        const int m = ray_count(grid, unit, sq, -17) + ray_count(grid, unit, sq, -15) +
                      ray_count(grid, unit, sq, 15) + ray_count(grid, unit, sq, 17);
        op += 5 * (m - 6);
        eg += 5 * (m - 6);
        break;
      }
      case OrthogonalBit: {  // rook
        const int m = ray_count(grid, unit, sq, -16) + ray_count(grid, unit, sq, -1) +
                      ray_count(grid, unit, sq, 1) + ray_count(grid, unit, sq, 16);
        // Rooks start at -10 and earn it back by file. With a count of 7 a rook behind its own
        // pawn scores -10, on a file without own pawns 0, and on a fully open file +10.
        op += 2 * (m - 7) - 10;
        eg += 4 * (m - 7) - 10;
        const int col = square_column(sq);
        if (board.pawn_ranks[c][col] == 0) {
          op += 10;
          eg += 10;
          if (board.pawn_ranks[o][col] == 0) {
            op += 10;
            eg += 10;
          }
          // Counts only on files without own pawns, because it sits inside that test, and only in
          // the opening score: 20 on the enemy king's file, 10 on a neighbouring one.
          if ((material.side_flags[o] & SideFlagKingSafety) != 0) {
            const int king_col = square_column(enemy_king);
            if (king_col == col) {
              op += 20;
            } else if (king_col == col - 1 || king_col == col + 1) {
              op += 10;
            }
          }
        }
        // Row 10 is the seventh rank from c's side. The bonus is larger in the endgame, and the
        // queen below gets half of it.
        if ((square_row(sq) ^ rank_flip[c]) == 10 && seventh_target) {
          op += 20;
          eg += 40;
        }
        break;
      }
      default: {  // queen
        const int m = ray_count(grid, unit, sq, -17) + ray_count(grid, unit, sq, -16) +
                      ray_count(grid, unit, sq, -15) + ray_count(grid, unit, sq, -1) +
                      ray_count(grid, unit, sq, 1) + ray_count(grid, unit, sq, 15) +
                      ray_count(grid, unit, sq, 16) + ray_count(grid, unit, sq, 17);
        // The queen's weight per square is the lowest in the opening, so its many squares do not
        // outweigh the other pieces.
        op += m - 13;
        eg += 2 * (m - 13);
        if ((square_row(sq) ^ rank_flip[c]) == 10 && seventh_target) {
          op += 10;
          eg += 20;
        }
        break;
      }
    }
  }
  opening = op;
  endgame = eg;
}

// The fixed placement patterns from White's point of view: out[colour] is
// the penalty of that colour's men (opening, endgame), from its own view.
void patterns(const int* grid, int out[2][2]) {
  auto at = [grid](const char* name, int code) { return grid[sq_of(name)] == code; };
  auto busy = [grid](const char* name) { return grid[sq_of(name)] != NoPiece; };
  int w_op = 0, w_eg = 0, b_op = 0, b_eg = 0;

  // Bishops shut in behind an enemy pawn.
  if ((at("a7", WhiteBishop) && at("b6", BlackPawn)) || (at("b8", WhiteBishop) && at("c7", BlackPawn))) {
    w_op -= 100;
    w_eg -= 100;
  }
  if ((at("h7", WhiteBishop) && at("g6", BlackPawn)) || (at("g8", WhiteBishop) && at("f7", BlackPawn))) {
    w_op -= 100;
    w_eg -= 100;
  }
  if ((at("a2", BlackBishop) && at("b3", WhitePawn)) || (at("b1", BlackBishop) && at("c2", WhitePawn))) {
    b_op -= 100;
    b_eg -= 100;
  }
  if ((at("h2", BlackBishop) && at("g3", WhitePawn)) || (at("g1", BlackBishop) && at("f2", WhitePawn))) {
    b_op -= 100;
    b_eg -= 100;
  }
  // A bishop one rank short of the corner area costs half as much as in the cases above.
  if (at("a6", WhiteBishop) && at("b5", BlackPawn)) {
    w_op -= 50;
    w_eg -= 50;
  }
  if (at("h6", WhiteBishop) && at("g5", BlackPawn)) {
    w_op -= 50;
    w_eg -= 50;
  }
  if (at("a3", BlackBishop) && at("b4", WhitePawn)) {
    b_op -= 50;
    b_eg -= 50;
  }
  if (at("h3", BlackBishop) && at("g4", WhitePawn)) {
    b_op -= 50;
    b_eg -= 50;
  }
  // Central pawns blocked at home in front of their bishop.
  if (at("d2", WhitePawn) && busy("d3") && at("c1", WhiteBishop)) w_op -= 50;
  if (at("e2", WhitePawn) && busy("e3") && at("f1", WhiteBishop)) w_op -= 50;
  if (at("d7", BlackPawn) && busy("d6") && at("c8", BlackBishop)) b_op -= 50;
  if (at("e7", BlackPawn) && busy("e6") && at("f8", BlackBishop)) b_op -= 50;
  // Rooks shut in by their own king.
  if ((at("c1", WhiteKing) || at("b1", WhiteKing)) && (at("a1", WhiteRook) || at("a2", WhiteRook) || at("b1", WhiteRook)))
    w_op -= 50;
  if ((at("f1", WhiteKing) || at("g1", WhiteKing)) && (at("h1", WhiteRook) || at("h2", WhiteRook) || at("g1", WhiteRook)))
    w_op -= 50;
  if ((at("c8", BlackKing) || at("b8", BlackKing)) && (at("a8", BlackRook) || at("a7", BlackRook) || at("b8", BlackRook)))
    b_op -= 50;
  if ((at("f8", BlackKing) || at("g8", BlackKing)) && (at("h8", BlackRook) || at("h7", BlackRook) || at("g8", BlackRook)))
    b_op -= 50;

  out[White][0] = w_op;
  out[White][1] = w_eg;
  out[Black][0] = b_op;
  out[Black][1] = b_eg;
}

bool different_colour(Square s, Square t) { return ((s ^ t ^ (s >> 4) ^ (t >> 4)) & 1) == 1; }

// Each colour's piece-square sum from its own point of view.
void psq_sides(const Board& board, int out[2][2]) {
  for (int c = 0; c < 2; ++c) {
    int op = 0, eg = 0;
    for (const int* lists[2] = {board.piece_list[c], board.pawn_list[c]}; const int* list : lists) {
      for (const int* p = list; *p != 0; ++p) {
        const int16_t* entry = board.psq->values[piece_index[board.grid[*p]]][index_of_square[*p]];
        op += entry[PsqOpening];
        eg += entry[PsqEndgame];
      }
    }
    const int sign = c == White ? 1 : -1;
    out[c][0] = sign * op;
    out[c][1] = sign * eg;
  }
}

void record_group(EvalGroupTerms& group, const int side[2][2], int added_opening, int added_endgame) {
  for (int c = 0; c < 2; ++c) {
    group.side_opening[c] = side[c][0];
    group.side_endgame[c] = side[c][1];
  }
  group.added_opening = added_opening;
  group.added_endgame = added_endgame;
}

// Explain is fixed at compile time, so the search's version contains no recording code. It passes
// a null detail, which is why every use of detail must stay inside an if constexpr block. All sums
// run as White minus Black until the last step turns the value to the side to move.
template <bool Explain>
int evaluate_run(const EvalTables& tables, const Board& board, EvalCaches& caches, EvalBreakdown* detail) {
  // 1. Material and the piece-square sums.
  MaterialEntry material;
  material_probe(tables, board, caches, material);
  int opening = material.material_opening + board.psq_opening;
  int endgame = material.material_endgame + board.psq_endgame;

  // 2. Pawn structure.
  PawnEntry pawns;
  pawn_probe(tables, board, caches, pawns);
  opening += pawns.pawn_opening;
  endgame += pawns.pawn_endgame;

  // 3. Draw scales: the endgame tests may only lower the material's scales.
  int scale[2] = {material.draw_scale[White], material.draw_scale[Black]};
  if (material.ending_kind != EndingNone ||
      ((material.side_flags[White] | material.side_flags[Black]) &
       (SideFlagPawnsAndBishops | SideFlagKingInFront | SideFlagKnightPawn)) != 0) {
    endgame_adjust_scales(board, material, pawns, scale);
    // If the material scale is 0 and an endgame test wrote 1, this restores 0, and the early
    // return below still applies.
    for (int c = 0; c < 2; ++c)
      if (scale[c] > material.draw_scale[c]) scale[c] = material.draw_scale[c];
  }

  // Recording starts here, before the possible early return, so that a stopped evaluation still
  // shows its first three groups. The reset clears figures left from an earlier position.
  if constexpr (Explain) {
    *detail = EvalBreakdown{};
    detail->material = material;
    detail->pawns = pawns;
    detail->draw_scale[White] = scale[White];
    detail->draw_scale[Black] = scale[Black];
    int side[2][2];
    for (int c = 0; c < 2; ++c)
      for (int phase = 0; phase < 2; ++phase) side[c][phase] = material_side_value(board.kind_count, c, phase);
    record_group(detail->groups[EvalMaterial], side, material.material_opening, material.material_endgame);
    psq_sides(board, side);
    record_group(detail->groups[EvalPieceSquare], side, board.psq_opening, board.psq_endgame);
    // The entry from the probe supplies the weighted sums; the structure is computed again only
    // for each side's own scores, and the scratch entry is thrown away.
    PawnEntry scratch;
    pawn_compute(tables, scratch, board, side);
    record_group(detail->groups[EvalPawns], side, pawns.pawn_opening, pawns.pawn_endgame);
  }

  // 4. Nothing to win for either side.
  if (scale[White] == 0 && scale[Black] == 0) {
    if constexpr (Explain) {
      detail->stopped_early = true;
      detail->total_opening = opening;
      detail->total_endgame = endgame;
    }
    return 0;
  }

  // 5. Piece activity.
  int activity[2][2];
  piece_activity(board, pawns, material, White, activity[White][0], activity[White][1]);
  piece_activity(board, pawns, material, Black, activity[Black][0], activity[Black][1]);
  // The weight is applied to the difference, not to each side, so the report's side columns show
  // unweighted scores.
  const int activity_opening = eval_weighted(activity[White][0] - activity[Black][0], tables.weight_piece_activity);
  const int activity_endgame = eval_weighted(activity[White][1] - activity[Black][1], tables.weight_piece_activity);
  opening += activity_opening;
  endgame += activity_endgame;

  // 6. King safety, opening only.
  int king[2] = {0, 0};
  // If neither side has the flag, the call is skipped and both scores stay 0. One flagged side is
  // enough to run it for the pair.
  if (((material.side_flags[White] | material.side_flags[Black]) & SideFlagKingSafety) != 0)
    king_safety_evaluate(board, material, king);
  const int king_opening = eval_weighted(king[White] - king[Black], tables.weight_king_safety);
  opening += king_opening;

  // 7. Passed pawns.
  int passed[2][2] = {{0, 0}, {0, 0}};
  if ((pawns.passed_files[White] | pawns.passed_files[Black]) != 0) passed_pawns_evaluate(board, pawns, passed);
  const int passed_opening = eval_weighted(passed[White][0] - passed[Black][0], tables.weight_passed_pawns);
  const int passed_endgame = eval_weighted(passed[White][1] - passed[Black][1], tables.weight_passed_pawns);
  opening += passed_opening;
  endgame += passed_endgame;

  // 8. Patterns, not weighted.
  int pattern[2][2];
  patterns(board.grid, pattern);
  const int pattern_opening = pattern[White][0] - pattern[Black][0];
  const int pattern_endgame = pattern[White][1] - pattern[Black][1];
  opening += pattern_opening;
  endgame += pattern_endgame;

  // 9. Blend by phase.
  const int phase = material.game_phase;
  // Phase 0 gives the opening score alone and 256 the endgame score alone. With opening 40,
  // endgame 120 and phase 64: (192*40 + 64*120) / 256 = 60. Division cuts toward zero, so mirrored
  // positions get mirrored values.
  int value = ((256 - phase) * opening + phase * endgame) / 256;
  const int blended = value;

  // 10. Opposite-coloured bishops.
  bool opposite_bishops = false;
  // The flag must guarantee that each side's first man after the king is its bishop, since entry 1
  // is read without checking its type.
  if ((material.draw_flags & DrawFlagOppositeBishops) != 0 &&
      different_colour(board.piece_list[White][1], board.piece_list[Black][1])) {
    opposite_bishops = true;
    // Only full scales are halved; a side already reduced keeps its lower figure.
    for (int& s : scale)
      if (s == 16) s = 8;
  }

  // 11. Draw scaling; 12. clamp; 13. the side to move's view.
  if (value > 0) {
    value = value * scale[White] / 16;
  } else if (value < 0) {
    value = value * scale[Black] / 16;
  }
  if (value > MateBound) value = MateBound;
  if (value < -MateBound) value = -MateBound;
  const int scaled = value;
  // Must come after scaling and clamping, because the choice of scale above reads the sign as
  // White's view. The value kept in scaled stays unturned.
  if (board.side_to_move == Black) value = -value;

  if constexpr (Explain) {
    record_group(detail->groups[EvalActivity], activity, activity_opening, activity_endgame);
    const int king_side[2][2] = {{king[White], 0}, {king[Black], 0}};
    record_group(detail->groups[EvalKingSafety], king_side, king_opening, 0);
    record_group(detail->groups[EvalPassedPawns], passed, passed_opening, passed_endgame);
    record_group(detail->groups[EvalPatterns], pattern, pattern_opening, pattern_endgame);
    // Written a second time, because the bishop rule may have halved the scales since the first
    // record.
    detail->draw_scale[White] = scale[White];
    detail->draw_scale[Black] = scale[Black];
    detail->opposite_bishops = opposite_bishops;
    detail->total_opening = opening;
    detail->total_endgame = endgame;
    detail->blended = blended;
    detail->scaled = scaled;
    detail->value = value;
  }
  return value;
}

}  // namespace

namespace {

inline uint32_t eval_cache_check(const Board& board) {
  // The forced low bit keeps the check from being zero, so a cleared entry cannot match, not even
  // for a position whose hash key is 0.
  return key_high(board.pawn_hash_key ^ board.material_hash_key) | 1u;
}

}  // namespace

// The trailing parentheses zero the arrays, giving new caches the same empty state that clear()
// restores.
EvalCaches::EvalCaches()
    : material(new MaterialEntry[MaterialTableSize]()),
      pawns(new PawnEntry[PawnTableSize]()),
      recent(new EvalCacheEntry[EvalCacheSize]()) {}

void EvalCaches::clear() {
  std::memset(static_cast<void*>(material.get()), 0, MaterialTableSize * sizeof(MaterialEntry));
  std::memset(static_cast<void*>(pawns.get()), 0, PawnTableSize * sizeof(PawnEntry));
  std::memset(static_cast<void*>(recent.get()), 0, EvalCacheSize * sizeof(EvalCacheEntry));
}

// Looks in the recent-value cache first and overwrites the slot on a miss. Masking with the size
// less one needs a power of two. The stored value is from the side to move's view, so the hash key
// must tell the two sides to move apart.
int evaluate(const EvalTables& tables, const Board& board, EvalCaches& caches) {
  EvalCacheEntry& entry = caches.recent[key_low(board.hash_key) & (EvalCacheSize - 1)];
  const uint32_t check = eval_cache_check(board);
  // The full key and the separate pawn and material check must both agree, which makes it much
  // less likely that another position sharing the slot is taken for this one.
  if (entry.key == board.hash_key && entry.check == check) return entry.value;
  const int value = evaluate_run<false>(tables, board, caches, nullptr);
  entry.key = board.hash_key;
  entry.check = check;
  entry.value = value;
  return value;
}

// Neither reads nor writes the recent-value cache, since a hit there would leave the record
// unfilled. The material and pawn caches are still used through their probes.
int evaluate_explained(const EvalTables& tables, const Board& board, EvalCaches& caches, EvalBreakdown& detail) {
  return evaluate_run<true>(tables, board, caches, &detail);
}
