// quindle-speedup: the time an engine takes to reach a fixed depth, with
// each number of threads asked for, over a file of positions; the speed-up
// of each thread count against the first. For every thread count one engine
// process is started ("Threads" set, then any other options), and each
// position gets "ucinewgame", the position and "go depth D"; the time is the
// wall time from the "go" to the "bestmove". A benchmark, not a test: the
// figures depend on the machine and on what else runs on it.
//
//   quindle-speedup [--engine PATH] [--epd FILE] [--depth D] [--threads 1,2,4,8]
//                   [--setoption Name=Value]...

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "referee/engine_process.h"

#ifndef QUINDLE_DEFAULT_ENGINE
#define QUINDLE_DEFAULT_ENGINE "quindle"
#endif
#ifndef QUINDLE_DEFAULT_POSITIONS
#define QUINDLE_DEFAULT_POSITIONS ""
#endif

namespace {

struct SpeedupConfig {
  std::string engine = QUINDLE_DEFAULT_ENGINE;
  std::string epd_path = QUINDLE_DEFAULT_POSITIONS;
  int depth = 12;
  std::vector<int> threads = {1, 2, 4, 8};
  std::vector<OptionSetting> options;
};

// What one thread count gave: per position the seconds and the nodes.
struct Run {
  int threads = 0;
  std::vector<double> seconds;
  std::vector<long long> nodes;
};

[[noreturn]] void usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "quindle-speedup: %s\n", problem);
  std::fprintf(stderr,
               "usage: quindle-speedup [--engine PATH] [--epd FILE] [--depth D] [--threads 1,2,4,8]\n"
               "                       [--setoption Name=Value]...\n");
  std::exit(2);
}

// The positions of an EPD or FEN file: the first four fields of every line
// that is not blank or a comment, with the move counters made up.
std::vector<std::string> read_positions(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage(("cannot read " + path).c_str());
  std::vector<std::string> fens;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = split_words(line);
    if (words.size() < 4 || words[0][0] == '#') continue;
    fens.push_back(words[0] + " " + words[1] + " " + words[2] + " " + words[3] + " 0 1");
  }
  return fens;
}

// Reads lines until one starts with the prefix; false when the engine ends
// or stays silent past the deadline.
bool read_until(ChildEngine& engine, const std::string& prefix, double deadline_ms, std::string& line,
                long long* nodes = nullptr) {
  for (;;) {
    const ReadResult r = child_read_line(engine, line, deadline_ms);
    if (r != ReadResult::Line) return false;
    if (nodes != nullptr) {
      const size_t at = line.find(" nodes ");
      if (line.rfind("info", 0) == 0 && at != std::string::npos) *nodes = std::atoll(line.c_str() + at + 7);
    }
    if (line.rfind(prefix, 0) == 0) return true;
  }
}

Run measure(const SpeedupConfig& cfg, const std::vector<std::string>& fens, int threads) {
  ChildEngine engine;
  engine.command = {cfg.engine};
  engine.label = "engine";
  if (!child_start(engine)) usage(("cannot start " + cfg.engine).c_str());
  std::string line;
  child_send(engine, "uci");
  if (!read_until(engine, "uciok", now_ms() + 10000, line)) usage("the engine does not answer \"uci\"");
  child_send(engine, "setoption name Threads value " + std::to_string(threads));
  for (const OptionSetting& o : cfg.options) child_send(engine, "setoption name " + o.name + " value " + o.value);
  child_send(engine, "isready");
  if (!read_until(engine, "readyok", now_ms() + 60000, line)) usage("the engine does not answer \"isready\"");

  Run run;
  run.threads = threads;
  for (const std::string& fen : fens) {
    child_send(engine, "ucinewgame");
    child_send(engine, "position fen " + fen);
    child_send(engine, "isready");
    if (!read_until(engine, "readyok", now_ms() + 60000, line)) usage("the engine stopped answering");
    const double start = now_ms();
    child_send(engine, "go depth " + std::to_string(cfg.depth));
    long long nodes = 0;
    if (!read_until(engine, "bestmove", start + 3600e3, line, &nodes)) usage("no bestmove within an hour");
    run.seconds.push_back((now_ms() - start) / 1000.0);
    run.nodes.push_back(nodes);
  }
  std::string how;
  child_quit(engine, how);
  return run;
}

double total(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  SpeedupConfig cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage((arg + " needs a value").c_str());
      return argv[++i];
    };
    if (arg == "--engine") {
      cfg.engine = value();
    } else if (arg == "--epd") {
      cfg.epd_path = value();
    } else if (arg == "--depth") {
      cfg.depth = std::atoi(value().c_str());
      if (cfg.depth < 1 || cfg.depth > 63) usage("--depth takes 1 to 63");
    } else if (arg == "--threads") {
      cfg.threads.clear();
      const std::string list = value();
      for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const int n = std::atoi(list.substr(pos, end - pos).c_str());
        if (n < 1 || n > 256) usage("--threads takes counts of 1 to 256, separated by commas");
        cfg.threads.push_back(n);
        pos = end + 1;
      }
    } else if (arg == "--setoption") {
      const std::string setting = value();
      const size_t equals = setting.find('=');
      if (equals == std::string::npos) usage("--setoption takes Name=Value");
      cfg.options.push_back({setting.substr(0, equals), setting.substr(equals + 1)});
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  if (cfg.threads.empty()) usage("--threads names no thread count");
  const std::vector<std::string> fens = read_positions(cfg.epd_path);
  if (fens.empty()) usage("the position file holds no position");

  std::printf("%zu positions, depth %d, options: %s\n", fens.size(), cfg.depth, options_text(cfg.options).c_str());
  std::vector<Run> runs;
  for (int threads : cfg.threads) {
    runs.push_back(measure(cfg, fens, threads));
    const Run& run = runs.back();
    const Run& first = runs.front();
    // The speed-up of the whole set, and the geometric mean of the
    // positions' own speed-ups (which no single long position dominates).
    double log_sum = 0;
    long long nodes = 0;
    for (size_t k = 0; k < fens.size(); ++k) {
      log_sum += std::log(first.seconds[k] / run.seconds[k]);
      nodes += run.nodes[k];
    }
    const double seconds = total(run.seconds);
    std::printf("threads %3d  time %8.2f s  nodes %12lld  nps %9.0f  speed-up %5.2f (geometric mean %5.2f)"
                "  time ratio %.3f\n",
                threads, seconds, nodes, seconds > 0 ? nodes / seconds : 0.0, total(first.seconds) / seconds,
                std::exp(log_sum / fens.size()), seconds / total(first.seconds));
    std::fflush(stdout);
  }
  return 0;
}
