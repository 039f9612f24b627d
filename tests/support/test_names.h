// Names of parameterised test cases made from each case's own reason, so
// that every name reads as the row it runs and stays the same from build
// to build (the index or the bytes of a case do not).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// "digit past the h-file" -> "digit_past_the_h_file": gtest allows letters,
// digits and underscores, one underscore for every run of other characters.
inline std::string test_name_of(const std::string& reason) {
  std::string name;
  bool gap = false;
  for (const char c : reason) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "unnamed" : name;
}

// The name generator of a suite whose cases carry their reason in `why`.
struct TestNameFromWhy {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return test_name_of(info.param.why);
  }
};
