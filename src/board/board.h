// The Board: one chess position on a 16x16 grid with its redundant views
// (piece and pawn lists, counters, pawn rank sets, piece-square sums, the
// three position keys and the key history), the Square and piece-code
// encodings with their constant tables, and the set-up from FEN.
#pragma once

#include <cstdint>
#include <string>

// ---- Squares, colours and piece codes ------------------------------------

// A Square is an index into the 16x16 grid: row = rank + 4, column =
// file + 4, so a1 = 0x44 and h8 = 0xBB. The four-cell border holds OffBoard.
using Square = int;
// A 64-bit Zobrist key. Its "halves" are the low and high 32-bit words.
using HashKey = uint64_t;

constexpr uint32_t key_low(HashKey key) { return static_cast<uint32_t>(key); }
constexpr uint32_t key_high(HashKey key) { return static_cast<uint32_t>(key >> 32); }

constexpr int White = 0;
constexpr int Black = 1;
// The colour flag of colour c is c + 1 (white 1, black 2).
constexpr int colour_flag(int colour) { return colour + 1; }

constexpr Square NoSquare = 0;

// Piece codes are bit sets.
constexpr int NoPiece = 0;
constexpr int OffBoard = 16;
constexpr int WhiteBit = 1;
constexpr int BlackBit = 2;
constexpr int WhitePawnBit = 4;
constexpr int BlackPawnBit = 8;
constexpr int KnightBit = 16;
constexpr int DiagonalBit = 32;    // bishop and queen
constexpr int OrthogonalBit = 64;  // rook and queen
constexpr int KingBit = 128;
constexpr int PawnBits = WhitePawnBit | BlackPawnBit;   // code & 12: a pawn
constexpr int SliderBits = DiagonalBit | OrthogonalBit; // code & 96: a slider

constexpr int WhitePawn = 5, BlackPawn = 10;
constexpr int WhiteKnight = 17, BlackKnight = 18;
constexpr int WhiteBishop = 33, BlackBishop = 34;
constexpr int WhiteRook = 65, BlackRook = 66;
constexpr int WhiteQueen = 97, BlackQueen = 98;
constexpr int WhiteKing = 129, BlackKing = 130;

// Kinds (piece index / 2).
constexpr int KindPawn = 0, KindKnight = 1, KindBishop = 2, KindRook = 3, KindQueen = 4, KindKing = 5;

// The piece codes and letters in piece-index order.
inline constexpr int piece_codes[12] = {5, 10, 17, 18, 33, 34, 65, 66, 97, 98, 129, 130};
inline constexpr char piece_letters[] = "PpNnBbRrQqKk";

// Castling rights bits.
constexpr int CastleWhiteShort = 1;
constexpr int CastleWhiteLong = 2;
constexpr int CastleBlackShort = 4;
constexpr int CastleBlackLong = 8;

// Square arithmetic; file and rank count 0..7 from file a and rank 1.
constexpr Square square_make(int file, int rank) { return (rank + 4) * 16 + file + 4; }
constexpr int square_column(Square sq) { return sq & 15; }
constexpr int square_row(Square sq) { return sq >> 4; }
constexpr int square_file(Square sq) { return (sq & 15) - 4; }
constexpr int square_rank(Square sq) { return (sq >> 4) - 4; }
constexpr bool square_is_real(int sq) { return ((sq - 0x44) & ~0x77) == 0; }

constexpr Square SquareA1 = 0x44, SquareB1 = 0x45, SquareC1 = 0x46, SquareD1 = 0x47;
constexpr Square SquareE1 = 0x48, SquareF1 = 0x49, SquareG1 = 0x4A, SquareH1 = 0x4B;
constexpr Square SquareA8 = 0xB4, SquareB8 = 0xB5, SquareC8 = 0xB6, SquareD8 = 0xB7;
constexpr Square SquareE8 = 0xB8, SquareF8 = 0xB9, SquareG8 = 0xBA, SquareH8 = 0xBB;

// ---- Constant tables -------------------------------------------------------
// All of them are compile-time constants; board_tables_init has nothing
// left to build and exists for the start-up sequence.

namespace board_tables_detail {
struct SquareTables {
  int index_of_square[256];
  uint8_t last_rank[256];
};
constexpr SquareTables make_square_tables() {
  SquareTables t{};
  for (int sq = 0; sq < 256; ++sq) {
    t.index_of_square[sq] = -1;
    t.last_rank[sq] = 0;
  }
  for (int i = 0; i < 64; ++i) {
    const int sq = square_make(i % 8, i / 8);
    t.index_of_square[sq] = i;
    if (i < 8 || i >= 56) t.last_rank[sq] = 1;
  }
  return t;
}
inline constexpr SquareTables square_tables = make_square_tables();

struct CodeTables {
  int piece_index[256];
  int piece_kind[256];
  int piece_group[256];
  int piece_value[256];
};
constexpr CodeTables make_code_tables() {
  CodeTables t{};
  constexpr int kind_values[6] = {100, 325, 325, 500, 1000, 10000};
  for (int c = 0; c < 256; ++c) {
    t.piece_index[c] = -1;
    t.piece_kind[c] = -1;
    t.piece_group[c] = -1;
    t.piece_value[c] = -1;
  }
  t.piece_value[NoPiece] = 0;
  t.piece_value[OffBoard] = 0;
  for (int p = 0; p < 12; ++p) {
    const int code = piece_codes[p];
    t.piece_index[code] = p;
    t.piece_kind[code] = p / 2;
    t.piece_value[code] = kind_values[p / 2];
    if (p / 2 >= KindKnight && p / 2 <= KindQueen) t.piece_group[code] = p / 2 - 1;
  }
  return t;
}
inline constexpr CodeTables code_tables = make_code_tables();

struct RowTables {
  int rank_bit[16];
};
constexpr RowTables make_row_tables() {
  RowTables t{};
  for (int row = 0; row < 16; ++row) t.rank_bit[row] = (row >= 4 && row <= 11) ? 1 << (row - 4) : 0;
  return t;
}
inline constexpr RowTables row_tables = make_row_tables();
}  // namespace board_tables_detail

// 64-index (a1 = 0 .. h8 = 63) to Square and back (-1 on border cells).
inline constexpr int square_of_index[64] = {
    68,  69,  70,  71,  72,  73,  74,  75,  84,  85,  86,  87,  88,  89,  90,  91,
    100, 101, 102, 103, 104, 105, 106, 107, 116, 117, 118, 119, 120, 121, 122, 123,
    132, 133, 134, 135, 136, 137, 138, 139, 148, 149, 150, 151, 152, 153, 154, 155,
    164, 165, 166, 167, 168, 169, 170, 171, 180, 181, 182, 183, 184, 185, 186, 187};
inline constexpr const int (&index_of_square)[256] = board_tables_detail::square_tables.index_of_square;
// 1 on the squares of ranks 1 and 8.
inline constexpr const uint8_t (&last_rank)[256] = board_tables_detail::square_tables.last_rank;
// Castling, by right index r (0 white short, 1 white long, 2 black short,
// 3 black long; the right's bit is 1 << r): where the king and the rook end,
// the same in Chess960 as in standard chess, and where the rook starts in
// standard chess.
inline constexpr Square castle_king_to[4] = {SquareG1, SquareC1, SquareG8, SquareC8};
inline constexpr Square castle_rook_to[4] = {SquareF1, SquareD1, SquareF8, SquareD8};
inline constexpr Square castle_rook_home[4] = {SquareH1, SquareA1, SquareH8, SquareA8};

// By piece code: index 0..11, kind 0..5, group (knight 0 .. queen 3) and
// exchange value; -1 for codes that are no man (value 0 for NoPiece and
// OffBoard).
inline constexpr const int (&piece_index)[256] = board_tables_detail::code_tables.piece_index;
inline constexpr const int (&piece_kind)[256] = board_tables_detail::code_tables.piece_kind;
inline constexpr const int (&piece_group)[256] = board_tables_detail::code_tables.piece_group;
inline constexpr const int (&piece_value)[256] = board_tables_detail::code_tables.piece_value;

// By colour.
inline constexpr int pawn_code[2] = {WhitePawn, BlackPawn};
inline constexpr int pawn_step[2] = {16, -16};
inline constexpr int rank_flip[2] = {0, 15};

// By row 0..15: 1 << (row - 4) on rows 4..11, else 0.
inline constexpr const int (&rank_bit)[16] = board_tables_detail::row_tables.rank_bit;

// Step lists, 0-terminated, and the list of each piece code (nullptr for
// pawns and non-men).
inline constexpr int knight_steps[9] = {-33, -31, -18, -14, 14, 18, 31, 33, 0};
inline constexpr int bishop_steps[5] = {-17, -15, 15, 17, 0};
inline constexpr int rook_steps[5] = {-16, -1, 1, 16, 0};
inline constexpr int queen_steps[9] = {-17, -16, -15, -1, 1, 15, 16, 17, 0};
inline constexpr int king_steps[9] = {-17, -16, -15, -1, 1, 15, 16, 17, 0};

namespace board_tables_detail {
struct StepTables {
  const int* piece_steps[256];
};
constexpr StepTables make_step_tables() {
  StepTables t{};
  for (int c = 0; c < 256; ++c) t.piece_steps[c] = nullptr;
  t.piece_steps[WhiteKnight] = t.piece_steps[BlackKnight] = knight_steps;
  t.piece_steps[WhiteBishop] = t.piece_steps[BlackBishop] = bishop_steps;
  t.piece_steps[WhiteRook] = t.piece_steps[BlackRook] = rook_steps;
  t.piece_steps[WhiteQueen] = t.piece_steps[BlackQueen] = queen_steps;
  t.piece_steps[WhiteKing] = t.piece_steps[BlackKing] = king_steps;
  return t;
}
inline constexpr StepTables step_tables = make_step_tables();
}  // namespace board_tables_detail
inline constexpr const int* const (&piece_steps)[256] = board_tables_detail::step_tables.piece_steps;

// ---- The Board record ------------------------------------------------------

constexpr int KeyHistoryCapacity = 4096;

// Bounds that keep key_history inside its 4096 entries whatever the input:
// - A FEN half-move number above HalfmoveClockCap is stored as
//   HalfmoveClockCap (with that many zero keys). Every clock above 100 means
//   the same to the fifty-move rule (a draw), and repetitions are only looked
//   for while the clock is below 100, so nothing changes meaning.
// - board_history_compact, called after each game move, drops the entries
//   older than the half-move clock once history_top exceeds
//   HistoryCompactThreshold, and caps the clock the same way. Repetition
//   detection never reads further back than the clock, so it sees no change.
// So a game Board holds at most 2048 entries after each game move, leaving
// more than 2000 for the search's plies.
constexpr int HalfmoveClockCap = 1024;
constexpr int HistoryCompactThreshold = 2048;

// A piece-square table of the kind the Board keeps running sums of:
// values[piece index][64-index][PsqOpening or PsqEndgame]. The evaluation
// builds one from its settings (eval/piece_square.h); a Board refers to the
// one it sums.
enum PsqPhase { PsqOpening = 0, PsqEndgame = 1 };
struct PsqTable {
  int16_t values[12][64][2];
};
// All zero: the table of a Board whose sums no evaluation reads (and of
// every Board until its owner gives it another).
inline constexpr PsqTable psq_table_zero{};

struct Board {
  int grid[256];           // piece code of each cell, OffBoard on the border
  int list_index[256];     // position of the man in its list, -1 elsewhere
  int piece_list[2][32];   // per colour: king, queens, rooks, bishops, knights; 0-terminated
  int piece_count[2];
  int pawn_list[2][16];    // per colour: pawns in set-up order; 0-terminated
  int pawn_count[2];
  int men_total;           // all men, both colours
  int kind_count[12];      // by piece index
  int pawn_ranks[2][16];   // per colour and column: bit (relative row - 4) per pawn
  int side_to_move;        // 0 white, 1 black
  int castle_rights;       // 1 K, 2 Q, 4 k, 8 q
  int ep_target;           // square passed by a capturable double step, or 0
  int halfmove_clock;      // plies since the last capture or pawn move
  int history_top;         // keys stored in key_history
  int recapture_square;    // destination of the last capture or promotion, or 0
  int psq_opening;         // piece-square sums over all men
  int psq_endgame;
  HashKey hash_key;           // the whole position (also the book key)
  HashKey pawn_hash_key;      // the pawns alone
  HashKey material_hash_key;  // how many men of each piece index
  // Fixed for the game by the FEN (and the caller, for chess960); kept apart
  // from the fields make_move saves, which it copies together.
  int castle_rook[4];       // by right index: the rook's square (the corner unless a Chess960 FEN says otherwise)
  uint8_t castle_mask[64];  // by 64-index: the rights that survive a move from or to that square
  bool chess960;            // castling is written and read as the king taking its own rook
  // The table psq_opening and psq_endgame are sums of. Its owner's (it must
  // outlive the Board); copied with the Board and kept by every set-up, so
  // that a Board given a table once sums it in every position it is set to.
  const PsqTable* psq = &psq_table_zero;
  HashKey key_history[KeyHistoryCapacity];  // hash_key before each move made
};

inline constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// ---- Operations -------------------------------------------------------------

// Start-up step of the board tables (all compile-time constants).
void board_tables_init();

// Why a set-up was refused: the FEN's syntax, at the index pos of the
// character where the reading stopped, or the position it describes.
enum class SetupFault : int { None, BadFen, IllegalPosition };
struct SetupResult {
  SetupFault fault = SetupFault::None;
  int pos = 0;  // BadFen: the character index
  bool ok() const { return fault == SetupFault::None; }
  explicit operator bool() const { return ok(); }
};
// The reason in words: "bad FEN (pos=N)", "illegal position"; "" when none.
std::string setup_reason(const SetupResult& result);
// The process-ending set-ups' message, without the line feed:
// "board_from_fen(): bad FEN (pos=N)" or "board_init_list(): illegal
// position"; "" when none.
std::string setup_message(const SetupResult& result);

// Reads a FEN into the board and completes it with board_complete; a
// refusal comes back as the result (the board then unspecified). Castling
// rights may be written as "KQkq" (each letter the outermost rook on that
// side of the king, X-FEN) or as rook files ("HAha", Shredder-FEN), mixed
// freely, white's letters before black's; a file letter names an inner
// rook. A right whose rook or king is not on the first rank is dropped.
// chess960 becomes false (the caller sets the notation afterwards); the
// Board's piece-square table stays. Reads no process-wide state: any thread
// may set up its own Board at any time.
[[nodiscard]] SetupResult board_read_fen(Board& board, const char* fen);

// board_read_fen for trusted text and for the protocol, whose answer to a
// refused FEN is the end of the process: then writes setup_message and a line
// feed to standard error and ends it with status 1.
void board_from_fen(Board& board, const char* fen);

// The FEN of the board with the given full-move number. Castling rights are
// written as X-FEN ("KQkq", a file letter only for a rook that is not the
// outermost on its side of the king), or with shredder as the rook files
// ("HAha"); board_from_fen reads both back to the same Board.
std::string board_to_fen(const Board& board, int fullmove, bool shredder);

// From grid, side_to_move, castle_rights, castle_rook, ep_target and
// halfmove_clock, builds every other field (the piece-square sums of the
// Board's table, castle_mask included; a right whose king and rook do not
// stand as castling needs is dropped) and checks legality; an illegal
// position comes back as SetupFault::IllegalPosition. Besides the rules of
// the chess position it refuses sets of men that could overflow a move list
// (more promoted men than missing pawns allow) and three or more checkers.
[[nodiscard]] SetupResult board_complete(Board& board);
// board_complete ending the process on an illegal position, with
// "board_init_list(): illegal position\n".
void board_init_list(Board& board);

// The Board sums table from now on: it refers to it, and its sums are
// computed anew from the lists (nothing else changes).
void board_use_psq(Board& board, const PsqTable& table);

// Called after each game move: once history_top exceeds
// HistoryCompactThreshold, keeps only the last halfmove_clock keys (the ones
// repetition detection can read), capping the clock at HalfmoveClockCap.
void board_history_compact(Board& board);

// True when every redundant view (lists, list_index, counts, pawn_ranks,
// piece-square sums, the three keys) agrees with grid, side_to_move,
// castle_rights and ep_target, and the lists are ordered.
bool board_is_consistent(const Board& board);
