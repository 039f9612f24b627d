// Modern's tunables: the look-up by name, the tuner's input text and the
// tables derived from the values.
#include "search/tunables.h"

#include <cmath>
#include <cstdio>

#include "base/system.h"

namespace {

// Checks at compile time that each row's default lies in its range, then serves the same table
// through a case-blind search by name and a text dump with one line per row. Separately, it turns
// a set of values into reduction and late-move tables. Those hold computed copies, so a changed
// value has no effect on them until they are built again.
constexpr bool rows_sound() {
  for (const TunableRow& row : tunable_table)
    if (row.min > row.default_value || row.default_value > row.max) return false;
  return true;
}
static_assert(rows_sound(), "every default lies within its row's range");

}  // namespace

// Yields a pointer into the table itself, or null when no name matches.
const TunableRow* tunable_find(const char* name) {
  for (const TunableRow& row : tunable_table)
    if (text_equal_nocase(row.name, name)) return &row;
  return nullptr;
}

std::string tunables_spsa_text() {
  std::string text;
  for (const TunableRow& row : tunable_table) {
    char line[160];
    // The fifth field is a twentieth of the range, so 0 to 200 gives 10. A line, newline included,
    // must fit in 159 characters or its end is cut off.
    std::snprintf(line, sizeof line, "%s, int, %d, %d, %d, %g, %g\n", row.name, row.default_value, row.min, row.max,
                  (row.max - row.min) / 20.0, TunableSpsaRate);
    text += line;
  }
  return text;
}

void modern_tables_build(ModernTables& tables, const ModernTunables& tunables) {
  const double base = tunables.lmr_base / 100.0;
  const double divisor = tunables.lmr_divisor / 100.0;
  // Row and column 0 are set directly because log(0) is minus infinity. The cast drops the
  // fraction: base 0.8, divisor 2.5 and d = n = 8 give 2.53, stored as 2.
  for (int d = 0; d < 64; ++d)
    for (int n = 0; n < 64; ++n)
      tables.reduction[d][n] = d == 0 || n == 0 ? 0 : static_cast<int>(base + std::log(d) * std::log(n) / divisor);
  // The bound is inclusive, so each row needs TunableLmpDepthMax + 1 entries. With lmp_base 3 and
  // d 2 the counts are 3 (7 / 2 rounded down) and 7.
  for (int d = 0; d <= TunableLmpDepthMax; ++d) {
    tables.late_move_count[0][d] = (tunables.lmp_base + d * d) / 2;
    tables.late_move_count[1][d] = tunables.lmp_base + d * d;
  }
}
