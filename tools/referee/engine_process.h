// An engine as a child process driven over pipes: start, write lines, read
// lines with a deadline (standard error collected meanwhile), end it politely
// or by force. Keeps the last lines both ways for fault reports. Also reads
// the options an engine announces after "uci" and checks settings against
// them, so that a misspelt or out-of-range option stops a match before it
// measures the wrong thing.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "referee/support.h"

struct ChildEngine {
  std::vector<std::string> command;
  std::string label;  // "engine1" or "engine2"
  // In a process group of its own, so that the terminal's Ctrl-C reaches
  // only the driving program, which then ends the engine itself.
  bool own_process_group = false;
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  bool output_ended = false;
  bool running = false;
  std::string pending;
  std::string stderr_text;
  std::deque<std::string> transcript;  // the last lines both ways, "> sent" and "< received"
  double epoch = 0;                    // transcript times count from here
};

// Starts the command; false when the pipes or the fork failed (a program
// that cannot be run ends at once, which the first read sees).
bool child_start(ChildEngine& e);

// Writes one line; false once the child stopped reading.
bool child_send(ChildEngine& e, const std::string& line);

enum class ReadResult { Line, Timeout, Ended };

// The next line of the engine's standard output, waiting until the deadline
// (a now_ms value). A deadline already past still looks at the pipe once.
ReadResult child_read_line(ChildEngine& e, std::string& line, double deadline);

// Waits for the child to end, up to the time given, then kills it. Gives a
// description of how it ended ("status 0", "signal 11", "killed").
std::string child_reap(ChildEngine& e, double wait_ms, int& exit_status);

// Ends an engine the polite way ("quit"); true when it left with status 0.
bool child_quit(ChildEngine& e, std::string& how);

void child_kill(ChildEngine& e);

// The transcript and standard error, indented, for a fault report.
std::string child_dump(const ChildEngine& e);

// ---- Announced options -------------------------------------------------------

struct EngineOption {
  std::string name;
  std::string type;  // check, spin, combo, button, string
  std::string default_value;  // as announced ("" when none)
  long long min = 0, max = 0;
  std::vector<std::string> vars;  // combo values
};

// Reads an "option name ... type ..." line; false for any other line.
bool engine_option_read(const std::string& line, EngineOption& option);

// Why the setting does not fit the announced options ("" when it does).
// Names compare without regard to case, as the protocol has it.
std::string engine_option_check(const std::vector<EngineOption>& options, const OptionSetting& setting);
