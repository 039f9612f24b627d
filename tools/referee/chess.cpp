/*
 * Turns text into moves and positions on the board and decides when a game has ended. A move is
 * looked up with legal_move_from_text and played with board_play; game_over then judges the new
 * position, whose key must already be last in keys. No state is kept here between calls.
 */
#include "referee/chess.h"

#include <algorithm>

#include "board/attack.h"
#include "board/movegen.h"
#include "book/pgn.h"

const char* const reason_names[ReasonCount] = {
    "checkmate",    "stalemate", "threefold repetition", "fifty-move rule", "insufficient material",
    "max plies",    "time loss", "illegal move",         "crash",           "hang",
    "not played"};

std::string move_text(const Board& board, Move m) {
  char text[8];
  move_format(m, board, text, sizeof text);
  return text;
}

Move legal_move_from_text(Board& board, const std::string& text) {
  MoveList list;
  movegen_legal(list, board);
  // Each legal move is formatted and compared whole, so only the exact spelling move_text gives
  // will match.
  for (int i = 0; i < list.count; ++i)
    if (move_text(board, list.moves[i]) == text) return list.moves[i];
  return MoveNone;
}

void board_play(Board& board, Move m) {
  UndoRecord undo;
  make_move(board, m, undo);
  board_history_compact(board);
}

SetupResult board_set_fen(Board& board, const std::string& fen) { return pgn_setup_board(board, fen.c_str()); }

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
  // Mate is settled above, so a mating move that brings the clock to 100 still wins. The endings
  // below are all draws.
  outcome = OutcomeDraw;
  if (board.halfmove_clock >= 100) {
    reason = ReasonFiftyMoves;
    return true;
  }
  int seen = 0;
  // Only positions since the clock's last reset can recur: a clock of 8 checks at most the last 9
  // keys, the current one included.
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
  // Undoes the draw set in advance; reason keeps the caller's value.
  outcome = OutcomeNone;
  return false;
}
