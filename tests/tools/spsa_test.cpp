// quindle-spsa: the SPSA input lines printed from the spin options an engine
// announces, checked against the rules by which OpenBench's tuning page
// accepts its input, for the engine's real options and for an engine that
// announces tunables of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_run.h"

namespace {

const std::string spsa_tool = QUINDLE_TOOL_DIR "/quindle-spsa";

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// OpenBench's reading of one input line: seven comma-separated fields, each
// stripped of blanks: name, type (int or float), value, min, max, C, R, with
// min <= value <= max and R above 0 (and C above 0 for floats). Gives the
// reason a line is refused, or "".
std::string framework_refusal(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream split(line);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(trim(field));
  if (fields.size() != 7) return "not seven fields";
  const std::string& type = fields[1];
  if (type != "int" && type != "float") return "type must be int or float";
  char* end = nullptr;
  std::vector<double> numbers;
  for (size_t i = 2; i < 7; ++i) {
    numbers.push_back(std::strtod(fields[i].c_str(), &end));
    if (fields[i].empty() || *end != '\0') return "field " + std::to_string(i + 1) + " is no number";
  }
  const double value = numbers[0], min = numbers[1], max = numbers[2], c = numbers[3], r = numbers[4];
  if (min > max) return "max does not exceed min";
  if (value < min || value > max) return "value outside [min, max]";
  if (type == "float" && c <= 0.0) return "C must be above 0";
  if (r <= 0.0) return "R must be above 0";
  return "";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// A UCI engine in shell that announces the given option lines (shell words).
std::string announcing_engine(const std::string& option_lines) {
  const std::string script = "#!/bin/sh\n"
                             "while read -r line; do\n"
                             "  case \"$line\" in\n"
                             "    uci) echo 'id name tuned'; printf '%s\\n' " + option_lines + "; echo uciok;;\n"
                             "    quit) exit 0;;\n"
                             "  esac\n"
                             "done\n";
  const std::string path = write_file("announcing-engine", script);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SpsaInputTest, RealOptionsOfTheEngineGiveLinesTheFrameworkTakes) {
  std::string output;
  ASSERT_EQ(run_command(spsa_tool + " SyzygyProbeDepth hash", output), 0) << output;
  const std::vector<std::string> lines = lines_of(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  EXPECT_EQ(lines[0], "SyzygyProbeDepth, int, 1, 1, 100, 4.95, 0.002");
  EXPECT_EQ(lines[1], "Hash, int, 16, 4, 1024, 51, 0.002") << "the engine's spelling of the name";
  for (const std::string& line : lines) EXPECT_EQ(framework_refusal(line), "") << line;
}

TEST(SpsaInputTest, WithoutNamesTheOptionsBeyondTheOrdinaryEnginesArePrinted) {
  std::string output;
  EXPECT_EQ(run_command(spsa_tool, output), 1) << output;
  EXPECT_NE(output.find("no spin option beyond the ordinary engine's"), std::string::npos) << output;

  const std::string tuned = announcing_engine(
      "'option name Hash type spin default 16 min 4 max 1024' "
      "'option name rfp_margin type spin default 112 min 40 max 250' "
      "'option name OwnBook type check default true' "
      "'option name lmr_base type spin default 75 min 0 max 200'");
  output.clear();
  ASSERT_EQ(run_command(spsa_tool + " --engine '" + tuned + "'", output), 0) << output;
  EXPECT_EQ(output, "rfp_margin, int, 112, 40, 250, 10.5, 0.002\nlmr_base, int, 75, 0, 200, 10, 0.002\n");
  for (const std::string& line : lines_of(output)) EXPECT_EQ(framework_refusal(line), "") << line;
}

TEST(SpsaInputTest, OptionsThatCannotBeTunedAreRefusedWithTheReason) {
  const std::string odd = announcing_engine(
      "'option name wide_default type spin default 300 min 0 max 200' "
      "'option name Move Overhead type spin default 0 min 0 max 5000'");
  const struct {
    const char* name;
    std::string arguments;
    const char* reason;
  } cases[] = {
      {"a check option", "OwnBook", "is a check option, not a spin option"},
      {"a name with a blank", "'Move Overhead'", "has a blank in its name"},
      {"a name the engine does not announce", "rfp_margin", "announces no option \"rfp_margin\""},
      {"a default outside the range", "--engine '" + odd + "' wide_default", "outside its range"},
      {"an unknown argument", "--depth 3", "unknown argument --depth"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(run_command(spsa_tool + " " + c.arguments, output), 2) << c.name << ": " << output;
    EXPECT_NE(output.find(c.reason), std::string::npos) << c.name << ": " << output;
  }
}

}  // namespace
