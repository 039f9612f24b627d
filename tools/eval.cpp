// quindle-eval: shows the static evaluation of a position term by term.
//
//   quindle-eval [--option "Name=Value"]... [--evalfile FILE] [FEN]
//
// The options are set before the evaluation set-up runs, as the engine takes
// them before its first "isready". Without a FEN the start position is shown.
// The figures are the ones evaluate itself computes (evaluate_explained runs
// the same code with a record of every step), written out by
// eval/eval_report.h as the engine's "eval" command writes them. When a network is in use (the
// built-in one, or the file of "EvalFile", which --evalfile FILE sets), its
// value follows the hand-written one. With "SyzygyPath" set, the endgame
// tables' WDL and DTZ of the position follow, for checking a setup.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "engine/protocol.h"
#include "eval/eval_report.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "search/tablebase.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: quindle-eval [--option \"Name=Value\"]... [--evalfile FILE] [FEN]\n");
  process_exit(2);
}

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// The tables' word on the position, when "SyzygyPath" names any.
void print_tablebase(const Engine& engine, const Board& board) {
  const char* path = option_get(engine, "SyzygyPath");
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
  // The options as an engine's, read as an engine would read them.
  const auto owner = std::make_unique<Engine>();
  Engine& engine = *owner;
  option_init_defaults(engine);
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
      const OptionEntry* row = option_lookup(engine, name.c_str());
      if (row == nullptr) {
        std::fprintf(stderr, "quindle-eval: no option named \"%s\"\n", name.c_str());
        process_exit(2);
      }
      const OptionValueCheck check = option_value_check(*row, setting.c_str() + equals + 1);
      if (check.outcome == OptionValueOutcome::Refused) {
        std::fprintf(stderr, "quindle-eval: %s takes %s, not \"%s\"\n", row->name, check.range.c_str(),
                     setting.c_str() + equals + 1);
        process_exit(2);
      }
      option_assign(engine, row->name, check.stored.c_str());
    } else if (std::strcmp(argv[i], "--evalfile") == 0) {
      if (i + 1 >= argc) usage();
      option_assign(engine, "EvalFile", argv[++i]);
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
  NetworkInUse network;
  if (!nnue_startup(network, network_message)) {
    std::fprintf(stderr, "quindle-eval: the built-in network is unusable: %s\n", network_message.c_str());
    process_exit(2);
  }
  const char* eval_file = option_get(engine, "EvalFile");
  if (!text_equal(eval_file, NnueBuiltinName) && !nnue_use(network, eval_file, network_message)) {
    std::fprintf(stderr, "quindle-eval: %s\n", network_message.c_str());
    process_exit(2);
  }

  static EvalTables tables;
  eval_tables_build(tables, eval_settings_from_options(engine));
  static Board board;
  board.psq = &tables.psq;
  board_from_fen(board, fen.c_str());

  EvalCaches caches;
  EvalBreakdown detail;
  const int value = evaluate_explained(tables, board, caches, detail);
  print_lines(board_diagram_lines(board));
  print_lines(eval_breakdown_lines(detail));
  std::printf("Value:        %+d (side to move)\n", value);
  if (const Network* net = nnue_network(network)) {
    std::printf("Network:      %+d (side to move; %s)\n", nnue_evaluate(*net, board),
                network.name == NnueBuiltinName ? "the built-in network" : network.name.c_str());
  }
  print_tablebase(engine, board);
  process_exit(0);
}
