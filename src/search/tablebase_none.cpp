// Endgame tablebases in a build without the probing library (the plain
// build of tools/openbench/worker.mk on a machine that lacks it): the same
// interface as tablebase.cpp, with no table ever loaded. The "SyzygyPath"
// option is still announced, so that scripts that set it keep working; a
// value other than "<empty>" gets a line saying that it is ignored. The
// CMake build leaves this file out and always uses tablebase.cpp.
#include "base/system.h"
#include "search/tablebase.h"

TablebaseLoadReport tablebase_load(const char* path) {
  TablebaseLoadReport report{0, 0, 0, false, 0, {}, "", ""};
  if (path[0] != '\0' && !text_equal_nocase(path, "<empty>"))
    report.notice = "this build has no tablebase support (built without the probing library): SyzygyPath is ignored";
  return report;
}

int tablebase_men_loaded() { return 0; }

TablebaseSettings tablebase_settings_from(int, int probe_depth, bool rule50) {
  const int depth = probe_depth < 1 ? 1 : probe_depth > 100 ? 100 : probe_depth;
  return TablebaseSettings{0, depth, rule50};
}

bool tablebase_probe_wdl(const Board&, int&) { return false; }

bool tablebase_probe(const Board&, TablebaseEntry&) { return false; }

TablebaseProbe tablebase_node_probe(TranspositionTable&, const Board&, const TablebaseSettings&, int, int) {
  return TablebaseProbe{false, 0};
}

TablebaseVerdict tablebase_filter_root(const Board&, const TablebaseSettings&, MoveList&, MoveList& slower_wins) {
  slower_wins.count = 0;
  return TablebaseVerdict{false, 0, 0};
}

int tablebase_root_score(const TablebaseVerdict&, int search_value) { return search_value; }

const char* tablebase_hits_text(char* buffer, int size, uint64_t) {
  if (size > 0) buffer[0] = '\0';
  return size > 0 ? buffer : "";
}
