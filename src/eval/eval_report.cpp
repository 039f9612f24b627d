/*
 * Turns a board or a filled evaluation record into lines of text, computing no evaluation of its
 * own. Both public functions build a vector of strings from top to bottom and pass figures through
 * one printf-style helper. The record must already have been filled by evaluate_explained, whose
 * early stop decides which rows and closing lines appear here.
 */
#include "eval/eval_report.h"

#include <cstdarg>
#include <cstdio>

namespace {

// One line made with printf's formats.
std::string line_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line_format(const char* format, ...) {
  // vsnprintf cuts anything beyond 511 characters and still terminates the text, so a long line is
  // shortened rather than overrunning the buffer.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// Indexed by the evaluation's group number, so the order must follow the Eval group constants.
const char* const group_names[EvalGroupCount] = {"material",     "piece-square", "pawns",   "piece activity",
                                                 "king safety", "passed pawns", "patterns"};

}  // namespace

std::vector<std::string> board_diagram_lines(const Board& board) {
  std::vector<std::string> lines;
  lines.emplace_back("   +-----------------+");
  for (int rank = 7; rank >= 0; --rank) {
    std::string row = line_format(" %d |", rank + 1);
    for (int file = 0; file < 8; ++file) {
      // A negative index marks a cell with no piece letter, so it must be tested before
      // piece_letters is read.
      const int index = piece_index[board.grid[square_make(file, rank)]];
      row += ' ';
      row += index < 0 ? '.' : piece_letters[index];
    }
    lines.push_back(row + " |");
  }
  lines.emplace_back("   +-----------------+");
  lines.emplace_back("     a b c d e f g h");
  lines.push_back(line_format(" %s to move", board.side_to_move == White ? "White" : "Black"));
  lines.emplace_back("");
  return lines;
}

std::vector<std::string> eval_breakdown_lines(const EvalBreakdown& d) {
  std::vector<std::string> lines;
  const MaterialEntry& m = d.material;
  lines.push_back(line_format("Phase:        %d (0 opening .. 256 endgame)", m.game_phase));
  // The first pair is the scale finally applied, the pair in brackets the material table's own. A
  // 16 that shows as 8 may come from the bishop halving, which the suffix then names.
  lines.push_back(line_format("Draw scales:  White %d/16, Black %d/16 (material %d, %d)%s", d.draw_scale[White],
                              d.draw_scale[Black], m.draw_scale[White], m.draw_scale[Black],
                              d.opposite_bishops ? ", halved for opposite bishops" : ""));
  lines.push_back(line_format("Material:     ending kind %d, draw flags %d, side flags %d/%d", m.ending_kind,
                              m.draw_flags, m.side_flags[White], m.side_flags[Black]));
  // Hexadecimal makes the square readable digit by digit: 0x64 is row 6, column 4, the a-file on
  // the third rank seen from that side.
  lines.push_back(line_format("Pawns:        passed files 0x%02x/0x%02x, lone file square 0x%02x/0x%02x",
                              d.pawns.passed_files[White], d.pawns.passed_files[Black],
                              d.pawns.lone_file_square[White], d.pawns.lone_file_square[Black]));
  lines.emplace_back("");

  lines.emplace_back("                     White           Black        Difference");
  lines.emplace_back("Term group        open   end      open   end      open   end");
  // After an early stop only the groups before piece activity have been recorded; the later ones
  // still hold their initial values and would read as real zeros.
  const int shown = d.stopped_early ? EvalActivity : EvalGroupCount;
  for (int g = 0; g < shown; ++g) {
    const EvalGroupTerms& t = d.groups[g];
    lines.push_back(line_format("%-14s  %6d %5d    %6d %5d    %6d %5d", group_names[g], t.side_opening[White],
                                t.side_endgame[White], t.side_opening[Black], t.side_endgame[Black], t.added_opening,
                                t.added_endgame));
  }
  // The empty string fills the space of the two side columns, since totals exist only as a
  // difference.
  lines.push_back(line_format("%-14s  %30s %6d %5d", "total", "", d.total_opening, d.total_endgame));
  lines.emplace_back("(White and Black: each side's own score before weighting; Difference: White minus Black");
  lines.emplace_back(" as weighted and added to the totals)");
  lines.emplace_back("");

  // Blended and scaled are not set on an early stop, so the reason is printed in their place.
  if (d.stopped_early) {
    lines.emplace_back("Both draw scales are 0: the value is 0 and the later terms are not computed.");
  } else {
    lines.push_back(line_format("Blended:      %d", d.blended));
    lines.push_back(line_format("Scaled:       %d (White's view)", d.scaled));
  }
  return lines;
}
