// quindle-bench: the search bench (see engine/search_bench.h), the same as
// "quindle bench [DEPTH]".
//
//   quindle-bench [--depth N] [--option "Name=Value"]... [--verbose]
//
// --depth replaces every position's depth (the fingerprint then differs);
// --option sets an engine option for the whole bench (to measure the speed
// of other settings, "Search Style=Modern" for example); --verbose shows the
// engine's own "info" and "bestmove" lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/search_bench.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: quindle-bench [--depth N] [--option \"Name=Value\"]... [--verbose]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int forced_depth = 0;
  bool verbose = false;
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
      if (!bench_parse_depth(argv[++i], forced_depth)) usage();
    } else if (std::strcmp(argv[i], "--option") == 0 && i + 1 < argc) {
      options.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      usage();
    }
  }
  return bench_run(forced_depth, verbose, options);
}
