/*
 * Runs a chess engine behind three pipes and turns its output bytes into whole lines. The child_
 * functions share one ChildEngine: child_start fills in its descriptors and clears old text,
 * child_send and child_read_line work on it, and child_reap collects the process, closes the pipes
 * and clears running; child_quit and child_kill both finish through child_reap. The loops that
 * wait on the child also empty its standard error, because a child blocked on a full pipe would
 * stop answering. The option functions use none of that state: one parses an announcement, the
 * other tests a setting against the parsed list.
 */
#include "referee/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t TranscriptLines = 40;
constexpr size_t StderrCap = 65536;

void child_note(ChildEngine& e, char direction, const std::string& line) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.1f %c ", now_ms() - e.epoch, direction);
  e.transcript.push_back(stamp + line);
  while (e.transcript.size() > TranscriptLines) e.transcript.pop_front();
}

// Makes one read, which blocks on an empty pipe, so callers poll first unless they mean to wait.
// End of file or a hard error closes err_fd and sets it to -1, and that is what ends the draining
// loop in child_reap.
void child_drain_stderr(ChildEngine& e) {
  if (e.err_fd < 0) return;
  char buffer[4096];
  const ssize_t n = read(e.err_fd, buffer, sizeof buffer);
  if (n > 0) {
    // The size is tested before the append, so the text can pass StderrCap by almost one buffer;
    // output beyond that is still read and dropped to keep the pipe empty.
    if (e.stderr_text.size() < StderrCap) e.stderr_text.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(e.err_fd);
    e.err_fd = -1;
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool child_start(ChildEngine& e) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // dup2 leaves close-on-exec off its copies, so of these pipes the engine keeps just 0, 1 and 2.
  // Without the flag a second engine would inherit the first one's pipe ends and could hide an end
  // of file.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The engine dies with the process that drives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect no signal would come, but getppid then no longer
    // matches the pid taken before the fork.
    if (getppid() != parent) _exit(127);
    if (e.own_process_group) setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    for (auto& word : e.command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec, so the engine gets the default back whatever
    // the driver had set.
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "quindle-referee: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or its reads would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  e.pid = pid;
  e.in_fd = in_pipe[1];
  e.out_fd = out_pipe[0];
  e.err_fd = err_pipe[0];
  e.output_ended = false;
  e.running = true;
  e.pending.clear();
  e.stderr_text.clear();
  e.transcript.clear();
  e.epoch = now_ms();
  return true;
}

// The line is noted before the write, so the transcript also shows lines that failed to go out. A
// closed pipe gives false here unless SIGPIPE is left at its default action, which ends the
// calling process.
bool child_send(ChildEngine& e, const std::string& line) {
  child_note(e, '>', line);
  if (e.in_fd < 0) return false;
  const std::string bytes = line + "\n";
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(e.in_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Buffered lines come first, even past the deadline or after the end of output; a last piece
// without a newline is never returned.
ReadResult child_read_line(ChildEngine& e, std::string& line, double deadline) {
  bool polled = false;
  for (;;) {
    const size_t newline = e.pending.find('\n');
    if (newline != std::string::npos) {
      line = e.pending.substr(0, newline);
      e.pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      child_note(e, '<', line);
      return ReadResult::Line;
    }
    if (e.output_ended || e.out_fd < 0) return ReadResult::Ended;
    const double wait = deadline - now_ms();
    if (wait <= 0 && polled) return ReadResult::Timeout;
    polled = true;
    pollfd fds[2] = {{e.out_fd, POLLIN, 0}, {e.err_fd, POLLIN, 0}};
    const int count = e.err_fd >= 0 ? 2 : 1;
    // Rounding up keeps 0.3 ms from becoming a zero timeout and a busy loop.
    const int rc = poll(fds, count, wait <= 0 ? 0 : static_cast<int>(std::ceil(wait)));
    if (rc < 0 && errno != EINTR) return ReadResult::Ended;
    if (rc <= 0) continue;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) child_drain_stderr(e);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[8192];
      const ssize_t n = read(e.out_fd, buffer, sizeof buffer);
      if (n > 0) {
        e.pending.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        e.output_ended = true;
      }
    }
  }
}

// exit_status stays -1 unless the child exited by itself, so a signal, a kill or a lost child
// cannot pass for status 0.
std::string child_reap(ChildEngine& e, double wait_ms, int& exit_status) {
  exit_status = -1;
  if (!e.running) return "not running";
  std::string how;
  const double deadline = now_ms() + wait_ms;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(e.pid, &status, WNOHANG);
    if (r == e.pid) break;
    if (r < 0) {
      how = "lost";
      break;
    }
    if (now_ms() >= deadline) {
      kill(e.pid, SIGKILL);
      waitpid(e.pid, &status, 0);
      how = "killed";
      break;
    }
    // Keep the pipes flowing so a child writing a long report never blocks.
    pollfd fds[2] = {{e.output_ended ? -1 : e.out_fd, POLLIN, 0}, {e.err_fd, POLLIN, 0}};
    const int count = e.err_fd >= 0 ? 2 : 1;
    if (poll(fds, count, 5) > 0) {
      if (count == 2 && fds[1].revents) child_drain_stderr(e);
      if (fds[0].revents && !e.output_ended) {
        char buffer[8192];
        const ssize_t n = read(e.out_fd, buffer, sizeof buffer);
        if (n > 0) e.pending.append(buffer, static_cast<size_t>(n));
        else e.output_ended = true;
      }
    }
  }
  if (how.empty()) {
    if (WIFEXITED(status)) {
      exit_status = WEXITSTATUS(status);
      how = "status " + std::to_string(exit_status);
    } else if (WIFSIGNALED(status)) {
      how = "signal " + std::to_string(WTERMSIG(status));
    }
  }
  while (e.err_fd >= 0) child_drain_stderr(e);
  if (e.in_fd >= 0) close(e.in_fd);
  if (e.out_fd >= 0) close(e.out_fd);
  e.in_fd = e.out_fd = -1;
  e.running = false;
  return how;
}

bool child_quit(ChildEngine& e, std::string& how) {
  if (!e.running) {
    how = "not running";
    return true;
  }
  child_send(e, "quit");
  close(e.in_fd);
  e.in_fd = -1;
  int status = -1;
  how = child_reap(e, 5000, status);
  return status == 0;
}

// Once reaped, the pid may belong to another process, so running has to be tested before the
// signal is sent.
void child_kill(ChildEngine& e) {
  if (!e.running) return;
  kill(e.pid, SIGKILL);
  int status;
  child_reap(e, 1000, status);
}

std::string child_dump(const ChildEngine& e) {
  std::string text = "  last lines of " + e.label + " (ms since start, > sent, < received):\n";
  for (const auto& line : e.transcript) text += "    " + line + "\n";
  if (!e.stderr_text.empty()) {
    text += "  standard error of " + e.label + ":\n";
    size_t i = 0;
    while (i < e.stderr_text.size()) {
      size_t end = e.stderr_text.find('\n', i);
      if (end == std::string::npos) end = e.stderr_text.size();
      text += "    " + e.stderr_text.substr(i, end - i) + "\n";
      i = end + 1;
    }
  }
  return text;
}

// ---- Announced options -------------------------------------------------------

bool engine_option_read(const std::string& line, EngineOption& option) {
  const auto words = split_words(line);
  if (words.size() < 4 || words[0] != "option" || words[1] != "name") return false;
  option = EngineOption{};
  // The name runs up to the word "type"; the fields after it are keyword and value.
  size_t i = 2;
  for (; i < words.size() && words[i] != "type"; ++i) option.name += (option.name.empty() ? "" : " ") + words[i];
  if (option.name.empty() || i + 1 >= words.size()) return false;
  option.type = words[i + 1];
  std::string keyword, value;
  // Stores the value gathered since the last keyword, so it runs at the next keyword and once more
  // at the end. For "type combo default Normal var Solid var Very Risky" it sets default_value to
  // "Normal", then adds "Solid" and "Very Risky".
  auto finish = [&]() {
    if (keyword == "min") option.min = std::atoll(value.c_str());
    if (keyword == "max") option.max = std::atoll(value.c_str());
    if (keyword == "var") option.vars.push_back(value);
    if (keyword == "default") option.default_value = value;
    value.clear();
  };
  for (i += 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "default" || w == "min" || w == "max" || w == "var") {
      finish();
      keyword = w;
    } else {
      value += (value.empty() ? "" : " ") + w;
    }
  }
  finish();
  return true;
}

std::string engine_option_check(const std::vector<EngineOption>& options, const OptionSetting& setting) {
  const EngineOption* found = nullptr;
  // The last match wins, and types other than check, spin and combo take whatever value is given.
  for (const auto& o : options)
    if (lower(o.name) == lower(setting.name)) found = &o;
  if (!found) return "no option \"" + setting.name + "\"";
  const std::string& v = setting.value;
  if (found->type == "check" && v != "true" && v != "false")
    return "\"" + setting.name + "\" takes true or false, not \"" + v + "\"";
  if (found->type == "spin") {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    // strtoll accepts a leading number, so *end rejects "16MB", errno rejects overflow, and the
    // empty text, which would read as 0, needs its own test.
    if (v.empty() || errno || *end || n < found->min || n > found->max)
      return "\"" + setting.name + "\" takes " + std::to_string(found->min) + " .. " + std::to_string(found->max) +
             ", not \"" + v + "\"";
  }
  if (found->type == "combo") {
    bool known = false;
    for (const auto& var : found->vars) known = known || lower(var) == lower(v);
    if (!known) {
      std::string list;
      for (const auto& var : found->vars) list += (list.empty() ? "" : ", ") + var;
      return "\"" + setting.name + "\" takes one of " + list + ", not \"" + v + "\"";
    }
  }
  return "";
}
