/*
 * Checks how the values of a "go" line become the limits of a search, and how that line is read in
 * the first place. The allocation tests fill a GoValues by hand, reset the search state, call
 * time_allocate and look at the limits, the polling period and the wait flag it left in the
 * search. The reading tests send text through read_go and look at the values and at what was
 * printed. All of them share the one test_engine(), so options and search state have to be set up
 * before each allocation and the options put back afterwards. Times are in seconds, while the text
 * of "go" and Move Overhead are in milliseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "support/test_engine.h"
#include "search/search.h"

namespace {

// A negative number stands for "not given". Zero could not, because a clock of 0 is a real value
// that leaves no time at all.
GoValues no_limits() { return GoValues{-1.0, -1.0, -1.0, -1.0, -1.0, -1, -1, -1, false, false}; }

// No limits but those the change sets.
template <typename Change>
GoValues with(Change change) {
  GoValues go = no_limits();
  change(go);
  return go;
}

// One "go" with the side and option that bear on it, and the limits expected from it. The two
// limits are compared only where time_capped is true, so the zeros in the uncapped rows are
// fillers.
struct AllocationCase {
  const char* reason;
  GoValues go;
  // 0 is White, who uses wtime and winc, and 1 is Black, who uses btime and binc.
  int side_to_move;
  bool ponder_option;
  bool time_capped;
  double soft;
  double hard;
};

// The usable time is R = 0.95 T less a margin of 1 s, or of 0.05 + 0.1 T where that is smaller,
// and never below 0: 60 s gives 56. The increment is added for 29 of the 30 planned moves, 56 + 29
// = 85, so soft is 85/30 and hard is half, 42.5. Both are held at R: 0.5 s with 0.5 s would plan
// 14.875/30, about 0.496, but R is 0.375. With movestogo 1 soft is all of 8.5, and hard is raised
// from its half to match.
TEST(TimeAllocationTest, WorkedValues) {
  const AllocationCase cases[] = {
      {"one minute, no increment", with([](GoValues& g) { g.wtime = 60; }), 0, false, true, 56.0 / 30, 28.0},
      {"one minute, one second increment", with([](GoValues& g) { g.wtime = 60; g.winc = 1; }), 0, false, true,
       85.0 / 30, 42.5},
      {"last move before the control", with([](GoValues& g) { g.wtime = 10; g.movestogo = 1; }), 0, false, true, 8.5,
       8.5},
      {"black uses btime and binc", with([](GoValues& g) { g.wtime = 1; g.btime = 60; g.binc = 1; }), 1, false, true,
       85.0 / 30, 42.5},
      {"ponder stretches the soft limit", with([](GoValues& g) { g.wtime = 60; }), 0, true, true, 1.25 * 56.0 / 30,
       28.0},
      {"movestogo above 30 counts as 30", with([](GoValues& g) { g.wtime = 60; g.movestogo = 40; }), 0, false, true,
       56.0 / 30, 28.0},
      {"negative increment counts as none", with([](GoValues& g) { g.wtime = 60; g.winc = -5; }), 0, false, true,
       56.0 / 30, 28.0},
      {"ten seconds keeps the one-second margin", with([](GoValues& g) { g.wtime = 10; }), 0, false, true, 8.5 / 30,
       4.25},
      // Below 9.5 s the margin is 50 ms and a tenth of the clock: R = 0.85 T - 0.05.
      {"five seconds: a margin of 0.55 s", with([](GoValues& g) { g.wtime = 5; }), 0, false, true, 4.2 / 30, 2.1},
      {"one second and 0.1 s: the increment is spent", with([](GoValues& g) { g.wtime = 1; g.winc = 0.1; }), 0,
       false, true, 3.7 / 30, 0.8},
      {"half a second and 0.5 s: soft and hard held at R", with([](GoValues& g) { g.wtime = 0.5; g.winc = 0.5; }),
       0, false, true, 0.375, 0.375},
      {"half a second, no increment", with([](GoValues& g) { g.wtime = 0.5; }), 0, false, true, 0.375 / 30,
       0.1875},
      {"under 59 ms nothing is usable", with([](GoValues& g) { g.wtime = 0.05; g.winc = 1; }), 0, false, true, 0.0,
       0.0},
      {"movetime: the hard limit governs", with([](GoValues& g) { g.movetime = 0.5; g.wtime = 60; }), 0, false, true,
       2.5, 0.5},
      {"a clock below 0 here means not given (the reader turns a sent one into 0)", with([](GoValues& g) { g.wtime = -0.001; }), 0, false, false, 0.0, 0.0},
      {"only the other side's clock is no limit", with([](GoValues& g) { g.btime = 60; }), 0, false, false, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    // The engine is shared, so the Ponder setting of the row before has to be cleared first. The
    // option must be assigned before time_allocate, which reads it while planning.
    option_init_defaults(test_engine());
    option_assign(test_engine(), "Ponder", c.ponder_option ? "true" : "false");
    // The limits live in the search state. Resetting it just before the call makes sure the values
    // read below come from this row.
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), c.go, c.side_to_move);
    EXPECT_EQ(test_engine().search.limits.time_capped, c.time_capped) << c.reason;
    if (c.time_capped) {
      // The tolerance takes up rounding, as fractions such as 56.0 / 30 have no exact binary form.
      EXPECT_NEAR(test_engine().search.limits.soft_limit, c.soft, 1e-9) << c.reason;
      EXPECT_NEAR(test_engine().search.limits.hard_limit, c.hard, 1e-9) << c.reason;
    }
  }
  // Puts the defaults back for the tests that follow in this process.
  option_init_defaults(test_engine());
}

// The usable time R is the same as in Classic; only the number of planned moves differs, 20 in
// place of 30. With a one-second increment that makes 56 + 19 = 75, so soft is 75/20 = 3.75 and
// hard is half of 75. With movestogo 10 soft grows to 5.6 while hard stays at 28.
TEST(TimeAllocationTest, ModernPlansOverTwentyMoves) {
  struct Case {
    const char* reason;
    GoValues go;
    double soft;
    double hard;
  } cases[] = {
      {"one minute, no increment: a twentieth", with([](GoValues& g) { g.wtime = 60; }), 56.0 / 20, 28.0},
      {"one minute, one second increment", with([](GoValues& g) { g.wtime = 60; g.winc = 1; }), 75.0 / 20, 37.5},
      {"movestogo above 20 counts as 20", with([](GoValues& g) { g.wtime = 60; g.movestogo = 25; }), 56.0 / 20, 28.0},
      {"a smaller movestogo is kept", with([](GoValues& g) { g.wtime = 60; g.movestogo = 10; }), 56.0 / 10, 28.0},
  };
  for (const auto& c : cases) {
    option_init_defaults(test_engine());
    // Assigned after the defaults, which would otherwise set the style back to Classic.
    option_assign(test_engine(), "Search Style", "Modern");
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), c.go, 0);
    EXPECT_TRUE(test_engine().search.limits.time_capped) << c.reason;
    EXPECT_NEAR(test_engine().search.limits.soft_limit, c.soft, 1e-9) << c.reason;
    EXPECT_NEAR(test_engine().search.limits.hard_limit, c.hard, 1e-9) << c.reason;
  }
  // Some later tests, such as EmergencyLimitForTheFirstIteration, set no options themselves and
  // would inherit Modern from here.
  option_init_defaults(test_engine());
}

// Every row is allocated twice, first with the default overhead of 0 and then with the one given,
// and the difference is checked. This shows that the overhead comes off the finished limits and
// not off the clock before planning: for one minute and 100 ms, hard goes from 28 to 27.9 and soft
// falls by the same 0.1 rather than by a thirtieth of it.
TEST(TimeAllocationTest, MoveOverheadComesOffThePlannedAndTheAllowedTime) {
  struct Case {
    const char* reason;
    GoValues go;
    // Option text in milliseconds. The option holds it within 0 to 5000, so "99999" takes 5 s and
    // "-50" takes nothing.
    const char* overhead;
    double taken;  // seconds off each limit (none goes below 0)
  } cases[] = {
      {"one minute: 100 ms off each", with([](GoValues& g) { g.wtime = 60; }), "100", 0.1},
      {"with an increment", with([](GoValues& g) { g.wtime = 60; g.winc = 1; }), "250", 0.25},
      {"a short clock", with([](GoValues& g) { g.wtime = 3; g.winc = 0.05; }), "50", 0.05},
      {"movetime too", with([](GoValues& g) { g.movetime = 0.5; }), "200", 0.2},
      {"more overhead than time leaves none", with([](GoValues& g) { g.movetime = 0.05; }), "100", 0.1},
      {"a clock nearly gone", with([](GoValues& g) { g.wtime = 1.2; }), "5000", 5.0},
      {"beyond the maximum acts as 5000 ms", with([](GoValues& g) { g.movetime = 10; }), "99999", 5.0},
      {"below the minimum acts as 0", with([](GoValues& g) { g.movetime = 10; }), "-50", 0.0},
  };
  for (const auto& c : cases) {
    option_init_defaults(test_engine());
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), c.go, 0);
    // This has to be a copy, since the second reset and allocation write over the same limits.
    const SearchLimits plain = test_engine().search.limits;
    ASSERT_TRUE(plain.time_capped) << c.reason;
    option_assign(test_engine(), "Move Overhead", c.overhead);
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), c.go, 0);
    // Limits that have dropped to 0 must still count as a cap. Were the flag lost, a clock used up
    // by the overhead would become a search without a time limit.
    EXPECT_TRUE(test_engine().search.limits.time_capped) << c.reason;
    // All three limits lose the same amount and stop at 0. A movetime of 0.05 s has an emergency
    // limit of 0.1 s, so 100 ms of overhead leaves 0 for it too.
    EXPECT_NEAR(test_engine().search.limits.soft_limit, std::max(plain.soft_limit - c.taken, 0.0), 1e-9) << c.reason;
    EXPECT_NEAR(test_engine().search.limits.hard_limit, std::max(plain.hard_limit - c.taken, 0.0), 1e-9) << c.reason;
    EXPECT_NEAR(test_engine().search.limits.emergency_limit, std::max(plain.emergency_limit - c.taken, 0.0), 1e-9) << c.reason;
  }
  // Without a clock there is nothing to take it from.
  option_assign(test_engine(), "Move Overhead", "1000");
  // With a depth as the only limit, even a large overhead must not create a time limit.
  GoValues depth_only = no_limits();
  depth_only.depth = 5;
  search_state_reset(test_engine().search);
  time_allocate(test_engine(), depth_only, 0);
  EXPECT_FALSE(test_engine().search.limits.time_capped);
  option_init_defaults(test_engine());
}

// Tests rules instead of single values, to catch a jump where one formula gives way to another:
// near 59 ms, where R leaves 0, and at 9.5 s, where the margin reaches its full second.
TEST(TimeAllocationTest, LimitsStayBelowTheClockAndGrowWithIt) {
  // Over clocks from 10 ms to 20 s, increments up to twice the clock and
  // every movestogo: soft <= hard, a margin of at least 5 per cent and 50 ms
  // (when there is that much), and limits that never shrink as the clock
  // grows. Both styles: Modern plans over fewer moves.
  for (const char* style : {"Classic", "Modern"}) {
    // Once per style is enough: the resets inside the loops clear the search state and leave the
    // options alone.
    option_init_defaults(test_engine());
    option_assign(test_engine(), "Search Style", style);
    for (const double increment : {0.0, 0.01, 0.1, 0.5, 2.0}) {
      for (const int moves_to_go : {-1, 1, 2, 10, 40}) {
        // The last limits start again from 0 for each pair of increment and movestogo, since
        // growth with the clock is promised only while the other values stay the same.
        double previous_soft = 0.0;
        double previous_hard = 0.0;
        // Steps of 5 per cent put as many clocks into the short range as into the long one, about
        // 155 in all.
        for (double clock = 0.01; clock <= 20.0; clock *= 1.05) {
          GoValues go = no_limits();
          go.wtime = clock;
          go.winc = increment;
          go.movestogo = moves_to_go;
          search_state_reset(test_engine().search);
          time_allocate(test_engine(), go, 0);
          const double soft = test_engine().search.limits.soft_limit;
          const double hard = test_engine().search.limits.hard_limit;
          const std::string where = std::string(style) + " clock " + std::to_string(clock) + " increment " +
                                    std::to_string(increment) + " movestogo " + std::to_string(moves_to_go);
          EXPECT_GE(soft, 0.0) << where;
          // This order holds for a clock. With a movetime soft may lie above hard, as in the 2.5
          // and 0.5 of WorkedValues, so no movetime is set here.
          EXPECT_LE(soft, hard + 1e-12) << where;
          // The bound is 95 per cent of the clock less 50 ms, and 0 when there is not that much.
          // For 10 s it is 9.45, well above the 8.5 usable; for 40 ms it is 0, so hard must be 0.
          EXPECT_LE(hard, clock * 0.95 - std::min(clock * 0.95, 0.05) + 1e-12) << where;
          EXPECT_GE(soft, previous_soft - 1e-12) << where;
          EXPECT_GE(hard, previous_hard - 1e-12) << where;
          previous_soft = soft;
          previous_hard = hard;
        }
      }
    }
  }
  option_init_defaults(test_engine());
}

// The clock gives a quarter of itself and the movetime its own length, but at least 0.1 s; with
// both, the smaller one counts. One second and a movetime of 2 s give min(0.25, 2) = 0.25. The
// floor of 0.1 s belongs to the movetime only, so a clock of 0 really gives 0.
TEST(TimeAllocationTest, EmergencyLimitForTheFirstIteration) {
  struct Case {
    const char* reason;
    // -1.0 means that the value is not sent.
    double wtime, movetime;
    double emergency;
  } cases[] = {
      {"a quarter of the clock", 0.5, -1.0, 0.125},
      {"a quarter of a long clock", 60.0, -1.0, 15.0},
      {"a clock of 0 ends it at the first check", 0.0, -1.0, 0.0},
      {"the movetime", -1.0, 2.0, 2.0},
      {"a tiny movetime still allows 100 ms", -1.0, 0.001, 0.1},
      {"a movetime beyond a quarter of the clock", 1.0, 2.0, 0.25},
  };
  for (const auto& c : cases) {
    GoValues go = no_limits();
    go.wtime = c.wtime;
    go.movetime = c.movetime;
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), go, 0);
    EXPECT_NEAR(test_engine().search.limits.emergency_limit, c.emergency, 1e-12) << c.reason;
  }
}

// A mate in N takes N moves of one side and N - 1 replies, so mate 3 becomes 2 * 3 - 1 = 5 plies.
// Negative numbers set no cap at all, and the cap itself is then not compared.
TEST(TimeAllocationTest, DepthAndMateCaps) {
  struct Case {
    const char* reason;
    int depth, mate;
    bool capped;
    int cap;
  } cases[] = {
      {"depth alone", 5, -1, true, 5},
      {"depth wins over mate", 5, 3, true, 5},
      {"mate alone is 2N-1 plies", -1, 3, true, 5},
      {"negative depth is not given", -3, -1, false, 0},
      {"negative mate is not given", -1, -2, false, 0},
  };
  for (const auto& c : cases) {
    GoValues go = no_limits();
    go.depth = c.depth;
    go.mate = c.mate;
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), go, 0);
    EXPECT_EQ(test_engine().search.limits.depth_capped, c.capped) << c.reason;
    if (c.capped) {
      EXPECT_EQ(test_engine().search.limits.depth_cap, c.cap) << c.reason;
    }
  }
}

// The hard limit decides how often the clock is looked at: from 1 s on the period is 10000, below
// that ShortTimePollPeriod, and below a tenth of a second TinyTimePollPeriod. A clock of 1 s has R
// = 0.8 and hard 0.4, which is short; a clock of 0.05 s has hard 0, which is tiny.
TEST(TimeAllocationTest, ShortTimePollsMoreOften) {
  struct Case {
    const char* reason;
    double wtime, movetime;
    int period;
  } cases[] = {
      {"plenty of time keeps the normal period", 60.0, -1.0, 10000},
      {"under a second and a bit on the clock leaves a zero hard limit", 1.0, -1.0, ShortTimePollPeriod},
      {"a short movetime", -1.0, 0.3, ShortTimePollPeriod},
      {"a movetime under a tenth of a second", -1.0, 0.05, TinyTimePollPeriod},
      {"a clock too short for a planned time leaves a zero hard limit", 0.05, -1.0, TinyTimePollPeriod},
      {"a movetime of a second or more keeps the normal period", -1.0, 1.0, 10000},
      {"no clock at all keeps the normal period", -1.0, -1.0, 10000},
  };
  for (const auto& c : cases) {
    GoValues go = no_limits();
    go.wtime = c.wtime;
    go.movetime = c.movetime;
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), go, 0);
    EXPECT_EQ(test_engine().search.control.poll_period, c.period) << c.reason;
    // The countdown has to be set along with the period. Otherwise the first look at the clock
    // would still come after the old, longer count, which may be too late for a tiny limit.
    EXPECT_EQ(test_engine().search.main_thread().poll_countdown, c.period) << c.reason;
  }
}

// Run 0 sets neither flag and must not wait, run 1 is "infinite" and run 2 is "ponder". Each of
// the two is enough by itself.
TEST(TimeAllocationTest, InfiniteAndPonderWaitForStop) {
  for (int i = 0; i < 3; ++i) {
    GoValues go = no_limits();
    go.infinite = i == 1;
    go.ponder = i == 2;
    search_state_reset(test_engine().search);
    time_allocate(test_engine(), go, 0);
    EXPECT_EQ(test_engine().search.control.wait_for_stop.load(), i != 0) << i;
  }
}

// The values of a "go" line read on the start position, and what it printed.
struct GoRead {
  GoValues go;
  std::string printed;
};
// Runs one line through go_read_values on the start position and catches what the engine prints
// meanwhile. The text is copied first because the reader takes a writable buffer and the callers
// pass literals.
GoRead read_go(const char* text) {
  static Board board;
  board_from_fen(board, StartFen);
  std::string copy = text;
  Engine& engine = test_engine();
  std::string printed;
  // The sink captures nothing and gets its target through sink_context. It adds a line feed after
  // each line, so several messages can be compared as one string.
  engine.sink = [](void* context, const char* line, size_t length) {
    static_cast<std::string*>(context)->append(line, length).push_back('\n');
  };
  engine.sink_context = &printed;
  const GoValues go = go_read_values(engine, copy.data(), board);
  // The string behind sink_context ends with this function. The sink left in place ignores its
  // context, so a later print does not write into a dead object; output stays silent from then on.
  engine.sink = [](void*, const char*, size_t) {};
  return GoRead{go, printed};
}

std::vector<std::string> move_texts(const MoveList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count; ++i) {
    // Room for the longest move text, five characters such as "e7e8q", and the end mark.
    char text[8];
    move_format(list.moves[i], text, sizeof text);
    texts.push_back(text);
  }
  return texts;
}

// One line carries all the keywords, so a keyword that swallowed a word too many would spoil the
// next one. Times arrive in milliseconds and are kept in seconds, 60000 as 60.0, while counts stay
// as they are.
TEST(GoReadingTest, KeywordsAndTheirNumbers) {
  const GoRead read = read_go("go  wtime 60000 btime 50000 winc 1000 binc 500 movestogo 20 depth 7 mate 2 nodes 123 "
                              "searchmoves e2e4 d2d4 movetime 300 infinite ponder unknown");
  const GoValues& go = read.go;
  EXPECT_DOUBLE_EQ(go.wtime, 60.0);
  EXPECT_DOUBLE_EQ(go.btime, 50.0);
  EXPECT_DOUBLE_EQ(go.winc, 1.0);
  EXPECT_DOUBLE_EQ(go.binc, 0.5);
  // "movetime" comes right after the searchmoves list, so this value also shows that a keyword
  // ends the list.
  EXPECT_DOUBLE_EQ(go.movetime, 0.3);
  EXPECT_EQ(go.movestogo, 20);
  EXPECT_EQ(go.depth, 7);
  EXPECT_EQ(go.mate, 2);
  EXPECT_EQ(go.nodes, 123);
  EXPECT_EQ(move_texts(go.searchmoves), (std::vector<std::string>{"e2e4", "d2d4"}));
  EXPECT_TRUE(go.infinite);
  EXPECT_TRUE(go.ponder);
  // The word "unknown" at the end is skipped without a message; only a keyword that lacks its
  // number is reported.
  EXPECT_EQ(read.printed, "");
}

// The word after a keyword is used up only if it is a number. In "go depth wtime 1000" the depth
// is reported and stays -1, and "wtime" is then read as a keyword of its own and gives 1.0.
TEST(GoReadingTest, KeywordWithoutItsNumberIsIgnoredAndSaid) {
  struct Case {
    const char* reason;
    const char* line;
    const char* printed;
    int depth;
    double wtime, movetime;
  } cases[] = {
      {"the line ends after the keyword", "go wtime", "info string go: wtime without its number is ignored\n", -1, -1.0,
       -1.0},
      {"a later keyword is still read", "go depth 3 movetime", "info string go: movetime without its number is ignored\n",
       3, -1.0, -1.0},
      {"the next keyword is no number and is read itself", "go depth wtime 1000",
       "info string go: depth without its number is ignored\n", -1, 1.0, -1.0},
      {"a word that is no number", "go nodes many movetime 20", "info string go: nodes without its number is ignored\n",
       -1, -1.0, 0.02},
      {"two keywords without numbers", "go depth movetime",
       "info string go: depth without its number is ignored\ninfo string go: movetime without its number is ignored\n",
       -1, -1.0, -1.0},
  };
  for (const auto& c : cases) {
    const GoRead read = read_go(c.line);
    EXPECT_EQ(read.printed, c.printed) << c.reason;
    EXPECT_EQ(read.go.depth, c.depth) << c.reason;
    EXPECT_DOUBLE_EQ(read.go.wtime, c.wtime) << c.reason;
    EXPECT_DOUBLE_EQ(read.go.movetime, c.movetime) << c.reason;
    // No row gives a usable node count, and "nodes many" must leave the value as not given instead
    // of 0.
    EXPECT_EQ(read.go.nodes, -1) << c.reason;
  }
}

// A clock that was sent has to stay recognisable as sent. Left negative, it would mean "not given"
// to time_allocate, and a side that has overstepped its time would search without a limit; as 0 it
// gets no time.
TEST(GoReadingTest, NegativeTimesCountAsZero) {
  const GoValues go = read_go("go wtime -100 btime -1 winc 1000 binc -5 movetime -20").go;
  EXPECT_DOUBLE_EQ(go.wtime, 0.0);
  EXPECT_DOUBLE_EQ(go.btime, 0.0);
  EXPECT_DOUBLE_EQ(go.movetime, 0.0);
  EXPECT_DOUBLE_EQ(go.winc, 1.0);
  EXPECT_DOUBLE_EQ(go.binc, -0.005) << "a negative increment is left to the allocation, which counts it as none";
  EXPECT_EQ(read_go("go nodes -5").go.nodes, 0);
}

// Blanks alone after "go" still make it bare. Any word ends that, so an unknown one leaves
// infinite off even though it sets nothing.
TEST(GoReadingTest, BareGoMeansInfinite) {
  for (const char* line : {"go", "go ", "go   "}) EXPECT_TRUE(read_go(line).go.infinite) << '"' << line << '"';
  EXPECT_FALSE(read_go("go depth 3").go.infinite);
  EXPECT_FALSE(read_go("go unknown").go.infinite) << "a word, even unknown, is not a bare go";
}

// A word is kept only if the whole of it is a legal move here: "e2e4q" and "e2e4x" fail although
// they begin with one, and "e7e5" belongs to the other side. The moves keep the order in which
// they were named.
TEST(GoReadingTest, SearchmovesKeepsTheLegalMovesItNames) {
  struct Case {
    const char* reason;
    const char* line;
    std::vector<std::string> moves;
    int depth;
  } cases[] = {
      {"two moves", "go searchmoves e2e4 g1f3", {"e2e4", "g1f3"}, -1},
      {"a keyword ends the list", "go searchmoves e2e4 depth 5", {"e2e4"}, 5},
      {"words that are not legal moves are skipped", "go searchmoves e2e5 e7e5 xyz e2e4 e2e4q e2e4x a1a1", {"e2e4"}, -1},
      {"a move named twice is kept once", "go searchmoves d2d4 d2d4", {"d2d4"}, -1},
      {"no legal move named: none kept", "go searchmoves e2e5 depth 2", {}, 2},
      {"nothing after the keyword", "go depth 4 searchmoves", {}, 4},
  };
  for (const auto& c : cases) {
    const GoValues go = read_go(c.line).go;
    EXPECT_EQ(move_texts(go.searchmoves), c.moves) << c.reason;
    // The depth shows that reading goes on behind the list, even when no move in it was kept.
    EXPECT_EQ(go.depth, c.depth) << c.reason;
  }
}

}  // namespace
