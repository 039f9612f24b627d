#include "base/system.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// process-wide: the end of the process is the process's, whichever engine ends it.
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
  // The result is the untruncated length, so 5000 characters return 5000 and are clamped to 4095;
  // the newline then overwrites the terminator.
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
  // malloc(0) may return null, which would look like exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) fatal_error("my_malloc(): malloc(): %s\n", std::strerror(errno != 0 ? errno : ENOMEM));
  return block;
}

void my_free(void* block) { std::free(block); }

// At full resolution: the time limits of a short search are a few
// milliseconds, and a clock in whole milliseconds (whose differences also
// come out just below the whole number) would end it up to one late.
double clock_wall() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double clock_cpu() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  const long long milliseconds = static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
  return static_cast<double>(milliseconds) * 0.001;
}

int text_to_int(const char* text) {
  errno = 0;
  // strtoll itself saturates at the long long range, so the two tests below also catch longer
  // numbers.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > 2147483647LL) return 2147483647;
  if (value < -2147483647LL - 1) return -2147483647 - 1;
  return static_cast<int>(value);
}

bool text_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool text_equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // True only if both texts ended together; a mere prefix fails here.
  return *a == *b;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t begin = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > begin) words.push_back(text.substr(begin, i - begin));
  }
  return words;
}
