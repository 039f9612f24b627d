// Drives a program (by default the quindle engine) as a child process the way
// a chess interface does: lines written to its standard input, lines read
// from its standard output with a timeout, its standard error and exit status
// collected at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

class EngineProcess {
 public:
  // Starts the program with the given arguments in the given working
  // directory (empty: the current one).
  explicit EngineProcess(std::vector<std::string> arguments = {}, const std::string& program = QUINDLE_BINARY,
                         const std::string& working_directory = "");
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Writes one line (a newline is added). False once the child stopped reading.
  bool send(const std::string& line);
  // Writes raw bytes as they are.
  bool send_raw(const std::string& bytes);
  // Closes the child's standard input: the end of input.
  void close_input();

  // The next line of standard output, or nothing when none came in time or
  // the output ended.
  std::optional<std::string> read_line(int timeout_ms = 5000);
  // Reads lines until one starts with the prefix; gives every line read, that
  // one last. Empty optional on timeout or end of output.
  std::optional<std::vector<std::string>> read_until(const std::string& prefix, int timeout_ms = 10000);
  // Every line that arrives within the time (stops early at end of output).
  std::vector<std::string> read_for(int milliseconds);

  // Waits for the child to end; its exit status, or -1 after the timeout (the
  // child is then killed), or 128 + signal when a signal ended it.
  int wait_exit(int timeout_ms = 10000);
  // Everything the child wrote to standard error (read after it ended).
  std::string error_output();

 private:
  bool fill(int timeout_ms);
  int pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  bool output_ended_ = false;
  int exit_status_ = -2;
  std::string pending_;
  std::string error_;
};

// Milliseconds of a monotonic clock, for generous timing assertions.
long long monotonic_ms();
