// The tuning options: Modern's tunables as UCI spin options, announced and
// taken only by the tuning build (QUINDLE_TUNE).
#include <cstdio>

#include "engine/protocol.h"

// Keeps Modern's tunables in the Engine's own tuning member. Each tunable_table row holds a
// pointer to its field, through which announcing reads and assigning writes.
const ModernTunables& tuning_values(const Engine& engine) { return engine.tuning; }

void tuning_announce(Engine& engine) {
  for (const TunableRow& row : tunable_table)
    engine.send("option name %s type spin default %d min %d max %d", row.name, engine.tuning.*row.field, row.min,
                row.max);
}

bool tuning_assign(Engine& engine, const char* name, const char* value) {
  const TunableRow* row = tunable_find(name);
  if (row == nullptr) return false;
  // The value is clamped before it is stored, so an out-of-range number still gives true; false
  // means only an unknown name.
  engine.tuning.*row->field = tunable_clamp(*row, text_to_int(value));
  return true;
}

void tuning_reset(Engine& engine) { engine.tuning = tunables_defaults(); }

int tuning_print_spsa() {
  std::fputs(tunables_spsa_text().c_str(), stdout);
  // Goes to standard error, so that redirected tuner input stays free of it.
  if (!TuningBuild)
    std::fputs("note: only the tuning build (make tune, build-tune/quindle) announces these options\n", stderr);
  return 0;
}
