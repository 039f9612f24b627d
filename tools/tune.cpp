// quindle-tune: tunes an engine's spin options by SPSA, playing its games
// through quindle-referee.
//
//   quindle-tune --engine PATH --state FILE [options]
//
// The parameters are the lines "name, int, value, min, max, step, rate" of
// --input FILE, or by default of "PATH spsa" (the tuning build's list of
// its tunables). Every iteration draws a random sign per parameter, starts
// a referee that plays --pairs game pairs (one opening, both colours) of
// the engine with value + c_k x sign (engine 1) against the engine with
// value - c_k x sign (engine 2), and moves every parameter by a_k / c_k x
// (engine 1's wins - losses) x sign (tune/spsa.h has the gains). Several
// iterations run at once (--concurrency games in all): each starts from the
// values of the moment and its step is added to the values when it ends.
// After every iteration the state is written to FILE (replaced whole) and
// a line with the current values is printed; started again with the same
// FILE the run resumes from it. SIGINT or SIGTERM stops the run once the
// games under way have ended and been counted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tune/spsa.h"

#ifndef QUINDLE_DEFAULT_REFEREE
#define QUINDLE_DEFAULT_REFEREE "quindle-referee"
#endif

namespace {

volatile sig_atomic_t stop_requested = 0;
void stop_on_signal(int) { stop_requested = 1; }

struct TuneConfig {
  std::string engine;
  std::string referee = QUINDLE_DEFAULT_REFEREE;
  std::string input_path;  // empty: "ENGINE spsa"
  std::string state_path;
  std::string work_dir;    // the referees' logs and summaries; default: STATE.d
  std::string openings;    // empty: the referee's default
  std::vector<std::string> setoptions;
  int iterations = 1000;
  bool iterations_given = false;
  int pairs = 1;
  int concurrency = 2;
  int time_ms = 2000;
  int inc_ms = 20;
  uint64_t seed = 1;
  bool print_only = false;
};

[[noreturn]] void usage_exit(const char* message) {
  if (message) std::fprintf(stderr, "quindle-tune: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-tune --engine PATH --state FILE [options]\n"
               "  --engine PATH        the engine of both sides (a build that announces the tunables)\n"
               "  --state FILE         the run's state, written after every iteration; an existing\n"
               "                       FILE is resumed (its iterations and seed are kept)\n"
               "  --input FILE         \"name, int, value, min, max, step, rate\" lines (default: the\n"
               "                       output of \"PATH spsa\"); step and rate are c and r at the end\n"
               "  --iterations N       iterations planned, which set the gains (default 1000)\n"
               "  --pairs P            game pairs an iteration (default 1)\n"
               "  --concurrency C      games at a time in all, a multiple of 2 x P (default 2)\n"
               "  --time MS --inc MS   clock per side and increment (default 2000 + 20)\n"
               "  --openings FILE      the referee's openings (default: its own default)\n"
               "  --setoption N=V      sent to both engines (repeatable), e.g. Hash=16\n"
               "  --seed S             the signs' and the openings' seed (default 1)\n"
               "  --referee PATH       the referee (default: the one built beside this tool)\n"
               "  --dir DIR            the referees' logs and summaries (default: FILE.d)\n"
               "  --print              print the state's values as input lines and exit\n"
               "SIGINT or SIGTERM stops the run once the games under way have been counted.\n");
  std::exit(2);
}

int number_argument(const std::string& text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < low || v > high) usage_exit(("bad number: " + text).c_str());
  return static_cast<int>(v);
}

TuneConfig arguments_read(int argc, char** argv) {
  TuneConfig cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_exit(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--engine") cfg.engine = value();
    else if (a == "--referee") cfg.referee = value();
    else if (a == "--input") cfg.input_path = value();
    else if (a == "--state") cfg.state_path = value();
    else if (a == "--dir") cfg.work_dir = value();
    else if (a == "--openings") cfg.openings = value();
    else if (a == "--setoption") {
      const std::string v = value();
      if (v.find('=') == std::string::npos || v[0] == '=') usage_exit("--setoption needs NAME=VALUE");
      cfg.setoptions.push_back(v);
    } else if (a == "--iterations") {
      cfg.iterations = number_argument(value(), 1, 100000000);
      cfg.iterations_given = true;
    } else if (a == "--pairs") cfg.pairs = number_argument(value(), 1, 1000);
    else if (a == "--concurrency") cfg.concurrency = number_argument(value(), 1, 256);
    else if (a == "--time") cfg.time_ms = number_argument(value(), 1, 100000000);
    else if (a == "--inc") cfg.inc_ms = number_argument(value(), 0, 100000000);
    else if (a == "--seed") cfg.seed = static_cast<uint64_t>(number_argument(value(), 0, 2000000000));
    else if (a == "--print") cfg.print_only = true;
    else if (a == "--help" || a == "-h") usage_exit(nullptr);
    else usage_exit(("unknown argument " + a).c_str());
  }
  if (cfg.state_path.empty()) usage_exit("no state file given (--state FILE)");
  if (cfg.print_only) return cfg;
  if (cfg.engine.empty()) usage_exit("no engine given (--engine PATH)");
  if (cfg.concurrency % (2 * cfg.pairs) != 0) usage_exit("--concurrency must be a multiple of 2 x --pairs");
  if (cfg.work_dir.empty()) cfg.work_dir = cfg.state_path + ".d";
  return cfg;
}

bool file_read(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Written beside the file and renamed over it, so a stop at any moment
// leaves the old state or the new one, never half of one.
bool file_replace(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Runs argv with standard output into out_path (standard error stays the
// tuner's); the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out_path) {
  std::vector<char*> words;
  for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
  close(fd);
  // The tuner decides when to stop; an interrupt from the terminal reaches
  // the referee too, which then ends the games under way and sums them up.
  execvp(words[0], words.data());
  _exit(127);
}

// Exit status of a child (-1 when it did not exit), waiting through signals.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool parameters_from_engine(const TuneConfig& cfg, std::vector<SpsaParameter>& parameters, std::string& error) {
  std::string text;
  if (!cfg.input_path.empty()) {
    if (!file_read(cfg.input_path, text)) {
      error = "cannot read " + cfg.input_path;
      return false;
    }
  } else {
    const std::string out = cfg.state_path + ".input";
    const pid_t pid = spawn({cfg.engine, "spsa"}, out);
    if (pid < 0 || wait_exit(pid) != 0 || !file_read(out, text)) {
      error = "\"" + cfg.engine + " spsa\" gave no list of tunables (is it the tuning build?)";
      return false;
    }
    std::remove(out.c_str());
  }
  if (!spsa_read_input(text, parameters, error)) {
    error = (cfg.input_path.empty() ? cfg.engine + " spsa" : cfg.input_path) + ", " + error;
    return false;
  }
  return true;
}

std::string values_text(const std::vector<SpsaParameter>& parameters) {
  std::string text;
  char word[160];
  for (const SpsaParameter& p : parameters) {
    std::snprintf(word, sizeof word, "%s%s=%.2f", text.empty() ? "" : " ", p.name.c_str(), p.value);
    text += word;
  }
  return text;
}

// The state's values as input lines: the tuned set, ready for another run
// or to be read off.
std::string input_text(const std::vector<SpsaParameter>& parameters) {
  std::string text;
  char line[256];
  for (const SpsaParameter& p : parameters) {
    std::snprintf(line, sizeof line, "%s, int, %lld, %g, %g, %g, %g\n", p.name.c_str(), spsa_engine_value(p, p.value),
                  p.min, p.max, p.c_end, p.r_end);
    text += line;
  }
  return text;
}

// One iteration under way.
struct Running {
  pid_t pid;
  int k;
  int slot;
  std::vector<int> signs;
};

std::vector<std::string> referee_command(const TuneConfig& cfg, const SpsaState& state, int k,
                                         const SpsaPerturbation& perturbation, int slot) {
  const int games = 2 * cfg.pairs;
  std::vector<std::string> argv = {cfg.referee,    "--engine1",      cfg.engine,
                                   "--engine2",    cfg.engine,       "--games",
                                   std::to_string(games),            "--concurrency",
                                   std::to_string(games),            "--time",
                                   std::to_string(cfg.time_ms),      "--inc",
                                   std::to_string(cfg.inc_ms),       "--seed",
                                   std::to_string(state.seed * 1000003ULL + static_cast<uint64_t>(k)),
                                   "--log",        cfg.work_dir + "/slot" + std::to_string(slot) + ".log",
                                   "--quiet"};
  if (!cfg.openings.empty()) argv.insert(argv.end(), {"--openings", cfg.openings});
  for (const std::string& o : cfg.setoptions) argv.insert(argv.end(), {"--setoption", o});
  for (size_t i = 0; i < state.parameters.size(); ++i) {
    const std::string& name = state.parameters[i].name;
    argv.insert(argv.end(), {"--option1", name + "=" + std::to_string(perturbation.plus[i])});
    argv.insert(argv.end(), {"--option2", name + "=" + std::to_string(perturbation.minus[i])});
  }
  return argv;
}

}  // namespace

int main(int argc, char** argv) {
  TuneConfig cfg = arguments_read(argc, argv);

  SpsaState state;
  std::string text, error;
  const bool resumed = file_read(cfg.state_path, text);
  if (resumed && !spsa_state_read(text, state, error)) {
    std::fprintf(stderr, "quindle-tune: %s: %s\n", cfg.state_path.c_str(), error.c_str());
    return 2;
  }
  if (cfg.print_only) {
    if (!resumed) {
      std::fprintf(stderr, "quindle-tune: cannot read %s\n", cfg.state_path.c_str());
      return 2;
    }
    std::printf("# %d of %d iterations, %lld games\n%s", state.completed, state.schedule.iterations, state.games,
                input_text(state.parameters).c_str());
    return 0;
  }
  if (!resumed) {
    state.schedule.iterations = cfg.iterations;
    state.seed = cfg.seed;
    if (!parameters_from_engine(cfg, state.parameters, error)) {
      std::fprintf(stderr, "quindle-tune: %s\n", error.c_str());
      return 2;
    }
  } else if (cfg.iterations_given && cfg.iterations != state.schedule.iterations) {
    std::fprintf(stderr, "quindle-tune: %s plans %d iterations; a resumed run keeps them\n",
                 cfg.state_path.c_str(), state.schedule.iterations);
  }
  if (access(cfg.work_dir.c_str(), W_OK) != 0 && mkdir(cfg.work_dir.c_str(), 0755) != 0) {
    std::fprintf(stderr, "quindle-tune: cannot make %s: %s\n", cfg.work_dir.c_str(), std::strerror(errno));
    return 2;
  }
  if (!file_replace(cfg.state_path, spsa_state_text(state))) {
    std::fprintf(stderr, "quindle-tune: cannot write %s\n", cfg.state_path.c_str());
    return 2;
  }

  struct sigaction on_stop {};
  on_stop.sa_handler = stop_on_signal;
  sigemptyset(&on_stop.sa_mask);
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);

  std::printf("tune: %s, %zu parameters, iteration %d of %d, %d pair(s) an iteration, %d games at a time, "
              "%d+%d ms, seed %llu%s\n",
              cfg.engine.c_str(), state.parameters.size(), state.completed, state.schedule.iterations, cfg.pairs,
              cfg.concurrency, cfg.time_ms, cfg.inc_ms, static_cast<unsigned long long>(state.seed),
              resumed ? " (resumed)" : "");
  std::printf("start: %s\n", values_text(state.parameters).c_str());
  std::fflush(stdout);

  const int slots = cfg.concurrency / (2 * cfg.pairs);
  std::vector<Running> running;
  std::vector<bool> slot_busy(static_cast<size_t>(slots), false);
  int next = state.completed;
  int failures_in_a_row = 0;
  bool failed = false;
  for (;;) {
    while (!stop_requested && !failed && next < state.schedule.iterations && static_cast<int>(running.size()) < slots) {
      int slot = 0;
      while (slot_busy[static_cast<size_t>(slot)]) ++slot;
      const std::vector<int> signs = spsa_signs(state.seed, next, static_cast<int>(state.parameters.size()));
      const SpsaPerturbation perturbation = spsa_perturb(state.parameters, state.schedule, next, signs);
      const pid_t pid = spawn(referee_command(cfg, state, next, perturbation, slot),
                              cfg.work_dir + "/slot" + std::to_string(slot) + ".out");
      if (pid < 0) {
        std::fprintf(stderr, "quindle-tune: cannot start the referee: %s\n", std::strerror(errno));
        failed = true;
        break;
      }
      slot_busy[static_cast<size_t>(slot)] = true;
      running.push_back({pid, next, slot, signs});
      ++next;
    }
    if (running.empty()) break;

    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t index = 0;
    while (index < running.size() && running[index].pid != pid) ++index;
    if (index == running.size()) continue;
    const Running done = running[index];
    running.erase(running.begin() + static_cast<long>(index));
    slot_busy[static_cast<size_t>(done.slot)] = false;

    RefereeSummary summary;
    const std::string out_path = cfg.work_dir + "/slot" + std::to_string(done.slot) + ".out";
    if (!file_read(out_path, text) || !referee_summary_read(text, summary) || summary.games == 0) {
      std::fprintf(stderr, "quindle-tune: iteration %d: the referee gave no result (see %s)\n", done.k,
                   out_path.c_str());
      // A referee that fails once may have met a passing fault; three in a
      // row mean something is wrong with the set-up.
      if (++failures_in_a_row >= 3) failed = true;
      continue;
    }
    failures_in_a_row = 0;
    const int result = summary.wins - summary.losses;
    spsa_step(state.parameters, state.schedule, done.k, done.signs, result);
    ++state.completed;
    state.games += summary.games;
    state.wins += summary.wins;
    state.draws += summary.draws;
    state.losses += summary.losses;
    state.time_losses += summary.time_losses;
    state.faults += summary.faults;
    if (!file_replace(cfg.state_path, spsa_state_text(state))) {
      std::fprintf(stderr, "quindle-tune: cannot write %s\n", cfg.state_path.c_str());
      failed = true;
    }
    std::printf("iteration %d (%d of %d done): plus +%d =%d -%d; games %lld, time losses %lld, faults %lld\n"
                "values: %s\n",
                done.k, state.completed, state.schedule.iterations, summary.wins, summary.draws, summary.losses,
                state.games, state.time_losses, state.faults, values_text(state.parameters).c_str());
    std::fflush(stdout);
  }
  std::printf("%s after %d of %d iterations, %lld games (plus engines +%lld =%lld -%lld), time losses %lld, "
              "faults %lld\n%s",
              failed ? "failed" : stop_requested ? "stopped" : "done", state.completed, state.schedule.iterations,
              state.games, state.wins, state.draws, state.losses, state.time_losses, state.faults,
              input_text(state.parameters).c_str());
  return failed ? 1 : 0;
}
