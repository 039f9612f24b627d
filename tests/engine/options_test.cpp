/*
 * Checks the engine's option table: which rows it holds, how names are matched, and how the text
 * sent for a value is stored and read back. Values go in through option_assign and come out
 * through option_get or option_as_bool. The tests share one engine, so the OptionTest fixture
 * restores the defaults around each of its tests.
 */
#include <gtest/gtest.h>

#include "engine/protocol.h"
#include "support/test_engine.h"

namespace {

class OptionTest : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps values left by another suite out of these tests, and
  // theirs out of later ones.
  void SetUp() override { option_init_defaults(test_engine()); }
  void TearDown() override { option_init_defaults(test_engine()); }
};

TEST_F(OptionTest, TableHoldsEveryRowWithItsDefault) {
  int rows = 0;
  // The walk ends at a row with an empty name, so that end row must follow the last real one and
  // is not counted in OptionCount.
  for (const OptionEntry* row = test_engine().options; row->name[0] != '\0'; ++row) {
    EXPECT_EQ(row->value_text, row->default_text) << row->name;
    ++rows;
  }
  EXPECT_EQ(rows, OptionCount);
  EXPECT_STREQ(test_engine().options[0].name, "Hash");
  EXPECT_STREQ(test_engine().options[OptionCount - 8].name, "UCI_Chess960");
  EXPECT_STREQ(test_engine().options[OptionCount - 7].name, "Search Style");
  EXPECT_STREQ(test_engine().options[OptionCount - 3].name, "SyzygyProbeLimit");
  EXPECT_STREQ(test_engine().options[OptionCount - 2].name, "EvalFile");
  EXPECT_STREQ(test_engine().options[OptionCount - 1].name, "Threads");
}

TEST_F(OptionTest, LookupIgnoresCaseButNotBlanks) {
  struct Case {
    const char* reason;
    const char* name;
    const char* expected;  // nullptr: no row
  } cases[] = {
      {"exact", "Hash", "Hash"},
      {"lower case", "hash", "Hash"},
      {"upper case", "HASH", "Hash"},
      {"mixed case with a blank", "nullmove pruning", "NullMove Pruning"},
      {"two blanks between the words", "NullMove  Pruning", nullptr},
      {"trailing blank", "Hash ", nullptr},
      {"unknown", "Cores", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    const OptionEntry* row = option_lookup(test_engine(), c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(row, nullptr) << c.reason;
    } else {
      // ASSERT leaves the test on a missing row, because the next check reads through the pointer.
      ASSERT_NE(row, nullptr) << c.reason;
      EXPECT_STREQ(row->name, c.expected) << c.reason;
    }
  }
}

TEST(TextToIntTest, TakesTheLeadingNumber) {
  struct Case {
    const char* reason;
    const char* text;
    int expected;
  } cases[] = {
      {"plain", "64", 64},
      {"letters after the digits", "12abc", 12},
      {"no leading digits", "abc", 0},
      {"empty", "", 0},
      {"negative", "-5", -5},
      {"leading blanks", "  7", 7},
      {"beyond int saturates", "99999999999999", 2147483647},
      {"below int saturates", "-99999999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_int(c.text), c.expected) << c.reason;
}

// The number is read first and limited second, and the result is stored as text: "75abc" becomes
// "75", while "abc" reads as 0 and is raised to the lower end, 1. Assigning an out-of-range value
// still returns true.
TEST_F(OptionTest, SpinValuesAreKeptInsideTheirRange) {
  struct Case {
    const char* reason;
    const char* name;
    const char* text;
    const char* stored;
  } cases[] = {
      {"inside the range", "Futility Depth", "4", "4"},
      {"the upper end", "Futility Depth", "5", "5"},
      {"above the range", "Futility Depth", "9", "5"},
      {"below the range", "Hash", "-1", "4"},
      {"far above the range", "Hash", "99999999999999", "1024"},
      {"letters after the digits", "Delta Margin", "75abc", "75"},
      {"no number reads as 0, then the range", "NullMove Reduction", "abc", "1"},
      {"a lower end of 0", "History Threshold", "-7", "0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(option_assign(test_engine(), c.name, c.text));
    EXPECT_STREQ(option_get(test_engine(), c.name), c.stored) << c.reason;
  }
  ASSERT_TRUE(option_assign(test_engine(), "BookFile", "-1"));
  EXPECT_STREQ(option_get(test_engine(), "BookFile"), "-1") << "a string is kept as sent";
}

TEST_F(OptionTest, BooleanReadingAcceptsTrueYesAndOne) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"true", true}, {"TRUE", true}, {"Yes", true}, {"1", true},   {"false", false},
      {"no", false},  {"0", false},   {"", false},   {"on", false}, {"true ", false},
  };
  for (const auto& c : cases) {
    // Assigning succeeds even for texts such as "on" or the empty one; they then read as false.
    ASSERT_TRUE(option_assign(test_engine(), "Ponder", c.text));
    EXPECT_EQ(option_as_bool(test_engine(), "Ponder"), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(OptionTest, AssignReplacesTheValueAndRefusesUnknownNames) {
  // Written under one spelling and read under another, so both must reach the same row.
  EXPECT_TRUE(option_assign(test_engine(), "delta margin", "75"));
  EXPECT_STREQ(option_get(test_engine(), "Delta Margin"), "75");
  EXPECT_FALSE(option_assign(test_engine(), "No Such Option", "1"));
}

TEST(OptionDeathTest, UnknownNameInTheEngineIsFatal) {
  // The statement runs in a child process, so the exit does not end the test program; the pattern
  // is matched against its stderr.
  EXPECT_EXIT(option_get(test_engine(), "No Such Option"), ::testing::ExitedWithCode(1),
              "^option_get\\(\\): unknown option \"No Such Option\"\n$");
}

}  // namespace
