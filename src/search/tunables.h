// Modern's tunables: the margins, reductions and pruning limits of the Modern
// search style, one row each in tunable_table with its name, default,
// minimum and maximum. The search reads them as plain ints from
// SearchParameters::tunables (a ModernTunables, filled before every "go"),
// never by name; the tables derived from them (late-move reductions and
// counts) are rebuilt into ModernTables when a value changes. The tuning build
// (QUINDLE_TUNE) announces every row as a UCI spin option of the same name,
// and "quindle spsa" prints the rows as a tuner's input.
#pragma once

#include <string>

// One field per tunable; the defaults are the table's (tunables_defaults).
struct ModernTunables {
  // Quiet-move history: the bonus of a move is depth x step, at most max.
  int history_bonus_step;
  int history_bonus_max;
  // Reverse futility: at depth <= rfp_depth an evaluation rfp_margin per
  // ply (one ply fewer when improving) above beta stands for the node.
  int rfp_depth;
  int rfp_margin;
  // Razoring: at depth <= razor_depth an evaluation razor_margin per ply
  // below alpha goes to the quiescence search.
  int razor_depth;
  int razor_margin;
  // Null move from nmp_min_depth on, reduced by nmp_base + depth /
  // nmp_depth_divisor + min((eval - beta) / nmp_eval_divisor, nmp_eval_cap).
  int nmp_min_depth;
  int nmp_base;
  int nmp_depth_divisor;
  int nmp_eval_divisor;
  int nmp_eval_cap;
  // Late-move pruning: at depth <= lmp_depth the quiet moves after
  // lmp_base + depth^2 (half of it when not improving) are pruned.
  int lmp_depth;
  int lmp_base;
  // Futility: at depth <= fp_depth a quiet move is pruned when the
  // evaluation + fp_base + fp_step x depth does not reach alpha.
  int fp_depth;
  int fp_base;
  int fp_step;
  // Exchange pruning: at depth <= see_quiet_depth a quiet move losing more
  // than see_quiet_margin x depth^2, at depth <= see_capture_depth a capture
  // losing more than see_capture_margin x depth.
  int see_quiet_depth;
  int see_quiet_margin;
  int see_capture_depth;
  int see_capture_margin;
  // Delta pruning in the quiescence search: the margin is the "Delta Margin"
  // option plus delta_widening, since the network values the men higher
  // than the piece values the pruning adds (a pawn about 1.8 times).
  int delta_widening;
  // Late-move reductions from lmr_min_depth on: lmr_base / 100 + ln(depth)
  // x ln(move number) / (lmr_divisor / 100) plies, less by the quiet
  // move's ordering score / lmr_history_divisor.
  int lmr_min_depth;
  int lmr_base;
  int lmr_divisor;
  int lmr_history_divisor;

  bool operator==(const ModernTunables&) const = default;
};

// A row of the table: the option's name (no blanks, as tuners pass
// NAME=VALUE), the field it sets, the default and the inclusive range.
struct TunableRow {
  const char* name;
  int ModernTunables::*field;
  int default_value;
  int min;
  int max;
};

// The deepest lmp_depth allows: the late-move count table's size.
constexpr int TunableLmpDepthMax = 15;

inline constexpr TunableRow tunable_table[] = {
    {"history_bonus_step", &ModernTunables::history_bonus_step, 150, 50, 400},
    {"history_bonus_max", &ModernTunables::history_bonus_max, 1800, 600, 4000},
    {"rfp_depth", &ModernTunables::rfp_depth, 8, 3, 12},
    {"rfp_margin", &ModernTunables::rfp_margin, 112, 40, 250},
    {"razor_depth", &ModernTunables::razor_depth, 3, 1, 6},
    {"razor_margin", &ModernTunables::razor_margin, 350, 100, 700},
    {"nmp_min_depth", &ModernTunables::nmp_min_depth, 2, 1, 5},
    {"nmp_base", &ModernTunables::nmp_base, 3, 1, 6},
    {"nmp_depth_divisor", &ModernTunables::nmp_depth_divisor, 4, 2, 8},
    {"nmp_eval_divisor", &ModernTunables::nmp_eval_divisor, 280, 100, 600},
    {"nmp_eval_cap", &ModernTunables::nmp_eval_cap, 3, 0, 6},
    {"lmp_depth", &ModernTunables::lmp_depth, 8, 3, TunableLmpDepthMax},
    {"lmp_base", &ModernTunables::lmp_base, 3, 1, 10},
    {"fp_depth", &ModernTunables::fp_depth, 7, 3, 12},
    {"fp_base", &ModernTunables::fp_base, 140, 30, 350},
    {"fp_step", &ModernTunables::fp_step, 140, 30, 350},
    {"see_quiet_depth", &ModernTunables::see_quiet_depth, 8, 3, 12},
    {"see_quiet_margin", &ModernTunables::see_quiet_margin, 20, 5, 80},
    {"see_capture_depth", &ModernTunables::see_capture_depth, 8, 3, 12},
    {"see_capture_margin", &ModernTunables::see_capture_margin, 100, 30, 250},
    {"delta_widening", &ModernTunables::delta_widening, 100, 0, 400},
    {"lmr_min_depth", &ModernTunables::lmr_min_depth, 3, 2, 6},
    {"lmr_base", &ModernTunables::lmr_base, 75, 0, 200},
    {"lmr_divisor", &ModernTunables::lmr_divisor, 225, 120, 450},
    {"lmr_history_divisor", &ModernTunables::lmr_history_divisor, 6000, 2000, 16000},
};
constexpr int TunableCount = static_cast<int>(sizeof tunable_table / sizeof tunable_table[0]);

// Every field at its row's default.
constexpr ModernTunables tunables_defaults() {
  ModernTunables t{};
  for (const TunableRow& row : tunable_table) t.*row.field = row.default_value;
  return t;
}

// The row of a name (letter case ignored), or nullptr.
const TunableRow* tunable_find(const char* name);

// The value held within the row's range.
constexpr int tunable_clamp(const TunableRow& row, int value) {
  return value < row.min ? row.min : value > row.max ? row.max : value;
}

// A tuner's input: one line per row, "name, int, default, min, max, step,
// rate", with the step (max - min) / 20 and the rate 0.002.
constexpr double TunableSpsaRate = 0.002;
std::string tunables_spsa_text();

// The tables the search derives from the tunables: the late-move reduction
// by depth and move number (both held within 1 .. 63), and the number of
// quiet moves searched before the rest are pruned, by improving and depth.
struct ModernTables {
  int reduction[64][64];
  int late_move_count[2][TunableLmpDepthMax + 1];
};
void modern_tables_build(ModernTables& tables, const ModernTunables& tunables);
inline ModernTables modern_tables_of(const ModernTunables& tunables) {
  ModernTables tables;
  modern_tables_build(tables, tunables);
  return tables;
}
