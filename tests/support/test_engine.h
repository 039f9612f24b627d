// The Engine a test program shares: made at its first use, with its options
// at their defaults and its lines going nowhere. The search tests start and
// prepare it (search_test_support.h); other tests read its options.
#pragma once

#include <memory>

#include "engine/protocol.h"

inline Engine& test_engine() {
  static const auto engine = [] {
    auto made = std::make_unique<Engine>();
    made->sink = [](void*, const char*, size_t) {};
    option_init_defaults(*made);
    return made;
  }();
  return *engine;
}
