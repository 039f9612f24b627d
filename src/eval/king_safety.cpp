// King safety: enemy pieces bearing on the squares around the king, and the
// pawn shelter in front of the king (and of its castling squares) with the
// enemy pawn storm. Opening only.
#include "board/attack.h"
#include "eval/evaluate.h"

// process-wide: a constant table, filled once at start-up (king_zone_init) and read-only after.
int8_t king_zone_targets[4][239][3];

namespace {

void zone_append(int8_t* list, int value) {
  int n = 0;
  while (n < 2 && list[n] != 0) {
    if (list[n] == value) return;
    ++n;
  }
  if (n < 2) {
    list[n] = static_cast<int8_t>(value);
    list[n + 1] = 0;
  }
}

bool next_to(Square king, Square t) { return delta_distance[DeltaOffset + king - t] == 1; }

}  // namespace

void king_zone_init() {
  for (auto& group : king_zone_targets)
    for (auto& list : group) list[0] = list[1] = list[2] = 0;

  constexpr const int* group_steps[4] = {knight_steps, bishop_steps, rook_steps, queen_steps};
  for (int ki = 0; ki < 64; ++ki) {
    const Square k = square_of_index[ki];
    for (int fi = 0; fi < 64; ++fi) {
      const Square f = square_of_index[fi];
      const int d = DeltaOffset + k - f;
      for (const int* s = knight_steps; *s != 0; ++s) {
        if (square_is_real(f + *s) && next_to(k, f + *s)) zone_append(king_zone_targets[0][d], *s);
      }
      for (int group = 1; group < 4; ++group) {
        for (const int* s = group_steps[group]; *s != 0; ++s) {
          for (Square t = f + *s; square_is_real(t); t += *s) {
            if (next_to(k, t)) {
              zone_append(king_zone_targets[group][d], t - f);
              break;
            }
          }
        }
      }
    }
  }
}

namespace {

// The per-file terms of king_shelter_value over a file's pawn rank set:
// the shelter of the own pawns (by the king's relative row, which masks out
// the pawns behind it) and the storm of the enemy pawns.
struct ShelterTables {
  uint8_t shelter[16][256];
  uint8_t storm[256];
};
constexpr ShelterTables make_shelter_tables() {
  ShelterTables t{};
  for (int row = 0; row < 16; ++row)
    for (int set = 0; set < 256; ++set) {
      const int d = 11 - set_first[set & rank_at_or_above[row]];
      t.shelter[row][set] = static_cast<uint8_t>(36 - d * d);
    }
  for (int set = 0; set < 256; ++set) {
    const int r = set_last[set];
    t.storm[set] = static_cast<uint8_t>((r >= 7 && r <= 9) ? storm_penalty[r - 7] : 0);
  }
  return t;
}
constexpr ShelterTables shelter_tables = make_shelter_tables();

}  // namespace

int king_shelter_value(const Board& board, Square king, int colour) {
  const int* own = board.pawn_ranks[colour];
  const int* enemy = board.pawn_ranks[colour ^ 1];
  const int col = square_column(king);
  const uint8_t* shelter_of = shelter_tables.shelter[square_row(king) ^ rank_flip[colour]];
  const uint8_t* storm_of = shelter_tables.storm;

  int shelter = 2 * shelter_of[own[col]];
  int storm = storm_of[enemy[col]];
  if (col > 4) {
    shelter += shelter_of[own[col - 1]];
    storm += storm_of[enemy[col - 1]];
  }
  if (col < 11) {
    shelter += shelter_of[own[col + 1]];
    storm += storm_of[enemy[col + 1]];
  }
  if (shelter == 0) shelter = 11;
  return shelter + storm;
}

namespace {

// The number of enemy men that bear on the squares around the king of colour
// c, and the loss that follows from them.
int king_attack_loss(const Board& board, int c) {
  const Square king = board.piece_list[c][0];
  int attackers = 0;
  int units = 0;
  for (const int* p = board.piece_list[c ^ 1] + 1; *p != 0; ++p) {
    const Square f = *p;
    const int code = board.grid[f];
    const int8_t* targets = king_zone_targets[piece_group[code]][DeltaOffset + king - f];
    for (; *targets != 0; ++targets) {
      const Square t = f + *targets;
      if (!square_is_real(t)) continue;
      bool counts = true;
      if ((code & KnightBit) == 0) {
        const int step = delta_line_step[DeltaOffset + *targets];
        for (Square x = f + step; x != t; x += step) {
          if (board.grid[x] != NoPiece) {
            counts = false;
            break;
          }
        }
      }
      if (counts) {
        ++attackers;
        units += king_attack_unit[code];
        break;
      }
    }
  }
  return units * 20 * king_attack_weight[attackers] / 256;
}

int king_shelter_loss(const Board& board, int c) {
  const int now = king_shelter_value(board, board.piece_list[c][0], c);
  int best = now;
  const int rights = board.castle_rights;
  if ((rights & (c == White ? CastleWhiteShort : CastleBlackShort)) != 0) {
    const int v = king_shelter_value(board, c == White ? SquareG1 : SquareG8, c);
    if (v < best) best = v;
  }
  if ((rights & (c == White ? CastleWhiteLong : CastleBlackLong)) != 0) {
    const int v = king_shelter_value(board, c == White ? SquareB1 : SquareB8, c);
    if (v < best) best = v;
  }
  return (now + best) / 2;
}

}  // namespace

void king_safety_evaluate(const Board& board, const MaterialEntry& material, int out[2]) {
  out[White] = out[Black] = 0;
  for (int c = 0; c < 2; ++c)
    if ((material.side_flags[c] & SideFlagKingSafety) != 0) out[c] -= king_attack_loss(board, c);
  for (int c = 0; c < 2; ++c)
    if ((material.side_flags[c] & SideFlagKingSafety) != 0) out[c] -= king_shelter_loss(board, c);
}
