// The commands that show the game Board to a person rather than play on it:
// "d" (the diagram, its FEN and key), "eval" (its static value in the
// active search style) and "go perft N" (its legal move tree counted move
// by move). None of them changes the Board or starts a search.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/perft.h"
#include "engine/protocol.h"
#include "eval/eval_report.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"

namespace {

void send_lines(Engine& engine, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) engine.send("%s", line.c_str());
}

// The deepest "go perft" taken: far beyond what ends in a day.
constexpr int PerftDepthMax = 20;

}  // namespace

void uci_show_board(Engine& engine) {
  const Board& game_board = engine.game_board;
  send_lines(engine, board_diagram_lines(game_board));
  engine.send("Fen: %s", board_to_fen(game_board, engine.game_fullmove, false).c_str());
  engine.send("Key: %016" PRIX64, static_cast<uint64_t>(game_board.hash_key));
}

void uci_show_eval(Engine& engine) {
  engine_prepare(engine);
  Board& game_board = engine.game_board;
  send_lines(engine, board_diagram_lines(game_board));
  const Network* network = search_style_is_modern(engine) ? nnue_network(engine.network) : nullptr;
  if (network != nullptr) {
    const std::string& name = nnue_network_name(engine.network);
    engine.send("Network:      %+d (side to move; %s)", nnue_evaluate(*network, game_board),
                name == NnueBuiltinName ? "the built-in network" : name.c_str());
    return;
  }
  // The hand-written evaluation with caches of its own, so that the
  // search's caches are left as they are.
  const auto caches = std::make_unique<EvalCaches>();
  EvalBreakdown detail;
  const int value = evaluate_explained(engine.eval_tables, game_board, *caches, detail);
  send_lines(engine, eval_breakdown_lines(detail));
  engine.send("Value:        %+d (side to move)", value);
}

bool go_is_perft(const char* line) {
  if (std::strncmp(line, "go ", 3) != 0) return false;
  const char* word = line + 3;
  while (*word == ' ') ++word;
  return std::strncmp(word, "perft", 5) == 0 && (word[5] == ' ' || word[5] == '\0');
}

void uci_perft(Engine& engine, const char* line) {
  engine_prepare(engine);
  const char* number = std::strstr(line, "perft") + 5;
  while (*number == ' ') ++number;
  char* end = nullptr;
  const long depth = std::strtol(number, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  if (end == number || *end != '\0' || depth < 1 || depth > PerftDepthMax) {
    engine.send("info string go perft: a depth from 1 to %d expected, not \"%s\"", PerftDepthMax, number);
    return;
  }
  // The moves are written as "go" answers are, in the notation the option
  // chooses; the count runs on a copy, so the game Board is never touched.
  engine.game_board.chess960 = option_as_bool(engine, "UCI_Chess960");
  const auto board = std::make_unique<Board>(engine.game_board);
  const uint64_t total = perft_divide(*board, static_cast<int>(depth), [&engine, &board](Move m, uint64_t count) {
    char text[8];
    move_format(m, *board, text, sizeof text);
    engine.send("%s: %" PRIu64, text, count);
  });
  engine.send("%s", "");
  engine.send("Nodes searched: %" PRIu64, total);
}
