// The openings of a match and the EPD lines they come from: what is read,
// what is refused (with its line), the seeded order with both colours per
// opening; and the check of option settings against an engine's options.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/board.h"
#include "referee/engine_process.h"
#include "referee/openings.h"

namespace {

// Feeds small EPD texts and option lines to the readers and compares what comes back with values
// worked out by hand. A line becomes an EpdRecord, a whole text becomes an Openings with its
// starts, and opening_for_game maps a game number to one of them. The fixture fills the board
// tables before its first test, as positions are checked by the rules of play there. The option
// test needs no board and stands outside the fixture.
class OpeningsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_tables_init(); }
};

TEST_F(OpeningsTest, EpdLinesGiveTheirPositionAndOperations) {
  EpdRecord r;
  std::string error;
  // The four EPD fields carry no move counters, so the reader adds "0 1" to make a full FEN. The
  // check and mate signs stay in the operand, while the quotes around an id are dropped.
  ASSERT_TRUE(epd_read_line("r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - bm Qxf7#; id \"mate.1\";",
                            r, error))
      << error;
  EXPECT_EQ(r.fen, "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 0 1");
  // Stops the test on a null result, since the next line dereferences it.
  ASSERT_NE(epd_operands(r, "bm"), nullptr);
  EXPECT_EQ(*epd_operands(r, "bm"), std::vector<std::string>{"Qxf7#"});
  EXPECT_EQ(*epd_operands(r, "id"), std::vector<std::string>{"mate.1"});
  // An operation that the line does not have gives null, not an empty list.
  EXPECT_EQ(epd_operands(r, "am"), nullptr);

  ASSERT_TRUE(epd_read_line("8/8/4k3/8/8/3K4/4P3/8 b - - 7 42", r, error)) << error;
  EXPECT_EQ(r.fen, "8/8/4k3/8/8/3K4/4P3/8 b - - 7 42") << "a full FEN keeps its counters";
  // The same record is read into again. Had the bm operand of the first line stayed in it, the
  // exact comparison with two moves would fail.
  ASSERT_TRUE(epd_read_line("4k3/8/8/8/8/8/8/4K2R w K - bm O-O Rh8+; c0 \"two moves\";", r, error)) << error;
  EXPECT_EQ(*epd_operands(r, "bm"), (std::vector<std::string>{"O-O", "Rh8+"}));
  EXPECT_EQ(*epd_operands(r, "c0"), std::vector<std::string>{"two moves"});
}

TEST_F(OpeningsTest, FileLinesThatAreNoPlayablePositionAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    const char* line;
  };
  // The lines run from broken syntax to positions that parse but cannot be played. In the fourth,
  // the rook on e1 already attacks the king on e8 with White to move. In the last two, the side to
  // move has no legal move, so a game could not start.
  const Case cases[] = {
      {"too few fields", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq"},
      {"a rank too long", "rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"},
      {"no king for black", "8/8/8/8/8/8/8/4K3 w - -"},
      {"the side not to move in check", "4k3/8/8/8/8/8/8/4R1K1 w - -"},
      {"an operation without its semicolon", "4k3/8/8/8/8/8/8/4K2R w K - bm Rh8"},
      {"checkmate: nothing to play", "R5k1/5ppp/8/8/8/8/8/6K1 b - -"},
      {"stalemate: nothing to play", "7k/5Q2/6K1/8/8/8/8/8 b - -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Openings o;
    std::string error;
    const std::string text = std::string("# a comment\n\n") + StartFen + "\n" + c.line + "\n";
    EXPECT_FALSE(openings_read_text(text, "book.epd", 1, o, error));
    // rfind from position 0 matches at the start of the string alone, so this is a prefix test.
    EXPECT_EQ(error.rfind("book.epd:4: ", 0), 0u) << error;
  }
  Openings o;
  std::string error;
  // A text without a single position is refused as well, so a successful read leaves at least one
  // opening to choose from.
  EXPECT_FALSE(openings_read_text("# only a comment\n", "empty.epd", 1, o, error));
  EXPECT_FALSE(openings_read_file("/nonexistent/openings.epd", 1, o, error));
}

TEST_F(OpeningsTest, PairsShareAnOpeningAndTheSeedShufflesTheOrder) {
  // Eight distinct positions: a white rook on different squares.
  const std::string text = "4k3/8/8/8/8/8/8/R3K3 w - -\n4k3/8/8/8/8/8/8/1R2K3 w - -\n4k3/8/8/8/8/8/8/2R1K3 w - -\n"
         "4k3/8/8/8/8/8/8/3RK3 w - -\n4k3/8/8/8/8/8/8/4KR2 w - -\n4k3/8/8/8/8/8/8/4K1R1 w - -\n"
         "4k3/8/8/8/8/8/8/4K2R w - -\n4k3/8/8/8/8/8/R7/4K3 w - -\n";
  Openings first, again, other;
  std::string error;
  ASSERT_TRUE(openings_read_text(text, "rooks.epd", 7, first, error)) << error;
  ASSERT_TRUE(openings_read_text(text, "rooks.epd", 7, again, error));
  ASSERT_TRUE(openings_read_text(text, "rooks.epd", 8, other, error));
  ASSERT_EQ(first.starts.size(), 8u);
  // The rook on a1 is the first line of the text. It has no id, so its name is made of the file
  // name and the line number.
  EXPECT_EQ(first.starts[0].fen, "4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(first.starts[0].name, "rooks.epd:1");

  std::set<std::string> seen;
  std::string order_first, order_again, order_other;
  // Games 2k and 2k+1 share an opening, so stepping by two visits each pair once: 16 games make 8
  // pairs for 8 openings.
  for (int game = 0; game < 16; game += 2) {
    EXPECT_EQ(opening_for_game(first, game).fen, opening_for_game(first, game + 1).fen) << "both colours, game "
                                                                                         << game;
    seen.insert(opening_for_game(first, game).fen);
    // The eight FENs differ, so the joined strings are equal just when the orders are.
    order_first += opening_for_game(first, game).fen;
    order_again += opening_for_game(again, game).fen;
    order_other += opening_for_game(other, game).fen;
  }
  EXPECT_EQ(seen.size(), 8u) << "eight pairs play each opening once";
  EXPECT_EQ(order_first, order_again) << "the same seed, the same order";
  // This rests on seeds 7 and 8 giving different orders. A change to the shuffle could make two
  // seeds agree by chance.
  EXPECT_NE(order_first, order_other) << "another seed, another order";
  // Game 16 belongs to pair 8, one past the last of eight openings, and wraps round to the first.
  EXPECT_EQ(opening_for_game(first, 16).fen, opening_for_game(first, 0).fen) << "the order starts again";
}

TEST_F(OpeningsTest, BuiltinListIsSoundAndKeepsItsOrder) {
  Openings o;
  std::string error;
  ASSERT_TRUE(openings_builtin(o, error)) << error;
  ASSERT_GE(o.starts.size(), 2u);
  EXPECT_EQ(o.starts[0].name, "ruy lopez");
  EXPECT_FALSE(o.starts[0].startpos_moves.empty());
  // Game 2 opens the second pair, so it gets starts[1]: the built-in list is played unshuffled.
  EXPECT_EQ(opening_for_game(o, 2).name, o.starts[1].name);
}

TEST(EngineOptionTest, SettingsAreCheckedAgainstTheAnnouncedOptions) {
  std::vector<EngineOption> announced;
  for (const char* line : {"option name Hash type spin default 16 min 1 max 33554432",
                           "option name UCI_LimitStrength type check default false",
                           "option name Search Style type combo default Classic var Classic var Modern",
                           "option name Clear Hash type button", "option name SyzygyPath type string default <empty>",
                           "id name not an option"}) {
    EngineOption o;
    // The sixth line is no option and must be turned down, which leaves five. The indexes below
    // follow the order of the lines.
    if (engine_option_read(line, o)) announced.push_back(o);
  }
  ASSERT_EQ(announced.size(), 5u);
  EXPECT_EQ(announced[2].name, "Search Style");
  EXPECT_EQ(announced[2].vars, (std::vector<std::string>{"Classic", "Modern"}));
  EXPECT_EQ(announced[0].max, 33554432);

  struct Case {
    const char* name;
    OptionSetting setting;
    bool accepted;
  };
  const Case cases[] = {
      {"a spin in range", {"Hash", "16"}, true},
      {"names ignore case", {"hash", "64"}, true},
      {"a spin below its minimum", {"Hash", "0"}, false},
      {"a spin that is no number", {"Hash", "16MB"}, false},
      {"a check", {"UCI_LimitStrength", "true"}, true},
      {"a check with another word", {"UCI_LimitStrength", "yes"}, false},
      {"a combo value", {"Search Style", "Modern"}, true},
      {"a combo value it does not list", {"Search Style", "Fast"}, false},
      {"a string", {"SyzygyPath", "/tables"}, true},
      {"a misspelt name", {"Serch Style", "Modern"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check returns its complaint as text, and an empty text means that the setting is
    // accepted.
    EXPECT_EQ(engine_option_check(announced, c.setting).empty(), c.accepted)
        << engine_option_check(announced, c.setting);
  }
}

}  // namespace
