// quindle-spsa: a tuning run's input for OpenBench's SPSA, from the spin
// options an engine announces. Starts the engine, reads its "uci" answer and
// prints one line per option,
//
//   NAME, int, DEFAULT, MIN, MAX, STEP, RATE
//
// the form OpenBench's tuning page takes: STEP (its C at the end of the run)
// is a twentieth of the range, RATE (its R at the end) 0.002.
//
//   quindle-spsa [--engine PATH | --engine-cmd "CMD ..."] [NAME...]
//
// With NAMEs, those options (each an announced spin option); without, every
// spin option the engine announces beyond the ordinary engine's option table
// (so, for the tuning build, its tunables). A name with a blank is refused:
// OpenBench passes the values as NAME=VALUE words split at blanks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "referee/engine_process.h"
#include "referee/support.h"

#ifndef QUINDLE_DEFAULT_ENGINE
#define QUINDLE_DEFAULT_ENGINE "quindle"
#endif

namespace {

constexpr double SpsaStepShare = 1.0 / 20.0;
constexpr double SpsaRate = 0.002;

[[noreturn]] void usage_exit(const char* message) {
  if (message) std::fprintf(stderr, "quindle-spsa: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-spsa [--engine PATH | --engine-cmd \"CMD ..\"] [NAME...]\n"
               "  prints \"NAME, int, DEFAULT, MIN, MAX, STEP, RATE\" for each named spin option of the\n"
               "  engine (default: the build's quindle), or without names for every spin option it\n"
               "  announces beyond the ordinary engine's (the tuning build's tunables): the input of\n"
               "  an SPSA run on OpenBench. Exit status 1 when there is nothing to print or the\n"
               "  engine cannot be read, 2 for bad arguments or an option that cannot be tuned.\n");
  std::exit(2);
}

// The options announced after "uci"; false when the engine gave no "uciok".
bool announced_options(const std::vector<std::string>& command, std::vector<EngineOption>& options, std::string& error) {
  ChildEngine e;
  e.command = command;
  e.label = "the engine";
  if (!child_start(e) || !child_send(e, "uci")) {
    error = "the engine cannot be started\n";
    return false;
  }
  const double deadline = now_ms() + 10000.0;
  std::string line;
  bool uciok = false;
  while (!uciok && child_read_line(e, line, deadline) == ReadResult::Line) {
    EngineOption option;
    if (engine_option_read(line, option)) options.push_back(option);
    else if (line == "uciok") uciok = true;
  }
  std::string how;
  if (!uciok) {
    error = "the engine gave no \"uciok\"\n" + child_dump(e);
    child_kill(e);
    return false;
  }
  child_quit(e, how);
  return true;
}

const EngineOption* find_option(const std::vector<EngineOption>& options, const std::string& name) {
  for (const EngineOption& option : options)
    if (text_equal_nocase(option.name.c_str(), name.c_str())) return &option;
  return nullptr;
}

// The input line of a spin option; empty with the reason when it cannot be
// tuned that way.
std::string spsa_line(const EngineOption& option, std::string& why) {
  if (option.type != "spin") {
    why = "\"" + option.name + "\" is a " + option.type + " option, not a spin option";
    return "";
  }
  if (option.name.find(' ') != std::string::npos) {
    why = "\"" + option.name + "\" has a blank in its name, which OpenBench's option words cannot carry";
    return "";
  }
  char* end = nullptr;
  const long long value = std::strtoll(option.default_value.c_str(), &end, 10);
  if (option.default_value.empty() || *end != '\0' || value < option.min || value > option.max) {
    why = "\"" + option.name + "\" announces a default (\"" + option.default_value + "\") outside its range";
    return "";
  }
  char line[512];
  std::snprintf(line, sizeof line, "%s, int, %lld, %lld, %lld, %g, %g", option.name.c_str(), value, option.min,
                option.max, static_cast<double>(option.max - option.min) * SpsaStepShare, SpsaRate);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> command = {QUINDLE_DEFAULT_ENGINE};
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--engine" || a == "--engine-cmd") && i + 1 < argc) {
      command = a == "--engine" ? std::vector<std::string>{argv[++i]} : split_words(argv[++i]);
      if (command.empty()) usage_exit("empty engine command");
    } else if (a == "--help" || a == "-h" || a.rfind("--", 0) == 0) {
      usage_exit(a == "--help" || a == "-h" ? nullptr : ("unknown argument " + a).c_str());
    } else {
      names.push_back(a);
    }
  }

  std::vector<EngineOption> options;
  std::string error;
  if (!announced_options(command, options, error)) {
    std::fprintf(stderr, "quindle-spsa: %s", error.c_str());
    return 1;
  }
  std::vector<const EngineOption*> chosen;
  if (names.empty()) {
    // The ordinary engine's options, to be told apart from the tunables.
    const auto ordinary = std::make_unique<Engine>();
    for (const EngineOption& option : options)
      if (option.type == "spin" && option_lookup(*ordinary, option.name.c_str()) == nullptr) chosen.push_back(&option);
    if (chosen.empty()) {
      std::fprintf(stderr, "quindle-spsa: the engine announces no spin option beyond the ordinary engine's "
                           "(a tuning build does)\n");
      return 1;
    }
  } else {
    for (const std::string& name : names) {
      const EngineOption* option = find_option(options, name);
      if (option == nullptr) {
        std::fprintf(stderr, "quindle-spsa: the engine announces no option \"%s\"\n", name.c_str());
        return 2;
      }
      chosen.push_back(option);
    }
  }
  std::string text;
  for (const EngineOption* option : chosen) {
    std::string why;
    const std::string line = spsa_line(*option, why);
    if (line.empty()) {
      std::fprintf(stderr, "quindle-spsa: %s\n", why.c_str());
      return 2;
    }
    text += line + "\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
