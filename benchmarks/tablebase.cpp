// Cost of one tablebase WDL probe as the search makes it (the Board turned
// into the library's bitboards, then the probe), over the positions of the
// test truth file, with the tables' pages already in memory.
//
//   build/benchmarks/bench_tablebase [TABLE_FOLDER]
//
// Without a folder it reads the repository's test tables.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "engine/protocol.h"
#include "search/tablebase.h"

namespace {

std::string table_folder = QUINDLE_TEST_TABLES;
std::vector<Board> positions;

void load_positions() {
  if (!positions.empty()) return;
  board_tables_init();
  tablebase_load(table_folder.c_str());
  std::ifstream file(table_folder + "/endgame-truth.epd");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    Board board;
    board_from_fen(board, line.substr(0, line.find(" wdl_table")).c_str());
    positions.push_back(board);
  }
}

void BM_WdlProbe(benchmark::State& state) {
  load_positions();
  if (positions.empty() || tablebase_men_loaded() == 0) {
    state.SkipWithError("no tables or no positions");
    return;
  }
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    int wdl = 0;
    if (tablebase_probe_wdl(positions[i], wdl)) sum += wdl;
    if (++i == positions.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_WdlProbe);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) table_folder = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
