// The match referee: short games of the engine against itself come out
// clean, each kind of fault of a misbehaving engine is counted, and matches
// of two option sets (or another engine) are paired by opening, stopped by
// the SPRT and refused when an option does not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tool_run.h"
#include "tools/xml_check.h"

namespace {

// Runs the quindle-referee program through the shell and judges it from outside, by exit status,
// printed summary and log. Most tests build an argument string, pass it to run_referee and read
// counts from the result with figure(); expect_clean holds the checks shared by matches that must
// show no fault. Engines are the quindle binary, an installed Stockfish, or a fake one whose
// reaction to "go" is a piece of shell script. The signal test writes its own command line,
// because it has to act while the referee is still running.
struct RefereeRun {
  int exit_status = -1;
  std::string output;
  std::string log;

  // The number after "NAME " on its own summary line, or -1.
  int figure(const std::string& name) const {
    std::istringstream lines(output);
    std::string line;
    // The rest of the line must be digits alone: for "games", the line "games 2" gives 2 while
    // "games 2 of 4" is passed over. The first line that fits wins.
    while (std::getline(lines, line))
      if (line.rfind(name + " ", 0) == 0 && line.find_first_not_of("0123456789", name.size() + 1) == std::string::npos)
        return std::atoi(line.c_str() + name.size() + 1);
    // A missing line must differ from a count of 0, or a fault counter dropped from the summary
    // would look like a run without faults.
    return -1;
  }
};

// Adds --quiet and --log after the caller's arguments and reads the log once the command has
// returned. A log that was not written leaves the log text empty, which expect_clean notices
// because it looks for an entry per game.
RefereeRun run_referee(const std::string& arguments) {
  const std::string log_path = scratch_directory() + "/referee.log";
  RefereeRun run;
  run.exit_status = run_command(std::string(QUINDLE_TOOL_DIR) + "/quindle-referee " + arguments + " --quiet --log '" +
                                    log_path + "'",
                                run.output);
  std::ifstream log(log_path);
  std::stringstream text;
  text << log.rdbuf();
  run.log = text.str();
  return run;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives an empty string for a file that cannot be opened, so a missing chart shows up as a failed
// xml_fault or find in the caller.
std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The points of the chart's one series (its polyline).
int chart_points(const std::string& svg) {
  // The opening text is 18 characters long, which is where the coordinates begin. Each point is an
  // "x,y" pair, so its commas count the points: "10,20 30,40" gives 2.
  const size_t line = svg.find("<polyline points=\"");
  if (line == std::string::npos) return 0;
  const size_t end = svg.find('"', line + 18);
  return count_of(svg.substr(line + 18, end - line - 18), ",");
}

void expect_clean(const RefereeRun& run, int games) {
  EXPECT_EQ(run.exit_status, 0) << run.output << run.log;
  EXPECT_EQ(run.figure("games"), games) << run.output;
  // Each game must have exactly one result. A summary line that is missing adds -1 and upsets the
  // sum.
  EXPECT_EQ(run.figure("white wins") + run.figure("black wins") + run.figure("draws"), games) << run.output;
  for (const char* fault : {"crashes", "hangs", "illegal moves", "time losses", "illegal info moves", "stray output"})
    EXPECT_EQ(run.figure(fault), 0) << fault << "\n" << run.output << run.log;
  EXPECT_NE(run.output.find("result clean"), std::string::npos) << run.output;
  // The space after the number keeps "game 1 " from being found in "game 10 ".
  for (int g = 1; g <= games; ++g)
    EXPECT_NE(run.log.find("game " + std::to_string(g) + " "), std::string::npos) << "game " << g << " not logged";
  EXPECT_EQ(run.log.find("FAULT"), std::string::npos) << run.log;
}

TEST(RefereeTest, TwoShortGamesOfTheEngineAgainstItselfAreClean) {
  const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY +
                                     " --games 2 --time 2000 --inc 20 --max-plies 60 --concurrency 2 --seed 3");
  expect_clean(run, 2);
  EXPECT_GT(run.figure("plies"), 0);
}

TEST(RefereeTest, SoakGamesWithOptionChangesRestartsAndInterruptionsAreClean) {
  const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY +
                                     " --soak --restart-every 1 --games 2 --time 1000 --inc 10 --max-plies 60"
                                     " --seed 5");
  expect_clean(run, 2);
  EXPECT_GT(run.figure("option changes"), 0);
  // With a restart after every game, two games have one gap between them, hence one restart.
  EXPECT_EQ(run.figure("engine restarts"), 1);
}

TEST(RefereeMatchTest, TwoOptionSetsPlayEachOpeningOfTheFileWithBothColours) {
  // Neither line has move counters, and only the first has an id; the log is later expected to
  // show both positions completed with "0 1".
  const std::string openings = write_file(
      "two.epd", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - id \"open\";\n"
                 "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq -\n");
  const std::string chart = scratch_directory() + "/elo.svg";
  const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY + " --openings " + openings +
                                     " --option2 Material=50 --setoption OwnBook=false --games 4 --time 1000"
                                     " --inc 10 --max-plies 40 --concurrency 2 --seed 4 --svg " + chart);
  expect_clean(run, 4);
  // The course of the match: the Elo after each game that has a pair.
  const std::string svg = file_text(chart);
  EXPECT_EQ(xml_fault(svg, "svg"), "") << svg;
  EXPECT_NE(svg.find("Elo of engine1"), std::string::npos) << svg;
  // The first game to finish completes no pair, so four games can give at most three points.
  EXPECT_GE(chart_points(svg), 1) << svg;
  EXPECT_LE(chart_points(svg), 3) << svg;
  EXPECT_EQ(run.figure("pairs"), 2) << run.output;
  EXPECT_EQ(run.figure("engine1 wins") + run.figure("engine1 draws") + run.figure("engine1 losses"), 4);
  EXPECT_NE(run.output.find("elo "), std::string::npos) << run.output;
  for (const char* fen : {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1",
                          "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 0 1"})
    EXPECT_EQ(count_of(run.log, "position fen " + std::string(fen)), 2) << fen << "\n" << run.log;
  EXPECT_EQ(count_of(run.log, "white engine1"), 2) << run.log;
  // An engine's own option comes before the shared one. The newline in the engine1 check below
  // proves that nothing follows OwnBook there, so Material reached engine2 alone. Each line is
  // expected once per game.
  EXPECT_EQ(count_of(run.log, "engine2 started with Material=50, OwnBook=false"), 4) << run.log;
  EXPECT_EQ(count_of(run.log, "engine1 started with OwnBook=false\n"), 4) << run.log;
}

TEST(RefereeMatchTest, Chess960GamesSpeakTheKingTakesRookNotation) {
  // A Chess960 start, and a position that castling mates at once (the king
  // stays on g1, the rook goes to f1: "g1h1"), each with both colours.
  const std::string openings =
      write_file("chess960.epd",
                 "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq -\n"
                 "8/8/8/8/8/3N4/pP6/k5KR w K -\n");
  const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY + " --chess960 --openings " + openings +
                                     " --setoption OwnBook=false --games 4 --time 2000 --inc 20 --max-plies 60"
                                     " --concurrency 2 --seed 6");
  expect_clean(run, 4);
  // Two engines started for each of four games make 8.
  EXPECT_EQ(count_of(run.log, "started with UCI_Chess960=true, OwnBook=false"), 8) << run.log;
  EXPECT_EQ(count_of(run.log, "position fen 8/8/8/8/8/3N4/pP6/k5KR w K - 0 1"), 2) << run.log;
  // After g1h1 the rook on f1 checks the king on a1 along the first rank and covers b1; a2 holds
  // Black's own pawn, and the knight on d3 guards b2. White therefore wins after one ply,
  // whichever engine has the colour.
  EXPECT_EQ(count_of(run.log, "result 1-0 (checkmate) after 1 plies\n  moves g1h1\n"), 2) << run.log;
}

TEST(RefereeMatchTest, SprtStopsTheMatchOnceDecided) {
  // Without its material term the engine gives pieces away: a decision in a
  // few pairs, far below the game limit.
  const std::string chart = scratch_directory() + "/sprt.svg";
  const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY +
                                     " --option2 Material=0 --setoption OwnBook=false --sprt --elo0 0 --elo1 200"
                                     " --games 200 --time 1000 --inc 10 --concurrency 2 --seed 6 --svg " + chart);
  // The LLR after every game, against its bounds.
  const std::string svg = file_text(chart);
  EXPECT_EQ(xml_fault(svg, "svg"), "") << svg;
  EXPECT_NE(svg.find("log-likelihood ratio"), std::string::npos) << svg;
  EXPECT_NE(svg.find("H1 accepted"), std::string::npos) << svg;
  // The ratio has a point for every game, unlike the Elo chart, which needs a finished pair.
  EXPECT_EQ(chart_points(svg), run.figure("games")) << svg;
  EXPECT_EQ(run.exit_status, 0) << run.output << run.log;
  EXPECT_NE(run.output.find("sprt H1 accepted"), std::string::npos) << run.output;
  // Staying well below the 200 games allowed shows that the decision ended the match, not the
  // limit.
  EXPECT_LT(run.figure("games"), 60) << run.output;
  EXPECT_NE(run.output.find("llr "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("result clean"), std::string::npos) << run.output;
}

TEST(RefereeMatchTest, ATerminationSignalEndsTheMatchWithTheSummaryOfTheGamesPlayed) {
  RefereeRun run;
  const std::string log_path = scratch_directory() + "/referee.log";
  // The signal comes once the first game is logged (or after a minute).
  const std::string referee = std::string(QUINDLE_TOOL_DIR) + "/quindle-referee --engine " + QUINDLE_BINARY +
                              " --games 1000 --time 1000 --inc 10 --concurrency 2 --quiet --log " + log_path;
  // The referee runs in the background so that the shell can watch its log, 600 times 0.1 s at
  // most, before sending the signal. The final wait makes the referee's exit status that of the
  // whole command, which the next check relies on. The script already stands in single quotes, so
  // the log path goes in unquoted and must hold no spaces.
  run.exit_status = run_command("sh -c '" + referee + " & pid=$!; for i in $(seq 600); do grep -q \"^game \" " +
                                    log_path + " && break; sleep 0.1; done; kill -TERM $pid; wait $pid'",
                                run.output);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("stopped by a signal"), std::string::npos) << run.output;
  EXPECT_GT(run.figure("games"), 0) << run.output;
  // Fewer than the 1000 games asked for, but more than none, means that the signal cut the match
  // short and the finished games were still summed up.
  EXPECT_LT(run.figure("games"), 1000) << run.output;
  EXPECT_NE(run.output.find("result clean"), std::string::npos) << run.output;
}

TEST(RefereeMatchTest, AnOptionTheEngineDoesNotHaveStopsTheMatchBeforeAnyGame) {
  // A name the engine lacks and two values that do not fit, spread over the three ways of giving
  // an option.
  for (const char* option : {"--option1 'Serch Style=Modern'", "--option2 Hash=0", "--setoption OwnBook=perhaps"}) {
    SCOPED_TRACE(option);
    const RefereeRun run = run_referee(std::string("--engine ") + QUINDLE_BINARY + " " + option + " --games 2");
    // Status 2 sets a refused setup apart from status 1, which a run with faults gives. The -1
    // below means that no "games" line was printed at all.
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_EQ(run.figure("games"), -1) << run.output;
  }
}

TEST(RefereeMatchTest, AForeignEngineWithItsOwnOptionsIsDrivenCleanly) {
  const char* stockfish = "/usr/games/stockfish";
  if (access(stockfish, X_OK) != 0) GTEST_SKIP() << "no stockfish installed";
  const RefereeRun run = run_referee(std::string("--engine1 ") + QUINDLE_BINARY + " --engine2 " + stockfish +
                                     " --option2 Threads=1 --option2 Hash=16 --option2 UCI_LimitStrength=true"
                                     " --option2 UCI_Elo=1350 --games 2 --time 2000 --inc 20 --max-plies 60");
  expect_clean(run, 2);
  EXPECT_NE(run.output.find("(Stockfish"), std::string::npos) << run.output;
}

TEST(RefereeMatchTest, TimeOddsGiveEachEngineItsOwnClockAndIncrement) {
  // The fake engine (engine 1, white in the first game) writes down the
  // "go" it is sent; Quindle, black, has the shorter clock.
  const std::string heard = scratch_directory() + "/heard-go";
  // The fake engine appends to this file, so a line left from an earlier run would be taken for
  // the first "go".
  std::remove(heard.c_str());
  // The fixed answer e2e4 is legal only as White's first move, so the game cannot end cleanly and
  // the exit status is not checked.
  const RefereeRun run = run_referee("--engine1 " + fake_engine("echo \"$line\" >> '" + heard + "'; echo 'bestmove e2e4'") +
                                     " --engine2 " + QUINDLE_BINARY +
                                     " --games 1 --startpos --time1 2000 --inc1 20 --time2 300 --inc2 3");
  // Only the first "go" is compared, as it shows the clocks before any time is used. Engine 1 is
  // white, so its 2000+20 appears as wtime and winc.
  EXPECT_EQ(file_text(heard).substr(0, file_text(heard).find('\n')), "go wtime 2000 btime 300 winc 20 binc 3")
      << file_text(heard);
  EXPECT_NE(run.log.find("clock 2000+20 ms against 300+3 ms"), std::string::npos) << run.log;
  EXPECT_NE(run.output.find("2000+20 ms against 300+3 ms"), std::string::npos) << run.output;
}

// The script runs at each "go" the fake engine receives; counter must be spelled as figure()
// expects to find it in the summary.
struct FaultCase {
  const char* name;
  const char* on_go;     // what the fake engine (white, to move first) does
  const char* counter;   // the summary line that must count it
};

TEST(RefereeTest, EachFaultOfAMisbehavingEngineIsCountedAndFailsTheRun) {
  const FaultCase cases[] = {
      {"a move that is not legal", "echo 'bestmove e2e5'", "illegal moves"},
      {"a crash by signal on go", "kill -SEGV $$", "crashes"},
      {"an end of output on go", "exit 0", "crashes"},
      {"no answer at all", ":", "hangs"},
      {"an answer past the clock", "sleep 0.6; echo 'bestmove e2e4'", "time losses"},
      {"an illegal pv move", "echo 'info depth 1 score cp 0 pv e2e4 e2e4'; echo 'bestmove e2e4'", "illegal info moves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sleep of 600 ms overruns the 300 ms clock but ends within the further 1000 ms of grace,
    // so it counts as a time loss. The case that answers nothing outlasts both and counts as a
    // hang.
    const RefereeRun run = run_referee("--engine1 " + fake_engine(c.on_go) + " --engine2 " + QUINDLE_BINARY +
                                       " --games 1 --startpos --time 300 --inc 0 --grace 1000");
    EXPECT_EQ(run.exit_status, 1) << run.output;
    // At least one, not exactly one, because the script is repeated at a later "go": in the pv
    // case the first e2e4 is a legal move, but a second one would be a fault of another kind.
    EXPECT_GE(run.figure(c.counter), 1) << run.output;
    EXPECT_EQ(run.figure("games"), 1) << run.output;
    EXPECT_NE(run.log.find("FAULT"), std::string::npos) << run.log;
    EXPECT_NE(run.output.find("result FAULTS"), std::string::npos) << run.output;
  }
}

}  // namespace
