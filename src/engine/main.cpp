// The engine's entry point. Without arguments: start-up, then the command
// loop for good. "quindle bench [DEPTH]" runs the search bench in both search
// styles and exits, as
// engine testing frameworks expect.
#include <cstdio>
#include <cstring>

#include "engine/bench.h"
#include "engine/protocol.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    int depth = 0;
    if (argc == 2 && std::strcmp(argv[1], "spsa") == 0) return tuning_print_spsa();
    const bool bench = std::strcmp(argv[1], "bench") == 0;
    if (bench && argc == 2) return bench_run_styles(0);
    if (bench && argc == 3 && bench_parse_depth(argv[2], depth)) return bench_run_styles(depth);
    std::fprintf(stderr, "usage: quindle [bench [DEPTH]]  (DEPTH 1 to 63; no arguments: a UCI session)\n");
    return 2;
  }
  engine_startup();
  for (;;) uci_step();
}
