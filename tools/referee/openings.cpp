/*
 * Prepares the start positions of the games, either from a built-in table or from a text of EPD or
 * FEN lines, and picks one for a game index. Both loaders check a start on a board, refuse one
 * with no legal move in the file case, and fill two lists: the starts and the order in which to
 * use them. opening_for_game reads through that order, so a loader must have succeeded before it
 * is called. On failure the lists may be partly filled, so callers must go by the return value.
 */
#include "referee/openings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "board/movegen.h"
#include "referee/chess.h"
#include "referee/support.h"

// ---- EPD lines ------------------------------------------------------------------

bool epd_read_line(const std::string& line, EpdRecord& record, std::string& error) {
  record = EpdRecord{};
  size_t i = 0;
  auto skip_blanks = [&]() {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  };
  // Stops at a blank or ';' without consuming it, so the caller sees the ';' that ends an
  // operation. The result is empty at the end of the line or when a ';' comes next.
  auto word = [&]() {
    skip_blanks();
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != ';') ++i;
    return line.substr(start, i - start);
  };
  std::string fields[4];
  for (auto& f : fields) {
    f = word();
    if (f.empty()) {
      error = "fewer than four position fields";
      return false;
    }
  }
  // A full FEN carries two numbers after the four fields; EPD operations
  // begin with an opcode, which starts with a letter.
  std::string counters = " 0 1";
  // The next two words are read on trial. For "bm Nf3;" they are not numbers, so reading returns
  // to this place, the operation is parsed from its opcode, and the counters stay at 0 and 1.
  const size_t after_fields = i;
  const std::string halfmove = word(), fullmove = word();
  const auto numeric = [](const std::string& s) {
    // At most five digits are accepted, which also keeps the later conversion to int in range.
    return !s.empty() && s.size() < 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (numeric(halfmove) && numeric(fullmove)) counters = " " + halfmove + " " + fullmove;
  else i = after_fields;
  record.fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + counters;

  for (;;) {
    skip_blanks();
    // The only successful way out: the line ends after the position fields or after a complete
    // operation.
    if (i >= line.size()) return true;
    EpdOperation op;
    op.opcode = word();
    if (op.opcode.empty() || !std::isalpha(static_cast<unsigned char>(op.opcode[0]))) {
      error = "bad opcode at column " + std::to_string(i + 1);
      return false;
    }
    for (;;) {
      skip_blanks();
      if (i >= line.size()) {
        error = "operation \"" + op.opcode + "\" not ended by ';'";
        return false;
      }
      if (line[i] == ';') {
        ++i;
        break;
      }
      if (line[i] == '"') {
        // A quoted operand is taken whole, so blanks and ';' inside it do not split or end it: id
        // "a; b"; gives the single operand a; b.
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) {
          error = "unclosed quote in \"" + op.opcode + "\"";
          return false;
        }
        op.operands.push_back(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // Blanks, ';' and quotes have been dealt with above, so word() takes at least one
        // character here and the loop moves on.
        op.operands.push_back(word());
      }
    }
    record.operations.push_back(op);
  }
}

// Finds the first operation with this opcode. The pointer leads into the record and is good only
// while the record lives unchanged; nullptr means the opcode is absent, while an empty list means
// it has no operands.
const std::vector<std::string>* epd_operands(const EpdRecord& record, const std::string& opcode) {
  for (const auto& op : record.operations)
    if (op.opcode == opcode) return &op.operands;
  return nullptr;
}

// ---- The built-in list -------------------------------------------------------------

namespace {

// With a null FEN the moves are played from the initial position and are also kept, so that a game
// can send them to the engines.
struct BuiltinStart {
  const char* name;
  const char* fen;    // nullptr: the start position
  const char* moves;  // played from the FEN before the game begins
};

const BuiltinStart builtin_starts[] = {
    {"ruy lopez", nullptr, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6"},
    {"sicilian najdorf", nullptr, "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 a7a6"},
    {"queen's gambit declined", nullptr, "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6"},
    {"king's indian", nullptr, "d2d4 g8f6 c2c4 g7g6 b1c3 f8g7 e2e4 d7d6"},
    {"french winawer", nullptr, "e2e4 e7e6 d2d4 d7d5 b1c3 f8b4"},
    {"caro-kann advance", nullptr, "e2e4 c7c6 d2d4 d7d5 e4e5 c8f5"},
    {"english", nullptr, "c2c4 e7e5 b1c3 g8f6 g2g3 d7d5 c4d5 f6d5"},
    {"reti castled", nullptr, "g1f3 d7d5 g2g3 g8f6 f1g2 e7e6 e1g1 f8e7"},
    {"italian", nullptr, "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 c2c3 g8f6 d2d4 e5d4 c3d4 c5b4"},
    {"nimzo-indian castled", nullptr, "d2d4 g8f6 c2c4 e7e6 b1c3 f8b4 d1c2 e8g8"},
    {"scandinavian", nullptr, "e2e4 d7d5 e4d5 d8d5 b1c3 d5a5"},
    {"king's gambit", nullptr, "e2e4 e7e5 f2f4 e5f4 g1f3 g7g5"},
    {"queen's gambit accepted", nullptr, "d2d4 d7d5 c2c4 d5c4 e2e4 e7e5"},
    {"closed sicilian", nullptr, "e2e4 c7c5 b1c3 b8c6 g2g3 g7g6 f1g2 f8g7"},
    {"dutch", nullptr, "d2d4 f7f5 g2g3 g8f6 f1g2 g7g6"},
    {"petroff", nullptr, "e2e4 e7e5 g1f3 g8f6 f3e5 d7d6 e5f3 f6e4"},
    {"alekhine en passant", nullptr, "e2e4 g8f6 e4e5 f6d5 d2d4 d7d6 c2c4 d5b6 e5d6 c7d6 d4d5 e7e5"},
    {"french en passant", nullptr, "e2e4 e7e6 d2d4 d7d5 e4e5 c7c5 c2c4 f7f5"},
    {"pawn race", "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", ""},
    {"king and pawn", "8/8/4k3/8/8/3K4/4P3/8 w - - 0 1", ""},
    {"rook mate", "8/8/8/4k3/8/8/2R5/4K3 w - - 0 1", ""},
    {"rook ending", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", ""},
    {"queen against rook", "3k4/8/8/3r4/8/8/8/3QK3 w - - 0 1", ""},
    {"minor pieces", "4k3/2n2ppp/4b3/8/8/2N1B3/5PPP/4K3 w - - 0 1", ""},
};

// A position with a move to play, or why not.
std::string playable(Board& board) {
  MoveList list;
  movegen_legal(list, board);
  return list.count > 0 ? "" : "no legal move (the game would be over)";
}

}  // namespace

// Plays each table entry out on a board, so a mistyped move is found at loading and named in the
// error. The order is that of the table, without a shuffle.
bool openings_builtin(Openings& openings, std::string& error) {
  static Board board;
  openings = Openings{};
  for (const auto& b : builtin_starts) {
    board_from_fen(board, b.fen ? b.fen : StartFen);
    int plies = 0;
    for (const auto& word : split_words(b.moves)) {
      const Move m = legal_move_from_text(board, word);
      if (m == MoveNone) {
        error = std::string("built-in opening \"") + b.name + "\": illegal move " + word;
        return false;
      }
      board_play(board, m);
      ++plies;
    }
    PreparedStart start;
    start.name = b.name;
    // Ten plies give move 6 and five plies give move 3, with Black to play.
    start.fullmove = 1 + plies / 2;
    start.fen = board_to_fen(board, start.fullmove, false);
    // Left empty for an entry with its own FEN, which tells the game that it has to send the
    // position as a FEN.
    start.startpos_moves = b.fen ? "" : b.moves;
    openings.order.push_back(static_cast<int>(openings.starts.size()));
    openings.starts.push_back(start);
  }
  return true;
}

// ---- Files ----------------------------------------------------------------------

bool openings_read_text(const std::string& text, const std::string& path, uint64_t seed, Openings& openings,
                        std::string& error) {
  static Board board;
  openings = Openings{};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and '#' lines are skipped, so the number in an error or a default name
    // is the line's place in the file.
    ++number;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    EpdRecord record;
    std::string why;
    if (!epd_read_line(line, record, why)) {
      // why says what is wrong with the line
    } else if (!board_set_fen(board, record.fen)) {
      why = "position refused";
    } else {
      why = playable(board);
    }
    if (!why.empty()) {
      error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    PreparedStart start;
    const auto* id = epd_operands(record, "id");
    start.name = id && !id->empty() ? (*id)[0] : path + ":" + std::to_string(number);
    // The sixth word is there because epd_read_line builds the FEN from four fields and two
    // counters, adding them itself when the line has none. A move number of 0 becomes 1.
    start.fullmove = std::max(1, std::atoi(split_words(record.fen)[5].c_str()));
    start.fen = board_to_fen(board, start.fullmove, false);
    openings.starts.push_back(start);
  }
  if (openings.starts.empty()) {
    error = path + ": no opening positions";
    return false;
  }
  const int count = static_cast<int>(openings.starts.size());
  openings.order.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) openings.order[static_cast<size_t>(k)] = k;
  RefereeRandom rng = random_for(seed, 3, 0);
  // Walks down from the last place and swaps it with one drawn from the places up to and including
  // it: with three starts, first from 0 to 2, then from 0 to 1. The same seed and number of starts
  // give the same order.
  for (int k = count - 1; k > 0; --k)
    std::swap(openings.order[static_cast<size_t>(k)], openings.order[static_cast<size_t>(rng.below(k + 1))]);
  return true;
}

bool openings_read_file(const std::string& path, uint64_t seed, Openings& openings, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return openings_read_text(text.str(), path, seed, openings, error);
}

// Games 2k and 2k+1 share a start, and the order begins again when it runs out: with three starts,
// games 6 and 7 form pair 3 and get the first one again. The order must not be empty, since its
// size is the divisor. The reference points into openings.
const PreparedStart& opening_for_game(const Openings& openings, int game_index) {
  const size_t pair = static_cast<size_t>(game_index / 2);
  return openings.starts[static_cast<size_t>(openings.order[pair % openings.order.size()])];
}
