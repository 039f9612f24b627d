// The static evaluation of a Board: material and pawn-structure caches,
// piece activity, king safety, passed pawns, placement patterns and endgame
// knowledge, blended by game phase and scaled towards a draw where a side
// cannot expect to win. Also the draw recogniser the search asks before
// searching a node with few men. The tables built from the evaluation
// settings (weights, piece-square table) and the caches belong to their
// caller (one set of tables per engine, one set of caches per search
// thread): every function takes the ones it uses, and an evaluation writes
// no shared memory.
#pragma once

#include <cstdint>
#include <memory>

#include "board/board.h"
#include "eval/piece_square.h"

// ---- The tables of the settings -------------------------------------------------
// What the evaluation settings make: the five per-cent options as weights
// (256 neutral; a weighted score is score * weight / 256, truncating toward
// zero) and the piece-square table, which the Boards evaluated with these
// tables refer to (Board::psq) so that their running sums are of it. Until
// built, every weight is 256 and the table all zero; constant while any
// search or evaluation uses them.
struct EvalTables {
  int weight_material = 256;        // "Material"
  int weight_pawn_structure = 256;  // "Pawn Structure"
  int weight_piece_activity = 256;  // "Piece Activity"
  int weight_king_safety = 256;     // "King Safety"
  int weight_passed_pawns = 256;    // "Passed Pawns"
  PsqTable psq{};
};

// The evaluation set-up: every weight and the piece-square table from the
// settings. A Board keeps the sums it has: one set up before must be set up
// again (or be given the table anew) to sum the new table.
void eval_tables_build(EvalTables& tables, const EvalSettings& settings = EvalSettings{});

// ---- Rank sets ----------------------------------------------------------------
// A rank set is 8 bits over the relative rows 4..11 of one file (bit row - 4);
// the same form serves as a set of columns. The 16-entry tables are indexed by
// row and are 0 outside rows 4..11.

namespace rank_set_detail {
struct RankSetTables {
  uint8_t rank_below[16];        // rows 4 .. r - 1
  uint8_t rank_at_or_below[16];  // rows 4 .. r
  uint8_t rank_above[16];        // rows r + 1 .. 11
  uint8_t rank_at_or_above[16];  // rows r .. 11
  uint8_t rank_next1[16];        // row r + 1
  uint8_t rank_next2[16];        // rows r + 1, r + 2
  uint8_t rank_next3[16];        // rows r + 1 .. r + 3
  uint8_t set_first[256];        // lowest member, 11 when empty
  uint8_t set_last[256];         // highest member, 4 when empty
  uint8_t set_count[256];        // number of members
  uint8_t set_mirror[256];       // {15 - r : r in s}, the rows seen from the other colour
};
constexpr RankSetTables make_rank_set_tables() {
  RankSetTables t{};
  for (int r = 4; r <= 11; ++r) {
    const int at_or_below = (rank_bit[r] << 1) - 1;
    t.rank_below[r] = static_cast<uint8_t>(rank_bit[r] - 1);
    t.rank_at_or_below[r] = static_cast<uint8_t>(at_or_below);
    t.rank_above[r] = static_cast<uint8_t>(~at_or_below & 0xFF);
    t.rank_at_or_above[r] = static_cast<uint8_t>(~(rank_bit[r] - 1) & 0xFF);
    t.rank_next1[r] = static_cast<uint8_t>(r + 1 <= 11 ? rank_bit[r + 1] : 0);
    t.rank_next2[r] = static_cast<uint8_t>(t.rank_next1[r] | (r + 2 <= 11 ? rank_bit[r + 2] : 0));
    t.rank_next3[r] = static_cast<uint8_t>(t.rank_next2[r] | (r + 3 <= 11 ? rank_bit[r + 3] : 0));
  }
  for (int s = 0; s < 256; ++s) {
    int first = 11, last = 4, count = 0, mirror = 0;
    for (int m = 4; m <= 11; ++m) {
      if ((s & rank_bit[m]) == 0) continue;
      if (m < first) first = m;
      if (m > last) last = m;
      ++count;
      mirror |= rank_bit[15 - m];
    }
    t.set_first[s] = static_cast<uint8_t>(first);
    t.set_last[s] = static_cast<uint8_t>(last);
    t.set_count[s] = static_cast<uint8_t>(count);
    t.set_mirror[s] = static_cast<uint8_t>(mirror);
  }
  return t;
}
inline constexpr RankSetTables rank_set_tables = make_rank_set_tables();
}  // namespace rank_set_detail

inline constexpr const uint8_t (&rank_below)[16] = rank_set_detail::rank_set_tables.rank_below;
inline constexpr const uint8_t (&rank_at_or_below)[16] = rank_set_detail::rank_set_tables.rank_at_or_below;
inline constexpr const uint8_t (&rank_above)[16] = rank_set_detail::rank_set_tables.rank_above;
inline constexpr const uint8_t (&rank_at_or_above)[16] = rank_set_detail::rank_set_tables.rank_at_or_above;
inline constexpr const uint8_t (&rank_next1)[16] = rank_set_detail::rank_set_tables.rank_next1;
inline constexpr const uint8_t (&rank_next2)[16] = rank_set_detail::rank_set_tables.rank_next2;
inline constexpr const uint8_t (&rank_next3)[16] = rank_set_detail::rank_set_tables.rank_next3;
inline constexpr const uint8_t (&set_first)[256] = rank_set_detail::rank_set_tables.set_first;
inline constexpr const uint8_t (&set_last)[256] = rank_set_detail::rank_set_tables.set_last;
inline constexpr const uint8_t (&set_count)[256] = rank_set_detail::rank_set_tables.set_count;
inline constexpr const uint8_t (&set_mirror)[256] = rank_set_detail::rank_set_tables.set_mirror;

// Start-up step after rank_bit. The tables are compile-time constants, so
// nothing is left to build.
void rank_set_tables_init();

// Growth of a bonus with the pawn's relative row: 0 up to the third rank,
// 26, 77, 154, 256 on the fourth to seventh.
inline constexpr int passer_rank_factor[16] = {0, 0, 0, 0, 0, 0, 0, 26, 77, 154, 256, 0, 0, 0, 0, 0};

// y_min up to the third rank, y_max on the seventh.
inline int rank_interpolate(int y_min, int y_max, int row) {
  return y_min + ((y_max - y_min) * passer_rank_factor[row] + 128) / 256;
}

// ---- Material table -------------------------------------------------------------

enum EndingKind : uint8_t {
  EndingNone = 0,
  EndingKK = 1,
  EndingKBK = 2,
  EndingKKB = 3,
  EndingKNK = 4,
  EndingKKN = 5,
  EndingKPK = 6,
  EndingKKP = 7,
  EndingKQKQ = 8,
  EndingKQKP = 9,
  EndingKPKQ = 10,
  EndingKRKR = 11,
  EndingKRKP = 12,
  EndingKPKR = 13,
  EndingKBKB = 14,
  EndingKBKP = 15,
  EndingKPKB = 16,
  EndingKBPK = 17,
  EndingKKBP = 18,
  EndingKNKN = 19,
  EndingKNKP = 20,
  EndingKPKN = 21,
  EndingKNPK = 22,
  EndingKKNP = 23,
  EndingKRPKR = 24,
  EndingKRKRP = 25,
  EndingKBPKB = 26,
  EndingKBKBP = 27,
};

// draw_flags bits.
constexpr int DrawFlagRecognisable = 1;     // draw_recognised may declare a draw
constexpr int DrawFlagOppositeBishops = 2;  // one bishop each, nothing else but pawns
// side_flags bits, for colour X against Y.
constexpr int SideFlagPawnsAndBishops = 1;  // X: pawns (at least one) and bishops only
constexpr int SideFlagKingInFront = 2;      // and at most one bishop, Y has a piece
constexpr int SideFlagKnightPawn = 4;       // X: one knight and one pawn, Y has a piece
constexpr int SideFlagKingSafety = 8;       // Y: a queen and at least two pieces

// What depends only on how many men of each kind stand on the board.
struct MaterialEntry {
  uint32_t key_high;          // upper half of the material key; 0 never written
  uint8_t ending_kind;        // EndingKind
  uint8_t draw_flags;
  uint8_t side_flags[2];
  uint8_t draw_scale[2];      // sixteenths of an advantage the colour may keep
  int16_t game_phase;         // 0 full material .. 256 no pieces
  int16_t material_opening;   // weighted balance, White minus Black
  int16_t material_endgame;
};

constexpr int MaterialTableSize = 256;

struct EvalCaches;

// The entry of the Board's material, from the caches' material table or
// computed and stored there. key_high of out is not meaningful.
void material_probe(const EvalTables& tables, const Board& board, EvalCaches& caches, MaterialEntry& out);
// The entry of a material signature given by its twelve kind counts, without
// the table (the computation material_probe runs on a miss).
void material_compute(const EvalTables& tables, MaterialEntry& out, const int kind_count[12]);
// One colour's own material (unweighted, bishop pair included) for phase 0
// (opening) or 1 (endgame).
int material_side_value(const int kind_count[12], int colour, int phase);

// ---- Pawn table ---------------------------------------------------------------

// pawn_flags bit: the colour has a pawn on its own second rank.
constexpr int PawnFlagSecondRank = 1;

// What depends only on the pawns.
struct PawnEntry {
  uint32_t key_high;             // upper half of the pawn key; 0 never written
  int16_t pawn_opening;          // weighted structure score, White minus Black
  int16_t pawn_endgame;
  uint8_t pawn_flags[2];
  uint8_t passed_files[2];       // column bits of the files holding a passed pawn
  uint8_t lone_file_square[2];   // (foremost relative row << 4) | column, or 0
};

constexpr int PawnTableSize = 16384;

// The entry of the Board's pawns, from the caches' pawn table or computed
// and stored there.
void pawn_probe(const EvalTables& tables, const Board& board, EvalCaches& caches, PawnEntry& out);
// The computation pawn_probe runs on a miss, for any Board. When raw is
// given it receives the unweighted per-colour scores raw[colour][0 opening,
// 1 endgame].
void pawn_compute(const EvalTables& tables, PawnEntry& out, const Board& board, int raw[2][2] = nullptr);

// ---- Per-code units ------------------------------------------------------------------

namespace unit_detail {
struct UnitTables {
  uint8_t mobility_unit[2][256];
  int king_attack_unit[256];
};
constexpr UnitTables make_unit_tables() {
  UnitTables t{};
  for (int c = 0; c < 2; ++c) {
    t.mobility_unit[c][NoPiece] = 1;
    for (int p = c ^ 1; p < 12; p += 2) t.mobility_unit[c][piece_codes[p]] = 1;
    t.king_attack_unit[piece_codes[2 + c]] = 1;  // knight
    t.king_attack_unit[piece_codes[4 + c]] = 1;  // bishop
    t.king_attack_unit[piece_codes[6 + c]] = 2;  // rook
    t.king_attack_unit[piece_codes[8 + c]] = 4;  // queen
  }
  return t;
}
inline constexpr UnitTables unit_tables = make_unit_tables();
}  // namespace unit_detail

// Per colour and code: 1 for an empty square and for the six enemy codes.
inline constexpr const uint8_t (&mobility_unit)[2][256] = unit_detail::unit_tables.mobility_unit;
// Per code: knight 1, bishop 1, rook 2, queen 4 (either colour).
inline constexpr const int (&king_attack_unit)[256] = unit_detail::unit_tables.king_attack_unit;

// ---- King safety -------------------------------------------------------------------

// Weight of the attack by the number of attacking men.
inline constexpr int king_attack_weight[16] = {0, 0, 128, 192, 224, 240, 248, 252,
                                               254, 255, 256, 256, 256, 256, 256, 256};
// An enemy pawn on its own relative row 7, 8 or 9.
inline constexpr int storm_penalty[3] = {10, 30, 60};

// king_zone_targets[group][king square - piece square + 119]: up to two
// differences from the piece square to a square next to the king, ended by 0.
// process-wide: a constant table, filled once at start-up and read-only after.
extern int8_t king_zone_targets[4][239][3];

// Fills king_zone_targets. Start-up step after piece_group.
void king_zone_init();

// The shelter-plus-storm penalty (non-negative) of a king of colour c on
// square king, from the pawns of the Board.
int king_shelter_value(const Board& board, Square king, int colour);

// The king-safety sums of both colours (opening only, unweighted, each a
// loss): attacks on the kings whose side flag is set, then the shelters.
void king_safety_evaluate(const Board& board, const MaterialEntry& material, int out[2]);

// ---- Passed pawns ------------------------------------------------------------------

// The passed-pawn sums of both colours, unweighted: out[colour][0 opening,
// 1 endgame].
void passed_pawns_evaluate(const Board& board, const PawnEntry& pawns, int out[2][2]);

// ---- Endgame knowledge -------------------------------------------------------------

// Lowers the working draw scales by the side-flag tests and the ending
// recogniser of the material entry.
void endgame_adjust_scales(const Board& board, const MaterialEntry& material, const PawnEntry& pawns, int scale[2]);

// The squares of the Board for the ending tests, normalised so that
// colour c (the pawn side) moves up the board with its first pawn on files a
// to d: c's pieces (king first), c's pawns, the other colour's pieces, the
// other colour's pawns, then 0. Room for 33 squares.
void ending_square_list(const Board& board, int colour, Square out[33]);

// A bishop of colour c (not a queen) stands on a square of the colour of s.
bool bishop_on_square_colour(const Board& board, Square s, int colour);

// The ending tests on normalised squares; true when drawn. strong_to_move is
// 1 when the side without the pawn is to move; defender_to_move 1 when the
// lone king is to move.
bool ending_pawn_alone_drawn(Square pawn, Square king, Square defender, int defender_to_move);
bool ending_pawn_vs_queen_drawn(const Square* list, int strong_to_move);
bool ending_pawn_vs_rook_drawn(const Square* list, int strong_to_move);
bool ending_pawn_vs_bishop_drawn(const Square* list);
bool ending_pawn_vs_knight_drawn(const Square* list);
bool ending_rook_pawn_vs_rook_drawn(const Square* list);
bool ending_bishop_pawn_vs_bishop_drawn(const Square* list);

// The Board is a recognised draw (bare minor pieces, known king and pawn
// draws, bishops of one colour, the wrong rook-pawn bishop).
bool draw_recognised(const EvalTables& tables, const Board& board, EvalCaches& caches);

// ---- Evaluation --------------------------------------------------------------------

// Term groups of the breakdown, in the order evaluate adds them.
enum EvalGroup {
  EvalMaterial,
  EvalPieceSquare,
  EvalPawns,
  EvalActivity,
  EvalKingSafety,
  EvalPassedPawns,
  EvalPatterns,
  EvalGroupCount
};

// One group's share: each colour's own score from its own point of view
// (before weighting) and what the group added to the totals (White minus
// Black, weighted).
struct EvalGroupTerms {
  int side_opening[2];
  int side_endgame[2];
  int added_opening;
  int added_endgame;
};

// What evaluate computed, step by step, for the eval tool and the tests.
struct EvalBreakdown {
  MaterialEntry material;
  PawnEntry pawns;
  int draw_scale[2];         // working scales after the endgame tests
  bool stopped_early;        // both scales 0: the value is 0, no terms below
  bool opposite_bishops;     // the scales of 16 were halved
  EvalGroupTerms groups[EvalGroupCount];
  int total_opening;         // the totals after every group
  int total_endgame;
  int blended;               // after the phase blend, before the draw scale
  int scaled;                // after the draw scale and the clamp (White's view)
  int value;                 // the result: side to move's point of view
};

// Recent results by position. A result is taken only when the whole-position
// key and a check word from the pawn and material keys all match; the check
// word always has its low bit set, so the zero-filled table matches nothing.
struct EvalCacheEntry {
  HashKey key;
  uint32_t check;
  int32_t value;
};
constexpr int EvalCacheSize = 1 << 16;

// The memory one evaluator works in: the material and pawn tables and the
// recent results, each zero-filled when made. Sized once; nothing in them is
// shared between threads.
struct EvalCaches {
  EvalCaches();
  // Empties every table: a new game, or a change of the evaluation tables
  // (so that no result of older weights is taken).
  void clear();

  std::unique_ptr<MaterialEntry[]> material;  // MaterialTableSize entries
  std::unique_ptr<PawnEntry[]> pawns;         // PawnTableSize entries
  std::unique_ptr<EvalCacheEntry[]> recent;   // EvalCacheSize entries
};

// The static value of the Board from the side to move's point of view,
// within -MateBound .. MateBound. Changes nothing but the caches: besides the
// material and pawn tables, a table of recent results keyed by the
// position's keys spares the search from evaluating a position it has seen
// moments before (transpositions and re-searches).
// The piece-square term is the Board's own sums: of tables.psq when the
// Board refers to it, as the engine's Boards do.
int evaluate(const EvalTables& tables, const Board& board, EvalCaches& caches);
// The same value, with every step recorded in detail.
int evaluate_explained(const EvalTables& tables, const Board& board, EvalCaches& caches, EvalBreakdown& detail);
