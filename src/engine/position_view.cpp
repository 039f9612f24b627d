// The commands that show the game Board to a person rather than play on it:
// "d" (the diagram, its FEN and key), "eval" (its static value in the
// active search style) and "go perft N" (its legal move tree counted move
// by move). None of them changes the Board or starts a search.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/perft.h"
#include "engine/protocol.h"
#include "eval/eval_report.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"

namespace {

void send_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) send_line("%s", line.c_str());
}

// The deepest "go perft" taken: far beyond what ends in a day.
constexpr int PerftDepthMax = 20;

}  // namespace

void uci_show_board() {
  send_lines(board_diagram_lines(game_board));
  send_line("Fen: %s", board_to_fen(game_board, game_fullmove, false).c_str());
  send_line("Key: %016" PRIX64, static_cast<uint64_t>(game_board.hash_key));
}

void uci_show_eval() {
  engine_prepare();
  send_lines(board_diagram_lines(game_board));
  const Network* network = search_style_is_modern() ? nnue_network(engine_network) : nullptr;
  if (network != nullptr) {
    const std::string& name = nnue_network_name(engine_network);
    send_line("Network:      %+d (side to move; %s)", nnue_evaluate(*network, game_board),
              name == NnueBuiltinName ? "the built-in network" : name.c_str());
    return;
  }
  // The hand-written evaluation with caches of its own, so that the
  // search's caches are left as they are.
  static EvalCaches caches;
  caches.clear();
  EvalBreakdown detail;
  const int value = evaluate_explained(engine_eval_tables, game_board, caches, detail);
  send_lines(eval_breakdown_lines(detail));
  send_line("Value:        %+d (side to move)", value);
}

bool go_is_perft(const char* line) {
  if (std::strncmp(line, "go ", 3) != 0) return false;
  const char* word = line + 3;
  while (*word == ' ') ++word;
  return std::strncmp(word, "perft", 5) == 0 && (word[5] == ' ' || word[5] == '\0');
}

void uci_perft(const char* line) {
  engine_prepare();
  const char* number = std::strstr(line, "perft") + 5;
  while (*number == ' ') ++number;
  char* end = nullptr;
  const long depth = std::strtol(number, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  if (end == number || *end != '\0' || depth < 1 || depth > PerftDepthMax) {
    send_line("info string go perft: a depth from 1 to %d expected, not \"%s\"", PerftDepthMax, number);
    return;
  }
  // The moves are written as "go" answers are, in the notation the option
  // chooses; the count runs on a copy, so the game Board is never touched.
  game_board.chess960 = option_as_bool("UCI_Chess960");
  static Board board;
  board = game_board;
  const uint64_t total = perft_divide(board, static_cast<int>(depth), [](Move m, uint64_t count) {
    char text[8];
    move_format(m, board, text, sizeof text);
    send_line("%s: %" PRIu64, text, count);
  });
  send_line("%s", "");
  send_line("Nodes searched: %" PRIu64, total);
}
