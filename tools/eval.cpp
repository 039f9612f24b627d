// quindle-eval: shows the static evaluation of a position term by term.
//
//   quindle-eval [--option "Name=Value"]... [--evalfile FILE] [FEN]
//
// The options are set before the evaluation set-up runs, as the engine takes
// them before its first "isready". Without a FEN the start position is shown.
// The figures are the ones evaluate itself computes (evaluate_explained runs
// the same code with a record of every step). When a network is in use (the
// built-in one, or the file of "EvalFile", which --evalfile FILE sets), its
// value follows the hand-written one. With "SyzygyPath" set, the endgame
// tables' WDL and DTZ of the position follow, for checking a setup.
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "engine/protocol.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "search/tablebase.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: quindle-eval [--option \"Name=Value\"]... [--evalfile FILE] [FEN]\n");
  process_exit(2);
}

void print_board(const Board& board) {
  std::printf("   +-----------------+\n");
  for (int rank = 7; rank >= 0; --rank) {
    std::printf(" %d |", rank + 1);
    for (int file = 0; file < 8; ++file) {
      const int code = board.grid[square_make(file, rank)];
      const int index = piece_index[code];
      std::printf(" %c", index < 0 ? '.' : piece_letters[index]);
    }
    std::printf(" |\n");
  }
  std::printf("   +-----------------+\n");
  std::printf("     a b c d e f g h\n");
  std::printf(" %s to move\n\n", board.side_to_move == White ? "White" : "Black");
}

const char* const group_names[EvalGroupCount] = {"material",     "piece-square", "pawns",   "piece activity",
                                                 "king safety", "passed pawns", "patterns"};

void print_breakdown(const EvalBreakdown& d) {
  const MaterialEntry& m = d.material;
  std::printf("Phase:        %d (0 opening .. 256 endgame)\n", m.game_phase);
  std::printf("Draw scales:  White %d/16, Black %d/16 (material %d, %d)%s\n", d.draw_scale[White],
              d.draw_scale[Black], m.draw_scale[White], m.draw_scale[Black],
              d.opposite_bishops ? ", halved for opposite bishops" : "");
  std::printf("Material:     ending kind %d, draw flags %d, side flags %d/%d\n", m.ending_kind, m.draw_flags,
              m.side_flags[White], m.side_flags[Black]);
  std::printf("Pawns:        passed files 0x%02x/0x%02x, lone file square 0x%02x/0x%02x\n\n", d.pawns.passed_files[White],
              d.pawns.passed_files[Black], d.pawns.lone_file_square[White], d.pawns.lone_file_square[Black]);

  std::printf("                     White           Black        Difference\n");
  std::printf("Term group        open   end      open   end      open   end\n");
  const int shown = d.stopped_early ? EvalActivity : EvalGroupCount;
  for (int g = 0; g < shown; ++g) {
    const EvalGroupTerms& t = d.groups[g];
    std::printf("%-14s  %6d %5d    %6d %5d    %6d %5d\n", group_names[g], t.side_opening[White], t.side_endgame[White],
                t.side_opening[Black], t.side_endgame[Black], t.added_opening, t.added_endgame);
  }
  std::printf("%-14s  %30s %6d %5d\n", "total", "", d.total_opening, d.total_endgame);
  std::printf("(White and Black: each side's own score before weighting; Difference: White minus Black\n"
              " as weighted and added to the totals)\n\n");

  if (d.stopped_early) {
    std::printf("Both draw scales are 0: the value is 0 and the later terms are not computed.\n");
  } else {
    std::printf("Blended:      %d\n", d.blended);
    std::printf("Scaled:       %d (White's view)\n", d.scaled);
  }
}

// The tables' word on the position, when "SyzygyPath" names any.
void print_tablebase(const Board& board) {
  const char* path = option_get("SyzygyPath");
  if (text_equal_nocase(path, "<empty>")) return;
  const TablebaseLoadReport report = tablebase_load(path);
  std::printf("\nTables:       %d men loaded from %d folder%s", report.men, report.folders_used,
              report.folders_used == 1 ? "" : "s");
  if (report.entries_skipped > 0) std::printf(", %d entries skipped (missing or not a folder)", report.entries_skipped);
  std::printf("\n");
  TablebaseEntry entry{};
  if (!tablebase_probe(board, entry)) {
    std::printf("              the position is not in the tables (too many men, castling rights or a table missing)\n");
    return;
  }
  static const char* const wdl_names[5] = {"loss", "loss saved by the 50-move rule", "draw",
                                           "win spoilt by the 50-move rule", "win"};
  std::printf("WDL:          %+d (%s, side to move, as right after a capture or pawn move)\n", entry.wdl,
              wdl_names[entry.wdl + 2]);
  std::printf("DTZ:          %+d (plies to the next capture or pawn move on the best line)\n", entry.dtz);
}

}  // namespace

int main(int argc, char** argv) {
  option_init_defaults();
  board_tables_init();
  rank_set_tables_init();
  king_zone_init();

  std::string fen;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--option") == 0) {
      if (i + 1 >= argc) usage();
      const std::string setting = argv[++i];
      const size_t equals = setting.find('=');
      if (equals == std::string::npos) usage();
      const std::string name = setting.substr(0, equals);
      if (!option_assign(name.c_str(), setting.c_str() + equals + 1)) {
        std::fprintf(stderr, "quindle-eval: no option named \"%s\"\n", name.c_str());
        process_exit(2);
      }
    } else if (std::strcmp(argv[i], "--evalfile") == 0) {
      if (i + 1 >= argc) usage();
      option_assign("EvalFile", argv[++i]);
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      usage();
    } else {
      // The FEN may come as one argument or as its words.
      if (!fen.empty()) fen += ' ';
      fen += argv[i];
    }
  }
  if (fen.empty()) fen = StartFen;

  // The network: the built-in one unless "EvalFile" names another; a file
  // that cannot be used ends the tool rather than showing another network.
  std::string network_message;
  if (!nnue_startup(network_message)) {
    std::fprintf(stderr, "quindle-eval: the built-in network is unusable: %s\n", network_message.c_str());
    process_exit(2);
  }
  const char* eval_file = option_get("EvalFile");
  if (!text_equal(eval_file, NnueBuiltinName) && !nnue_use(eval_file, network_message)) {
    std::fprintf(stderr, "quindle-eval: %s\n", network_message.c_str());
    process_exit(2);
  }

  const EvalSettings settings = eval_settings_from_options();
  pawn_table_init(settings);
  material_table_init(settings);
  psq_tables_init(settings);
  eval_weights_init(settings);
  static Board board;
  board_from_fen(board, fen.c_str());

  EvalCaches caches;
  EvalBreakdown detail;
  const int value = evaluate_explained(board, caches, detail);
  print_board(board);
  print_breakdown(detail);
  std::printf("Value:        %+d (side to move)\n", value);
  if (const Network* net = nnue_network()) {
    std::printf("Network:      %+d (side to move; %s)\n", nnue_evaluate(*net, board),
                nnue_network_name() == NnueBuiltinName ? "the built-in network" : nnue_network_name().c_str());
  }
  print_tablebase(board);
  process_exit(0);
}
