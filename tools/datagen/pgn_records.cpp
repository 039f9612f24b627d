/*
 * Turns PGN games into packed training records and appends them to an open descriptor.
 * pgn_file_to_records takes games from the reader one at a time, pgn_game_records judges each and
 * fills a vector, and comment_score supplies the score that belongs to a move. A game is walked
 * twice: once to check its moves, then from the start again, so that each position is looked at
 * before its move is made. Packing and writing wait until the whole game has been accepted, so a
 * refused game adds no bytes to the data.
 */
#include "datagen/pgn_records.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/move.h"

namespace {

// Every castling right of the position is a right of a rook on its corner
// with the king on its home square, as standard chess has them.
bool castling_is_standard(const Board& board) {
  // Rights 0 and 1 are White's, 2 and 3 Black's, which is what both "right < 2" tests rely on. The
  // king's square is read from entry 0 of its colour's piece list.
  for (int right = 0; right < 4; ++right) {
    if (!(board.castle_rights & (1 << right))) continue;
    const Square king_home = right < 2 ? SquareE1 : SquareE8;
    if (board.castle_rook[right] != castle_rook_home[right] || board.piece_list[right < 2 ? 0 : 1][0] != king_home)
      return false;
  }
  return true;
}

// Terminations of the match runner that mean the game did not end at the
// board: its result says nothing of the positions.
bool termination_is_a_fault(const char* termination) {
  // A game without the tag is not held to be faulty.
  if (termination == nullptr) return false;
  // The words may stand anywhere in the tag, but strstr minds the case: "Time forfeit" would not
  // match.
  for (const char* fault : {"time forfeit", "illegal move", "abandoned", "stall", "timeout", "disconnect"})
    if (std::strstr(termination, fault) != nullptr) return true;
  return false;
}

// Any result that is not a win comes out as a draw, so an unknown result must be sorted out before
// the call, as pgn_game_records does.
uint8_t stored_result(PgnResult result) {
  return result == PgnResultWhiteWins ? ResultWhiteWins : result == PgnResultBlackWins ? ResultBlackWins : ResultDraw;
}

}  // namespace

SearchScore comment_score(const std::string& comment) {
  SearchScore score;
  const char* c = comment.c_str();
  while (*c == ' ') ++c;
  int sign = 1;
  // The sign is taken off first because it stands before the "M": "-M4/20" gives sign -1, then
  // mate, then 4, and so a value of -4.
  if (*c == '+' || *c == '-') sign = *c++ == '-' ? -1 : 1;
  const bool mate = *c == 'M';
  if (mate) ++c;
  // Asking for a digit here turns away "book", and also "inf" and "nan", which strtod would
  // accept.
  if (*c < '0' || *c > '9') return score;
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success.
  errno = 0;
  const double value = std::strtod(c, &end);
  // The depth must follow: "/N".
  if (errno != 0 || end == c || *end != '/' || end[1] < '0' || end[1] > '9' || value > 1000.0) return score;
  score.known = true;
  score.mate = mate;
  // Pawns with two decimals, rounded half away from zero.
  score.value = sign * static_cast<int>(mate ? value : std::lround(value * 100.0));
  return score;
}

PgnGameVerdict pgn_game_records(const PgnGame& game, std::vector<TrainingRecord>& records, std::string& error) {
  records.clear();
  if (!game.error.empty()) {
    error = game.error;
    return PgnGameVerdict::Broken;
  }
  if (game.result == PgnResultUnknown) return PgnGameVerdict::Unfinished;
  if (termination_is_a_fault(pgn_tag(game, "Termination"))) return PgnGameVerdict::CutShort;

  // The replay checks the set-up and every move; the positions before the
  // moves are then walked again from the same start.
  Board board;
  std::vector<PgnPly> plies;
  if (!pgn_replay(game, board, plies, error)) return PgnGameVerdict::Broken;
  const char* fen = pgn_tag(game, "FEN");
  // The replay has moved the board on, so it is set up anew for the second walk.
  if (!pgn_setup_board(board, fen != nullptr ? fen : StartFen)) {
    error = "FEN tag refused";
    return PgnGameVerdict::Broken;
  }
  int fullmove = 1;
  if (fen != nullptr) {
    const char* field = fen;
    // Skips five blanks to reach the sixth FEN field: in "... w KQkq - 0 12" it stops at "12". A
    // FEN with fewer fields ends at the terminator, atoi gives 0 and the count stays 1.
    for (int blanks = 0; *field != '\0' && blanks < 5; ++field) blanks += *field == ' ' ? 1 : 0;
    const int number = std::atoi(field);
    if (number > 0) fullmove = number;
  }
  const uint8_t result = stored_result(game.result);
  for (size_t i = 0; i < plies.size(); ++i) {
    const Move m = plies[i].move;
    // Comments and plies run in step, so the game must hold an entry, even an empty one, for each
    // move.
    const SearchScore score = comment_score(game.comments[i]);
    if (position_is_quiet(board, m, score) && castling_is_standard(board)) {
      TrainingRecord r = record_from_board(board, fullmove);
      // The narrowing loses nothing: position_is_quiet has already refused scores of 20000 or more
      // either way.
      r.score = static_cast<int16_t>(score.value);
      r.result = result;
      records.push_back(r);
    }
    // Must come before make_move, while side_to_move still names the mover: the number rises after
    // Black's move.
    if (board.side_to_move == 1) ++fullmove;
    UndoRecord undo;
    make_move(board, m, undo);
    board_history_compact(board);
  }
  return PgnGameVerdict::Used;
}

bool pgn_file_to_records(FILE* pgn, int data_fd, PgnConversion& totals, std::string& error,
                         void (*warn)(const std::string& line)) {
  PgnReader reader;
  pgn_reader_start(reader, pgn);
  PgnGame game;
  std::vector<TrainingRecord> records;
  std::vector<uint8_t> bytes;
  while (pgn_read_game(reader, game)) {
    ++totals.games;
    std::string why;
    switch (pgn_game_records(game, records, why)) {
      // These continues belong to the while loop, so a refused game goes straight on to the next
      // one.
      case PgnGameVerdict::Unfinished: ++totals.unfinished; continue;
      case PgnGameVerdict::CutShort: ++totals.cut_short; continue;
      case PgnGameVerdict::Broken:
        ++totals.broken;
        if (warn != nullptr) warn(pgn_game_name(game) + ": " + why);
        continue;
      case PgnGameVerdict::Used: break;
    }
    ++totals.games_used;
    ++totals.results[stored_result(game.result)];
    bytes.resize(records.size() * RecordSize);
    for (size_t i = 0; i < records.size(); ++i) record_pack(records[i], bytes.data() + i * RecordSize);
    size_t done = 0;
    while (done < bytes.size()) {
      // A write may take only part of the bytes; the loop goes on from where it stopped. A game
      // without records skips the loop.
      const ssize_t n = write(data_fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // Raised only once the game's bytes are all written, unlike games_used and results above.
    totals.records += records.size();
  }
  return true;
}
