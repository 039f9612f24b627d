#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/protocol.h"

void (*process_exit_hook)(int status) = nullptr;

void process_exit(int status) {
  if (process_exit_hook != nullptr) process_exit_hook(status);
  std::exit(status);
}

void send_line(const char* format, ...) {
  // 4095 characters, the newline and the terminator.
  char line[4097];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, 4096, format, args);
  va_end(args);
  if (length < 0) length = 0;
  if (length > 4095) length = 4095;
  line[length] = '\n';
  std::fwrite(line, 1, static_cast<size_t>(length) + 1, stdout);
}

void fatal_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  process_exit(1);
}

void* my_malloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) fatal_error("my_malloc(): malloc(): %s\n", std::strerror(errno != 0 ? errno : ENOMEM));
  return block;
}

void my_free(void* block) { std::free(block); }

void my_file_read_line(char* buffer, int size) {
  if (std::fgets(buffer, size, stdin) == nullptr) {
    if (std::feof(stdin)) process_exit(0);
    fatal_error("my_file_read_line(): fgets(): %s\n", std::strerror(errno));
  }
  char* end = std::strchr(buffer, '\n');
  if (end != nullptr) {
    // A peer that ends its lines with CR LF is understood as one that sends LF.
    if (end > buffer && end[-1] == '\r') --end;
    *end = '\0';
  }
}

bool input_waiting() {
#ifdef __GLIBC__
  // Characters the C library has already taken from the descriptor.
  if (stdin->_IO_read_ptr < stdin->_IO_read_end) return true;
#endif
  pollfd watched{};
  watched.fd = STDIN_FILENO;
  watched.events = POLLIN;
  const int ready = poll(&watched, 1, 0);
  if (ready < 0) return errno != EINTR;
  // Readable data, hang-up and errors all count: the read then meets the end.
  return ready > 0 && watched.revents != 0;
}

double clock_wall() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long milliseconds = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return static_cast<double>(milliseconds) * 0.001;
}

double clock_cpu() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  const long long milliseconds = static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
  return static_cast<double>(milliseconds) * 0.001;
}
