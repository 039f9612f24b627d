#include "referee/chess.h"

#include <algorithm>

#include "board/attack.h"
#include "board/movegen.h"
#include "book/pgn.h"

const char* const reason_names[ReasonCount] = {
    "checkmate",    "stalemate", "threefold repetition", "fifty-move rule", "insufficient material",
    "max plies",    "time loss", "illegal move",         "crash",           "hang",
    "not played"};

std::string move_text(Move m) {
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

Move legal_move_from_text(Board& board, const std::string& text) {
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i)
    if (move_text(list.moves[i]) == text) return list.moves[i];
  return MoveNone;
}

void board_play(Board& board, Move m) {
  UndoRecord undo;
  make_move(board, m, undo);
  board_history_compact(board);
}

namespace {

std::string square_text(Square sq) {
  std::string s;
  s += static_cast<char>('a' + square_file(sq));
  s += static_cast<char>('1' + square_rank(sq));
  return s;
}

}  // namespace

std::string board_to_fen(const Board& board, int fullmove) {
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int code = board.grid[square_make(file, rank)];
      if (code == NoPiece) {
        ++empty;
        continue;
      }
      if (empty) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += piece_letters[piece_index[code]];
    }
    if (empty) fen += static_cast<char>('0' + empty);
    if (rank) fen += '/';
  }
  fen += board.side_to_move == White ? " w " : " b ";
  std::string castle;
  if (board.castle_rights & CastleWhiteShort) castle += 'K';
  if (board.castle_rights & CastleWhiteLong) castle += 'Q';
  if (board.castle_rights & CastleBlackShort) castle += 'k';
  if (board.castle_rights & CastleBlackLong) castle += 'q';
  fen += castle.empty() ? "-" : castle;
  fen += ' ';
  fen += board.ep_target ? square_text(board.ep_target) : "-";
  fen += ' ' + std::to_string(board.halfmove_clock) + ' ' + std::to_string(fullmove);
  return fen;
}

bool board_set_fen(Board& board, const std::string& fen) { return pgn_setup_board(board, fen.c_str()); }

bool material_insufficient(const Board& board) {
  if (board.men_total == 2) return true;
  if (board.men_total != 3) return false;
  return board.kind_count[2] + board.kind_count[3] + board.kind_count[4] + board.kind_count[5] == 1;
}

bool side_in_check(const Board& board) {
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  return checkers.count > 0;
}

bool game_over(Board& board, const std::vector<HashKey>& keys, int plies, int max_plies, int& outcome,
               int& reason) {
  MoveList list;
  movegen_legal(list, board);
  if (list.count == 0) {
    if (side_in_check(board)) {
      outcome = board.side_to_move == White ? OutcomeBlack : OutcomeWhite;
      reason = ReasonCheckmate;
    } else {
      outcome = OutcomeDraw;
      reason = ReasonStalemate;
    }
    return true;
  }
  outcome = OutcomeDraw;
  if (board.halfmove_clock >= 100) {
    reason = ReasonFiftyMoves;
    return true;
  }
  int seen = 0;
  const int window = std::min(static_cast<int>(keys.size()), board.halfmove_clock + 1);
  for (int i = 0; i < window; ++i)
    if (keys[keys.size() - 1 - i] == board.hash_key) ++seen;
  if (seen >= 3) {
    reason = ReasonRepetition;
    return true;
  }
  if (material_insufficient(board)) {
    reason = ReasonMaterial;
    return true;
  }
  if (plies >= max_plies) {
    reason = ReasonMaxPlies;
    return true;
  }
  outcome = OutcomeNone;
  return false;
}
