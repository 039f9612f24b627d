// quindle-tune: the reading of its input, the gain sequences at both ends of
// a run, the rounding and range of the perturbed values, the step along a
// result, the state file read back as written, the referee summary it reads,
// and whole runs against a referee in shell whose result is fixed, started
// afresh and resumed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "search/tunables.h"
#include "tools/tool_run.h"
#include "tune/spsa.h"

namespace {

// Checks the tuner from two sides: library functions are called directly with small inputs and
// known answers, and the built program is run through the shell on files in a scratch directory.
// The library tests go from input lines to parameters, then through gains, signs and engine values
// to the step and the saved state. The whole runs use the same library as their yardstick, since
// expected_after replays spsa_signs and spsa_step and compares the value with the one the program
// saved. An error in the step's arithmetic therefore shows in the step tests, not in the runs.
const std::string tune_tool = QUINDLE_TOOL_DIR "/quindle-tune";

// Sets start equal to value, as for a parameter that has not moved yet; a test that needs them
// apart changes one afterwards.
SpsaParameter parameter(double value, double min, double max, double c_end, double r_end = 0.002) {
  SpsaParameter p;
  p.name = "p";
  p.value = p.start = value;
  p.min = min;
  p.max = max;
  p.c_end = c_end;
  p.r_end = r_end;
  return p;
}

TEST(TuneInputTest, TheEnginesListOfTunablesIsReadWhole) {
  std::vector<SpsaParameter> parameters;
  std::string error;
  ASSERT_TRUE(spsa_read_input(tunables_spsa_text(), parameters, error)) << error;
  ASSERT_EQ(static_cast<int>(parameters.size()), TunableCount);
  for (int i = 0; i < TunableCount; ++i) {
    const TunableRow& row = tunable_table[i];
    const SpsaParameter& p = parameters[static_cast<size_t>(i)];
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.value, row.default_value) << row.name;
    EXPECT_EQ(p.start, row.default_value) << row.name;
    EXPECT_EQ(p.min, row.min) << row.name;
    EXPECT_EQ(p.max, row.max) << row.name;
    // The step is a twentieth of the range: a range of 40 to 250 gives 210 / 20 = 10.5.
    EXPECT_DOUBLE_EQ(p.c_end, (row.max - row.min) / 20.0) << row.name;
    EXPECT_DOUBLE_EQ(p.r_end, TunableSpsaRate) << row.name;
  }
}

TEST(TuneInputTest, CommentsAndBlankLinesAreSkippedAndFieldsMayCarryBlanks) {
  std::vector<SpsaParameter> parameters;
  std::string error;
  // The line ends in a carriage return as well as a newline, so the last field must still read as
  // a number with that character behind it.
  ASSERT_TRUE(spsa_read_input("# the margins\n\n  rfp_margin ,int,112, 40 ,250, 10.5,0.002\r\n", parameters, error))
      << error;
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].name, "rfp_margin");
  EXPECT_EQ(parameters[0].value, 112);
  EXPECT_EQ(parameters[0].c_end, 10.5);
}

TEST(TuneInputTest, LinesThatCannotBeTunedAreRefusedWithTheirLineAndReason) {
  const struct {
    const char* why;
    const char* text;
    const char* reason;
  } cases[] = {
      {"six fields", "a, int, 1, 0, 9, 1\n", "line 1: expected"},
      {"a float parameter", "a, float, 1, 0, 9, 1, 0.002\n", "only int parameters"},
      {"a value that is no number", "a, int, 1x, 0, 9, 1, 0.002\n", "field 3 (\"1x\") is not a number"},
      {"an empty field", "a, int, 1, , 9, 1, 0.002\n", "field 4"},
      {"min not below max", "a, int, 5, 5, 5, 1, 0.002\n", "min must be below max"},
      {"a value beyond max", "a, int, 10, 0, 9, 1, 0.002\n", "value outside"},
      {"a step of zero", "a, int, 1, 0, 9, 0, 0.002\n", "step must be above 0"},
      {"a negative rate", "a, int, 1, 0, 9, 1, -0.002\n", "rate must be above 0"},
      {"a name with a blank", "a b, int, 1, 0, 9, 1, 0.002\n", "one word"},
      {"a name with '='", "a=b, int, 1, 0, 9, 1, 0.002\n", "one word"},
      {"a name given twice, on its line", "a, int, 1, 0, 9, 1, 0.002\n# x\na, int, 2, 0, 9, 1, 0.002\n",
       "line 3: a given twice"},
      {"nothing to tune", "# only a comment\n", "no parameter"},
  };
  for (const auto& c : cases) {
    std::vector<SpsaParameter> parameters;
    std::string error;
    EXPECT_FALSE(spsa_read_input(c.text, parameters, error)) << c.why;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.why << ": " << error;
  }
}

TEST(TuneGainsTest, TheLastIterationHasTheInputsStepAndRate) {
  SpsaSchedule schedule;
  schedule.iterations = 2000;
  const SpsaParameter p = parameter(112, 40, 250, 10.5, 0.002);
  // Iterations count from 0, so the last one is iterations - 1; there both decay factors have come
  // down to 1.
  const SpsaGains last = spsa_gains(p, schedule, schedule.iterations - 1);
  EXPECT_NEAR(last.c_k, 10.5, 1e-9);
  // The rate is the ratio a / c^2, so the final a is 0.002 x 10.5 x 10.5 = 0.2205.
  EXPECT_NEAR(last.a_k / (last.c_k * last.c_k), 0.002, 1e-12);
  // The first iteration: c = c_end x N^0.101, a = a_end x ((A + N) / (A + 1))^0.602.
  const SpsaGains first = spsa_gains(p, schedule, 0);
  EXPECT_NEAR(first.c_k, 10.5 * std::pow(2000.0, 0.101), 1e-9);
  // Here A is 200, a tenth of the 2000 iterations, which makes A + N = 2200 and A + 1 = 201.
  EXPECT_NEAR(first.a_k, 0.002 * 10.5 * 10.5 * std::pow(2200.0 / 201.0, 0.602), 1e-9);
  SpsaGains before = first;
  // Samples every 97th iteration, each compared with the sample before it, so both gains must fall
  // strictly over the run and not just differ at its ends.
  for (int k = 1; k < schedule.iterations; k += 97) {
    const SpsaGains g = spsa_gains(p, schedule, k);
    EXPECT_LT(g.a_k, before.a_k) << k;
    EXPECT_LT(g.c_k, before.c_k) << k;
    before = g;
  }
}

TEST(TunePerturbationTest, EngineValuesAreRoundedAndHeldInRange) {
  SpsaSchedule schedule;
  schedule.iterations = 1;  // c_k = c_end at k = 0
  const std::vector<SpsaParameter> parameters = {
      parameter(3.4, 1, 6, 0.2),     // 3.6 and 3.2: the engines differ only after rounding
      parameter(3.0, 1, 6, 0.25),    // 3.25 and 2.75: both round to 3
      parameter(9.8, 0, 10, 1.0),    // 10.8 is held at max
      parameter(0.3, 0, 10, 1.0),    // with sign -1: -0.7 is held at min
      parameter(150, 50, 400, 17.5)  // 167.5 rounds away from zero
  };
  // One sign for each parameter, in the same order. The plus engine gets value + sign x c and the
  // minus engine value - sign x c, so the fourth parameter's -1 gives plus 0.3 - 1 = -0.7, held at
  // 0, and minus 1.3, rounded to 1. In the last one 150 - 17.5 = 132.5 rounds to 133.
  const SpsaPerturbation p = spsa_perturb(parameters, schedule, 0, {1, 1, 1, -1, 1});
  EXPECT_EQ(p.plus, (std::vector<long long>{4, 3, 10, 0, 168}));
  EXPECT_EQ(p.minus, (std::vector<long long>{3, 3, 9, 1, 133}));
}

TEST(TuneStepTest, ValuesMoveWithTheResultAndTheSignAndStayInRange) {
  SpsaSchedule schedule;
  schedule.iterations = 100;
  const SpsaParameter start = parameter(100, 0, 200, 10);
  // The gains must come from the same iteration, 5, that is passed to spsa_step below, or the
  // expected values would not fit.
  const SpsaGains g = spsa_gains(start, schedule, 5);
  // The result is wins minus losses of the plus engine, and a step is sign x result x a_k / c_k.
  // For this parameter a_k / c_k ends at 0.2 / 10 = 0.02 and is larger earlier, so a result of 2
  // moves the value by more than 0.04, enough to cross a limit that is 0.01 away.
  const struct {
    const char* why;
    double value;
    int sign;
    int result;
    double expected;
  } cases[] = {
      {"the plus engine won a pair", 100, 1, 2, 100 + 2 * g.a_k / g.c_k},
      {"the same with the sign flipped", 100, -1, 2, 100 - 2 * g.a_k / g.c_k},
      {"the plus engine lost a game", 100, 1, -1, 100 - g.a_k / g.c_k},
      {"an even result", 100, 1, 0, 100},
      {"a step past max", 199.99, 1, 2, 200},
      {"a step past min", 0.01, 1, -2, 0},
  };
  for (const auto& c : cases) {
    std::vector<SpsaParameter> parameters = {start};
    parameters[0].value = c.value;
    spsa_step(parameters, schedule, 5, {c.sign}, c.result);
    EXPECT_NEAR(parameters[0].value, c.expected, 1e-12) << c.why;
    // The start is a record of where tuning began, so a step must leave it at 100 even when the
    // value set above was another.
    EXPECT_EQ(parameters[0].start, 100) << c.why;
  }
}

// A resumed run relies on this: the signs of iteration k can be made again from the seed and k
// alone, with no generator state to save.
TEST(TuneSignsTest, SignsFollowFromTheSeedAndTheIteration) {
  EXPECT_EQ(spsa_signs(41, 7, 24), spsa_signs(41, 7, 24));
  EXPECT_NE(spsa_signs(41, 7, 24), spsa_signs(41, 8, 24));
  EXPECT_NE(spsa_signs(41, 7, 24), spsa_signs(42, 7, 24));
  int plus = 0;
  for (int k = 0; k < 200; ++k)
    for (int s : spsa_signs(3, k, 24)) {
      ASSERT_TRUE(s == 1 || s == -1);
      plus += s == 1;
    }
  // There are 200 x 24 = 4800 signs, so 2400 is half. The standard deviation for fair signs is
  // about 35, and with the seed fixed the count is the same on every run.
  EXPECT_NEAR(plus, 2400, 200) << "about half of the signs are +1";
}

// A state with values that differ from field to field where a mix-up could hide: wins, draws and
// losses are distinct and add up to the 34 games. The first value has many decimals, so a text
// with too few digits would not give it back.
SpsaState sample_state() {
  SpsaState s;
  s.schedule.iterations = 1234;
  s.seed = 41;
  s.completed = 17;
  s.games = 34;
  s.wins = 10;
  s.draws = 15;
  s.losses = 9;
  s.time_losses = 1;
  s.faults = 2;
  s.parameters = {parameter(112.12345678901234, 40, 250, 10.5), parameter(0.1, 0, 6, 0.3)};
  s.parameters[0].name = "rfp_margin";
  s.parameters[0].start = 112;
  s.parameters[1].name = "nmp_eval_cap";
  return s;
}

// Compares doubles with == on purpose, because a rounded value would make a resumed run drift from
// an unbroken one. A field added to SpsaState or SpsaParameter has to be added here, or the round
// trip test will not notice its loss.
bool same_state(const SpsaState& a, const SpsaState& b) {
  if (a.parameters.size() != b.parameters.size()) return false;
  for (size_t i = 0; i < a.parameters.size(); ++i) {
    const SpsaParameter &p = a.parameters[i], &q = b.parameters[i];
    if (p.name != q.name || p.value != q.value || p.start != q.start || p.min != q.min || p.max != q.max ||
        p.c_end != q.c_end || p.r_end != q.r_end)
      return false;
  }
  return a.schedule.iterations == b.schedule.iterations && a.schedule.alpha == b.schedule.alpha &&
         a.schedule.gamma == b.schedule.gamma && a.schedule.a_share == b.schedule.a_share && a.seed == b.seed &&
         a.completed == b.completed && a.games == b.games && a.wins == b.wins && a.draws == b.draws &&
         a.losses == b.losses && a.time_losses == b.time_losses && a.faults == b.faults;
}

TEST(TuneStateTest, AStateIsReadBackExactlyAsWritten) {
  const SpsaState written = sample_state();
  SpsaState read;
  std::string error;
  ASSERT_TRUE(spsa_state_read(spsa_state_text(written), read, error)) << error;
  EXPECT_TRUE(same_state(written, read)) << spsa_state_text(read);
}

TEST(TuneStateTest, TextsThatAreNoStateAreRefused) {
  const std::string good = spsa_state_text(sample_state());
  // The good text without its first line, so that the "another file" case differs from a valid
  // state in the heading alone.
  const std::string body = good.substr(good.find('\n') + 1);
  // Most cases append one line to a text that is accepted by itself, so the refusal can only come
  // from that line.
  const struct {
    const char* why;
    std::string text;
    const char* reason;
  } cases[] = {
      {"another file", "hello\n" + body, "not a tuner state"},
      {"an unknown key", good + "speed 3\n", "unknown key speed"},
      {"a negative count", good + "games -1\n", "bad value of games"},
      {"no iterations planned", good + "iterations 0\n", "bad value of iterations"},
      {"a parameter line cut short", good + "parameter x 1 1 0 9\n", "a name and six numbers"},
      {"a parameter outside its range", good + "parameter x 10 1 0 9 1 0.002\n", "value outside"},
      {"no parameter", "quindle-tune state 1\niterations 5\n", "no parameter"},
  };
  for (const auto& c : cases) {
    SpsaState state;
    std::string error;
    EXPECT_FALSE(spsa_state_read(c.text, state, error)) << c.why;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.why << ": " << error;
  }
}

// The lines of a referee summary the tuner reads, among others it skips.
const char* const referee_summary =
    "games 2\nwhite wins 1\ncrashes 0\nhangs 1\nillegal moves 0\ntime losses 1\nengine1 points 1.5\n"
    "engine1 wins 1\nengine1 draws 1\nengine1 losses 0\npentanomial 0 0 0 1 0\nresult FAULTS (see the log)\n";

TEST(TuneRefereeTest, TheResultAndFaultsAreReadFromTheSummary) {
  RefereeSummary s;
  ASSERT_TRUE(referee_summary_read(referee_summary, s));
  EXPECT_EQ(s.games, 2);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.draws, 1);
  EXPECT_EQ(s.losses, 0);
  EXPECT_EQ(s.time_losses, 1);
  // The one fault is the hang; the time loss is counted in its own field and not here.
  EXPECT_EQ(s.faults, 1);

  const std::string full = referee_summary;
  // Cuts from the losses line to the end, leaving wins and draws without the third count.
  const std::string cut = full.substr(0, full.find("engine1 losses"));
  EXPECT_FALSE(referee_summary_read(cut, s)) << "a summary without the losses";
  EXPECT_FALSE(referee_summary_read("referee fault: 0 of 2 games reported\n", s));
  std::string more_results = full;
  // The 14 is the length of "engine1 wins 1". With 5 wins and 1 draw the summary has 6 results for
  // 2 games.
  more_results.replace(more_results.find("engine1 wins 1"), 14, "engine1 wins 5");
  EXPECT_FALSE(referee_summary_read(more_results, s)) << "more results than games";
}

// A referee in shell: it checks that it was given an --option1 and an
// --option2 for the parameter, then prints a summary in which engine 1 (the
// plus engine) scores wins - losses = 2.
std::string winning_referee(const std::string& dir) {
  const std::string path = dir + "/referee";
  std::ofstream(path) << "#!/bin/sh\n"
                         "case \"$*\" in *'--option1 rfp_margin='*'--option2 rfp_margin='*) ;; *) exit 3;; esac\n"
                         "printf 'games 2\\ncrashes 0\\nhangs 0\\nillegal moves 0\\ntime losses 0\\n"
                         "engine1 wins 2\\nengine1 draws 0\\nengine1 losses 0\\n'\n";
  // The tuner starts this file as a program, so it needs the execute permission.
  chmod(path.c_str(), 0755);
  return path;
}

// The values a run of those iterations leaves, from the library's own steps.
double expected_after(const SpsaState& start, int from, int to) {
  // Works on a copy, so the caller can replay several stretches from one start. The iterations run
  // from "from" up to but not including "to", each with the result 2 that the shell referee gives.
  SpsaState s = start;
  for (int k = from; k < to; ++k)
    spsa_step(s.parameters, s.schedule, k, spsa_signs(s.seed, k, static_cast<int>(s.parameters.size())), 2);
  return s.parameters[0].value;
}

bool state_of_file(const std::string& path, SpsaState& state) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  return spsa_state_read(text.str(), state, error);
}

TEST(TuneRunTest, ARunFollowsItsResultsAndResumesFromItsState) {
  const std::string dir = scratch_directory();
  const std::string input = dir + "/input";
  std::ofstream(input) << "rfp_margin, int, 112, 40, 250, 10.5, 0.002\n";
  const std::string state_path = dir + "/run.state";
  // The engine can be /bin/true because the shell referee plays no games. No state file exists yet
  // in the new directory, so the first run starts afresh.
  const std::string common = tune_tool + " --engine /bin/true --referee " + winning_referee(dir) + " --input " +
                             input + " --state " + state_path + " --seed 9 --concurrency 4";

  std::string output;
  ASSERT_EQ(run_command(common + " --iterations 6", output), 0) << output;
  SpsaState state;
  ASSERT_TRUE(state_of_file(state_path, state));
  EXPECT_EQ(state.completed, 6);
  // Two games for each iteration, 6 x 2 = 12, all won by the plus engine.
  EXPECT_EQ(state.games, 12);
  EXPECT_EQ(state.wins, 12);
  // Takes the seed and schedule from the saved state and puts back only the value, so the replay
  // uses the same signs and gains as the program did.
  SpsaState fresh = state;
  fresh.parameters[0].value = 112;
  EXPECT_NEAR(state.parameters[0].value, expected_after(fresh, 0, 6), 1e-9);
  EXPECT_NE(state.parameters[0].value, 112) << "the steps moved the value";
  EXPECT_NE(output.find("done after 6 of 6 iterations, 12 games"), std::string::npos) << output;

  // Resumed half way: the same values as a run that was never stopped.
  SpsaState planned = fresh;
  // The planned number of iterations enters the gains of each step, so the value after 4 of 10 has
  // to be computed anew and cannot be taken from the run of 6.
  planned.schedule.iterations = 10;
  planned.completed = 0;
  SpsaState halfway = planned;
  halfway.completed = 4;
  halfway.parameters[0].value = expected_after(planned, 0, 4);
  std::ofstream(state_path, std::ios::trunc) << spsa_state_text(halfway);
  output.clear();
  // Asks for 99 iterations, but the state's 10 must win: another total would change the gains in
  // the middle of a run.
  ASSERT_EQ(run_command(common + " --iterations 99", output), 0) << output;
  EXPECT_NE(output.find("plans 10 iterations; a resumed run keeps them"), std::string::npos) << output;
  ASSERT_TRUE(state_of_file(state_path, state));
  EXPECT_EQ(state.completed, 10);
  EXPECT_NEAR(state.parameters[0].value, expected_after(planned, 0, 10), 1e-9);

  output.clear();
  // Printing needs only the state file. The value comes out as a whole number, while range, step
  // and rate stay as in the input.
  ASSERT_EQ(run_command(tune_tool + " --print --state " + state_path, output), 0) << output;
  const long long rounded = std::llround(state.parameters[0].value);
  EXPECT_NE(output.find("rfp_margin, int, " + std::to_string(rounded) + ", 40, 250, 10.5, 0.002"),
            std::string::npos)
      << output;
}

TEST(TuneRunTest, ARefereeThatGivesNoResultStopsTheRun) {
  const std::string dir = scratch_directory();
  const std::string input = dir + "/input";
  std::ofstream(input) << "lmr_base, int, 75, 0, 200, 10, 0.002\n";  // the shell referee wants rfp_margin
  std::string output;
  // The referee finds no rfp_margin option, exits with 3 and prints no summary. The tuner must
  // stop at that first iteration with status 1 and count none as completed.
  EXPECT_EQ(run_command(tune_tool + " --engine /bin/true --referee " + winning_referee(dir) + " --input " + input +
                            " --state " + dir + "/run.state --iterations 50",
                        output),
            1);
  EXPECT_NE(output.find("the referee gave no result"), std::string::npos) << output;
  EXPECT_NE(output.find("failed after 0 of 50 iterations"), std::string::npos) << output;
}

}  // namespace
