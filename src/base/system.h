// The base below every other module: protocol output, the fatal-error exit
// and every other end of the process, checked allocation, the clocks and the
// small text helpers the lower layers share. It depends on nothing of the
// engine's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One protocol line to standard output (printf conventions); the newline is
// added. A line longer than 4095 characters is cut there. One call writes
// its line whole, so lines from several threads never interleave.
void send_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where a driver takes an engine's lines instead of standard output: each
// line without its newline (the engine layer's Engine::sink).
using LineSink = void (*)(void* context, const char* line, size_t length);

// Writes the message to standard error exactly as formatted and ends the
// process with status 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every end of the process goes through here. A test or fuzz driver may set
// process_exit_hook to turn the exit into an exception of its own; the hook
// must not return.
[[noreturn]] void process_exit(int status);
// process-wide: set by a test or fuzz driver for the whole process.
extern void (*process_exit_hook)(int status);

// Allocation that ends the process with "my_malloc(): malloc(): ..." when
// memory runs out.
void* my_malloc(size_t size);
void my_free(void* block);

// Seconds from a monotonic clock, and seconds of process CPU time.
double clock_wall();
double clock_cpu();

// The leading decimal number of a text, as atoi reads it; numbers beyond the
// int range saturate instead of being undefined.
int text_to_int(const char* text);

bool text_equal(const char* a, const char* b);
bool text_equal_nocase(const char* a, const char* b);

// One step of a splitmix64 stream: small, fast and the same on every
// machine, so that every seeded choice (genfens, the referee, datagen)
// follows from its seed alone.
inline uint64_t splitmix64_next(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The words of a text, split at blanks and tabs.
std::vector<std::string> split_words(const std::string& text);
