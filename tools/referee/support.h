// Small pieces every part of the referee uses: the seeded random numbers of
// its choices, the monotonic clock and option settings (word splitting is
// the base's).
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/system.h"

// A splitmix64 stream: every random choice of a run follows from its seed.
struct RefereeRandom {
  uint64_t state;
  uint64_t next() { return splitmix64_next(state); }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
};

// An independent stream for one purpose (stream) and one item (index).
inline RefereeRandom random_for(uint64_t seed, uint64_t stream, uint64_t index) {
  RefereeRandom r{seed * 0xD1B54A32D192ED03ULL ^ (stream << 48) ^ index};
  r.next();
  return r;
}

inline double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One "setoption name NAME value VALUE".
struct OptionSetting {
  std::string name;
  std::string value;
};

inline std::string options_text(const std::vector<OptionSetting>& options) {
  std::string text;
  for (const auto& o : options) text += (text.empty() ? "" : ", ") + o.name + "=" + o.value;
  return text.empty() ? "defaults" : text;
}
