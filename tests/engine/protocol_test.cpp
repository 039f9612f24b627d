// The frame of the protocol, through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/protocol.h"
#include "search/tunables.h"
#include "support/engine_process.h"

namespace {

// Compared as a whole line, so every change of the engine's banner has to be made here as well.
const char* const Banner = "Quindle based on Tobrin 2.1 by the Tobrin authors";

// The order counts as much as the text, because UciReplyIsExact compares the whole reply as one
// list. The setoption tests rest on the same defaults and ranges: "it stays 16" and "set to 4" for
// Hash follow from its line here, so a changed default has to be carried into their rows too.
const std::vector<std::string> DefaultOptionLines = {
    "option name Hash type spin default 16 min 4 max 1024",
    "option name Clear Hash type button",
    "option name Move Overhead type spin default 0 min 0 max 5000",
    "option name MultiPV type spin default 1 min 1 max 256",
    "option name UCI_ShowWDL type check default false",
    "option name UCI_LimitStrength type check default false",
    "option name UCI_Elo type spin default 1500 min 1000 max 2000",
    "option name Ponder type check default false",
    "option name OwnBook type check default true",
    "option name BookFile type string default book_small.bin",
    "option name NullMove Pruning type combo default Always var Always var Fail High var Never",
    "option name NullMove Reduction type spin default 3 min 1 max 3",
    "option name Verification Search type combo default Always var Always var Endgame var Never",
    "option name Verification Reduction type spin default 5 min 1 max 6",
    "option name History Pruning type check default true",
    "option name History Threshold type spin default 60 min 0 max 100",
    "option name Futility Pruning type check default true",
    "option name Futility Base type spin default 80 min 0 max 500",
    "option name Futility Step type spin default 20 min 0 max 100",
    "option name Futility Depth type spin default 3 min 0 max 5",
    "option name Delta Pruning type check default true",
    "option name Delta Margin type spin default 50 min 0 max 500",
    "option name Quiescence Check Plies type spin default 1 min 0 max 2",
    "option name Quiescence Capture Pruning type check default true",
    "option name Material type spin default 100 min 0 max 400",
    "option name Piece Activity type spin default 100 min 0 max 400",
    "option name King Safety type spin default 100 min 0 max 400",
    "option name Pawn Structure type spin default 100 min 0 max 400",
    "option name Passed Pawns type spin default 100 min 0 max 400",
    "option name UCI_Chess960 type check default false",
    "option name Search Style type combo default Classic var Classic var Modern",
    "option name SyzygyPath type string default <empty>",
    "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
    "option name Syzygy50MoveRule type check default true",
    "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
    "option name EvalFile type string default <internal>",
    "option name Threads type spin default 1 min 1 max 256",
};

// The engine with its banner already read.
struct Session {
  EngineProcess engine;
  Session() {
    auto banner = engine.read_line();
    EXPECT_EQ(banner.value_or("<none>"), Banner);
  }
  // Returns everything from the request up to and including "uciok". Lines the engine printed
  // earlier and nobody has read come first in the list, for example an "info string" answer to a
  // setoption. If "uciok" never comes, the check fails and the list is empty.
  std::vector<std::string> uci() {
    engine.send("uci");
    auto lines = engine.read_until("uciok");
    EXPECT_TRUE(lines.has_value());
    return lines.value_or(std::vector<std::string>{});
  }
  // Asks with a fresh "uci" each time, so the line shows the value held now and not the one at the
  // start. Other lines in the reply, such as complaints about a setoption, are passed over; an
  // option that is not announced gives an empty string.
  std::string option_line(const std::string& name) {
    for (const auto& line : uci()) {
      // The " type" after the name makes the whole name count: "Futility" alone would not find
      // "Futility Pruning".
      if (line.rfind("option name " + name + " type", 0) == 0) return line;
    }
    return "";
  }
};

TEST(ProtocolTest, BannerComesBeforeAnyInput) {
  // A bare process is used instead of Session, whose constructor would already have taken the
  // banner under test.
  EngineProcess engine;
  EXPECT_EQ(engine.read_line().value_or("<none>"), Banner);
  // Nothing else is said until something is asked.
  EXPECT_FALSE(engine.read_line(300).has_value());
}

// Nothing may be missing, added or moved between "id name" and "uciok". In the tuning build the
// expected rows are made from tunable_table itself, so a new tunable needs no change here, while a
// new option needs its line in DefaultOptionLines.
TEST(ProtocolTest, UciReplyIsExact) {
  Session s;
  std::vector<std::string> expected = {"id name Quindle 1.0", "id author the Quindle developers"};
  expected.insert(expected.end(), DefaultOptionLines.begin(), DefaultOptionLines.end());
  // The tuning build announces Modern's tunables after them.
  if (TuningBuild)
    for (const TunableRow& row : tunable_table)
      expected.push_back("option name " + std::string(row.name) + " type spin default " +
                         std::to_string(row.default_value) + " min " + std::to_string(row.min) + " max " +
                         std::to_string(row.max));
  expected.push_back("uciok");
  EXPECT_EQ(s.uci(), expected);
}

TEST(ProtocolTest, IsreadyBeforeUciAnswersReadyok) {
  Session s;
  s.engine.send("isready");
  EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok");
}

// Commands are matched exactly: a blank before or after "isready", or capital letters, make it an
// unknown line. The list also holds real commands that have nothing to do at this point, such as
// "stop" and "ponderhit" with no search running.
TEST(ProtocolTest, UnknownLinesAreIgnoredSilently) {
  Session s;
  for (const char* line : {"hello", "isready ", " isready", "ISREADY", "debug on", "stop", "ponderhit",
                           "ucinewgame", "setoption", "setoption value 4 name Hash", "register later", ""}) {
    s.engine.send(line);
  }
  s.engine.send("isready");
  // All the lines above went in without a read, so an answer to one of them would turn up here in
  // place of "readyok". The wait that follows then shows that "isready" was answered only once.
  EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok");
  EXPECT_FALSE(s.engine.read_line(200).has_value());
}

TEST(ProtocolTest, CarriageReturnBeforeLineFeedIsDropped) {
  Session s;
  // Sent raw to control the line ending. A carriage return that stayed on the line would make it
  // as unknown as "isready " with a blank, and no answer would come.
  s.engine.send_raw("isready\r\n");
  EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok");
}

// Tests what is stored, not what is said: the value is read back through the option lines of a
// later "uci". Numbers out of range are moved to the nearest bound, so 9 for Futility Depth
// becomes 5, while words that do not fit leave the old value standing.
TEST(ProtocolTest, SetoptionStoresValuesShownByUci) {
  struct Case {
    const char* reason;
    const char* command;
    // The option whose line is looked up afterwards. For the unknown name "Cores" it is Hash,
    // which must still have its default.
    const char* option;
    const char* expected_line;
  } cases[] = {
      {"name matched ignoring case", "setoption name delta margin value 75", "Delta Margin",
       "option name Delta Margin type spin default 75 min 0 max 500"},
      {"a spin value above its range is announced at the top", "setoption name Futility Depth value 9",
       "Futility Depth", "option name Futility Depth type spin default 5 min 0 max 5"},
      {"a spin value below its range is announced at the bottom", "setoption name Hash value -1", "Hash",
       "option name Hash type spin default 4 min 4 max 1024"},
      {"value with blanks", "setoption name BookFile value my book.bin", "BookFile",
       "option name BookFile type string default my book.bin"},
      {"empty value after 'value '", "setoption name BookFile value ", "BookFile",
       "option name BookFile type string default "},
      {"'value' without a blank is ignored", "setoption name Ponder value", "Ponder",
       "option name Ponder type check default false"},
      {"two blanks before value leave a blank in the name", "setoption name Ponder  value true", "Ponder",
       "option name Ponder type check default false"},
      {"name after value is ignored", "setoption value true name Ponder", "Ponder",
       "option name Ponder type check default false"},
      {"unknown name is ignored", "setoption name Cores value 4", "Hash",
       "option name Hash type spin default 16 min 4 max 1024"},
      {"a check keeps true or false: an empty value is refused", "setoption name Ponder value ", "Ponder",
       "option name Ponder type check default false"},
      {"a check in any letter case is stored as announced", "setoption name Ponder value TRUE", "Ponder",
       "option name Ponder type check default true"},
      {"an unknown combo value keeps the value before", "setoption name Search Style value Bogus", "Search Style",
       "option name Search Style type combo default Classic var Classic var Modern"},
      {"a combo word in any letter case is stored as announced", "setoption name search style value modern",
       "Search Style", "option name Search Style type combo default Modern var Classic var Modern"},
      {"a spin value that is no number keeps the value before", "setoption name Hash value 64MB", "Hash",
       "option name Hash type spin default 16 min 4 max 1024"},
  };
  for (const auto& c : cases) {
    // A new engine for each row, so every row starts from the defaults and its place in the table
    // does not matter.
    Session s;
    s.engine.send(c.command);
    EXPECT_EQ(s.option_line(c.option), c.expected_line) << c.reason;
  }
}

// The counterpart of the test before: here the answer itself is compared. A value moved into the
// range ends with "set to", a refused one with "it stays" and the value kept, and a command that
// was taken, or that names no option, gets no answer.
TEST(ProtocolTest, SetoptionSaysWhatItCannotTake) {
  struct Case {
    const char* reason;
    const char* command;
    const char* answer;  // "": no answer
  } cases[] = {
      {"an unknown name", "setoption name Cores value 4", "info string setoption: no option named \"Cores\"; ignored"},
      {"a blank left at the end of the name", "setoption name Hash  value 8",
       "info string setoption: no option named \"Hash \"; ignored"},
      {"an unknown name without a value", "setoption name Cores", "info string setoption: no option named \"Cores\"; ignored"},
      {"no value after a name that needs one", "setoption name Hash",
       "info string setoption: no value given for Hash; it stays 16"},
      {"the word value ending the line", "setoption name Ponder value",
       "info string setoption: no value given for Ponder; it stays false"},
      {"an empty check value", "setoption name Ponder value ",
       "info string setoption: Ponder takes true or false, not \"\"; it stays false"},
      {"a check value that is no boolean", "setoption name OwnBook value on",
       "info string setoption: OwnBook takes true or false, not \"on\"; it stays true"},
      {"an unknown combo word", "setoption name Search Style value Bogus",
       "info string setoption: Search Style takes Classic or Modern, not \"Bogus\"; it stays Classic"},
      {"a combo of three words", "setoption name NullMove Pruning value sometimes",
       "info string setoption: NullMove Pruning takes Always, Fail High or Never, not \"sometimes\"; it stays Always"},
      {"a spin value that is no number", "setoption name Threads value many",
       "info string setoption: Threads takes 1 to 256, not \"many\"; it stays 1"},
      {"a spin value above the range is moved into it", "setoption name MultiPV value 300",
       "info string setoption: MultiPV takes 1 to 256, not 300; set to 256"},
      {"a spin value below the range is moved into it", "setoption name Hash value 1",
       "info string setoption: Hash takes 4 to 1024, not 1; set to 4"},
      {"a value it takes", "setoption name Hash value 32", ""},
      {"a check in upper case", "setoption name Ponder value TRUE", ""},
      {"a string takes any text", "setoption name BookFile value no such book.bin", ""},
      {"a button", "setoption name Clear Hash", ""},
      {"no name at all", "setoption value 4", ""},
  };
  for (const auto& c : cases) {
    Session s;
    s.engine.send(c.command);
    // "readyok" closes the answer, so silence can be shown at once without waiting for a time
    // limit to run out.
    s.engine.send("isready");
    std::vector<std::string> expected;
    if (c.answer[0] != '\0') expected.push_back(c.answer);
    expected.push_back("readyok");
    // The whole list is compared, so a second message or one too many fails as well as a wrong
    // text. For a silent row the list is "readyok" alone.
    EXPECT_EQ(s.engine.read_until("readyok").value_or(std::vector<std::string>{}), expected) << c.reason;
  }
}

// Both ways to end a session are covered: the "quit" command and the end of the input without one.
TEST(ProtocolTest, QuitAndEndOfInputEndWithStatusZero) {
  {
    Session s;
    s.engine.send("quit");
    EXPECT_EQ(s.engine.wait_exit(), 0);
    EXPECT_EQ(s.engine.error_output(), "");
  }
  {
    Session s;
    s.engine.send("isready");
    // The input is closed before the answer is read. The engine must still work off the line it
    // was sent and answer it, and only then end with status 0.
    s.engine.close_input();
    EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok");
    EXPECT_EQ(s.engine.wait_exit(), 0);
  }
}

TEST(ProtocolTest, VeryLongLinesAreSafe) {
  Session s;
  // An input line longer than the 65535-character buffer arrives as several
  // lines; an option value longer than an output line is cut, not overrun.
  s.engine.send("setoption name BookFile value " + std::string(70000, 'x'));
  auto line = s.option_line("BookFile");
  // The cut applies to the whole line and not to the value alone. The text before the value takes
  // 41 characters, which leaves 4054 of the 70000 x's.
  EXPECT_EQ(line.size(), 4095u);
  s.engine.send("isready");
  // The part of the long line beyond the input buffer is read as a line of its own, made up of
  // x's, and ignored like other unknown lines. The engine must be back in step afterwards and
  // answer the next command normally.
  EXPECT_EQ(s.engine.read_line().value_or("<none>"), "readyok");
}

}  // namespace
