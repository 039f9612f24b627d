// The engine's entry point. Without arguments: start-up, then the command
// loop for good. As engine testing frameworks expect, "quindle bench [DEPTH]"
// runs the search bench and exits, and "quindle "genfens N seed S book B
// [extra]" [quit]" (the request as one word, optionally followed by "quit")
// writes opening positions for data generation and exits; "quindle spsa"
// prints the tunables as a tuner's input.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/search_bench.h"
#include "engine/genfens.h"
#include "engine/protocol.h"

namespace {

constexpr const char* Usage =
    "usage: quindle [bench [DEPTH]]  (DEPTH 1 to 63; no arguments: a UCI session)\n"
    "       quindle \"genfens N seed S book <None|FILE> [extra]\" [quit]\n"
    "       quindle spsa  (the tunables as SPSA input)\n";

// "genfens ..." as one word (as frameworks pass it) or as several; a "quit"
// may follow the request. Gives the exit status.
int genfens_command(int argc, char** argv) {
  std::string text;
  int last = argc - 1;
  if (argc > 2 && std::strcmp(argv[last], "quit") == 0) --last;
  for (int i = 1; i <= last; ++i) text += std::string(i > 1 ? " " : "") + argv[i];
  GenfensRequest request;
  std::string error;
  if (!genfens_parse(text, request, error)) {
    std::fprintf(stderr, "genfens: %s\n%s", error.c_str(), Usage);
    return 2;
  }
  return genfens_run(request);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    int depth = 0;
    if (argc == 2 && std::strcmp(argv[1], "spsa") == 0) return tuning_print_spsa();
    const bool bench = std::strcmp(argv[1], "bench") == 0;
    if (bench && argc == 2) return bench_run_styles(0);
    if (bench && argc == 3 && bench_parse_depth(argv[2], depth)) return bench_run_styles(depth);
    if (std::strncmp(argv[1], "genfens", 7) == 0 && (argv[1][7] == ' ' || argv[1][7] == '\0'))
      return genfens_command(argc, argv);
    std::fputs(Usage, stderr);
    return 2;
  }
  // The one engine of the session; the process ends from the command loop.
  const auto engine = std::make_unique<Engine>();
  engine_startup(*engine);
  for (;;) uci_step(*engine);
}
