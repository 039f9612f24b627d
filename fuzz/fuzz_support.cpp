/*
 * Writes to stderr pass through a cookie stream into one shared string, which the text, clear and
 * match functions then work on. The original stream is kept aside so that fuzz_fail still reaches
 * it. Call fuzz_support_init first, and clear the string before each input, because captured text
 * otherwise piles up across inputs.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/protocol.h"

namespace {

FILE* real_stderr = nullptr;
std::string captured_stderr;

[[noreturn]] void throw_exit(int status) { throw FuzzExit{status}; }

ssize_t capture_write(void*, const char* bytes, size_t size) {
  // Keep a bounded amount; a message is short, more is a failure by itself.
  if (captured_stderr.size() < 65536) captured_stderr.append(bytes, size);
  // Claims the full size even when the bytes were dropped, since stdio takes a short count as a
  // write error.
  return static_cast<ssize_t>(size);
}

}  // namespace

void fuzz_support_init() {
  process_exit_hook = throw_exit;
  // A second call must stop here, or real_stderr would become the capture stream itself.
  if (real_stderr != nullptr) return;
  real_stderr = stderr;
  cookie_io_functions_t functions{};
  functions.write = capture_write;
  FILE* capture = fopencookie(nullptr, "w", functions);
  if (capture == nullptr) std::abort();
  std::setvbuf(capture, nullptr, _IONBF, 0);
  stderr = capture;
}

const std::string& fuzz_stderr_text() {
  std::fflush(stderr);
  return captured_stderr;
}

void fuzz_stderr_clear() {
  std::fflush(stderr);
  captured_stderr.clear();
}

bool fuzz_text_matches(const char* text, const char* pattern) {
  while (*pattern != '\0') {
    if (pattern[0] == '%' && pattern[1] == 'd') {
      if (*text == '-') ++text;
      const char* digits = text;
      while (*text >= '0' && *text <= '9') ++text;
      if (text == digits) return false;
      pattern += 2;
    } else if (pattern[0] == '%' && pattern[1] == 's') {
      // Any text without a line feed: try every end.
      pattern += 2;
      // The shortest end comes first, possibly empty: "a%sb" on "axbyb" fails at the first b, as
      // "yb" is left over, and matches at the last.
      for (const char* end = text;; ++end) {
        if (fuzz_text_matches(end, pattern)) return true;
        if (*end == '\0' || *end == '\n') return false;
      }
    } else {
      if (*text != *pattern) return false;
      ++text;
      ++pattern;
    }
  }
  return *text == '\0';
}

bool fuzz_stderr_is_one_of(const char* const* patterns) {
  const std::string& text = fuzz_stderr_text();
  // The matcher stops at a NUL, so text after an embedded one would go unchecked.
  if (std::strlen(text.c_str()) != text.size()) return false;
  for (const char* const* p = patterns; *p != nullptr; ++p)
    if (fuzz_text_matches(text.c_str(), *p)) return true;
  return false;
}

void fuzz_fail(const char* format, ...) {
  FILE* out = real_stderr != nullptr ? real_stderr : stderr;
  std::fputs("fuzz expectation failed: ", out);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  if (!captured_stderr.empty()) std::fprintf(out, "engine stderr: %s\n", captured_stderr.c_str());
  std::fflush(out);
  std::abort();
}

std::string fuzz_text_of(const unsigned char* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}
