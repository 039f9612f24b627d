// The match referee: short games of the engine against itself come out
// clean, and each kind of fault of a misbehaving engine is counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one referee run left behind. The defaults are values that no successful run gives, so a run
// that could not start fails the checks on it.
struct RefereeRun {
  int exit_status = -1;
  std::string output;
  std::string log;

  // The number after "NAME " on its own summary line, or -1.
  int figure(const std::string& name) const {
    // The rest of the line must be digits only. "time losses 1" gives 1 for "time losses", while a
    // line that goes on with words after the name is passed over.
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(name + " ", 0) == 0 && line.find_first_not_of("0123456789", name.size() + 1) == std::string::npos)
        return std::atoi(line.c_str() + name.size() + 1);
    // -1 differs from every real count, so a missing summary line also fails a check for 0.
    return -1;
  }
};

std::string scratch_directory() {
  std::string pattern = ::testing::TempDir() + "quindle-referee-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

RefereeRun run_referee(const std::string& arguments) {
  const std::string directory = scratch_directory();
  const std::string log_path = directory + "/referee.log";
  // Error output is merged into the same pipe, so it appears in the failure messages.
  const std::string command = std::string(QUINDLE_TOOL_DIR) + "/quindle-referee " + arguments + " --quiet --log '" +
                              log_path + "' 2>&1";
  RefereeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // The pipe is read to its end first, or a referee with much to print could block. pclose then
  // waits for the exit, so the log is complete when it is opened below.
  const int status = pclose(pipe);
  // A referee ended by a signal has no exit code and is reported as -1.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream log(log_path);
  std::stringstream text;
  text << log.rdbuf();
  run.log = text.str();
  return run;
}

// A UCI program in shell that answers the handshake and does what the
// given shell text says on every "go".
std::string fake_engine(const std::string& on_go) {
  const std::string path = scratch_directory() + "/fake-engine";
  std::ofstream script(path);
  script << "#!/bin/sh\n"
            "while read -r line; do\n"
            "  case \"$line\" in\n"
            "    uci) echo \"id name fake\"; echo uciok;;\n"
            "    isready) echo readyok;;\n"
            "    go*) "
         << on_go
         << ";;\n"
            "    quit) exit 0;;\n"
            "  esac\n"
            "done\n";
  // The script must be closed before it is run: this flushes the text, and Linux refuses to
  // execute a file that is still open for writing.
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

// A clean run needs all of this at once: status 0, each game with one result, every fault counter
// present and 0, and a log that names each game without a "FAULT".
void expect_clean(const RefereeRun& run, int games) {
  EXPECT_EQ(run.exit_status, 0) << run.output << run.log;
  EXPECT_EQ(run.figure("games"), games) << run.output;
  EXPECT_EQ(run.figure("white wins") + run.figure("black wins") + run.figure("draws"), games) << run.output;
  for (const char* fault : {"crashes", "hangs", "illegal moves", "time losses", "illegal info moves", "stray output"})
    EXPECT_EQ(run.figure(fault), 0) << fault << "\n" << run.output << run.log;
  EXPECT_NE(run.output.find("result clean"), std::string::npos) << run.output;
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
  // Two games with a restart after every game leave one restart, the one between them.
  EXPECT_EQ(run.figure("engine restarts"), 1);
}

struct FaultCase {
  const char* name;
  const char* on_go;     // what the fake engine (white, to move first) does
  const char* counter;   // the summary line that must count it
};

// Each script causes one kind of fault from the start position. The sleeping engine answers after
// 600 ms: past its 300 ms clock, yet within the added grace of 1000 ms, so it counts as a time
// loss. In the pv "e2e4 e2e4" the second move is illegal because e2 is already empty, though the
// bestmove is fine.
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
    // The fake engine has white and gets the first "go", so its fault comes before the real engine
    // has to move.
    const RefereeRun run = run_referee("--engine1 " + fake_engine(c.on_go) + " --engine2 " + QUINDLE_BINARY +
                                       " --games 1 --startpos --time 300 --inc 0 --grace 1000");
    EXPECT_EQ(run.exit_status, 1) << run.output;
    // At least one, not exactly one, and no claim about other counters: a script that repeats e2e4
    // gives an illegal move when asked a second time.
    EXPECT_GE(run.figure(c.counter), 1) << run.output;
    // A game ended by a fault still counts as played.
    EXPECT_EQ(run.figure("games"), 1) << run.output;
    EXPECT_NE(run.log.find("FAULT"), std::string::npos) << run.log;
    EXPECT_NE(run.output.find("result FAULTS"), std::string::npos) << run.output;
  }
}

}  // namespace
