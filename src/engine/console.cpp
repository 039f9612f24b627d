#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/protocol.h"

// ---- Standard input ----------------------------------------------------------
// Input is read from the descriptor in whatever pieces arrive, never by a
// read that waits for a line feed, so that the command loop can tell
// whether a whole line is waiting without being held up by an unfinished one.

namespace {

// A line of the protocol is at most this long (the CR LF not counted).
constexpr int InputLineMax = 65535;

// The bytes read and not yet handed out: room for a longest line with its
// carriage return and line feed. Standard input is the process's, read by
// one command loop.
struct ConsoleInput {
  char bytes[InputLineMax + 2];
  int length;
  bool discarding;  // dropping the rest of an over-long line, up to its line feed
  bool ended;       // end of input, or a read error (error then holds errno)
  int error;
};
// process-wide: standard input is the process's, and its bytes read ahead belong to it.
ConsoleInput console_input{};

// Bytes of the rest of an over-long line are dropped as they arrive.
void console_drop_discarded() {
  ConsoleInput& in = console_input;
  if (!in.discarding) return;
  const void* end = std::memchr(in.bytes, '\n', static_cast<size_t>(in.length));
  if (end == nullptr) {
    in.length = 0;
    return;
  }
  const int kept_from = static_cast<int>(static_cast<const char*>(end) - in.bytes) + 1;
  std::memmove(in.bytes, in.bytes + kept_from, static_cast<size_t>(in.length - kept_from));
  in.length -= kept_from;
  in.discarding = false;
}

// One read of what standard input holds. With wait, blocks until something
// arrives (or the input ends); without, reads only what is there already.
void console_fill(bool wait) {
  ConsoleInput& in = console_input;
  if (in.ended || in.length == static_cast<int>(sizeof in.bytes)) return;
  pollfd watched{};
  watched.fd = STDIN_FILENO;
  watched.events = POLLIN;
  const int ready = poll(&watched, 1, wait ? -1 : 0);
  if (ready < 0) {
    if (errno == EINTR) return;
    in.ended = true;
    in.error = errno;
    return;
  }
  // Readable data, hang-up and errors all lead to the read, which then
  // meets the data, the end or the error.
  if (ready == 0 || watched.revents == 0) return;
  const ssize_t got = read(STDIN_FILENO, in.bytes + in.length, sizeof in.bytes - static_cast<size_t>(in.length));
  if (got > 0) {
    in.length += static_cast<int>(got);
    console_drop_discarded();
  } else if (got == 0) {
    in.ended = true;
  } else if (errno != EINTR && errno != EAGAIN) {
    in.ended = true;
    in.error = errno;
  }
}

// The first line held, when there is one, into the buffer: a line ended by
// its line feed, the first InputLineMax characters of a longer one (the rest
// is dropped, and an "info string" says so), or the unfinished last line
// once the input has ended.
bool console_take_line(Engine& engine, char* buffer, int size) {
  ConsoleInput& in = console_input;
  const int limit = size - 1 < InputLineMax ? size - 1 : InputLineMax;
  const void* found = std::memchr(in.bytes, '\n', static_cast<size_t>(in.length));
  int line_length;
  int consumed;
  if (found != nullptr) {
    consumed = static_cast<int>(static_cast<const char*>(found) - in.bytes) + 1;
    line_length = consumed - 1;
    // A peer that ends its lines with CR LF is understood as one that sends LF.
    if (line_length > 0 && in.bytes[line_length - 1] == '\r') --line_length;
  } else if (in.length == static_cast<int>(sizeof in.bytes)) {
    consumed = in.length;
    line_length = in.length;
    in.discarding = true;
  } else if (in.ended && in.length > 0) {
    consumed = in.length;
    line_length = in.length;
  } else {
    return false;
  }
  const bool too_long = line_length > limit;
  if (too_long) line_length = limit;
  std::memcpy(buffer, in.bytes, static_cast<size_t>(line_length));
  buffer[line_length] = '\0';
  std::memmove(in.bytes, in.bytes + consumed, static_cast<size_t>(in.length - consumed));
  in.length -= consumed;
  if (too_long) engine.send("info string input line longer than %d characters: the rest of it was ignored", limit);
  return true;
}

}  // namespace

void console_input_reset() { console_input = ConsoleInput{}; }

InputRead my_file_read_line(Engine& engine, char* buffer, int size) {
  for (;;) {
    if (console_take_line(engine, buffer, size)) return InputRead{false, 0};
    if (console_input.ended) return InputRead{true, console_input.error};
    console_fill(true);
  }
}

bool input_waiting() {
  console_fill(false);
  ConsoleInput& in = console_input;
  return in.ended || in.length == static_cast<int>(sizeof in.bytes) ||
         std::memchr(in.bytes, '\n', static_cast<size_t>(in.length)) != nullptr;
}

FILE* engine_startup_in_process(Engine& engine, bool show_engine_output) {
  // (Standard input stays as it is: nothing reads it.)
  std::fflush(stdout);
  FILE* original = fdopen(dup(STDOUT_FILENO), "w");
  if (original == nullptr) return nullptr;
  if (!show_engine_output) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
  engine_startup(engine);
  return original;
}
