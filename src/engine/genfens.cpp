// Opening positions for a testing framework's data generation (see genfens.h).
#include "engine/genfens.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/attack.h"
#include "board/board.h"
#include "board/movegen.h"
#include "book/pgn.h"
#include "engine/protocol.h"

namespace {

// ---- Request --------------------------------------------------------------------

// A whole number from low to high, nothing else in the word.
bool read_number(const std::string& word, long long low, unsigned long long high, unsigned long long& value) {
  if (word.empty() || word[0] < '0' || word[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < static_cast<unsigned long long>(low) || v > high) return false;
  value = v;
  return true;
}

bool word_is(const std::string& word, const char* text) { return text_equal_nocase(word.c_str(), text); }

// ---- Random numbers ----------------------------------------------------------------

// A splitmix64 stream (base/system.h): the same lines from the same seed.
struct Random {
  uint64_t state;
  uint64_t next() { return splitmix64_next(state); }
  // Uniform in 0..bound-1 (bound above 0); the bias of the modulo is below
  // 2^-40 for the bounds used here.
  uint64_t below(uint64_t bound) { return next() % bound; }
};

// ---- Starts -------------------------------------------------------------------------

// The back rank of Chess960 start number n (0..959), as upper-case letters
// from the a-file: bishops on squares of both colours, the queen, the
// knights, then rook, king, rook on the three squares left.
std::string chess960_rank(uint64_t n) {
  std::string rank(8, ' ');
  rank[2 * (n % 4) + 1] = 'B';
  n /= 4;
  rank[2 * (n % 4)] = 'B';
  n /= 4;
  auto place_in_free = [&rank](uint64_t index, char piece) {
    for (char& c : rank) {
      if (c != ' ') continue;
      if (index == 0) {
        c = piece;
        return;
      }
      --index;
    }
  };
  place_in_free(n % 6, 'Q');
  n /= 6;
  // The ten ways to put two knights on the five squares left.
  static constexpr int knight_pairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                              {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  // The second index counts the free squares after the first knight is placed.
  place_in_free(knight_pairs[n][0], 'N');
  place_in_free(knight_pairs[n][1] - 1, 'N');
  place_in_free(0, 'R');
  place_in_free(0, 'K');
  place_in_free(0, 'R');
  return rank;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A Chess960 start: White's rank drawn, Black's the mirror image of it, or
// drawn on its own for double Chess960. X-FEN rights: each side's two rooks
// are its outermost ones.
std::string chess960_start(Random& random, bool double960) {
  const std::string white = chess960_rank(random.below(960));
  const std::string black = double960 ? chess960_rank(random.below(960)) : white;
  return lower(black) + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}

// ---- Book ------------------------------------------------------------------------------

bool ends_with_nocase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text_equal_nocase(text.c_str() + text.size() - n, suffix);
}

// The FEN of an EPD or FEN line: the four position fields, then the two
// counters when the line has them as numbers or as "hmvc N;" and "fmvn N;"
// operations (else 0 and 1). Empty for a line with fewer than four fields.
std::string fen_of_epd_line(const std::string& line) {
  const std::vector<std::string> words = split_words(line);
  if (words.size() < 4) return "";
  std::string halfmove = "0", fullmove = "1";
  unsigned long long n = 0;
  if (words.size() >= 6 && read_number(words[4], 0, 100000, n) && read_number(words[5], 0, 100000, n)) {
    halfmove = words[4];
    fullmove = words[5];
  } else {
    for (size_t i = 4; i + 1 < words.size(); ++i) {
      std::string value = words[i + 1];
      if (!value.empty() && value.back() == ';') value.pop_back();
      if (!read_number(value, 0, 100000, n)) continue;
      if (words[i] == "hmvc") halfmove = value;
      if (words[i] == "fmvn") fullmove = value;
    }
  }
  if (fullmove == "0") fullmove = "1";
  return words[0] + " " + words[1] + " " + words[2] + " " + words[3] + " " + halfmove + " " + fullmove;
}

// The openings of a book file. EPD and FEN books can be large: only where
// each line starts is kept, and a line is read when it is drawn. A PGN book
// is replayed at once, each game giving the position after its last move.
struct Book {
  std::string path;
  FILE* file = nullptr;
  std::vector<int64_t> line_starts;  // EPD: the lines that are not blank or comments
  std::vector<bool> refused;         // EPD: the line is no position the board takes
  std::vector<std::string> fens;     // PGN: the end position of each game that replays
  ~Book() {
    if (file != nullptr) std::fclose(file);
  }
  size_t size() const { return fens.empty() ? line_starts.size() : fens.size(); }
};

bool book_is_pgn(const std::string& path, FILE* file) {
  if (ends_with_nocase(path, ".pgn")) return true;
  int c;
  do c = std::fgetc(file);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  std::rewind(file);
  return c == '[';
}

bool book_open(const std::string& path, Book& book, std::string& error) {
  book.path = path;
  book.file = std::fopen(path.c_str(), "rb");
  if (book.file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (book_is_pgn(path, book.file)) {
    PgnReader reader;
    pgn_reader_start(reader, book.file);
    PgnGame game;
    Board board;
    std::vector<PgnPly> plies;
    while (pgn_read_game(reader, game)) {
      std::string why;
      plies.clear();
      if (!pgn_replay(game, board, plies, why)) continue;
      const char* fen = pgn_tag(game, "FEN");
      int fullmove = 1;
      if (fen != nullptr) {
        const std::vector<std::string> words = split_words(fen);
        unsigned long long n = 0;
        if (words.size() >= 6 && read_number(words[5], 1, 100000, n)) fullmove = static_cast<int>(n);
      }
      // Each of Black's moves ends a full move.
      for (const PgnPly& ply : plies) fullmove += ply.side == 1 ? 1 : 0;
      book.fens.push_back(board_to_fen(board, fullmove, false));
    }
    if (book.fens.empty()) error = path + ": no game of the PGN book replays";
    return !book.fens.empty();
  }
  int64_t offset = 0;
  std::string line;
  int c;
  while (true) {
    c = std::fgetc(book.file);
    if (c != '\n' && c != EOF) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const int64_t length = static_cast<int64_t>(line.size()) + (c == '\n' ? 1 : 0);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') book.line_starts.push_back(offset);
    offset += length;
    line.clear();
    if (c == EOF) break;
  }
  book.refused.assign(book.line_starts.size(), false);
  if (book.line_starts.empty()) error = path + ": the book holds no position";
  return !book.line_starts.empty();
}

// Sets the board to opening i and gives its FEN; empty when the line is no
// position, which is said once on standard error (a refused line is not
// read again).
std::string book_opening(Book& book, size_t i, Board& board) {
  if (!book.fens.empty()) return pgn_setup_board(board, book.fens[i].c_str()) ? book.fens[i] : "";
  if (book.refused[i] || fseeko(book.file, static_cast<off_t>(book.line_starts[i]), SEEK_SET) != 0) return "";
  std::string line;
  for (int c = std::fgetc(book.file); c != '\n' && c != EOF; c = std::fgetc(book.file)) line.push_back(static_cast<char>(c));
  std::string fen = fen_of_epd_line(line);
  const SetupResult setup = fen.empty() ? SetupResult{} : pgn_setup_board(board, fen.c_str());
  if (fen.empty() || !setup) {
    book.refused[i] = true;
    std::fprintf(stderr, "genfens: %s: \"%s\" is no position (%s)\n", book.path.c_str(), line.c_str(),
                 fen.empty() ? "fewer than four fields" : setup_reason(setup).c_str());
    return "";
  }
  return fen;
}

// ---- Candidates -------------------------------------------------------------------------

void command(Engine& engine, const std::string& text) {
  std::string line = text;
  uci_execute(engine, line.data());
  engine_wait_search(engine);
}

// Plays plies random legal moves on the board, set to the FEN, keeping the
// full-move number up to date; false when a position on the way has no
// legal move.
bool random_walk(const std::string& fen, int plies, Random& random, Board& board, int& fullmove) {
  const std::vector<std::string> words = split_words(fen);
  unsigned long long n = 1;
  fullmove = words.size() >= 6 && read_number(words[5], 1, 100000, n) ? static_cast<int>(n) : 1;
  MoveList list;
  for (int ply = 0; ply < plies; ++ply) {
    movegen_legal(list, board);
    if (list.count == 0) return false;
    UndoRecord undo;
    if (board.side_to_move == 1) ++fullmove;
    make_move(board, list.moves[random.below(static_cast<uint64_t>(list.count))], undo);
    board_history_compact(board);
  }
  return true;
}

// The side to move is not in check (an opening should not start with a
// forced reply) and has a legal move, the fifty-move rule has not ended the
// game, and a short search finds neither side far ahead.
bool playable(Engine& engine, Board& board, const std::string& fen, int depth, int margin) {
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  if (checkers.count > 0 || board.halfmove_clock >= 100) return false;
  MoveList list;
  movegen_legal(list, board);
  if (list.count == 0) return false;
  command(engine, "position fen " + fen);
  command(engine, "go depth " + std::to_string(depth));
  const BestLine& line = engine.search.main_thread().best_line;
  return line.line_move != MoveNone && line.line_value >= -margin && line.line_value <= margin;
}

}  // namespace

bool genfens_parse(const std::string& text, GenfensRequest& request, std::string& error) {
  const std::vector<std::string> words = split_words(text);
  request = GenfensRequest{};
  unsigned long long n = 0;
  if (words.size() < 6 || words[0] != "genfens" || words[2] != "seed" || words[4] != "book") {
    error = "expected \"genfens N seed S book <None|FILE> [extra words]\"";
    return false;
  }
  if (!read_number(words[1], 1, 100000000, n)) {
    error = "bad count \"" + words[1] + "\" (1 to 100000000)";
    return false;
  }
  request.count = static_cast<int64_t>(n);
  if (!read_number(words[3], 0, UINT64_MAX, n)) {
    error = "bad seed \"" + words[3] + "\" (a whole number)";
    return false;
  }
  request.seed = n;
  request.book = word_is(words[5], "None") ? "" : words[5];
  request.margin = GenfensDefaultMargin;
  request.depth = GenfensDefaultDepth;
  for (size_t i = 6; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word_is(word, "chess960") || word_is(word, "frc") || word_is(word, "960")) {
      request.start = GenfensStart::Chess960;
      continue;
    }
    if (word_is(word, "dfrc")) {
      request.start = GenfensStart::DoubleChess960;
      continue;
    }
    int* target = word_is(word, "plies") ? &request.random_plies
                  : word_is(word, "margin") ? &request.margin
                  : word_is(word, "depth") ? &request.depth
                                           : nullptr;
    const unsigned long long high = target == &request.depth ? 20 : target == &request.margin ? 30000 : 100;
    const unsigned long long low = target == &request.depth ? 1 : 0;
    if (target == nullptr || i + 1 >= words.size() || !read_number(words[i + 1], static_cast<long long>(low), high, n)) {
      error = target == nullptr ? "unknown extra word \"" + word + "\" (known: chess960, frc, 960, dfrc, plies N, margin CP, depth D)"
                                : "\"" + word + "\" needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    *target = static_cast<int>(n);
    ++i;
  }
  if (request.random_plies < 0) request.random_plies = request.book.empty() ? GenfensPliesWithoutBook : GenfensPliesAfterBook;
  return true;
}

int genfens_run(const GenfensRequest& request) {
  Book book;
  std::string error;
  if (!request.book.empty() && !book_open(request.book, book, error)) {
    std::fprintf(stderr, "genfens: %s\n", error.c_str());
    return 1;
  }

  // The lines go to the original standard output; the engine's own lines
  // (banner, search output) nowhere.
  const auto engine = std::make_unique<Engine>();
  FILE* out = engine_startup_in_process(*engine, false);
  if (out == nullptr) return 1;
  command(*engine, "setoption name OwnBook value false");
  command(*engine, "setoption name Hash value 16");
  command(*engine, "setoption name Threads value 1");
  command(*engine, "setoption name Search Style value Modern");
  command(*engine, "isready");

  Random random{request.seed};
  auto board = std::make_unique<Board>();
  int rejected = 0;
  for (int64_t written = 0; written < request.count;) {
    std::string start;
    if (!request.book.empty()) {
      start = book_opening(book, random.below(book.size()), *board);
    } else {
      start = request.start == GenfensStart::Standard
                  ? StartFen
                  : chess960_start(random, request.start == GenfensStart::DoubleChess960);
      board_from_fen(*board, start.c_str());
    }

    int fullmove = 1;
    bool kept = false;
    if (!start.empty() && random_walk(start, request.random_plies, random, *board, fullmove)) {
      const std::string fen = board_to_fen(*board, fullmove, false);
      if (playable(*engine, *board, fen, request.depth, request.margin)) {
        std::fprintf(out, "info string genfens %s\n", fen.c_str());
        std::fflush(out);
        ++written;
        kept = true;
      }
    }
    rejected = kept ? 0 : rejected + 1;
    if (rejected >= GenfensRejectLimit) {
      std::fprintf(stderr, "genfens: %d candidates in a row were refused, decided or no position; giving up\n",
                   GenfensRejectLimit);
      std::fclose(out);
      return 1;
    }
  }
  std::fclose(out);
  return 0;
}
