// Shared pieces of the fuzz targets: a process end turned into an exception
// (so that a fatal error or "quit" ends the input, not the fuzzer), standard
// error captured in memory to check the exact fatal message, and the report of
// a broken expectation.
#pragma once

#include <cstddef>
#include <string>

// Thrown by the process exit hook in place of ending the process.
struct FuzzExit {
  int status;
};

// Sets process_exit_hook to throw FuzzExit and points the C library's stderr
// at an in-memory stream (the sanitizers and libFuzzer write to the
// descriptor directly and are not affected).
void fuzz_support_init();

// What the engine wrote to stderr since the last clear.
const std::string& fuzz_stderr_text();
void fuzz_stderr_clear();

// Matches a message against a printf-style pattern: "%d" stands for a
// decimal integer, "%s" for any text without a line feed; all else literally.
bool fuzz_text_matches(const char* text, const char* pattern);

// True when the captured stderr is exactly one of the patterns (a list ended
// by nullptr).
bool fuzz_stderr_is_one_of(const char* const* patterns);

// Reports a broken expectation on the real standard error and aborts, which
// libFuzzer records as a crash with its input.
[[noreturn]] void fuzz_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies fuzzer bytes into a NUL-terminated text, cut at the first NUL byte.
std::string fuzz_text_of(const unsigned char* data, size_t size);
