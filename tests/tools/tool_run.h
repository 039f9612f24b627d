// Helpers of the tool tests: a scratch directory, a file written into one,
// a tool run with its output and exit status, and a fake UCI engine in shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

inline std::string scratch_directory() {
  std::string pattern = ::testing::TempDir() + "quindle-tool-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

inline std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = scratch_directory() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// Runs a shell command line; its standard output and error together, and
// its exit status (-1 when it did not exit).
inline int run_command(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A UCI program in shell that answers the handshake and does what the
// given shell text says on every "go".
inline std::string fake_engine(const std::string& on_go) {
  const std::string path = scratch_directory() + "/fake-engine";
  std::ofstream script(path);
  script << "#!/bin/sh\n"
            "while read -r line; do\n"
            "  case \"$line\" in\n"
            "    uci) echo \"id name fake\"; echo uciok;;\n"
            "    isready) echo readyok;;\n"
            "    go*) "
         << on_go
         << ";;\n"
            "    quit) exit 0;;\n"
            "  esac\n"
            "done\n";
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}
