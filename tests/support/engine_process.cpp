/*
 * Starts a child with its three standard streams on pipes and talks to it against deadlines on a
 * steady clock. fill() moves standard output into pending_, read_line() cuts lines from there, and
 * read_until() and read_for() loop over read_line(). output_ended_ stays set once the output ends,
 * and exit_status_ is -2 until wait_exit() has reaped the child, which tells the destructor
 * whether there is still a process to kill.
 */
#include "support/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

long long monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

EngineProcess::EngineProcess(std::vector<std::string> arguments, const std::string& program,
                             const std::string& working_directory) {
  // Process-wide: a write to a child that is gone now fails with EPIPE, which send_raw() turns
  // into false, instead of ending the test program.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop its copy of in_pipe[1] too, or it would hold its own input open and
    // never see the end of it.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit, not exit: the forked copy must not run the parent's exit handlers or flush its
    // buffers a second time. The status 127 reaches wait_exit().
    _exit(127);
  }
  // With a write end still open here, reading output_fd_ would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  error_fd_ = err_pipe[0];
  // error_output() then stops at what has been written so far instead of blocking.
  fcntl(error_fd_, F_SETFL, fcntl(error_fd_, F_GETFL) | O_NONBLOCK);
}

EngineProcess::~EngineProcess() {
  if (input_fd_ >= 0) close(input_fd_);
  if (exit_status_ == -2 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) close(output_fd_);
  if (error_fd_ >= 0) close(error_fd_);
}

bool EngineProcess::send_raw(const std::string& bytes) {
  if (input_fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(input_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool EngineProcess::send(const std::string& line) { return send_raw(line + "\n"); }

void EngineProcess::close_input() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

bool EngineProcess::fill(int timeout_ms) {
  if (output_ended_) return false;
  pollfd watched{output_fd_, POLLIN, 0};
  const int ready = poll(&watched, 1, timeout_ms < 0 ? 0 : timeout_ms);
  // False covers a timeout, a failed poll and the end of output; callers tell the last apart by
  // output_ended_.
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t n = read(output_fd_, chunk, sizeof chunk);
  if (n <= 0) {
    output_ended_ = true;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> EngineProcess::read_line(int timeout_ms) {
  const long long deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    // Buffered lines are looked for before the clock, so even a timeout of 0 returns one that is
    // complete. Bytes without a newline stay in pending_.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const long long left = deadline - monotonic_ms();
    if (left <= 0 || output_ended_) return std::nullopt;
    fill(static_cast<int>(left));
  }
}

std::optional<std::vector<std::string>> EngineProcess::read_until(const std::string& prefix, int timeout_ms) {
  const long long deadline = monotonic_ms() + timeout_ms;
  std::vector<std::string> lines;
  for (;;) {
    const long long left = deadline - monotonic_ms();
    // One deadline covers all the lines; once it has passed, 0 still lets buffered lines through.
    auto line = read_line(static_cast<int>(left > 0 ? left : 0));
    if (!line) return std::nullopt;
    lines.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return lines;
  }
}

std::vector<std::string> EngineProcess::read_for(int milliseconds) {
  const long long deadline = monotonic_ms() + milliseconds;
  std::vector<std::string> lines;
  for (;;) {
    const long long left = deadline - monotonic_ms();
    if (left <= 0) break;
    auto line = read_line(static_cast<int>(left));
    if (!line) {
      if (output_ended_) break;
      continue;
    }
    lines.push_back(*line);
  }
  return lines;
}

int EngineProcess::wait_exit(int timeout_ms) {
  if (exit_status_ != -2) return exit_status_;
  const long long deadline = monotonic_ms() + timeout_ms;
  int status = 0;
  for (;;) {
    // Keep draining the output so a child blocked on a full pipe can end.
    fill(0);
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (monotonic_ms() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exit_status_ = -1;
      return exit_status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pipe can hold output after the child has ended; it is read until the end or 50 ms of
  // silence.
  while (fill(50)) {
  }
  // A child ended by SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

std::string EngineProcess::error_output() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(error_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    error_.append(chunk, static_cast<size_t>(n));
  }
  return error_;
}
