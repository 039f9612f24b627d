// The two Boards, the set-up from FEN with its legality tests, the key
// history bound, and the consistency check of the redundant views.
#include "board/board.h"

#include <cstring>

#include "base/system.h"
#include "board/attack.h"
#include "board/keys.h"

// Turns FEN text into a full position and back, deriving the other views from the grid. Text
// passes through board_read_fen, which fills the grid, side, rights, en passant square and clock,
// and then through board_complete, which builds lists, counts, masks, sums and keys and refuses
// illegal positions. Refusals travel as a SetupResult; board_from_fen and board_init_list turn one
// into a fatal error. board_is_consistent derives most of the same views a second time and
// compares, so a change to how a view is built must be made in both places.
void board_tables_init() {
  // Every board table is a compile-time constant (see board.h, attack.h and
  // keys.h); nothing is left to build at start-up.
}

namespace {

constexpr SetupResult bad_fen(int pos) { return SetupResult{SetupFault::BadFen, pos}; }
constexpr SetupResult IllegalPosition{SetupFault::IllegalPosition, 0};

int code_of_letter(char letter) {
  for (int p = 0; p < 12; ++p)
    if (piece_letters[p] == letter) return piece_codes[p];
  return NoPiece;
}

// Only meaningful for a man: BlackPawn 10 & 2 = 2, shifted to 1, while WhitePawn 5 gives 0.
// NoPiece and OffBoard also give 0, so callers rule them out first.
constexpr int colour_of(int code) { return (code & BlackBit) >> 1; }

// The three keys of the board, from scratch.
void compute_keys(const Board& b, HashKey& hash, HashKey& pawn, HashKey& material) {
  hash = 0;
  pawn = 0;
  material = 0;
  for (int i = 0; i < 64; ++i) {
    const int code = b.grid[square_of_index[i]];
    if (code == NoPiece) continue;
    const HashKey key = key_piece_square(piece_index[code], i);
    // XOR makes the result independent of the order of squares, and lets a single man be added or
    // removed by one XOR of its key.
    hash ^= key;
    if (code & PawnBits) pawn ^= key;
  }
  hash ^= castle_keys[b.castle_rights & 15];
  // Target 0 contributes nothing, so a position without an en passant square hashes as if the
  // field did not exist.
  if (b.ep_target != 0) hash ^= key_en_passant(b.ep_target);
  if (b.side_to_move == White) hash ^= turn_key;
  // One key per man of a kind, numbered from 0: two white knights (index 2) give key_material(2,
  // 0) ^ key_material(2, 1). Gaining or losing a man therefore changes the key by a single term.
  for (int p = 0; p < 12; ++p)
    for (int n = 0; n < b.kind_count[p] && n < 16; ++n) material ^= key_material(p, n);
}

// How many men of the side not to move attack the king of the side to move.
int count_checkers(const Board& b) {
  const int me = b.side_to_move;
  const int opp = me ^ 1;
  // Entry 0 is the king only once board_complete has sorted the list, so this must not run
  // earlier.
  const Square king = b.piece_list[me][0];
  int count = 0;
  // Pawns are not in piece_list and are tested apart. An enemy pawn attacks from one row back
  // along its own direction: for a white king on e1 (0x48) the black step is -16, p is e2 (0x58),
  // and the cells tested are d2 and f2.
  const Square p = king - pawn_step[opp];
  if (b.grid[p + 1] == pawn_code[opp]) ++count;
  if (b.grid[p - 1] == pawn_code[opp]) ++count;
  for (const int* x = b.piece_list[opp]; *x != 0; ++x) {
    const int code = b.grid[*x];
    const int d = king - *x;
    // Looks up the difference between the two squares and skips the man when the entry shares no
    // bit with its code, which avoids walking lines it cannot use.
    if (!(delta_flags[DeltaOffset + d] & code)) continue;
    const int step = delta_step[DeltaOffset + d];
    Square s = *x + step;
    while (s != king && b.grid[s] == NoPiece) s += step;
    // The walk stops at the king or at the first cell that is not empty, so reaching the king
    // means nothing stood between.
    if (s == king) ++count;
  }
  return count;
}

// More men of a kind than the missing pawns could have promoted to. Such
// sets of men (for example fifteen queens) could overflow a move list.
bool too_many_promoted(const Board& b, int colour) {
  const int* k = b.kind_count;
  auto beyond = [](int count, int base) { return count > base ? count - base : 0; };
  // Counts only men beyond the initial set, each of which must have cost a pawn. Three queens and
  // three knights make 2 + 1 = 3 extras, so at most five pawns may remain. Needs the colour's
  // piece and pawn counts to be complete.
  const int extra = beyond(k[2 * KindQueen + colour], 1) + beyond(k[2 * KindRook + colour], 2) +
                    beyond(k[2 * KindBishop + colour], 2) + beyond(k[2 * KindKnight + colour], 2);
  return extra > 8 - k[2 * KindPawn + colour];
}

// One letter of the castling field for colour c (given in lower case): "k"
// or "q" for the outermost rook on that side of the king, a file letter for
// the rook on that file. The right is set only when the king and that rook
// stand on c's first rank; otherwise the letter is accepted and ignored.
void castle_letter(Board& b, int c, char letter) {
  const Square home = c == White ? SquareA1 : SquareA8;
  const int king_code = c == White ? WhiteKing : BlackKing;
  const int rook_code = c == White ? WhiteRook : BlackRook;
  int king_file = -1;
  for (int f = 0; f < 8; ++f)
    if (b.grid[home + f] == king_code) king_file = f;
  if (king_file < 0) return;
  int rook_file = -1;
  if (letter == 'k') {
    // Scans from the corner inwards and stops at the first rook, which makes it the outermost one.
    for (int f = 7; f > king_file && rook_file < 0; --f)
      if (b.grid[home + f] == rook_code) rook_file = f;
  } else if (letter == 'q') {
    for (int f = 0; f < king_file && rook_file < 0; ++f)
      if (b.grid[home + f] == rook_code) rook_file = f;
  } else {
    const int f = letter - 'a';
    if (f != king_file && b.grid[home + f] == rook_code) rook_file = f;
  }
  if (rook_file < 0) return;
  // Right index: two per colour, plus one when the rook is on the a-file side. A black rook on a8
  // with the king on e8 gives 2 + 1 = 3, the bit CastleBlackLong.
  const int r = 2 * c + (rook_file < king_file ? 1 : 0);
  // Reached by texts such as "KH", where two different letters name the same side; the duplicate
  // check in board_read_fen only catches a repeated letter.
  if (b.castle_rights & (1 << r)) return;  // the first letter of a side stands
  b.castle_rights |= 1 << r;
  b.castle_rook[r] = home + rook_file;
}

// A right r can stand: the king on its first rank, the rook on the same rank
// on the right side of it.
bool castle_right_possible(const Board& b, int r) {
  const int c = r >> 1;
  const Square rook = b.castle_rook[r];
  const Square king = b.piece_list[c][0];
  const int row = c == White ? 4 : 11;
  // The rook square may come straight from a caller of board_complete, so it is checked for being
  // on the board before it indexes the grid.
  if (!square_is_real(rook) || square_row(rook) != row || square_row(king) != row) return false;
  if (b.grid[rook] != (c == White ? WhiteRook : BlackRook)) return false;
  // Both squares share a row, so comparing their numbers compares files. Odd rights are the long
  // side, with the rook left of the king.
  return (r & 1) ? rook < king : rook > king;
}

}  // namespace

SetupResult board_read_fen(Board& board, const char* fen) {
  Board& b = board;
  // Everything starts as border and the 64 real cells are then opened, so loops that step off the
  // board always meet OffBoard.
  for (int sq = 0; sq < 256; ++sq) b.grid[sq] = OffBoard;
  for (int i = 0; i < 64; ++i) b.grid[square_of_index[i]] = NoPiece;
  b.side_to_move = -1;
  b.castle_rights = 0;
  for (int r = 0; r < 4; ++r) b.castle_rook[r] = castle_rook_home[r];
  b.chess960 = false;
  b.ep_target = 0;
  b.halfmove_clock = 0;

  int pos = 0;
  // FEN lists rank 8 first, hence rows 11 down to 4, with columns 4 to 11 for files a to h.
  for (int row = 11; row >= 4; --row) {
    int column = 4;
    while (column < 12) {
      const char ch = fen[pos];
      if (ch >= '1' && ch <= '8') {
        column += ch - '0';
        // A run of blanks must end within the row: after four men the column is 8, and a '5' would
        // make it 13. Exactly 12 ends the row.
        if (column > 12) return bad_fen(pos);
      } else {
        const int code = ch != '\0' ? code_of_letter(ch) : NoPiece;
        // The terminator also ends up here as NoPiece, so a text cut short is refused and pos
        // never moves past its end.
        if (code == NoPiece) return bad_fen(pos);
        b.grid[row * 16 + column] = code;
        ++column;
      }
      ++pos;
    }
    if (row > 4) {
      if (fen[pos] != '/') return bad_fen(pos);
      ++pos;
    }
  }

  if (fen[pos] != ' ') return bad_fen(pos);
  ++pos;
  if (fen[pos] == 'w') {
    b.side_to_move = White;
  } else if (fen[pos] == 'b') {
    b.side_to_move = Black;
  } else {
    return bad_fen(pos);
  }
  ++pos;

  if (fen[pos] != ' ') return bad_fen(pos);
  ++pos;
  if (fen[pos] == '-') {
    ++pos;
  } else {
    // Letters until the blank: white's (upper case) before black's, none
    // twice; any other character is an error at it.
    bool black_seen = false;
    uint64_t letters_seen = 0;
    while (fen[pos] != ' ' && fen[pos] != '\0') {
      const char ch = fen[pos];
      const bool upper = ch >= 'A' && ch <= 'Z';
      const char lower = upper ? static_cast<char>(ch + 32) : ch;
      if (!((lower >= 'a' && lower <= 'h') || lower == 'k' || lower == 'q')) return bad_fen(pos);
      if (upper && black_seen) return bad_fen(pos);
      // White letters use bits 0 to 25 and black ones start at 32, so "K" and "k" do not count as
      // repeats: 'k' is bit 10 for white and bit 42 for black.
      const uint64_t bit = uint64_t{1} << ((lower - 'a') + (upper ? 0 : 32));
      if (letters_seen & bit) return bad_fen(pos);
      letters_seen |= bit;
      black_seen = black_seen || !upper;
      // Finds king and rook on the grid, so the piece placement has to be read before this field.
      castle_letter(b, upper ? White : Black, lower);
      ++pos;
    }
  }
  if (fen[pos] != ' ') return bad_fen(pos);
  ++pos;

  if (fen[pos] == '-') {
    ++pos;
  } else {
    if (fen[pos] < 'a' || fen[pos] > 'h') return bad_fen(pos);
    const int column = fen[pos] - 'a' + 4;
    ++pos;
    // The square lies behind a pawn of the side that just moved: rank 6 when white is to move,
    // rank 3 when black is.
    if (fen[pos] != (b.side_to_move == White ? '6' : '3')) return bad_fen(pos);
    const int row = fen[pos] - '1' + 4;
    ++pos;
    const Square target = row * 16 + column;
    // Flipping the lowest row bit serves both colours: e6 (0x98) becomes e5 (0x88), and e3 (0x68)
    // becomes e4 (0x78).
    const Square passed = target ^ 16;  // the pawn that made the double step
    const int me = b.side_to_move;
    // The target is kept only if a pawn of the side to move stands beside the passed pawn.
    // Otherwise it is dropped without an error, so that the hash key does not differ over a
    // capture no pawn could make. On the a and h files the outer neighbour is OffBoard and matches
    // no pawn.
    if (b.grid[target] == NoPiece && b.grid[passed] == pawn_code[me ^ 1] &&
        (b.grid[passed - 1] == pawn_code[me] || b.grid[passed + 1] == pawn_code[me]))
      b.ep_target = target;
  }

  // The clock is optional and stays 0 when absent. The full-move number has no field in the Board.
  if (fen[pos] == ' ' && fen[pos + 1] >= '0' && fen[pos + 1] <= '9') b.halfmove_clock = text_to_int(fen + pos + 1);

  return board_complete(b);
}

void board_from_fen(Board& board, const char* fen) {
  const SetupResult result = board_read_fen(board, fen);
  if (!result.ok()) fatal_error("%s\n", setup_message(result).c_str());
}

std::string board_to_fen(const Board& b, int fullmove, bool shredder) {
  std::string fen;
  for (int row = 11; row >= 4; --row) {
    int empty = 0;
    for (int column = 4; column < 12; ++column) {
      const int code = b.grid[row * 16 + column];
      if (code == NoPiece) {
        ++empty;
        continue;
      }
      if (empty > 0) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += piece_letters[piece_index[code]];
    }
    if (empty > 0) fen += static_cast<char>('0' + empty);
    if (row > 4) fen += '/';
  }
  fen += b.side_to_move == White ? " w " : " b ";
  const size_t rights_start = fen.size();
  // Ascending right index writes white's letters before black's, the order board_read_fen insists
  // on.
  for (int r = 0; r < 4; ++r) {
    if (!(b.castle_rights & (1 << r))) continue;
    const int c = r >> 1;
    const Square rook = b.castle_rook[r];
    const int step = (r & 1) ? -1 : 1;  // from the rook towards the corner
    bool outermost = true;
    // Looks for another rook of the same colour further out. With the king on e1, rooks on f1 and
    // h1 and the right on f1, "K" would be read back as h1, so "F" is written instead.
    for (Square s = rook + step; square_is_real(s); s += step)
      if (b.grid[s] == (c == White ? WhiteRook : BlackRook)) outermost = false;
    char letter = (shredder || !outermost) ? static_cast<char>('a' + square_file(rook)) : ((r & 1) ? 'q' : 'k');
    if (c == White) letter = static_cast<char>(letter - 32);
    fen += letter;
  }
  if (fen.size() == rights_start) fen += '-';
  fen += ' ';
  if (b.ep_target != 0) {
    fen += static_cast<char>('a' + square_file(b.ep_target));
    fen += static_cast<char>('1' + square_rank(b.ep_target));
  } else {
    fen += '-';
  }
  fen += ' ' + std::to_string(b.halfmove_clock) + ' ' + std::to_string(fullmove);
  return fen;
}

SetupResult board_complete(Board& board) {
  Board& b = board;
  for (int sq = 0; sq < 256; ++sq) b.list_index[sq] = -1;
  b.men_total = 0;
  for (int p = 0; p < 12; ++p) b.kind_count[p] = 0;

  for (int c = White; c <= Black; ++c) {
    const int flag = colour_flag(c);
    int* list = b.piece_list[c];
    int count = 0;
    for (int i = 0; i < 64; ++i) {
      const Square sq = square_of_index[i];
      const int code = b.grid[sq];
      if (code == NoPiece) continue;
      // The code is checked before it is used as an index into counters, since callers may fill
      // the grid themselves.
      if (code < 0 || code > 255 || piece_index[code] == -1) return IllegalPosition;
      if ((code & flag) && !(code & PawnBits)) {
        if (count == 16) return IllegalPosition;
        list[count] = sq;
        b.list_index[sq] = count;
        ++count;
        ++b.kind_count[piece_index[code]];
        ++b.men_total;
      }
    }
    // Exactly one king, because after the sort other code takes entry 0 of the list as the king
    // without looking.
    if (b.kind_count[2 * KindKing + c] != 1) return IllegalPosition;
    list[count] = 0;
    b.piece_count[c] = count;

    // Stable insertion sort by kind, highest first.
    for (int i = 1; i < count; ++i) {
      const Square sq = list[i];
      const int kind = piece_kind[b.grid[sq]];
      int j = i;
      // The strict comparison keeps equal kinds in square order, so white's initial list becomes
      // e1, d1, a1, h1, c1, f1, b1, g1. list_index is updated with every shift.
      while (j > 0 && piece_kind[b.grid[list[j - 1]]] < kind) {
        list[j] = list[j - 1];
        b.list_index[list[j]] = j;
        --j;
      }
      list[j] = sq;
      b.list_index[sq] = j;
    }

    for (int column = 0; column < 16; ++column) b.pawn_ranks[c][column] = 0;
    int* pawns = b.pawn_list[c];
    int pawn_count = 0;
    for (int i = 0; i < 64; ++i) {
      const Square sq = square_of_index[i];
      if (b.grid[sq] != pawn_code[c]) continue;
      // Tested before the store, so no more than eight pawns are written and the terminator still
      // fits.
      if (pawn_count == 8 || last_rank[sq]) return IllegalPosition;
      pawns[pawn_count] = sq;
      b.list_index[sq] = pawn_count;
      ++pawn_count;
      ++b.kind_count[2 * KindPawn + c];
      ++b.men_total;
      // The flip makes ranks relative to the owner: a black pawn on row 10 gives 10 ^ 15 = 5, the
      // same bit 2 as a white pawn on its own second rank, row 5.
      b.pawn_ranks[c][sq & 15] |= rank_bit[(sq >> 4) ^ rank_flip[c]];
    }
    pawns[pawn_count] = 0;
    b.pawn_count[c] = pawn_count;
    if (pawn_count + count > 16) return IllegalPosition;
    if (too_many_promoted(b, c)) return IllegalPosition;
  }

  // Castling: rights that cannot stand are dropped; a move from or to the
  // king's square clears both of its side's rights, one from or to a
  // castling rook's square that rook's right.
  for (int i = 0; i < 64; ++i) b.castle_mask[i] = 15;
  b.castle_rights &= 15;
  for (int r = 0; r < 4; ++r) {
    if (!(b.castle_rights & (1 << r))) {
      b.castle_rook[r] = castle_rook_home[r];
      continue;
    }
    if (!castle_right_possible(b, r)) {
      b.castle_rights &= static_cast<uint8_t>(~(1 << r));
      b.castle_rook[r] = castle_rook_home[r];
      continue;
    }
    // The shift picks the colour's pair of bits: 3 for rights 0 and 1, 12 for rights 2 and 3. With
    // all rights set in the standard position, e1 ends with mask 12, h1 with 14 and a1 with 13.
    b.castle_mask[index_of_square[b.piece_list[r >> 1][0]]] &= static_cast<uint8_t>(~(3 << (r & 2)));
    b.castle_mask[index_of_square[b.castle_rook[r]]] &= static_cast<uint8_t>(~(1 << r));
  }

  board_use_psq(b, *b.psq);

  // The cap must come before the fill below, which writes one entry per ply of the clock into a
  // fixed array.
  if (b.halfmove_clock > HalfmoveClockCap) b.halfmove_clock = HalfmoveClockCap;
  if (b.halfmove_clock < 0) b.halfmove_clock = 0;
  // Earlier positions are unknown, so zero keys stand in for them: a clock of 30 gives 30 zeros
  // and history_top 30, as if those plies had been recorded.
  for (int i = 0; i < b.halfmove_clock; ++i) b.key_history[i] = 0;
  b.history_top = b.halfmove_clock;
  b.recapture_square = 0;

  // Must follow the castling loop, since dropped rights would otherwise remain in the hash.
  compute_keys(b, b.hash_key, b.pawn_hash_key, b.material_hash_key);

  const int me = b.side_to_move;
  // The side to move must not already be able to take the enemy king.
  if (attack_square_by(b, b.piece_list[me ^ 1][0], me)) return IllegalPosition;
  if (count_checkers(b) >= 3) return IllegalPosition;
  return SetupResult{};
}

void board_use_psq(Board& board, const PsqTable& table) {
  Board& b = board;
  b.psq = &table;
  b.psq_opening = 0;
  b.psq_endgame = 0;
  for (int c = White; c <= Black; ++c) {
    // Visits the piece list and then the pawn list. Both colours are added alike, so any
    // difference in sign has to be in the table's values.
    for (const int* lists[2] = {b.piece_list[c], b.pawn_list[c]}; const int* list : lists) {
      for (const int* x = list; *x != 0; ++x) {
        const int p = piece_index[b.grid[*x]];
        b.psq_opening += table.values[p][index_of_square[*x]][PsqOpening];
        b.psq_endgame += table.values[p][index_of_square[*x]][PsqEndgame];
      }
    }
  }
}

void board_init_list(Board& board) {
  const SetupResult result = board_complete(board);
  if (!result.ok()) fatal_error("%s\n", setup_message(result).c_str());
}

std::string setup_reason(const SetupResult& result) {
  switch (result.fault) {
    case SetupFault::BadFen: return "bad FEN (pos=" + std::to_string(result.pos) + ")";
    case SetupFault::IllegalPosition: return "illegal position";
    case SetupFault::None: break;
  }
  return "";
}

std::string setup_message(const SetupResult& result) {
  if (result.ok()) return "";
  // The prefix depends on the fault and not on the caller, so an illegal position met through
  // board_from_fen is still reported under board_init_list().
  return (result.fault == SetupFault::BadFen ? "board_from_fen(): " : "board_init_list(): ") + setup_reason(result);
}

void board_history_compact(Board& board) {
  if (board.history_top <= HistoryCompactThreshold) return;
  if (board.halfmove_clock > HalfmoveClockCap) board.halfmove_clock = HalfmoveClockCap;
  int keep = board.halfmove_clock;
  // Keeps the source offset below from going negative when fewer keys are stored than the clock
  // claims.
  if (keep > board.history_top) keep = board.history_top;
  // Moves the newest keys to the front: with history_top 2049 and a clock of 30, entries 2019 to
  // 2048 become 0 to 29. Larger clocks can make the ranges overlap, which memmove allows.
  std::memmove(board.key_history, board.key_history + board.history_top - keep, sizeof(HashKey) * keep);
  board.history_top = keep;
}

bool board_is_consistent(const Board& b) {
  if (b.side_to_move != White && b.side_to_move != Black) return false;
  if (b.history_top < 0 || b.history_top > KeyHistoryCapacity) return false;
  if (b.castle_rights < 0 || b.castle_rights > 15) return false;
  // Runs first because the loops below index tables by piece_index and rely on each code on the
  // board being valid.
  for (int sq = 0; sq < 256; ++sq) {
    const int code = b.grid[sq];
    if (!square_is_real(sq)) {
      if (code != OffBoard || b.list_index[sq] != -1) return false;
    } else if (code == NoPiece) {
      if (b.list_index[sq] != -1) return false;
    } else if (code < 0 || code > 255 || piece_index[code] == -1) {
      return false;
    }
  }

  int kind_count[12] = {};
  int men_total = 0;
  int pawn_ranks[2][16] = {};
  for (int i = 0; i < 64; ++i) {
    const Square sq = square_of_index[i];
    const int code = b.grid[sq];
    if (code == NoPiece) continue;
    ++kind_count[piece_index[code]];
    ++men_total;
    if (code & PawnBits) {
      if (last_rank[sq]) return false;
      const int c = colour_of(code);
      pawn_ranks[c][sq & 15] |= rank_bit[(sq >> 4) ^ rank_flip[c]];
    }
  }
  if (men_total != b.men_total) return false;
  for (int p = 0; p < 12; ++p)
    if (kind_count[p] != b.kind_count[p]) return false;
  for (int c = White; c <= Black; ++c)
    for (int column = 0; column < 16; ++column)
      if (pawn_ranks[c][column] != b.pawn_ranks[c][column]) return false;

  const PsqTable& psq = *b.psq;
  int psq_opening = 0;
  int psq_endgame = 0;
  for (int c = White; c <= Black; ++c) {
    // Pieces: king first, kinds in descending order, every entry pointing
    // back through list_index, and as many entries as such men on the grid.
    const int count = b.piece_count[c];
    // The count is bounded before it is used as an index into the list.
    if (count < 1 || count > 16) return false;
    const int pieces_on_grid = kind_count[2 * KindKnight + c] + kind_count[2 * KindBishop + c] +
                               kind_count[2 * KindRook + c] + kind_count[2 * KindQueen + c] +
                               kind_count[2 * KindKing + c];
    if (count != pieces_on_grid || b.piece_list[c][count] != 0) return false;
    if (kind_count[2 * KindKing + c] != 1 || b.grid[b.piece_list[c][0]] != (c == White ? WhiteKing : BlackKing)) return false;
    for (int i = 0; i < count; ++i) {
      const Square sq = b.piece_list[c][i];
      if (!square_is_real(sq)) return false;
      const int code = b.grid[sq];
      // list_index must point back to i, so no square can be listed twice. Together with the equal
      // counts above, this proves that no man is missing from the list.
      if (code == NoPiece || colour_of(code) != c || (code & PawnBits) || b.list_index[sq] != i) return false;
      if (i > 0 && piece_kind[b.grid[b.piece_list[c][i - 1]]] < piece_kind[code]) return false;
      psq_opening += psq.values[piece_index[code]][index_of_square[sq]][PsqOpening];
      psq_endgame += psq.values[piece_index[code]][index_of_square[sq]][PsqEndgame];
    }
    const int pawns = b.pawn_count[c];
    if (pawns < 0 || pawns > 8 || pawns != kind_count[2 * KindPawn + c] || b.pawn_list[c][pawns] != 0) return false;
    for (int i = 0; i < pawns; ++i) {
      const Square sq = b.pawn_list[c][i];
      if (!square_is_real(sq) || b.grid[sq] != pawn_code[c] || b.list_index[sq] != i) return false;
      psq_opening += psq.values[2 * KindPawn + c][index_of_square[sq]][PsqOpening];
      psq_endgame += psq.values[2 * KindPawn + c][index_of_square[sq]][PsqEndgame];
    }
  }
  if (psq_opening != b.psq_opening || psq_endgame != b.psq_endgame) return false;

  // A castling right needs its king and rook in place, and a move of either
  // must clear it.
  for (int r = 0; r < 4; ++r) {
    if (!(b.castle_rights & (1 << r))) continue;
    if (!castle_right_possible(b, r)) return false;
    // A set bit here would let the right survive a move of the king, or below, of the rook.
    if ((b.castle_mask[index_of_square[b.piece_list[r >> 1][0]]] & (1 << r)) != 0) return false;
    if ((b.castle_mask[index_of_square[b.castle_rook[r]]] & (1 << r)) != 0) return false;
  }
  if (b.ep_target != 0 && (!square_is_real(b.ep_target) || b.grid[b.ep_target] != NoPiece)) return false;

  HashKey hash, pawn, material;
  compute_keys(b, hash, pawn, material);
  return hash == b.hash_key && pawn == b.pawn_hash_key && material == b.material_hash_key;
}
