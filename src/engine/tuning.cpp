// The tuning options: Modern's tunables as UCI spin options, announced and
// taken only by the tuning build (QUINDLE_TUNE).
#include <cstdio>

#include "engine/protocol.h"

namespace {

ModernTunables tuning_current = tunables_defaults();

}  // namespace

const ModernTunables& tuning_values() { return tuning_current; }

void tuning_announce() {
  for (const TunableRow& row : tunable_table)
    send_line("option name %s type spin default %d min %d max %d", row.name, tuning_current.*row.field, row.min,
              row.max);
}

bool tuning_assign(const char* name, const char* value) {
  const TunableRow* row = tunable_find(name);
  if (row == nullptr) return false;
  tuning_current.*row->field = tunable_clamp(*row, text_to_int(value));
  return true;
}

void tuning_reset() { tuning_current = tunables_defaults(); }

int tuning_print_spsa() {
  std::fputs(tunables_spsa_text().c_str(), stdout);
  if (!TuningBuild)
    std::fputs("note: only the tuning build (make tune, build-tune/quindle) announces these options\n", stderr);
  return 0;
}
