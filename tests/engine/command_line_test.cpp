// The engine's command line, its installation and the newcomer's set-up, as a
// user or a testing framework meets them: "quindle bench", "make install"
// into a staging directory, the manual page and README against the option
// table, and the dependency check that the Makefile runs before building.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "support/test_engine.h"
#include "support/engine_process.h"

namespace {

// What a finished child leaves behind: its exit status, its standard output split into lines and
// all of its standard error. run_program fills it in after the exit, so tests compare complete
// output.
struct ProgramRun {
  int status;
  std::vector<std::string> lines;
  std::string errors;
};

// Closes the child's input before waiting, so a program that reads standard input meets end of
// file instead of hanging. The default limit is two minutes; the usage test passes ten seconds.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       int timeout_ms = 120000) {
  EngineProcess process(arguments, program);
  process.close_input();
  ProgramRun run;
  run.status = process.wait_exit(timeout_ms);
  // The child has already been waited for, so a timeout of 0 is enough: the loop takes the lines
  // that are left and ends at the first empty result.
  for (;;) {
    auto line = process.read_line(0);
    if (!line) break;
    run.lines.push_back(*line);
  }
  run.errors = process.error_output();
  return run;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The dependency
// tests rely on this: a log that was never created compares equal to "".
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_script(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << text;
  chmod(path.c_str(), 0755);
}

bool is_file(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A directory of its own, removed at exit.
std::string scratch_directory() {
  // The initializer of a function-local static runs once, so every caller in this process gets the
  // same directory and the cleanup is registered once.
  static const std::string directory = [] {
    std::string pattern = testing::TempDir() + "quindle-command-line-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // An atexit handler cannot capture, so the path needs static storage. It is constructed before
    // the handler is registered and is therefore destroyed after the handler has run; directory
    // itself is already gone by then.
    static std::string removal = pattern;
    std::atexit([] { std::system(("rm -rf '" + removal + "'").c_str()); });
    return pattern;
  }();
  return directory;
}

// The total of a bench report's "Nodes searched: N" line, or -1.
long long bench_nodes(const ProgramRun& run) {
  static const std::regex searched("Nodes searched: ([0-9]+)");
  std::smatch match;
  for (const std::string& line : run.lines) {
    // The whole line must match, so "Nodes/second: 5" is passed over. The first matching line
    // decides.
    if (std::regex_match(line, match, searched)) return std::stoll(match[1]);
  }
  return -1;
}

// A style's line of "quindle bench": "NAME: N nodes, T ms"; its N, or -1.
long long style_nodes(const ProgramRun& run, const std::string& style) {
  const std::regex line(style + ": ([0-9]+) nodes, [0-9]+ ms");
  std::smatch match;
  for (const std::string& text : run.lines) {
    if (std::regex_match(text, match, line)) return std::stoll(match[1]);
  }
  return -1;
}

// OpenBench's worker reads a bench as follows: from the last line up, every
// character that is no letter, digit or blank becomes a blank, and the first
// match of each of its two patterns (case ignored) is kept; the figure is
// the first number of the match. These patterns are its, as the protocol
// fixes them.
struct FrameworkBench {
  long long nodes = -1;
  long long speed = -1;
};
FrameworkBench framework_reading(const std::vector<std::string>& lines) {
  static const std::regex speed_pattern(R"((\d+\s+nps)|(nps\s+\d+)|(nodes second\s+\d+))", std::regex::icase);
  static const std::regex nodes_pattern(R"((\d+\s+nodes)|(nodes\s+\d+)|(nodes searched\s+\d+))", std::regex::icase);
  static const std::regex number("[0-9]+");
  static const std::regex other("[^a-zA-Z0-9 ]+");
  auto first_number = [](const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, number) ? std::stoll(m.str()) : -1;
  };
  FrameworkBench reading;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string plain = std::regex_replace(*line, other, " ");
    std::smatch m;
    if (reading.speed < 0 && std::regex_search(plain, m, speed_pattern)) reading.speed = first_number(m.str());
    if (reading.nodes < 0 && std::regex_search(plain, m, nodes_pattern)) reading.nodes = first_number(m.str());
  }
  return reading;
}

// "quindle bench" runs both search styles: each style's figure is the bench
// tool's for that style, and the closing lines (the ones a testing framework
// reads) give the two together.
TEST(CommandLineTest, BenchRunsBothStylesAndEndsWithTheirTotal) {
  const ProgramRun run = run_program(QUINDLE_BINARY, {"bench", "3"});
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(run.lines[run.lines.size() - 2], std::regex("Nodes searched: [1-9][0-9]*")));
  EXPECT_TRUE(std::regex_match(run.lines.back(), std::regex("Nodes/second: [0-9]+")));
  // Only the report: no banner, no "info" or "bestmove" lines.
  for (const std::string& line : run.lines) {
    EXPECT_EQ(line.rfind("info", 0), std::string::npos) << line;
    EXPECT_EQ(line.find("Quindle"), std::string::npos) << line;
  }
  const std::string bench = std::string(QUINDLE_TOOL_DIR) + "/quindle-bench";
  const ProgramRun classic = run_program(bench, {"--depth", "3"});
  const ProgramRun modern = run_program(bench, {"--depth", "3", "--option", "Search Style=Modern"});
  ASSERT_EQ(classic.status, 0) << classic.errors;
  ASSERT_EQ(modern.status, 0) << modern.errors;
  EXPECT_EQ(style_nodes(run, "Classic"), bench_nodes(classic));
  EXPECT_EQ(style_nodes(run, "Modern"), bench_nodes(modern));
  EXPECT_NE(bench_nodes(classic), bench_nodes(modern));
  EXPECT_EQ(bench_nodes(run), bench_nodes(classic) + bench_nodes(modern));
}

// The framework's reading of "quindle bench" is the total of both styles and
// the closing speed, and several runs agree (it refuses a build otherwise).
TEST(CommandLineTest, TestingFrameworksReadTheTotalAndTheSpeed) {
  const ProgramRun first = run_program(QUINDLE_BINARY, {"bench", "4"});
  const ProgramRun second = run_program(QUINDLE_BINARY, {"bench", "4"});
  ASSERT_EQ(first.status, 0) << first.errors;
  const FrameworkBench reading = framework_reading(first.lines);
  EXPECT_EQ(reading.nodes, bench_nodes(first));
  EXPECT_GT(reading.nodes, style_nodes(first, "Classic"));
  std::smatch speed;
  ASSERT_TRUE(std::regex_match(first.lines.back(), speed, std::regex("Nodes/second: ([0-9]+)")));
  EXPECT_EQ(reading.speed, std::stoll(speed[1]));
  EXPECT_EQ(framework_reading(second.lines).nodes, reading.nodes);
}

TEST(CommandLineTest, BenchToolOptionsApplyToTheWholeRun) {
  const std::string bench = std::string(QUINDLE_TOOL_DIR) + "/quindle-bench";
  const ProgramRun classic = run_program(bench, {"--depth", "4"});
  const ProgramRun modern = run_program(bench, {"--depth", "4", "--option", "Search Style=Modern"});
  ASSERT_EQ(modern.status, 0) << modern.errors;
  ASSERT_GE(modern.lines.size(), 2u);
  EXPECT_EQ(modern.lines[0], "Options: Search Style=Modern");
  EXPECT_EQ(modern.lines[1].rfind("Network: ", 0), 0u);
  EXPECT_NE(bench_nodes(modern), bench_nodes(classic)) << "the other search style searches other nodes";
  for (const char* bad : {"Search Style", "No Such Option=1"}) {
    const ProgramRun run = run_program(bench, {"--depth", "1", "--option", bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.errors.find("bench: no option setting"), std::string::npos) << bad << ": " << run.errors;
  }
  // A value the option cannot take would leave the old value measured under
  // the new setting's name.
  const ProgramRun refused = run_program(bench, {"--depth", "1", "--option", "Search Style=Bogus"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("bench: Search Style takes Classic or Modern, not \"Bogus\""), std::string::npos)
      << refused.errors;
}

TEST(CommandLineTest, AnyOtherArgumentGivesTheUsageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},          // not a command
      {"Bench"},           // the command is lower case
      {"bench", "0"},      // depth below 1
      {"bench", "64"},     // depth beyond the deepest iteration
      {"bench", "5x"},     // not a whole number
      {"bench", ""},       // empty depth
      {"bench", "5", "1"}, // one argument too many
  };
  for (const auto& arguments : cases) {
    const ProgramRun run = run_program(QUINDLE_BINARY, arguments, 10000);
    // Brackets make an empty argument visible in a failure: {"bench", ""} is shown as [bench][].
    std::string shown;
    for (const auto& a : arguments) shown += "[" + a + "]";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_TRUE(run.lines.empty()) << shown;
    EXPECT_EQ(run.errors.rfind("usage: quindle [bench [DEPTH]]", 0), 0u) << shown << run.errors;
  }
}

TEST(CommandLineTest, InstallIntoAStagingDirectoryGivesAWorkingEngine) {
  const std::string stage = scratch_directory() + "/stage";
  // CMake puts DESTDIR in front of the prefix, so the files land in stage/opt/q and the real
  // /opt/q is not touched. Going through env sets the variable for this child only.
  const ProgramRun install = run_program(
      "/usr/bin/env", {"DESTDIR=" + stage, QUINDLE_CMAKE_COMMAND, "--install", QUINDLE_TOOL_DIR, "--prefix", "/opt/q"});
  ASSERT_EQ(install.status, 0) << install.errors;
  for (const char* file : {"bin/quindle", "bin/quindle-bench", "bin/quindle-perft", "bin/quindle-eval",
                           "bin/quindle-book", "bin/quindle-referee", "share/man/man6/quindle.6"}) {
    EXPECT_TRUE(is_file(stage + "/opt/q/" + file)) << file;
  }

  EngineProcess engine({}, stage + "/opt/q/bin/quindle");
  engine.send("uci");
  const auto lines = engine.read_until("uciok");
  ASSERT_TRUE(lines.has_value());
  // The engine prints a line on starting, before it reads any command, so the answer to "uci"
  // begins at index 1.
  EXPECT_EQ((*lines)[1], "id name Quindle 1.0");
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(CommandLineTest, ManualPageReadmeAndManualNameEveryOptionAndTheBench) {
  const std::string manual = read_text(std::string(QUINDLE_SOURCE_DIR) + "/docs/quindle.6");
  const std::string readme = read_text(std::string(QUINDLE_SOURCE_DIR) + "/README.md");
  const std::string reference = read_text(std::string(QUINDLE_SOURCE_DIR) + "/docs/manual.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(reference.empty());
  option_init_defaults(test_engine());
  for (const OptionEntry* row = test_engine().options; row->name[0] != '\0'; ++row) {
    if (!row->announced) continue;
    EXPECT_NE(manual.find(std::string(".B ") + row->name + " \\fR("), std::string::npos)
        << row->name << " is missing from docs/quindle.6";
    EXPECT_NE(readme.find(std::string("| ") + row->name + " |"), std::string::npos)
        << row->name << " is missing from the README's options table";
    EXPECT_NE(reference.find(std::string("| ") + row->name + " |"), std::string::npos)
        << row->name << " is missing from the options table of docs/manual.md";
  }
  EXPECT_NE(manual.find(".B quindle bench"), std::string::npos);
}

// The dependency check with stand-ins for dpkg-query, id, sudo and apt-get
// first on the PATH; apt-get and sudo write down what they were asked.
class DependencyCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_ = scratch_directory() + "/fake-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(fake_.c_str(), 0755);
    log_ = fake_ + "/log";
    // Every package is installed except libgmock-dev when "missing" exists.
    write_script(fake_ + "/dpkg-query",
                 "if [ -e '" + fake_ + "/missing' ] && [ \"$3\" = libgmock-dev ]; then exit 1; fi\n"
                 "printf 'install ok installed'\n");
    // Appends its arguments as one line per call, so the log shows the calls in order. With no
    // call the log does not exist.
    write_script(fake_ + "/apt-get", "echo \"apt-get $*\" >> '" + log_ + "'\n");
  }
  void set_user(int uid, bool sudo_allowed) {
    write_script(fake_ + "/id", "echo " + std::to_string(uid) + "\n");
    // The permitted sudo answers a call starting with -n with success and runs nothing; any other
    // call is handed to env, which finds the fake apt-get through the same PATH. The refusing one
    // fails every call.
    write_script(fake_ + "/sudo", sudo_allowed ? "[ \"$1\" = -n ] && exit 0\nexec env \"$@\"\n"
                                               : "echo 'sudo: a password is required' >&2\nexit 1\n");
  }
  void set_missing() { std::ofstream(fake_ + "/missing") << ""; }
  std::string path() const { return "PATH=" + fake_ + ":/usr/bin:/bin"; }
  std::string fake_, log_;
};

TEST_F(DependencyCheckTest, NothingMissingIsSilent) {
  // A user without any rights: when nothing is missing, none may be needed.
  set_user(1000, false);
  const ProgramRun run = run_program("/usr/bin/env", {path(), std::string(QUINDLE_SOURCE_DIR) + "/.ci/dependencies"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(read_text(log_), "");
}

TEST_F(DependencyCheckTest, InstallsAsRootOrThroughSudo) {
  for (const bool root : {true, false}) {
    std::remove(log_.c_str());
    set_user(root ? 0 : 1000, true);
    set_missing();
    const ProgramRun run = run_program("/usr/bin/env", {path(), std::string(QUINDLE_SOURCE_DIR) + "/.ci/dependencies"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_text(log_),
              "apt-get update -q\napt-get install -y -q --no-install-recommends libgmock-dev\n")
        << (root ? "root" : "sudo");
  }
}

TEST_F(DependencyCheckTest, WithoutRightsMakeStopsWithTheCommandBeforeBuilding) {
  set_user(1000, false);
  set_missing();
  // CMAKE=/bin/false: were the check to let the build go on, nothing would be
  // built, but its command line would show on standard output.
  const ProgramRun run =
      run_program("/usr/bin/env", {path(), "make", "--no-print-directory", "-C", QUINDLE_SOURCE_DIR, "build", "CMAKE=/bin/false"});
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.lines.empty()) << run.lines[0];
  // Searched for rather than compared whole, because make adds its own message about the failed
  // step to standard error.
  EXPECT_NE(run.errors.find("Missing build dependencies: libgmock-dev\n"
                            "Install them with:\n"
                            "  sudo apt-get update && sudo apt-get install -y -q --no-install-recommends "
                            "libgmock-dev\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(read_text(log_), "");
}

}  // namespace
