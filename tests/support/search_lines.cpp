#include "support/search_lines.h"

#include <regex>

namespace {

bool starts_with(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// Whether lines[i] is one of the two closing lines of a search: an "info
// time" or "info hashfull" line that one or two lines later meets "bestmove".
bool closing_line(const std::vector<std::string>& lines, size_t i) {
  for (size_t next = i + 1; next < lines.size() && next <= i + 2; ++next)
    if (starts_with(lines[next], "bestmove")) return true;
  return false;
}

}  // namespace

std::vector<std::string> without_clock(const std::vector<std::string>& lines) {
  static const std::regex clock(" (time|nps|cpuload) [0-9]+");
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool progress = starts_with(line, "info time ") || starts_with(line, "info hashfull ");
    const bool scheduled = starts_with(line, "info currmove ") || (progress && !closing_line(lines, i));
    if (!scheduled) out.push_back(std::regex_replace(line, clock, " $1 _"));
  }
  return out;
}
