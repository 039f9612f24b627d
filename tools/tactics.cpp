// quindle-tactics: how many positions of an EPD test suite a UCI engine
// solves at a fixed time per position. Each line gives a position and its
// best move or moves ("bm", in standard algebraic notation; "am" moves to
// avoid are honoured too); the engine gets "ucinewgame", the position and
// "go movetime MS", and solves the position when its "bestmove" is one of
// the best moves (or none of the moves to avoid). Any UCI engine can be
// tested; compare engines on the same machine in one sitting, since the
// count depends on speed.
//
// Positions are shared among --concurrency worker processes, each with its
// own engine; the results are printed in the file's order with the count.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "book/pgn.h"
#include "referee/chess.h"
#include "referee/engine_process.h"
#include "referee/openings.h"

#ifndef QUINDLE_DEFAULT_TACTICS
#define QUINDLE_DEFAULT_TACTICS ""
#endif

namespace {

struct TacticsConfig {
  std::vector<std::string> command;
  std::string epd_path = QUINDLE_DEFAULT_TACTICS;
  int movetime_ms = 500;
  // Added to the handshake waits of engine_start and position_try as well as to the search time,
  // so one setting loosens all the deadlines for a slow engine.
  int grace_ms = 5000;
  int concurrency = 1;
  bool quiet = false;
  std::vector<OptionSetting> options;
};

struct Position {
  // The "id" operand, or the line's number in the file when there is none.
  std::string id;
  std::string fen;
  // Empty when the line has "am" alone; position_try then accepts any legal move that is not in
  // avoid.
  std::vector<Move> best;   // bm
  std::vector<Move> avoid;  // am
  // "bm Nf3 Qd2" with "am h3" becomes "Nf3 Qd2, not h3".
  std::string best_text;    // as written, for the report
};

// Fixed-size answer of a worker for one position.
struct Answer {
  // The place in the positions vector. Workers finish in no fixed order, and main uses this to put
  // each answer back where it belongs.
  int32_t index;
  int32_t solved;  // 1 solved, 0 missed, -1 the engine failed
  // Holds 15 characters and the terminator; snprintf cuts anything longer, so whatever an engine
  // sends cannot overrun it.
  char played[16];
};

[[noreturn]] void usage_exit(const char* message) {
  if (message) std::fprintf(stderr, "quindle-tactics: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-tactics --engine PATH [options]\n"
               "  --engine PATH          the engine (or --engine-cmd \"CMD ARGS\")\n"
               "  --epd FILE             positions with bm/am (default: the repo's\n"
               "                         silent-but-deadly.epd)\n"
               "  --movetime MS          time per position (default 500)\n"
               "  --setoption NAME=VALUE sent after \"uci\" (repeatable)\n"
               "  --concurrency C        engines in parallel (default 1)\n"
               "  --grace MS             wait past the time for \"bestmove\" (default 5000)\n"
               "  --quiet                only the count\n");
  std::exit(2);
}

TacticsConfig arguments_read(int argc, char** argv) {
  TacticsConfig cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read an operand as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_exit(("missing value after " + a).c_str());
      return argv[++i];
    };
    // The whole word must be a number in range: errno catches a value too big for long, and *end
    // catches a tail, so "500ms" is refused rather than read as 500.
    auto number = [&](int low, int high) {
      const std::string v = value();
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (errno || end == v.c_str() || *end || n < low || n > high) usage_exit(("bad number: " + v).c_str());
      return static_cast<int>(n);
    };
    // The path is kept as one word, blanks included, while --engine-cmd splits at blanks and knows
    // no quotes. Each replaces the whole command, so the last one given wins.
    if (a == "--engine") cfg.command = {value()};
    else if (a == "--engine-cmd") cfg.command = split_words(value());
    else if (a == "--epd") cfg.epd_path = value();
    else if (a == "--movetime") cfg.movetime_ms = number(1, 100000000);
    else if (a == "--concurrency") cfg.concurrency = number(1, 64);
    else if (a == "--grace") cfg.grace_ms = number(0, 100000000);
    else if (a == "--quiet") cfg.quiet = true;
    else if (a == "--setoption") {
      const std::string v = value();
      // The split is at the first '=', so "A=b=c" sets A to "b=c". The value may be empty, the
      // name may not.
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) usage_exit("--setoption needs NAME=VALUE");
      cfg.options.push_back({v.substr(0, eq), v.substr(eq + 1)});
    } else if (a == "--help" || a == "-h") usage_exit(nullptr);
    else usage_exit(("unknown argument " + a).c_str());
  }
  // Also reached when --engine-cmd was given nothing but blanks.
  if (cfg.command.empty()) usage_exit("no engine given (--engine PATH)");
  if (cfg.epd_path.empty()) usage_exit("no position file given (--epd FILE)");
  return cfg;
}

// Every position of the file with its moves resolved; false with the line
// and the reason when a line is not a legal position or a move is not legal.
bool positions_read(const std::string& path, std::vector<Position>& positions, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  static Board board;
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    // '\r' counts as blank here, so an empty line in a file with CRLF line ends is skipped too.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    EpdRecord record;
    std::string why;
    if (!epd_read_line(line, record, why)) {
      error = where + why;
      return false;
    }
    Position p;
    p.fen = record.fen;
    const auto* id = epd_operands(record, "id");
    p.id = id && !id->empty() ? (*id)[0] : std::to_string(number);
    for (const char* opcode : {"bm", "am"}) {
      const auto* moves = epd_operands(record, opcode);
      if (!moves) continue;
      for (const auto& san : *moves) {
        // epd_read_line does not check the position, so this is where one that the board refuses
        // is found. Setting the board again for each move makes every SAN be read against the
        // file's position.
        if (!board_set_fen(board, p.fen)) {
          error = where + "position refused";
          return false;
        }
        const Move m = pgn_parse_san(board, san, why);
        if (m == MoveNone) {
          error = where + opcode + " " + san + ": " + why;
          return false;
        }
        (opcode[0] == 'b' ? p.best : p.avoid).push_back(m);
        if (opcode[0] == 'b') p.best_text += (p.best_text.empty() ? "" : " ") + san;
        else p.best_text += (p.best_text.empty() ? "not " : ", not ") + san;
      }
    }
    // Without a move to compare with, any answer would count as solved, so such a line stops the
    // run.
    if (p.best.empty() && p.avoid.empty()) {
      error = where + "no bm or am";
      return false;
    }
    positions.push_back(p);
  }
  if (positions.empty()) {
    error = path + ": no positions";
    return false;
  }
  return true;
}

// Discards lines until one is the word itself or the word followed by a space: "bestmove e2e4"
// matches "bestmove", "readyokay" does not match "readyok". The deadline is fixed on entry, so a
// stream of "info" lines cannot extend the wait. last_line is written only on success.
bool wait_for(ChildEngine& e, const std::string& word, double wait_ms, std::string* last_line = nullptr) {
  const double deadline = now_ms() + wait_ms;
  std::string line;
  while (child_read_line(e, line, deadline) == ReadResult::Line) {
    if (line == word || line.rfind(word + " ", 0) == 0) {
      if (last_line) *last_line = line;
      return true;
    }
  }
  return false;
}

// Goes through the UCI handshake: start, collect the announced options until "uciok", check and
// send the configured ones, then wait for "readyok". On failure the child is not stopped here;
// both callers follow with child_kill.
bool engine_start(const TacticsConfig& cfg, ChildEngine& e, std::string& error) {
  e.command = cfg.command;
  e.label = "engine";
  if (!child_start(e) || !child_send(e, "uci")) {
    error = "cannot start the engine";
    return false;
  }
  std::vector<EngineOption> announced;
  // One deadline for the whole list of options, not one per line: 15 seconds with the default
  // grace.
  const double deadline = now_ms() + 10000.0 + cfg.grace_ms;
  std::string line;
  bool uciok = false;
  while (!uciok && child_read_line(e, line, deadline) == ReadResult::Line) {
    EngineOption o;
    if (engine_option_read(line, o)) announced.push_back(o);
    uciok = line == "uciok";
  }
  if (!uciok) {
    error = "no \"uciok\"\n" + child_dump(e);
    return false;
  }
  for (const auto& o : cfg.options) {
    // Checked against what this engine announced, so a setting that is turned down ends the start
    // with a reason instead of giving results under other settings than the heading names.
    const std::string why = engine_option_check(announced, o);
    if (!why.empty()) {
      error = why;
      return false;
    }
    child_send(e, "setoption name " + o.name + " value " + o.value);
  }
  // "readyok" comes after the engine has dealt with the options, so slow ones are paid for here
  // and not in the first position's time.
  if (!child_send(e, "isready") || !wait_for(e, "readyok", 10000.0 + cfg.grace_ms)) {
    error = "no \"readyok\"\n" + child_dump(e);
    return false;
  }
  return true;
}

// Plays one position on a running engine. The result starts as failed (-1) and changes only once a
// legal move has been judged, so each early return reports a failure.
Answer position_try(const TacticsConfig& cfg, ChildEngine& e, const Position& p, int index) {
  static Board board;
  Answer a{};
  a.index = index;
  a.solved = -1;
  std::string bestmove;
  // The chain stops at the first step that fails. "isready" stands before "go" so that clearing up
  // for the new game does not eat into the search time. With the defaults the last wait ends 5500
  // ms after it begins.
  const bool answered = child_send(e, "ucinewgame") && child_send(e, "position fen " + p.fen) &&
                        child_send(e, "isready") && wait_for(e, "readyok", 10000.0 + cfg.grace_ms) &&
                        child_send(e, "go movetime " + std::to_string(cfg.movetime_ms)) &&
                        wait_for(e, "bestmove", cfg.movetime_ms + cfg.grace_ms, &bestmove);
  if (!answered) {
    std::snprintf(a.played, sizeof a.played, "%s", "(no answer)");
    return a;
  }
  // The move is the second word: "bestmove e7e8q ponder a7a6" gives "e7e8q". A bare "bestmove"
  // gives an empty text.
  const auto words = split_words(bestmove);
  const std::string played = words.size() >= 2 ? words[1] : "";
  std::snprintf(a.played, sizeof a.played, "%s", played.c_str());
  board_set_fen(board, p.fen);
  const Move m = legal_move_from_text(board, played);
  // A move that is not legal here leaves solved at -1: it counts as an engine failure, not a miss,
  // and worker_main then replaces the engine.
  if (m == MoveNone) return a;
  const bool best = p.best.empty() || std::find(p.best.begin(), p.best.end(), m) != p.best.end();
  // True when the move is not on the avoid list. With "bm Nf3" and "am h3", Nf3 passes both tests,
  // h3 neither, and a third move this one but not the one above.
  const bool avoided = std::find(p.avoid.begin(), p.avoid.end(), m) == p.avoid.end();
  a.solved = best && avoided ? 1 : 0;
  return a;
}

// Sends the raw bytes of the struct, which the parent can read back because it is the same
// program. All workers share one pipe; an answer is far below PIPE_BUF, so the kernel writes it in
// one piece and answers do not mix. On an error it gives up, and main reports the position as not
// tried.
void answer_send(int fd, const Answer& a) {
  const char* bytes = reinterpret_cast<const char*>(&a);
  size_t done = 0;
  while (done < sizeof a) {
    const ssize_t n = write(fd, bytes + done, sizeof a - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A worker: its own engine, every concurrency-th position. A failed engine
// is started again for the next position.
void worker_main(const TacticsConfig& cfg, const std::vector<Position>& positions, int id, int fd) {
  ChildEngine e;
  // With a concurrency of 4, worker 1 takes positions 1, 5, 9 and so on; no two workers share one.
  for (size_t i = static_cast<size_t>(id); i < positions.size(); i += static_cast<size_t>(cfg.concurrency)) {
    std::string error;
    if (!e.running && !engine_start(cfg, e, error)) {
      std::fprintf(stderr, "quindle-tactics: %s\n", error.c_str());
      child_kill(e);
      Answer a{};
      a.index = static_cast<int32_t>(i);
      a.solved = -1;
      std::snprintf(a.played, sizeof a.played, "%s", "(no engine)");
      answer_send(fd, a);
      // The failure is already reported for this position; the next one makes a fresh attempt to
      // start.
      continue;
    }
    const Answer a = position_try(cfg, e, positions[i], static_cast<int>(i));
    if (a.solved < 0) {
      // The dump is taken before child_kill, while the engine's record is still as the failure
      // left it.
      std::fprintf(stderr, "quindle-tactics: engine failed on %s\n%s", positions[i].id.c_str(), child_dump(e).c_str());
      child_kill(e);
    }
    answer_send(fd, a);
  }
  std::string how;
  child_quit(e, how);
}

}  // namespace

int main(int argc, char** argv) {
  const TacticsConfig cfg = arguments_read(argc, argv);
  // Writing to an engine or a pipe whose reader has gone then returns an error, which the code
  // handles, instead of ending the process. Forked workers inherit this.
  signal(SIGPIPE, SIG_IGN);
  // Comes before the boards are first used and before the forks, so that the workers inherit
  // filled tables.
  board_tables_init();
  std::vector<Position> positions;
  std::string error;
  if (!positions_read(cfg.epd_path, positions, error)) {
    std::fprintf(stderr, "quindle-tactics: %s\n", error.c_str());
    return 2;
  }
  {
    // A trial start in the parent: a wrong path or a refused option is reported once and ends the
    // run with 2, before workers repeat it for each position.
    ChildEngine probe;
    if (!engine_start(cfg, probe, error)) {
      std::fprintf(stderr, "quindle-tactics: %s\n", error.c_str());
      child_kill(probe);
      return 2;
    }
    std::string how;
    child_quit(probe, how);
  }
  std::string command;
  for (const auto& w : cfg.command) command += (command.empty() ? "" : " ") + w;
  std::printf("tactics: %s, %zu positions, %d ms each, engine %s, options: %s\n", cfg.epd_path.c_str(),
              positions.size(), cfg.movetime_ms, command.c_str(), options_text(cfg.options).c_str());
  std::fflush(stdout);

  int pipe_fds[2];
  // O_CLOEXEC keeps the write end out of the engines the workers launch. An engine that held it
  // and outlived its worker would keep the read loop below from seeing the end.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("quindle-tactics: pipe");
    return 2;
  }
  // The stride in worker_main stays cfg.concurrency even when fewer workers run. That happens only
  // with fewer positions than the concurrency, and then each worker has exactly one.
  const int workers = std::min(cfg.concurrency, static_cast<int>(positions.size()));
  const pid_t parent = getpid();
  std::vector<pid_t> pids;
  for (int id = 0; id < workers; ++id) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("quindle-tactics: fork");
      return 2;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died between fork and prctl, in which case no death signal would come;
      // a changed parent id shows that.
      if (getppid() != parent) _exit(1);
      close(pipe_fds[0]);
      worker_main(cfg, positions, id, pipe_fds[1]);
      // _exit leaves out the exit handlers and stdio buffers copied from the parent.
      _exit(0);
    }
    pids.push_back(pid);
  }
  // The read loop ends when no write end is open any more, so the parent must give up its own copy
  // or it would wait forever.
  close(pipe_fds[1]);

  std::vector<Answer> answers(positions.size());
  std::vector<bool> have(positions.size(), false);
  Answer a;
  // got counts the bytes of the answer being put together, received the complete answers.
  size_t got = 0, received = 0;
  int solved = 0;
  for (;;) {
    const ssize_t n = read(pipe_fds[0], reinterpret_cast<char*>(&a) + got, sizeof a - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    // A read may return part of an answer; the next one continues at offset got.
    if (got < sizeof a) continue;
    got = 0;
    if (a.index < 0 || static_cast<size_t>(a.index) >= positions.size()) continue;
    answers[static_cast<size_t>(a.index)] = a;
    have[static_cast<size_t>(a.index)] = true;
    ++received;
    solved += a.solved == 1;
    if (!cfg.quiet && received % 10 == 0)
      std::fprintf(stderr, "[tactics] %zu/%zu positions, %d solved\n", received, positions.size(), solved);
  }
  // The exit status is not looked at: a worker that died early shows through the answers it did
  // not send.
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  int failed = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const Answer& r = answers[i];
    // A position without an answer, because its worker ended first, counts as a failure along with
    // those marked -1.
    if (!have[i] || r.solved < 0) ++failed;
    if (!cfg.quiet)
      std::printf("%s %s: played %s, best %s\n", positions[i].id.c_str(),
                  !have[i] ? "not tried" : r.solved == 1 ? "solved" : r.solved == 0 ? "missed" : "FAILED",
                  have[i] ? r.played : "-", positions[i].best_text.c_str());
  }
  std::printf("solved %d of %zu\n", solved, positions.size());
  if (failed) std::printf("engine failures %d\n", failed);
  // 0 when every position was judged, however many were missed; 1 when some failed; 2 is kept for
  // runs that could not be set up.
  return failed ? 1 : 0;
}
