// Pawn structure: doubled, isolated, backward and candidate pawns, the files
// of the passed pawns and the facts the endgame tests need, computed once per
// pawn structure and cached by the pawn key.
#include <cstring>

#include "eval/evaluate.h"
#include "eval/piece_square.h"

void rank_set_tables_init() {}

namespace {

// Saturates instead of wrapping, because a large setting can push a score past 16 bits: at weight
// 2560 (1000 per cent) a score of 3277 becomes 32770 and is held at 32767.
int16_t score_field(int score, int weight) {
  int weighted = eval_weighted(score, weight);
  if (weighted > INT16_MAX) weighted = INT16_MAX;
  if (weighted < INT16_MIN) weighted = INT16_MIN;
  return static_cast<int16_t>(weighted);
}

}  // namespace

// Each pawn is judged from its own side's view by set operations on per-file rank sets, so no
// square is scanned. The totals then become White minus Black, weighted. raw may be nullptr;
// otherwise it receives each side's totals before weighting and saturation.
void pawn_compute(const EvalTables& tables, PawnEntry& out, const Board& board, int raw[2][2]) {
  out = PawnEntry{};
  int opening[2] = {0, 0};
  int endgame[2] = {0, 0};
  int files[2] = {0, 0};

  for (int c = 0; c < 2; ++c) {
    const int o = c ^ 1;
    const int* own = board.pawn_ranks[c];
    const int* enemy = board.pawn_ranks[o];
    for (const int* p = board.pawn_list[c]; *p != 0; ++p) {
      const Square sq = *p;
      const int col = square_column(sq);
      const int row = square_row(sq) ^ rank_flip[c];

      files[c] |= rank_bit[col];
      if (row == 5) out.pawn_flags[c] |= PawnFlagSecondRank;

      const int left = own[col - 1];
      const int right = own[col + 1];
      const int here = own[col];
      // Enemy rank sets are mirrored into this side's view, so that one row number indexes both
      // colours' sets.
      const int on_file = set_mirror[enemy[col]] | here;
      const int enemy_left = set_mirror[enemy[col - 1]];
      const int enemy_right = set_mirror[enemy[col + 1]];
      const int enemy_sides = enemy_left | enemy_right;
      const int adjacent = left | right;

      // Only a pawn with a fellow behind it on the file is charged, so a pair pays once and a
      // tripled file twice.
      const bool doubled = (here & rank_below[row]) != 0;
      const bool isolated = adjacent == 0;
      bool backward = false;
      // Neighbours exist but all stand ahead, so none can come up to guard this pawn. It escapes
      // the backward mark only if it can advance level with the nearest one, with no pawn blocking
      // or guarding the way.
      if (adjacent != 0 && (adjacent & rank_at_or_below[row]) == 0) {
        if ((adjacent & rank_next1[row]) != 0) {
          backward = (enemy_sides & rank_next2[row]) != 0 || (on_file & rank_next1[row]) != 0;
        } else if (row == 5 && (adjacent & rank_bit[7]) != 0) {
          // The double step from the second rank can reach a neighbour on row 7, so both tests
          // look one rank farther than in the branch above.
          backward = (enemy_sides & rank_next3[5]) != 0 || (on_file & rank_next2[5]) != 0;
        } else {
          backward = true;
        }
      }
      const bool open = (on_file & rank_above[row]) == 0;
      bool candidate = false;
      if (open) {
        if ((enemy_sides & rank_above[row]) == 0) {
          out.passed_files[c] |= static_cast<uint8_t>(rank_bit[col]);
        } else {
          // A candidate needs at least as many helpers beside or behind it as enemy pawns ahead on
          // the adjacent files, and its present square must not be attacked more often than
          // guarded. White e4 and d4 against d6 passes (1 - 1 and 0 - 0); against d5 it fails, the
          // second balance being -1.
          const int path = set_count[left & rank_at_or_below[row]] + set_count[right & rank_at_or_below[row]] -
                           set_count[enemy_left & rank_above[row]] - set_count[enemy_right & rank_above[row]];
          const int step = set_count[left & rank_bit[row - 1]] + set_count[right & rank_bit[row - 1]] -
                           set_count[enemy_left & rank_bit[row + 1]] - set_count[enemy_right & rank_bit[row + 1]];
          candidate = path >= 0 && step >= 0;
        }
      }

      if (doubled) {
        opening[c] -= 10;
        endgame[c] -= 20;
      }
      if (isolated) {
        opening[c] -= open ? 20 : 10;
        endgame[c] -= 20;
      }
      if (backward) {
        opening[c] -= open ? 16 : 8;
        endgame[c] -= 10;
      }
      if (candidate) {
        opening[c] += rank_interpolate(5, 55, row);
        endgame[c] += rank_interpolate(10, 110, row);
      }
    }
  }

  out.pawn_opening = score_field(opening[White] - opening[Black], tables.weight_pawn_structure);
  out.pawn_endgame = score_field(endgame[White] - endgame[Black], tables.weight_pawn_structure);

  for (int c = 0; c < 2; ++c) {
    if (set_count[files[c]] != 1) continue;
    const int o = c ^ 1;
    const int col = set_first[files[c]];
    const int own = board.pawn_ranks[c][col];
    const int enemy_sides = set_mirror[board.pawn_ranks[o][col + 1]] | set_mirror[board.pawn_ranks[o][col - 1]];
    // The test runs from the rearmost pawn, while the square recorded is the foremost one's, with
    // its row in the owner's view. Enemy pawns on the same file do not matter.
    if ((rank_above[set_first[own]] & enemy_sides) == 0)
      out.lone_file_square[c] = static_cast<uint8_t>((set_last[own] << 4) | col);
  }

  if (raw != nullptr) {
    for (int c = 0; c < 2; ++c) {
      raw[c][0] = opening[c];
      raw[c][1] = endgame[c];
    }
  }
}

// The low key half picks the slot and the high half confirms it. The weight is not part of the
// key, so cached scores hold only for the setting they were computed with.
void pawn_probe(const EvalTables& tables, const Board& board, EvalCaches& caches, PawnEntry& out) {
  const HashKey key = board.pawn_hash_key;
  PawnEntry& slot = caches.pawns[key_low(key) & (PawnTableSize - 1)];
  if (slot.key_high == key_high(key)) {
    out = slot;
    return;
  }
  pawn_compute(tables, out, board);
  slot = out;
  // Must follow the copy, which brings along the key field that pawn_compute reset.
  slot.key_high = key_high(key);
}
