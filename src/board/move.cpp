// Move text: UCI move tokens to Moves and back.
#include "board/move.h"

bool move_format(Move m, char* text, int size) {
  if (size < 6) return false;
  if (m == MoveNull) {
    text[0] = 'n';
    text[1] = 'u';
    text[2] = 'l';
    text[3] = 'l';
    text[4] = '\0';
    return true;
  }
  const Square from = move_from(m);
  const Square to = move_to(m);
  text[0] = static_cast<char>('a' + square_column(from) - 4);
  text[1] = static_cast<char>('1' + square_row(from) - 4);
  text[2] = static_cast<char>('a' + square_column(to) - 4);
  text[3] = static_cast<char>('1' + square_row(to) - 4);
  text[4] = '\0';
  if (move_is_promotion(m)) {
    const char letter = piece_letters[piece_index[move_promotion_piece(m)]];
    text[4] = static_cast<char>(letter | 0x20);  // lower case
    text[5] = '\0';
  }
  return true;
}

// Whether a castling whose king goes from one square to the other is written
// as the king taking its own rook. Standard notation writes the king's move,
// which names the castling only when the king moves two columns; a position
// set up with Chess960 rights outside Chess960 mode can castle with a king
// that moves fewer or more, and then needs the rook's square too.
static bool castle_written_as_rook_capture(const Board& board, Square king_from, Square king_to) {
  const int columns = king_to - king_from;
  return board.chess960 || (columns != 2 && columns != -2);
}

bool move_format(Move m, const Board& board, char* text, int size) {
  if (!move_is_castle(m) || !castle_written_as_rook_capture(board, move_from(m), move_to(m)))
    return move_format(m, text, size);
  const Move king_takes_rook =
      move_make(move_from(m), static_cast<Square>(board.castle_rook[castle_index_of(m)]));
  return move_format(king_takes_rook, text, size);
}

Square square_from_text(const char* text) {
  if (text[0] < 'a' || text[0] > 'h') return NoSquare;
  if (text[1] < '1' || text[1] > '8') return NoSquare;
  if (text[2] != '\0') return NoSquare;
  return (text[1] - '1' + 4) * 16 + (text[0] - 'a' + 4);
}

Move move_parse(const Board& board, const char* text, int& length) {
  // The fifth character decides the length; the first four are only looked
  // at as far as the text goes, so a short token never reads past its end.
  int given = 0;
  while (given < 5 && text[given] != '\0') ++given;
  length = (given < 5 || text[4] == ' ') ? 4 : 5;
  if (given < 4) {
    length = given;
    return MoveNone;
  }
  const char from_text[3] = {text[0], text[1], '\0'};
  const char to_text[3] = {text[2], text[3], '\0'};
  const Square from = square_from_text(from_text);
  const Square to = square_from_text(to_text);
  if (from == NoSquare || to == NoSquare) return MoveNone;

  int m = (index_of_square[from] << 6) | index_of_square[to];
  if (length == 5) {
    switch (text[4]) {
      case 'n': m |= MovePromoteKnight; break;
      case 'b': m |= MovePromoteBishop; break;
      case 'r': m |= MovePromoteRook; break;
      case 'q': m |= MovePromoteQueen; break;
      default: return MoveNone;
    }
  }
  const int piece = board.grid[from];
  if ((piece & KingBit) && length == 4) {
    const int me = (piece & BlackBit) ? Black : White;
    for (int r = 2 * me; r < 2 * me + 2; ++r)
      if ((board.castle_rights & (1 << r)) && board.castle_rook[r] == to &&
          castle_written_as_rook_capture(board, from, castle_king_to[r]))
        return move_make_flagged(from, castle_king_to[r], MoveFlagCastle);
  }
  if ((piece & PawnBits) && to == board.ep_target) {
    m |= MoveFlagEnPassant;
  } else if ((piece & KingBit) && (to - from == 2 || from - to == 2)) {
    m |= MoveFlagCastle;
  }
  return static_cast<Move>(m);
}
