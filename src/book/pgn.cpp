/*
 * Reads games from PGN text character by character and replays their moves on a board. The reader
 * holds one look-ahead character, and the token functions consume it through pgn_next, which keeps
 * the line number and the line-start flag in step; pgn_reader_start has to load it first.
 * pgn_read_game only collects tags, main-line move texts and comments, without asking whether a
 * move is legal. pgn_replay then sets up the board and resolves each text against the legal moves
 * of the position reached. A syntax error is stored in the game instead of stopping the reader, so
 * the following games can still be read while replay refuses this one.
 */
#include "book/pgn.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "board/movegen.h"
#include "base/system.h"

namespace {

// Longest tag value or move text kept; anything longer is cut (a move that
// long cannot be one and fails to resolve).
constexpr size_t PgnTextCap = 1024;

// ---- Characters ----------------------------------------------------------------

// The first character, after the byte-order mark that some programs write
// at the start of a file.
void pgn_start_lookahead(PgnReader& reader) {
  reader.lookahead = std::fgetc(reader.file);
  if (reader.lookahead != 0xEF) return;
  // The mark is the three bytes EF BB BF; the third is read only when the second fits.
  const int second = std::fgetc(reader.file);
  const int third = second == 0xBB ? std::fgetc(reader.file) : EOF;
  if (third == 0xBF) {
    reader.lookahead = std::fgetc(reader.file);
  } else if (std::fseek(reader.file, 1, SEEK_SET) == 0) {
    // Not a mark: read on after the first byte.
    reader.lookahead = 0xEF;
  }
}

int pgn_peek(const PgnReader& reader) { return reader.lookahead; }

// Consumes the look-ahead character and gives it.
int pgn_next(PgnReader& reader) {
  const int c = reader.lookahead;
  // The end of the file is sticky: further calls give EOF again without reading.
  if (c == EOF) return EOF;
  // Set from the character just consumed, so the flag and the line number describe the look-ahead
  // character.
  reader.at_line_start = c == '\n';
  if (c == '\n') ++reader.line;
  reader.lookahead = std::fgetc(reader.file);
  return c;
}

// The line break itself stays unread, so that pgn_next later counts it and sets at_line_start.
void pgn_skip_line(PgnReader& reader) {
  while (pgn_peek(reader) != EOF && pgn_peek(reader) != '\n') pgn_next(reader);
}

// Whitespace, and the escape lines that start with "%".
void pgn_skip_space(PgnReader& reader) {
  // After an escape line the loop goes on to its line break and then to the next line, so several
  // escape lines in a row are all skipped. A "%" elsewhere in a line is left to the caller.
  for (;;) {
    const int c = pgn_peek(reader);
    if (c == '%' && reader.at_line_start)
      pgn_skip_line(reader);
    else if (c != EOF && std::isspace(c))
      pgn_next(reader);
    else
      return;
  }
}

bool pgn_symbol_start(int c) { return c != EOF && (std::isalnum(c) || c == '!' || c == '?'); }
// A NUL ends the symbol (strchr would find it as the set's terminator).
bool pgn_symbol_char(int c) {
  // The "-" and "/" keep "1/2-1/2" and "O-O" in one symbol. The "." is not in the set, so "12.Nf3"
  // splits into "12", "." and "Nf3".
  return c != EOF && c != '\0' && (std::isalnum(c) || std::strchr("_+#=:-/!?", c) != nullptr);
}

// The first error is kept, since later ones may only follow from it.
void pgn_set_error(PgnGame& game, const std::string& text) {
  if (game.error.empty()) game.error = text;
}

std::string pgn_character_text(int c) {
  char text[16];
  if (c >= 33 && c <= 126)
    std::snprintf(text, sizeof text, "'%c'", c);
  else
    std::snprintf(text, sizeof text, "0x%02X", c & 0xFF);
  return text;
}

// ---- Tokens ----------------------------------------------------------------------

// "[Name "value"]" on one line. A broken tag marks the game and is skipped
// to the end of its line.
void pgn_read_tag(PgnReader& reader, PgnGame& game) {
  pgn_next(reader);  // '['
  auto skip_blanks = [&] {
    while (pgn_peek(reader) == ' ' || pgn_peek(reader) == '\t') pgn_next(reader);
  };
  auto fail = [&](const char* why) {
    pgn_set_error(game, std::string("tag pair at line ") + std::to_string(reader.line) + ": " + why);
    pgn_skip_line(reader);
  };
  skip_blanks();
  PgnTag tag;
  while (pgn_peek(reader) != EOF && (std::isalnum(pgn_peek(reader)) || pgn_peek(reader) == '_')) {
    const int c = pgn_next(reader);
    if (tag.name.size() < PgnTextCap) tag.name.push_back(static_cast<char>(c));
  }
  if (tag.name.empty()) return fail("no tag name");
  skip_blanks();
  if (pgn_peek(reader) != '"') return fail("no tag value");
  pgn_next(reader);
  for (;;) {
    // The line break is only peeked at, so that a failure skips to the end of this line and not of
    // the next one.
    int c = pgn_peek(reader);
    if (c == EOF || c == '\n') return fail("tag value not closed");
    pgn_next(reader);
    if (c == '"') break;
    // A backslash escapes only a quote or another backslash; before any other character it is kept
    // as text.
    if (c == '\\' && (pgn_peek(reader) == '"' || pgn_peek(reader) == '\\')) c = pgn_next(reader);
    if (tag.value.size() < PgnTextCap) tag.value.push_back(static_cast<char>(c));
  }
  skip_blanks();
  if (pgn_peek(reader) != ']') return fail("']' missing");
  pgn_next(reader);
  // Reached only by a complete tag, so a broken one adds nothing to the list.
  game.tags.push_back(std::move(tag));
}

// A comment in braces; it may span lines. Its text (line breaks as blanks,
// at most PgnTextCap characters) goes into text.
void pgn_read_comment(PgnReader& reader, PgnGame& game, std::string& text) {
  // Remembered because an unclosed comment runs to the end of the file, and the error should name
  // the line where it began.
  const int line = reader.line;
  pgn_next(reader);  // '{'
  for (;;) {
    // Braces do not nest: the first "}" closes the comment.
    const int c = pgn_next(reader);
    if (c == '}') return;
    if (c == EOF) return pgn_set_error(game, "comment from line " + std::to_string(line) + " not closed");
    if (text.size() < PgnTextCap) text.push_back(c == '\n' || c == '\r' ? ' ' : static_cast<char>(c));
  }
}

// Takes at least one character whenever pgn_symbol_start accepted the look-ahead, because every
// character that may start a symbol may also continue one. The game loop relies on this to
// advance.
std::string pgn_read_symbol(PgnReader& reader) {
  std::string symbol;
  while (pgn_symbol_char(pgn_peek(reader))) {
    const int c = pgn_next(reader);
    if (symbol.size() < PgnTextCap) symbol.push_back(static_cast<char>(c));
  }
  return symbol;
}

bool pgn_all_of(const std::string& text, const char* characters) {
  for (char c : text)
    if (std::strchr(characters, c) == nullptr) return false;
  return true;
}

// On false the result is left unset, so callers may read it only after true.
bool pgn_result_symbol(const std::string& symbol, PgnResult& result) {
  if (symbol == "1-0") {
    result = PgnResultWhiteWins;
  } else if (symbol == "0-1") {
    result = PgnResultBlackWins;
  } else if (symbol == "1/2-1/2") {
    result = PgnResultDraw;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// ---- Replay ------------------------------------------------------------------------

SetupResult pgn_setup_board(Board& board, const char* fen) { return board_read_fen(board, fen); }

namespace {

// Only capitals name a piece, which keeps "Bxc3" (a bishop) apart from "bxc3" (a pawn from the
// b-file).
int pgn_piece_kind(char letter) {
  switch (letter) {
    case 'N': return KindKnight;
    case 'B': return KindBishop;
    case 'R': return KindRook;
    case 'Q': return KindQueen;
    case 'K': return KindKing;
    default: return -1;
  }
}

// The promotion field of a move code (0 knight, 1 bishop, 2 rook, 3 queen).
int pgn_promotion_field(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'N': return 0;
    case 'B': return 1;
    case 'R': return 2;
    case 'Q': return 3;
    default: return -1;
  }
}

bool pgn_file_letter(char c) { return c >= 'a' && c <= 'h'; }
bool pgn_rank_digit(char c) { return c >= '1' && c <= '8'; }

}  // namespace

// The file has to be at its beginning, because the check for a byte-order mark may seek to offset
// 1. The line-start flag is true at once so that an escape line can be the first line.
void pgn_reader_start(PgnReader& reader, FILE* file) {
  reader.file = file;
  reader.line = 1;
  reader.at_line_start = true;
  reader.game_count = 0;
  pgn_start_lookahead(reader);
}

bool pgn_read_game(PgnReader& reader, PgnGame& game) {
  for (;;) {
    game = PgnGame{};
    bool in_movetext = false;
    bool has_marker = false;
    bool started = false;
    int depth = 0;
    // The game's line is that of its first tag or movetext token; comments ahead of it do not
    // count as a start.
    auto start = [&] {
      if (!started) game.line = reader.line;
      started = true;
    };
    for (;;) {
      pgn_skip_space(reader);
      const int c = pgn_peek(reader);
      if (c == EOF) break;
      if (c == '[') {
        // A tag after the movetext begins the next game (this one has no
        // termination marker).
        if (in_movetext) break;
        start();
        pgn_read_tag(reader, game);
      } else if (c == '{') {
        std::string text;
        pgn_read_comment(reader, game, text);
        // Kept for the main line's last move; comments before the first
        // move or inside variations are dropped.
        if (depth == 0 && !game.comments.empty()) {
          std::string& kept = game.comments.back();
          // The cap is tested before appending, so a kept text can reach 1023 + 1 + 1024 = 2048
          // characters.
          if (kept.size() < PgnTextCap) kept += (kept.empty() ? "" : " ") + text;
        }
      } else if (c == ';') {
        pgn_skip_line(reader);
      } else if (c == '(') {
        start();
        in_movetext = true;
        pgn_next(reader);
        ++depth;
      } else if (c == ')') {
        start();
        in_movetext = true;
        pgn_next(reader);
        if (depth == 0)
          pgn_set_error(game, "')' without '(' at line " + std::to_string(reader.line));
        else
          --depth;
      } else if (c == '$') {
        pgn_next(reader);
        while (pgn_peek(reader) != EOF && std::isdigit(pgn_peek(reader))) pgn_next(reader);
      } else if (c == '.') {
        pgn_next(reader);
      } else if (c == '*') {
        start();
        in_movetext = true;
        pgn_next(reader);
        if (depth == 0) {
          has_marker = true;
          game.result = PgnResultUnknown;
          break;
        }
      } else if (pgn_symbol_start(c)) {
        start();
        in_movetext = true;
        const std::string symbol = pgn_read_symbol(reader);
        PgnResult result;
        if (pgn_result_symbol(symbol, result)) {
          // Inside a variation a result does not end the game. If the variation is never closed,
          // reading goes on to the next tag or the end of the file.
          if (depth == 0) {
            has_marker = true;
            game.result = result;
            break;
          }
        } else if (pgn_all_of(symbol, "0123456789") || pgn_all_of(symbol, "!?")) {
          // A move number, or an annotation glyph written apart.
        } else if (symbol == "e" && pgn_peek(reader) == '.') {
          // "e.p." after an en-passant capture.
          pgn_next(reader);
          // Both parts are optional, so "e.", "e.p" and "e.p." are all swallowed.
          if (pgn_peek(reader) == 'p') pgn_next(reader);
          if (pgn_peek(reader) == '.') pgn_next(reader);
        } else if (depth == 0) {
          // Every move gets an empty comment beside it, so comments[i] belongs to moves[i] and the
          // last comment to the last move. "0-0" arrives here too, being neither a result nor all
          // digits.
          game.moves.push_back(symbol);
          game.comments.emplace_back();
        }
      } else {
        start();
        in_movetext = true;
        // Consumed so that the loop advances; the rest of the game is still read, which leaves the
        // reader at the start of the next one.
        pgn_next(reader);
        pgn_set_error(game, "unexpected character " + pgn_character_text(c) + " at line " + std::to_string(reader.line));
      }
    }
    if (depth > 0) pgn_set_error(game, "variation not closed");
    if (!started) {
      // Only comments or blank text: no game here.
      if (pgn_peek(reader) == EOF) return false;
      continue;
    }
    // A marker in the movetext wins over the Result tag, which is consulted only when the marker
    // is absent.
    if (!has_marker) {
      const char* tag = pgn_tag(game, "Result");
      PgnResult result;
      if (tag != nullptr && pgn_result_symbol(tag, result)) game.result = result;
    }
    // Numbers start at 1 and include games that carry an error.
    game.index = ++reader.game_count;
    return true;
  }
}

// The name must match in case, and the first of several equal tags wins. The pointer refers to the
// game's own string and is valid only while that tag is unchanged.
const char* pgn_tag(const PgnGame& game, const char* name) {
  for (const PgnTag& tag : game.tags)
    if (tag.name == name) return tag.value.c_str();
  return nullptr;
}

std::string pgn_game_name(const PgnGame& game) {
  std::string name = "game " + std::to_string(game.index) + " (line " + std::to_string(game.line);
  const char* separator = "; ";
  for (const char* tag_name : {"Event", "White", "Black", "Round"}) {
    const char* value = pgn_tag(game, tag_name);
    if (value == nullptr) continue;
    name += separator;
    name += tag_name;
    name += " \"";
    name += value;
    name += "\"";
    separator = ", ";
  }
  return name + ")";
}

// Works by elimination: all legal moves of the board are generated and those that contradict the
// text are dropped, so a returned move is always legal here. The board must stand at the position
// before the move. Check marks and "!" or "?" at the end are removed without being verified.
Move pgn_parse_san(Board& board, const std::string& text, std::string& error) {
  std::string san = text;
  while (!san.empty() && san.back() != '\0' && std::strchr("+#!?", san.back()) != nullptr) san.pop_back();
  MoveList list;
  movegen_legal(list, board);

  if (san == "O-O" || san == "0-0" || san == "O-O-O" || san == "0-0-0") {
    // Castling is recognised by the file on which the king arrives.
    const int file = san.size() == 3 ? 6 : 2;  // g or c
    for (int i = 0; i < list.count; ++i)
      if (move_is_castle(list.moves[i]) && move_to_index(list.moves[i]) % 8 == file) return list.moves[i];
    error = "castling is not legal here";
    return MoveNone;
  }

  // Set in advance for the early returns below; a single match clears it.
  error = "not a move in algebraic notation";
  if (san.empty()) return MoveNone;
  size_t pos = 0;
  int kind = KindPawn;
  if (pgn_piece_kind(san[0]) >= 0) {
    kind = pgn_piece_kind(san[0]);
    pos = 1;
  }
  size_t end = san.size();
  int promotion = -1;
  // "e8=Q" loses two characters and "e8Q" one, both leaving "e8". Requiring "=" or a rank digit
  // before the letter keeps other endings from being taken for a promotion.
  if (kind == KindPawn && end >= 3 && pgn_promotion_field(san[end - 1]) >= 0 &&
      (san[end - 2] == '=' || pgn_rank_digit(san[end - 2]))) {
    promotion = pgn_promotion_field(san[end - 1]);
    end -= san[end - 2] == '=' ? 2 : 1;
  }
  // The length test comes first, so the two indexes from the end stay inside the text.
  if (end < pos + 2 || !pgn_file_letter(san[end - 2]) || !pgn_rank_digit(san[end - 1])) return MoveNone;
  // For "e4" this is 3 * 8 + 4 = 28.
  const int to_index = (san[end - 1] - '1') * 8 + (san[end - 2] - 'a');
  const size_t middle_end = end - 2;
  int from_file = -1;
  int from_rank = -1;
  bool capture = false;
  // What lies between the piece letter and the target square is an optional file, rank and capture
  // sign, in that order. "Nbd7" gives file 1, "R1xa3" rank 0 and a capture, and "e2e4" file 4 and
  // rank 1. Any character left over makes the text invalid.
  size_t i = pos;
  if (i < middle_end && pgn_file_letter(san[i])) from_file = san[i++] - 'a';
  if (i < middle_end && pgn_rank_digit(san[i])) from_rank = san[i++] - '1';
  if (i < middle_end && (san[i] == 'x' || san[i] == ':')) {
    capture = true;
    ++i;
  }
  if (i != middle_end) return MoveNone;
  if (kind == KindPawn && from_file < 0) {
    // A pawn capture has to name its file of origin: "exd5" is accepted and "xd5" is not.
    if (capture) return MoveNone;
    from_file = to_index % 8;  // a pawn push stays on its file
  }

  Move found = MoveNone;
  int matches = 0;
  bool promotion_missing = false;
  for (int k = 0; k < list.count; ++k) {
    const Move m = list.moves[k];
    const int from_index = move_from_index(m);
    // Castling is matched only by its own notation above, so "Kg1" never selects it.
    if (move_to_index(m) != to_index || move_is_castle(m)) continue;
    if (piece_kind[board.grid[square_of_index[from_index]]] != kind) continue;
    if (from_file >= 0 && from_index % 8 != from_file) continue;
    if (from_rank >= 0 && from_index / 8 != from_rank) continue;
    if (move_is_promotion(m)) {
      if (promotion < 0) {
        // Remembered only to give a more exact error when nothing matches.
        promotion_missing = true;
        continue;
      }
      if (((m >> 12) & 3) != promotion) continue;
    } else if (promotion >= 0) {
      continue;
    }
    // The loop runs on after a match to detect ambiguity. A pinned piece that may not move is not
    // in the legal list, so it does not make the text ambiguous.
    found = m;
    ++matches;
  }
  if (matches == 1) {
    error.clear();
    return found;
  }
  if (matches > 1)
    error = "ambiguous move";
  else if (promotion_missing)
    error = "promotion piece missing";
  else
    error = "no legal move matches";
  return MoveNone;
}

// When a move cannot be resolved, plies keeps the moves replayed before it and the board stays at
// the position reached, so the return value has to be checked before using them as a whole game.
bool pgn_replay(const PgnGame& game, Board& board, std::vector<PgnPly>& plies, std::string& error) {
  plies.clear();
  if (!game.error.empty()) {
    error = game.error;
    return false;
  }
  const char* variant = pgn_tag(game, "Variant");
  // Chess960 games replay like any other: their FEN tag gives the start and
  // its castling rights, and "O-O" / "O-O-O" name the castlings.
  if (variant != nullptr && !text_equal_nocase(variant, "Standard") && !text_equal_nocase(variant, "chess") &&
      !text_equal_nocase(variant, "Chess960") && !text_equal_nocase(variant, "Fischerandom") &&
      !text_equal_nocase(variant, "Fischer Random")) {
    error = std::string("variant \"") + variant + "\" is neither standard chess nor Chess960";
    return false;
  }
  const char* fen = pgn_tag(game, "FEN");
  if (const SetupResult setup = pgn_setup_board(board, fen != nullptr ? fen : StartFen); !setup) {
    error = "FEN tag refused: " + setup_reason(setup);
    return false;
  }
  for (size_t ply = 0; ply < game.moves.size(); ++ply) {
    std::string why;
    const Move m = pgn_parse_san(board, game.moves[ply], why);
    if (m == MoveNone) {
      error = "ply " + std::to_string(ply + 1) + " \"" + game.moves[ply] + "\": " + why;
      return false;
    }
    // Recorded before the move is made: the key and the side must be those of the position in
    // which it is played, and the castling rook is looked up while it still stands on its starting
    // square.
    plies.push_back(PgnPly{board.hash_key, board.side_to_move, m, pgn_castle_rook(board, m)});
    UndoRecord undo;
    make_move(board, m, undo);
    board_history_compact(board);
  }
  return true;
}
