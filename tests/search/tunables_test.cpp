// Modern's tunables: the table's rows, the tuner's input text, the tuning
// options of the protocol, and every row reaching the search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "search/search_test_support.h"
#include "search/tunables.h"
#include "support/engine_process.h"

namespace {

// Works on its own copy, so the caller's text keeps its case. The cast to unsigned char matters
// because std::tolower is undefined for a negative char other than EOF.
std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(TunableTable, RowsAreNamedOnceWithTheirDefaultInRange) {
  // Holds the lower-cased names seen so far; insert reports false for a repeat, so two rows that
  // differ only in case fail here.
  std::set<std::string> names;
  const ModernTunables defaults = tunables_defaults();
  for (const TunableRow& row : tunable_table) {
    const std::string name = row.name;
    EXPECT_EQ(name.find(' '), std::string::npos) << name << ": tuners pass NAME=VALUE, a blank would split it";
    EXPECT_TRUE(names.insert(lower_case(name)).second) << name << ": names are matched ignoring case";
    EXPECT_LT(row.min, row.max) << name;
    // The default stands in two places, the struct and the table row; row.field is a member
    // pointer that picks the row's own value out of the struct, so a change to one alone fails.
    EXPECT_EQ(defaults.*row.field, row.default_value) << name;
    // Compares addresses, so the lookup must return this very row and not another with equal
    // contents.
    EXPECT_EQ(tunable_find(lower_case(name).c_str()), &row) << name;
    EXPECT_EQ(tunable_clamp(row, row.min - 1), row.min) << name;
    EXPECT_EQ(tunable_clamp(row, row.max + 1), row.max) << name;
  }
  EXPECT_EQ(tunable_find("Hash"), nullptr) << "an engine option is no tunable";
  EXPECT_EQ(tunable_find(""), nullptr);
}

TEST(TunableTable, SpsaInputHasOneLinePerRowInTheTunersFormat) {
  std::istringstream text(tunables_spsa_text());
  std::string line;
  int index = 0;
  while (std::getline(text, line)) {
    // Has to be an ASSERT: it ends the test before index could read past the table. Too few lines
    // show only in the count after the loop.
    ASSERT_LT(index, TunableCount) << "one line per row, no more: " << line;
    const TunableRow& row = tunable_table[index++];
    std::vector<std::string> fields;
    std::stringstream split(line);
    // Splitting at the comma alone leaves the blank at the front of each field but the first; the
    // next loop checks it and cuts it off, so that the fields compare bare.
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 7u) << line;
    for (size_t i = 1; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].substr(0, 1), " ") << line << ": fields are separated by \", \"";
      fields[i] = fields[i].substr(1);
    }
    EXPECT_EQ(fields[0], row.name);
    EXPECT_EQ(fields[1], "int") << line;
    EXPECT_EQ(std::atoi(fields[2].c_str()), row.default_value) << line;
    EXPECT_EQ(std::atoi(fields[3].c_str()), row.min) << line;
    EXPECT_EQ(std::atoi(fields[4].c_str()), row.max) << line;
    // A twentieth of the range, divided as a double so the fraction stays: a range 50 wide needs a
    // step of 2.5, not 2.
    EXPECT_DOUBLE_EQ(std::atof(fields[5].c_str()), (row.max - row.min) / 20.0) << line << ": the step";
    EXPECT_DOUBLE_EQ(std::atof(fields[6].c_str()), 0.002) << line << ": the rate";
  }
  EXPECT_EQ(index, TunableCount);
}

TEST(TunableTables, ReductionsGrowWithDepthAndMoveNumberAndFollowTheirTunables) {
  const ModernTables tables = modern_tables_of(tunables_defaults());
  // Each pair is used twice, as depth and move number and then swapped, so one loop checks growth
  // along both axes. Starting n at 2 keeps n - 1 at 1 or more, so row and column 0 are never read.
  for (int d = 1; d < 64; ++d)
    for (int n = 2; n < 64; ++n) {
      ASSERT_GE(tables.reduction[d][n], tables.reduction[d][n - 1]) << d << " " << n;
      ASSERT_GE(tables.reduction[n][d], tables.reduction[n - 1][d]) << n << " " << d;
    }
  EXPECT_EQ(tables.reduction[1][1], 0) << "no reduction at depth 1";
  EXPECT_EQ(tables.late_move_count[1][4], 3 + 16);
  // Integer division: 19 / 2 gives 9.
  EXPECT_EQ(tables.late_move_count[0][4], (3 + 16) / 2) << "half as many when not improving";

  ModernTunables deeper = tunables_defaults();
  // The base counts in hundredths of a ply, so 100 more moves the entry by exactly one, whatever
  // fraction it had before rounding. The two changes can share one copy because each is checked in
  // a different table.
  deeper.lmr_base += 100;
  deeper.lmp_base += 2;
  const ModernTables more = modern_tables_of(deeper);
  EXPECT_EQ(more.reduction[10][10], tables.reduction[10][10] + 1) << "a base one ply higher";
  EXPECT_EQ(more.late_move_count[1][4], tables.late_move_count[1][4] + 2);
}

TEST(TunableTable, QuindleSpsaPrintsTheTunersInput) {
  // Runs the real program, then compares its output with the text this test binary builds itself.
  EngineProcess process({"spsa"});
  process.close_input();
  const int status = process.wait_exit(10000);
  std::string text;
  while (auto line = process.read_line(0)) text += *line + "\n";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, tunables_spsa_text());
  // A build that does not take the options says so, on standard error only.
  EXPECT_EQ(process.error_output().empty(), TuningBuild) << process.error_output();
}

// The node count of the last report line of a search.
long long nodes_of(const std::vector<std::string>& lines) {
  // Static, so the pattern is compiled once and not at every call.
  static const std::regex pattern(" nodes ([0-9]+)");
  std::smatch m;
  const std::string line = last_score_line(lines);
  return std::regex_search(line, m, pattern) ? std::atoll(m[1].str().c_str()) : -1;
}

// The nodes of two Modern searches to depth 9, a middle game with pins and
// one with queens and rooks on an open board.
long long modern_nodes() {
  // One thread makes the node count repeatable; with helpers it would vary with their timing, and
  // equal counts would no longer mean equal trees.
  run_commands({"setoption name Search Style value Modern", "setoption name Threads value 1"});
  long long nodes = 0;
  for (const char* fen : {"r2q1rk1/ppp2ppp/2np1n2/2b1p1B1/2B1P1b1/2NP1N2/PPP2PPP/R2Q1RK1 w - - 0 8",
                          "2r3k1/pp3ppp/4p3/3pP3/1q1P4/1P3Q2/P4PPP/2R3K1 w - - 0 25"})
    nodes += nodes_of(search(fen, "go depth 9"));
  // Puts back the style that other tests expect; Threads stays at 1.
  run_commands({"setoption name Search Style value Classic"});
  return nodes;
}

TEST(TuningOptions, EveryTunableReachesTheSearch) {
  // The engine is shared between tests, so values assigned earlier are dropped before the
  // reference count is taken.
  tuning_reset(search_test_engine());
  const long long defaults = modern_nodes();
  ASSERT_GT(defaults, 0);
  for (const TunableRow& row : tunable_table) {
    // At least one end of the range searches another tree than the default.
    std::string low = std::to_string(row.min), high = std::to_string(row.max);
    // Assigns directly rather than by "setoption", which the default build ignores for tunables,
    // so this test works in both builds.
    ASSERT_TRUE(tuning_assign(search_test_engine(), row.name, low.c_str()));
    const long long at_min = modern_nodes();
    ASSERT_TRUE(tuning_assign(search_test_engine(), row.name, high.c_str()));
    const long long at_max = modern_nodes();
    // Before the next row, so that only one tunable at a time is away from its default.
    tuning_reset(search_test_engine());
    EXPECT_TRUE(at_min != defaults || at_max != defaults) << row.name << ": " << at_min << " " << at_max;
  }
  EXPECT_EQ(modern_nodes(), defaults) << "the defaults back, the same tree again";
}

TEST(TuningOptions, AssignedValuesAreHeldWithinTheirRange) {
  struct Case {
    const char* reason;
    const char* name;
    const char* value;
    int expected;
  } cases[] = {
      {"inside the range", "rfp_margin", "150", 150},
      {"name matched ignoring case", "RFP_Margin", "90", 90},
      {"below the minimum", "rfp_margin", "-5", 40},
      {"above the maximum", "lmr_history_divisor", "99999999999", 16000},
      {"no number reads as 0, held at the minimum", "nmp_base", "many", 1},
  };
  // The expected numbers are the table's own limits written out, 40, 16000 and 1, so changing
  // those ranges means changing the cases. The value 99999999999 does not fit a 32-bit int and
  // must still end at the maximum instead of wrapping.
  for (const Case& c : cases) {
    tuning_reset(search_test_engine());
    ASSERT_TRUE(tuning_assign(search_test_engine(), c.name, c.value)) << c.reason;
    const TunableRow* row = tunable_find(c.name);
    EXPECT_EQ(tuning_values(search_test_engine()).*row->field, c.expected) << c.reason;
  }
  EXPECT_FALSE(tuning_assign(search_test_engine(), "no_such_tunable", "1"));
  tuning_reset(search_test_engine());
}

// The default build announces and takes none of them (its "uci" reply is
// checked line for line in the protocol tests); the tuning build both.
TEST(TuningOptions, AnnouncedAndTakenOnlyByTheTuningBuild) {
  tuning_reset(search_test_engine());
  const SearchRecord lines = run_commands({"uci"});
  int announced = 0;
  for (const TunableRow& row : tunable_table) {
    const std::string expected = "option name " + std::string(row.name) + " type spin default " +
                                 std::to_string(row.default_value) + " min " + std::to_string(row.min) + " max " +
                                 std::to_string(row.max);
    // Compares whole lines, so a wrong default or limit counts as not announced.
    for (const std::string& line : lines) announced += line == expected ? 1 : 0;
  }
  EXPECT_EQ(announced, TuningBuild ? TunableCount : 0);
  // rfind with position 0 tests for a prefix. The name is that of the tunable announced last, so a
  // row added after it changes this expectation.
  EXPECT_EQ(last_starting(lines, "option name").rfind(TuningBuild ? "option name lmr_history_divisor" : "option name Threads", 0), 0u)
      << "the tunables come after the other options";

  // 50 lies inside the range, whose minimum is 40, so the tuning build stores it unclamped; the
  // default build keeps the default, 112.
  run_commands({"setoption name rfp_margin value 50"});
  EXPECT_EQ(tuning_values(search_test_engine()).rfp_margin, TuningBuild ? 50 : 112);
  tuning_reset(search_test_engine());
}

}  // namespace
