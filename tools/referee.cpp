// quindle-referee: plays engine-against-engine games the way a chess
// interface does, and counts every way an engine can misbehave on the way.
//
// Each side runs as a child process driven over pipes with the UCI commands
// an interface sends ("uci", "isready", "ucinewgame", "position ... moves
// ...", "go wtime ... btime ... winc ... binc ..."). The referee keeps the
// clocks itself (wall time from writing "go" to reading "bestmove"), checks
// every "bestmove", ponder move and "info" move against the legal moves of
// the project's move generator, and ends games by mate, stalemate,
// threefold repetition, the fifty-move rule, insufficient material or a ply
// limit. Crashes, hangs, illegal moves and time losses are counted and the
// faulty games logged with the last lines each engine exchanged.
//
// With --soak it also changes options between games from a fixed seed,
// restarts the engines every few games with new evaluation weights, and
// sends "isready", "stop" and extra "ucinewgame" at random moments.
//
// Games run in --concurrency worker processes, each with its own pair of
// engines; the workers send one fixed-size report per game to the parent,
// which adds them up and prints the summary.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "board/attack.h"
#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"

// ---- Configuration ----------------------------------------------------------

struct RefereeConfig {
  std::vector<std::string> command[2];  // argv of engine 1 and engine 2
  int games = 10;
  int time_ms = 10000;
  int inc_ms = 100;
  int moves_per_period = 0;  // 0: the whole game on one clock
  uint64_t seed = 1;
  bool soak = false;
  int max_plies = 300;
  std::string log_path = "referee.log";
  int concurrency = 1;
  int tolerance_ms = 50;
  int grace_ms = 5000;
  int restart_every = 10;  // soak: games between engine restarts
  bool openings = true;
  bool quiet = false;
  bool ponder = false;     // every game with "go ponder" (soak: some games)
  std::vector<std::pair<std::string, std::string>> setoptions;  // sent to both at start
};

static RefereeConfig referee_config;

// ---- Random numbers and clock --------------------------------------------------

struct RefereeRandom {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
};

static RefereeRandom random_for(uint64_t seed, uint64_t stream, uint64_t index) {
  RefereeRandom r{seed * 0xD1B54A32D192ED03ULL ^ (stream << 48) ^ index};
  r.next();
  return r;
}

static double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- Per-game report ---------------------------------------------------------------
// Plain data written by a worker to the parent in one write (smaller than
// PIPE_BUF, so reports of several workers never interleave).

enum GameOutcome : int32_t { OutcomeWhite = 0, OutcomeBlack = 1, OutcomeDraw = 2, OutcomeNone = 3 };

enum GameReason : int32_t {
  ReasonCheckmate,
  ReasonStalemate,
  ReasonRepetition,
  ReasonFiftyMoves,
  ReasonMaterial,
  ReasonMaxPlies,
  ReasonTimeLoss,
  ReasonIllegalMove,
  ReasonCrash,
  ReasonHang,
  ReasonNone,  // worker's closing report, or a game never started
  ReasonCount
};

static const char* const reason_names[ReasonCount] = {
    "checkmate",    "stalemate", "threefold repetition", "fifty-move rule", "insufficient material",
    "max plies",    "time loss", "illegal move",         "crash",           "hang",
    "not played"};

struct GameReport {
  int32_t game_index;  // -1 for a worker's closing report
  int32_t outcome;
  int32_t reason;
  int32_t white_engine;  // 0 engine 1, 1 engine 2
  int32_t plies;
  int32_t crashes;
  int32_t hangs;
  int32_t illegal_moves;
  int32_t time_losses;
  int32_t illegal_info;     // illegal moves in "info ... pv" or "currmove", or a bad ponder move
  int32_t null_in_pv;       // "null" words in a pv
  int32_t stray_output;     // "bestmove" or "readyok" that no command asked for
  int32_t within_tolerance; // moves over the clock but within the tolerance
  int32_t moves_timed;
  double total_move_ms;
  double max_overrun_ms;    // most time used beyond the clock (negative: never beyond)
  double min_spare_ms;      // least time left on the clock after a move
  int32_t stops_sent;
  int32_t slow_stops;       // "stop" answered later than one second
  double max_stop_latency_ms;
  int32_t isready_in_search;
  int32_t readyok_before_bestmove;
  int32_t option_changes;
  int32_t extra_newgames;
  int32_t restarts;
  int32_t ponder_hits;
  int32_t ponder_misses;
  int32_t searched_moves;   // answers that came from a search (not the book)
  int32_t depth_total;      // their deepest completed iterations, added up
  int32_t unfinished_moves; // searched answers without one completed iteration
};

static GameReport report_empty(int game_index) {
  GameReport r{};
  r.game_index = game_index;
  r.outcome = OutcomeNone;
  r.reason = ReasonNone;
  r.max_overrun_ms = -1e18;
  r.min_spare_ms = 1e18;
  return r;
}

static int report_faults(const GameReport& r) {
  return r.crashes + r.hangs + r.illegal_moves + r.time_losses + r.illegal_info + r.stray_output;
}

// ---- Child engine process -----------------------------------------------------------

constexpr int TranscriptLines = 40;
constexpr size_t StderrCap = 65536;

struct ChildEngine {
  std::vector<std::string> command;
  std::string label;  // "engine1" or "engine2"
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  bool output_ended = false;
  bool running = false;
  std::string pending;
  std::string stderr_text;
  std::deque<std::string> transcript;  // the last lines both ways, "> sent" and "< received"
  double epoch = 0;                    // transcript times count from here
};

static void child_note(ChildEngine& e, char direction, const std::string& line) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.1f %c ", now_ms() - e.epoch, direction);
  e.transcript.push_back(stamp + line);
  while (e.transcript.size() > static_cast<size_t>(TranscriptLines)) e.transcript.pop_front();
}

static bool child_start(ChildEngine& e) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The engine dies with the worker that drives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    for (auto& word : e.command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "quindle-referee: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  e.pid = pid;
  e.in_fd = in_pipe[1];
  e.out_fd = out_pipe[0];
  e.err_fd = err_pipe[0];
  e.output_ended = false;
  e.running = true;
  e.pending.clear();
  e.stderr_text.clear();
  e.transcript.clear();
  e.epoch = now_ms();
  return true;
}

static bool child_send(ChildEngine& e, const std::string& line) {
  child_note(e, '>', line);
  const std::string bytes = line + "\n";
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(e.in_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

static void child_drain_stderr(ChildEngine& e) {
  if (e.err_fd < 0) return;
  char buffer[4096];
  const ssize_t n = read(e.err_fd, buffer, sizeof buffer);
  if (n > 0) {
    if (e.stderr_text.size() < StderrCap) e.stderr_text.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(e.err_fd);
    e.err_fd = -1;
  }
}

enum class ReadResult { Line, Timeout, Ended };

// The next line of the engine's standard output, waiting until the deadline
// (a now_ms value). Standard error is collected meanwhile.
static ReadResult child_read_line(ChildEngine& e, std::string& line, double deadline) {
  bool polled = false;  // a deadline already past still looks at the pipe once
  for (;;) {
    const size_t newline = e.pending.find('\n');
    if (newline != std::string::npos) {
      line = e.pending.substr(0, newline);
      e.pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      child_note(e, '<', line);
      return ReadResult::Line;
    }
    if (e.output_ended) return ReadResult::Ended;
    const double wait = deadline - now_ms();
    if (wait <= 0 && polled) return ReadResult::Timeout;
    polled = true;
    pollfd fds[2] = {{e.out_fd, POLLIN, 0}, {e.err_fd, POLLIN, 0}};
    const int count = e.err_fd >= 0 ? 2 : 1;
    const int rc = poll(fds, count, wait <= 0 ? 0 : static_cast<int>(std::ceil(wait)));
    if (rc < 0 && errno != EINTR) return ReadResult::Ended;
    if (rc <= 0) continue;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) child_drain_stderr(e);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[8192];
      const ssize_t n = read(e.out_fd, buffer, sizeof buffer);
      if (n > 0) {
        e.pending.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        e.output_ended = true;
      }
    }
  }
}

// Waits for the child to end, up to the time given, then kills it. Gives a
// description of how it ended ("status 0", "signal 11", "killed").
static std::string child_reap(ChildEngine& e, double wait_ms, int& exit_status) {
  exit_status = -1;
  if (!e.running) return "not running";
  std::string how;
  const double deadline = now_ms() + wait_ms;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(e.pid, &status, WNOHANG);
    if (r == e.pid) break;
    if (r < 0) {
      how = "lost";
      break;
    }
    if (now_ms() >= deadline) {
      kill(e.pid, SIGKILL);
      waitpid(e.pid, &status, 0);
      how = "killed";
      break;
    }
    // Keep the pipes flowing so a child writing a long report never blocks.
    pollfd fds[2] = {{e.output_ended ? -1 : e.out_fd, POLLIN, 0}, {e.err_fd, POLLIN, 0}};
    const int count = e.err_fd >= 0 ? 2 : 1;
    if (poll(fds, count, 5) > 0) {
      if (count == 2 && fds[1].revents) child_drain_stderr(e);
      if (fds[0].revents && !e.output_ended) {
        char buffer[8192];
        const ssize_t n = read(e.out_fd, buffer, sizeof buffer);
        if (n > 0) e.pending.append(buffer, static_cast<size_t>(n));
        else e.output_ended = true;
      }
    }
  }
  if (how.empty()) {
    if (WIFEXITED(status)) {
      exit_status = WEXITSTATUS(status);
      how = "status " + std::to_string(exit_status);
    } else if (WIFSIGNALED(status)) {
      how = "signal " + std::to_string(WTERMSIG(status));
    }
  }
  while (e.err_fd >= 0) child_drain_stderr(e);
  if (e.in_fd >= 0) close(e.in_fd);
  if (e.out_fd >= 0) close(e.out_fd);
  e.in_fd = e.out_fd = -1;
  e.running = false;
  return how;
}

// Ends an engine the polite way ("quit"); true when it left with status 0.
static bool child_quit(ChildEngine& e, std::string& how) {
  if (!e.running) {
    how = "not running";
    return true;
  }
  child_send(e, "quit");
  close(e.in_fd);
  e.in_fd = -1;
  int status = -1;
  how = child_reap(e, 5000, status);
  return status == 0;
}

static void child_kill(ChildEngine& e) {
  if (!e.running) return;
  kill(e.pid, SIGKILL);
  int status;
  child_reap(e, 1000, status);
}

// ---- Chess rules on top of the project's board ------------------------------------

static std::string move_text(Move m) {
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

// The legal move of the board written as text, or MoveNone.
static Move legal_move_from_text(Board& board, const std::string& text) {
  MoveList list;
  movegen_legal(list, board);
  for (int i = 0; i < list.count; ++i)
    if (move_text(list.moves[i]) == text) return list.moves[i];
  return MoveNone;
}

static void board_play(Board& board, Move m) {
  UndoRecord undo;
  make_move(board, m, undo);
  board_history_compact(board);
}

static std::string square_text(Square sq) {
  std::string s;
  s += static_cast<char>('a' + square_file(sq));
  s += static_cast<char>('1' + square_rank(sq));
  return s;
}

static std::string board_to_fen(const Board& board, int fullmove) {
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int code = board.grid[square_make(file, rank)];
      if (code == NoPiece) {
        ++empty;
        continue;
      }
      if (empty) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += piece_letters[piece_index[code]];
    }
    if (empty) fen += static_cast<char>('0' + empty);
    if (rank) fen += '/';
  }
  fen += board.side_to_move == White ? " w " : " b ";
  std::string castle;
  if (board.castle_rights & CastleWhiteShort) castle += 'K';
  if (board.castle_rights & CastleWhiteLong) castle += 'Q';
  if (board.castle_rights & CastleBlackShort) castle += 'k';
  if (board.castle_rights & CastleBlackLong) castle += 'q';
  fen += castle.empty() ? "-" : castle;
  fen += ' ';
  fen += board.ep_target ? square_text(board.ep_target) : "-";
  fen += ' ' + std::to_string(board.halfmove_clock) + ' ' + std::to_string(fullmove);
  return fen;
}

// Only the kings, or the kings and one knight or bishop: no mate can happen.
static bool material_insufficient(const Board& board) {
  if (board.men_total == 2) return true;
  if (board.men_total != 3) return false;
  return board.kind_count[2] + board.kind_count[3] + board.kind_count[4] + board.kind_count[5] == 1;
}

static bool side_in_check(const Board& board) {
  CheckerList checkers;
  attack_list_checkers(board, checkers);
  return checkers.count > 0;
}

// ---- Start positions ----------------------------------------------------------------
// Opening lines played from the start position (sent as "position startpos
// moves ..." or as the FEN they reach), and a few positions given as FEN
// that lead to promotions, mates and drawn endings.

struct StartPosition {
  const char* name;
  const char* fen;    // nullptr: the start position
  const char* moves;  // played from the FEN before the game begins
};

static const StartPosition start_positions[] = {
    {"ruy lopez", nullptr, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6"},
    {"sicilian najdorf", nullptr, "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 a7a6"},
    {"queen's gambit declined", nullptr, "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6"},
    {"king's indian", nullptr, "d2d4 g8f6 c2c4 g7g6 b1c3 f8g7 e2e4 d7d6"},
    {"french winawer", nullptr, "e2e4 e7e6 d2d4 d7d5 b1c3 f8b4"},
    {"caro-kann advance", nullptr, "e2e4 c7c6 d2d4 d7d5 e4e5 c8f5"},
    {"english", nullptr, "c2c4 e7e5 b1c3 g8f6 g2g3 d7d5 c4d5 f6d5"},
    {"reti castled", nullptr, "g1f3 d7d5 g2g3 g8f6 f1g2 e7e6 e1g1 f8e7"},
    {"italian", nullptr, "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 c2c3 g8f6 d2d4 e5d4 c3d4 c5b4"},
    {"nimzo-indian castled", nullptr, "d2d4 g8f6 c2c4 e7e6 b1c3 f8b4 d1c2 e8g8"},
    {"scandinavian", nullptr, "e2e4 d7d5 e4d5 d8d5 b1c3 d5a5"},
    {"king's gambit", nullptr, "e2e4 e7e5 f2f4 e5f4 g1f3 g7g5"},
    {"queen's gambit accepted", nullptr, "d2d4 d7d5 c2c4 d5c4 e2e4 e7e5"},
    {"closed sicilian", nullptr, "e2e4 c7c5 b1c3 b8c6 g2g3 g7g6 f1g2 f8g7"},
    {"dutch", nullptr, "d2d4 f7f5 g2g3 g8f6 f1g2 g7g6"},
    {"petroff", nullptr, "e2e4 e7e5 g1f3 g8f6 f3e5 d7d6 e5f3 f6e4"},
    {"alekhine en passant", nullptr, "e2e4 g8f6 e4e5 f6d5 d2d4 d7d6 c2c4 d5b6 e5d6 c7d6 d4d5 e7e5"},
    {"french en passant", nullptr, "e2e4 e7e6 d2d4 d7d5 e4e5 c7c5 c2c4 f7f5"},
    {"pawn race", "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", ""},
    {"king and pawn", "8/8/4k3/8/8/3K4/4P3/8 w - - 0 1", ""},
    {"rook mate", "8/8/8/4k3/8/8/2R5/4K3 w - - 0 1", ""},
    {"rook ending", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", ""},
    {"queen against rook", "3k4/8/8/3r4/8/8/8/3QK3 w - - 0 1", ""},
    {"minor pieces", "4k3/2n2ppp/4b3/8/8/2N1B3/5PPP/4K3 w - - 0 1", ""},
};
constexpr int StartPositionCount = static_cast<int>(sizeof start_positions / sizeof start_positions[0]);

// A start position made ready: the FEN to send, the moves that lead there
// from the start position when there are any, and the board itself.
struct PreparedStart {
  std::string fen;
  std::string startpos_moves;  // empty when the position is not reached from startpos
  int fullmove;
};

static std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

static bool start_prepare(int index, PreparedStart& out, Board& board) {
  const StartPosition& sp = start_positions[index];
  board_from_fen(board, sp.fen ? sp.fen : StartFen);
  int plies = 0;
  for (const auto& word : split_words(sp.moves)) {
    const Move m = legal_move_from_text(board, word);
    if (m == MoveNone) return false;
    board_play(board, m);
    ++plies;
  }
  out.fullmove = 1 + plies / 2;
  out.fen = board_to_fen(board, out.fullmove);
  out.startpos_moves = sp.fen ? "" : sp.moves;
  return true;
}

// ---- Options of the soak ----------------------------------------------------------

struct OptionSetting {
  std::string name;
  std::string value;
};

// Search and table options, picked again before every game.
static std::vector<OptionSetting> soak_game_options(RefereeRandom& rng) {
  static const char* const hash_sizes[] = {"4", "8", "16", "32", "64"};
  static const char* const null_modes[] = {"Always", "Fail High", "Never"};
  static const char* const verification_modes[] = {"Always", "Endgame", "Never"};
  std::vector<OptionSetting> options;
  auto flag = [&](const char* name) { options.push_back({name, rng.chance(0.7) ? "true" : "false"}); };
  if (rng.chance(0.5)) options.push_back({"Hash", hash_sizes[rng.below(5)]});
  options.push_back({"NullMove Pruning", null_modes[rng.below(3)]});
  options.push_back({"Verification Search", verification_modes[rng.below(3)]});
  if (rng.chance(0.3)) options.push_back({"NullMove Reduction", std::to_string(rng.between(1, 3))});
  if (rng.chance(0.3)) options.push_back({"Verification Reduction", std::to_string(rng.between(1, 6))});
  flag("History Pruning");
  flag("Futility Pruning");
  flag("Delta Pruning");
  if (rng.chance(0.3)) options.push_back({"History Threshold", std::to_string(rng.between(0, 100))});
  if (rng.chance(0.3)) options.push_back({"Futility Depth", std::to_string(rng.between(0, 5))});
  if (rng.chance(0.3)) options.push_back({"Futility Base", std::to_string(rng.between(0, 500))});
  if (rng.chance(0.3)) options.push_back({"Delta Margin", std::to_string(rng.between(0, 500))});
  options.push_back({"Quiescence Check Plies", std::to_string(rng.between(0, 2))});
  if (rng.chance(0.3)) flag("Quiescence Capture Pruning");
  if (rng.chance(0.2)) flag("Ponder");
  return options;
}

// Evaluation weights and the first table size: only read when the engine
// prepares itself, so they are sent to a fresh process before "isready".
static std::vector<OptionSetting> soak_start_options(RefereeRandom& rng) {
  static const char* const weights[] = {"Material", "Piece Activity", "King Safety", "Pawn Structure",
                                        "Passed Pawns"};
  static const char* const hash_sizes[] = {"4", "8", "16", "32", "64"};
  std::vector<OptionSetting> options;
  options.push_back({"Hash", hash_sizes[rng.below(5)]});
  for (const char* name : weights) {
    const int roll = rng.below(4);
    const int value = roll == 0 ? 100 : roll == 1 ? rng.between(0, 400) : rng.between(50, 200);
    options.push_back({name, std::to_string(value)});
  }
  return options;
}

static std::string options_text(const std::vector<OptionSetting>& options) {
  std::string text;
  for (const auto& o : options) text += (text.empty() ? "" : ", ") + o.name + "=" + o.value;
  return text.empty() ? "defaults" : text;
}

// ---- Worker: one pair of engines, games one after another ---------------------------

struct Worker {
  int id = 0;
  int report_fd = -1;
  int log_fd = -1;
  ChildEngine engines[2];
  int games_since_restart = 0;
  int restart_count = 0;
  std::string start_options_text[2];
};

static void log_write(const Worker& w, const std::string& text) {
  if (w.log_fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(w.log_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

static std::string engine_dump(const ChildEngine& e) {
  std::string text = "  last lines of " + e.label + " (ms since start, > sent, < received):\n";
  for (const auto& line : e.transcript) text += "    " + line + "\n";
  if (!e.stderr_text.empty()) {
    text += "  standard error of " + e.label + ":\n";
    size_t i = 0;
    while (i < e.stderr_text.size()) {
      size_t end = e.stderr_text.find('\n', i);
      if (end == std::string::npos) end = e.stderr_text.size();
      text += "    " + e.stderr_text.substr(i, end - i) + "\n";
      i = end + 1;
    }
  }
  return text;
}

// Waits for a line that starts with the word, passing over others; the
// faults met on the way go into the report. True when the line came.
static bool wait_for(ChildEngine& e, const std::string& word, double wait_ms, GameReport& report,
                     std::string& fault) {
  const double deadline = now_ms() + wait_ms;
  std::string line;
  for (;;) {
    const ReadResult r = child_read_line(e, line, deadline);
    if (r == ReadResult::Line) {
      if (line == word || line.rfind(word + " ", 0) == 0) return true;
      if (line.rfind("bestmove", 0) == 0) {
        ++report.stray_output;
        fault += e.label + " sent \"" + line + "\" while waiting for \"" + word + "\"\n";
      }
      continue;
    }
    if (r == ReadResult::Ended) {
      ++report.crashes;
      int status;
      fault += e.label + " ended (" + child_reap(e, 2000, status) + ") while waiting for \"" + word + "\"\n";
    } else {
      ++report.hangs;
      fault += e.label + " gave no \"" + word + "\" within " + std::to_string(static_cast<int>(wait_ms)) +
               " ms\n";
      child_kill(e);
    }
    return false;
  }
}

// Starts one engine and takes it through "uci" and "isready", with the
// given options sent in between.
static bool worker_start_engine(ChildEngine& e, const std::vector<OptionSetting>& options, GameReport& report,
                                std::string& fault) {
  if (!child_start(e)) {
    ++report.crashes;
    fault += e.label + " could not be started: " + std::strerror(errno) + "\n";
    return false;
  }
  const double wait = 10000.0 + referee_config.grace_ms;
  if (!child_send(e, "uci") || !wait_for(e, "uciok", wait, report, fault)) return false;
  for (const auto& o : options)
    if (!child_send(e, "setoption name " + o.name + " value " + o.value)) break;
  if (!child_send(e, "isready")) {
    ++report.crashes;
    fault += e.label + " stopped reading its input\n";
    return false;
  }
  return wait_for(e, "readyok", wait, report, fault);
}

static void worker_stop_engines(Worker& w, GameReport& report, std::string& fault) {
  for (auto& e : w.engines) {
    if (!e.running) continue;
    std::string how;
    if (!child_quit(e, how)) {
      ++report.crashes;
      fault += e.label + " did not end cleanly after \"quit\" (" + how + ")\n";
      fault += engine_dump(e);
    }
  }
}

static bool worker_ensure_engines(Worker& w, GameReport& report, std::string& fault) {
  const bool due = referee_config.soak && w.games_since_restart >= referee_config.restart_every;
  if (w.engines[0].running && w.engines[1].running && !due) return true;
  if (w.engines[0].running || w.engines[1].running) {
    worker_stop_engines(w, report, fault);
    ++report.restarts;
  }
  RefereeRandom rng = random_for(referee_config.seed, 2, static_cast<uint64_t>(w.id) * 100000 + w.restart_count);
  ++w.restart_count;
  w.games_since_restart = 0;
  for (int i = 0; i < 2; ++i) {
    std::vector<OptionSetting> options;
    for (const auto& o : referee_config.setoptions) options.push_back({o.first, o.second});
    if (referee_config.soak) {
      auto extra = soak_start_options(rng);
      options.insert(options.end(), extra.begin(), extra.end());
    }
    w.start_options_text[i] = options_text(options);
    if (!worker_start_engine(w.engines[i], options, report, fault)) {
      fault += engine_dump(w.engines[i]);
      for (auto& e : w.engines) child_kill(e);
      return false;
    }
  }
  return true;
}

// Checks the move words of an "info" line: every pv move in turn and the
// currmove at the root. Gives a description of the first bad word, or "".
static std::string info_check(const Board& position, const std::vector<std::string>& words, GameReport& report) {
  static Board scratch;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "currmove") {
      scratch = position;
      if (legal_move_from_text(scratch, words[i + 1]) == MoveNone) return "currmove " + words[i + 1];
    }
    if (words[i] == "string") return "";
    if (words[i] != "pv") continue;
    scratch = position;
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (words[j] == "null") {
        ++report.null_in_pv;
        return "";
      }
      const Move m = legal_move_from_text(scratch, words[j]);
      if (m == MoveNone) return "pv word " + std::to_string(j - i) + " \"" + words[j] + "\"";
      board_play(scratch, m);
    }
    return "";
  }
  return "";
}

struct GameRecord {
  Board board;
  PreparedStart start;
  int start_index = 0;
  bool send_fen = false;
  std::vector<std::string> moves;  // played in the game
  std::vector<HashKey> keys;       // hash_key of every position of the game
  int fullmove = 1;
};

// The "position" line of the game so far, with one more move when given.
static std::string position_command(const GameRecord& g, const std::string& extra = "") {
  std::string line;
  std::string moves;
  if (g.send_fen) {
    line = "position fen " + g.start.fen;
  } else {
    line = "position startpos";
    moves = g.start.startpos_moves;
  }
  for (const auto& m : g.moves) moves += (moves.empty() ? "" : " ") + m;
  if (!extra.empty()) moves += (moves.empty() ? "" : " ") + extra;
  if (!moves.empty()) line += " moves " + moves;
  return line;
}

// Decides whether the game is over in the current position.
static bool game_over(GameRecord& g, int& outcome, int& reason) {
  Board& b = g.board;
  MoveList list;
  movegen_legal(list, b);
  if (list.count == 0) {
    if (side_in_check(b)) {
      outcome = b.side_to_move == White ? OutcomeBlack : OutcomeWhite;
      reason = ReasonCheckmate;
    } else {
      outcome = OutcomeDraw;
      reason = ReasonStalemate;
    }
    return true;
  }
  outcome = OutcomeDraw;
  if (b.halfmove_clock >= 100) {
    reason = ReasonFiftyMoves;
    return true;
  }
  int seen = 0;
  const int window = std::min(static_cast<int>(g.keys.size()), b.halfmove_clock + 1);
  for (int i = 0; i < window; ++i)
    if (g.keys[g.keys.size() - 1 - i] == b.hash_key) ++seen;
  if (seen >= 3) {
    reason = ReasonRepetition;
    return true;
  }
  if (material_insufficient(b)) {
    reason = ReasonMaterial;
    return true;
  }
  if (static_cast<int>(g.moves.size()) >= referee_config.max_plies) {
    reason = ReasonMaxPlies;
    return true;
  }
  return false;
}

static void report_send(const Worker& w, const GameReport& r) {
  const char* bytes = reinterpret_cast<const char*>(&r);
  size_t done = 0;
  while (done < sizeof r) {
    const ssize_t n = write(w.report_fd, bytes + done, sizeof r - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

static void worker_play_game(Worker& w, int game_index) {
  const RefereeConfig& cfg = referee_config;
  GameReport report = report_empty(game_index);
  std::string fault;  // what went wrong, for the log
  std::string notes;  // events worth a line in the log that are no fault
  RefereeRandom rng = random_for(cfg.seed, 1, static_cast<uint64_t>(game_index));

  // Each start position is played twice, with the colours swapped.
  const int white = game_index % 2;
  report.white_engine = white;
  ChildEngine* side_engine[2] = {&w.engines[white], &w.engines[1 - white]};

  static GameRecord g;
  g.start_index = cfg.openings ? (game_index / 2) % StartPositionCount : -1;
  if (g.start_index >= 0) {
    start_prepare(g.start_index, g.start, g.board);
    g.send_fen = g.start.startpos_moves.empty() || rng.chance(0.5);
  } else {
    board_from_fen(g.board, StartFen);
    g.start = {StartFen, "", 1};
    g.send_fen = false;
  }
  g.moves.clear();
  g.keys.assign(1, g.board.hash_key);
  g.fullmove = g.start.fullmove;

  int period = cfg.moves_per_period;
  if (cfg.soak && period == 0 && rng.chance(0.2)) period = rng.chance(0.5) ? 10 : 40;
  const bool ponder_game = cfg.ponder || (cfg.soak && rng.chance(0.25));

  std::string options_log[2];
  bool ok = worker_ensure_engines(w, report, fault);
  if (ok) {
    ++w.games_since_restart;
    for (int i = 0; i < 2 && ok; ++i) {
      ChildEngine& e = w.engines[i];
      if (cfg.soak) {
        auto options = soak_game_options(rng);
        options_log[i] = options_text(options);
        for (const auto& o : options) {
          child_send(e, "setoption name " + o.name + " value " + o.value);
          ++report.option_changes;
        }
        if (rng.chance(0.3)) {
          child_send(e, "ucinewgame");
          ++report.extra_newgames;
        }
      }
      if (ponder_game) child_send(e, "setoption name Ponder value true");
      child_send(e, "ucinewgame");
      ok = child_send(e, "isready") && wait_for(e, "readyok", 10000.0 + cfg.grace_ms, report, fault);
      if (!ok) fault += engine_dump(e);
    }
  }

  double clock_ms[2] = {static_cast<double>(cfg.time_ms), static_cast<double>(cfg.time_ms)};
  int moves_made[2] = {0, 0};
  double last_used[2] = {20.0, 20.0};
  double longest_used = -1;
  std::string longest_move;  // where and after what the longest move came
  int outcome = OutcomeNone, reason = ReasonNone;
  if (!ok) reason = report.hangs ? ReasonHang : ReasonCrash;
  // Pondering: the ponder move each side gave with its last move, and the
  // move it is pondering on while the other side thinks.
  std::string ponder_offer[2], ponder_on[2];
  bool pondering[2] = {false, false};
  auto clock_words = [&](int mover) {
    std::string words = "wtime " + std::to_string(static_cast<long long>(std::max(0.0, clock_ms[White]))) +
                        " btime " + std::to_string(static_cast<long long>(std::max(0.0, clock_ms[Black]))) +
                        " winc " + std::to_string(cfg.inc_ms) + " binc " + std::to_string(cfg.inc_ms);
    if (period > 0) words += " movestogo " + std::to_string(period - moves_made[mover] % period);
    return words;
  };

  while (ok && !game_over(g, outcome, reason)) {
    const int side = g.board.side_to_move;
    ChildEngine& e = *side_engine[side];
    const int loser_outcome = side == White ? OutcomeBlack : OutcomeWhite;

    // The side that just moved ponders on the reply it expects, unless that
    // reply would end the game.
    const int other = 1 - side;
    if (ponder_game && !ponder_offer[other].empty()) {
      static Board guess;
      guess = g.board;
      const Move reply = legal_move_from_text(guess, ponder_offer[other]);
      MoveList replies;
      replies.count = 0;
      if (reply != MoveNone) {
        board_play(guess, reply);
        movegen_legal(replies, guess);
      }
      ChildEngine& pe = *side_engine[other];
      if (replies.count > 0 && child_send(pe, position_command(g, ponder_offer[other])) &&
          child_send(pe, "go ponder " + clock_words(other))) {
        pondering[other] = true;
        ponder_on[other] = ponder_offer[other];
      }
      ponder_offer[other].clear();
    }

    // Anything the engine said while idle is stray (a late "bestmove" would
    // otherwise be taken as the answer to this move).
    {
      std::string line;
      while (child_read_line(e, line, 0) == ReadResult::Line) {
        if (line.rfind("bestmove", 0) == 0 || line == "readyok") {
          ++report.stray_output;
          fault += e.label + " sent \"" + line + "\" while idle\n";
        }
      }
    }

    const std::string go = "go " + clock_words(side);
    const double remaining = clock_ms[side];
    bool sent = true;
    bool ponderhit = false;
    if (pondering[side]) {
      // A hit lets the ponder search go on under the clock; a miss stops it
      // and its answer is thrown away.
      pondering[side] = false;
      if (g.moves.back() == ponder_on[side]) {
        ponderhit = true;
        ++report.ponder_hits;
        sent = child_send(e, "ponderhit");
      } else {
        ++report.ponder_misses;
        if (!child_send(e, "stop") || !wait_for(e, "bestmove", cfg.grace_ms, report, fault)) {
          fault += e.label + " did not answer \"stop\" after pondering on " + ponder_on[side] + "\n" +
                   engine_dump(e);
          outcome = OutcomeNone;
          reason = report.hangs ? ReasonHang : ReasonCrash;
          break;
        }
      }
    }
    if (!ponderhit) {
      sent = child_send(e, position_command(g));
      sent = sent && child_send(e, go);
    }
    const double t0 = now_ms();
    const double hard_deadline = t0 + std::max(0.0, remaining) + cfg.grace_ms;
    constexpr double Never = 1e300;
    double isready_at = Never, stop_at = Never, stop_sent_at = Never;
    if (cfg.soak) {
      // Aim inside the search: up to a little past this side's last move time.
      const double reach = std::clamp(std::min(last_used[side] * 1.5, remaining * 0.3), 1.0, 200.0);
      if (rng.chance(0.08)) isready_at = t0 + rng.below(static_cast<int>(reach) + 1);
      if (rng.chance(0.04)) stop_at = t0 + rng.below(static_cast<int>(reach) + 1);
    }
    bool isready_sent = false, readyok_seen = false;
    std::string bestmove_line;
    int completed_depth = -1;  // -1: no iteration started (a book answer)
    double t1 = 0;

    while (sent) {
      std::string line;
      const ReadResult r = child_read_line(e, line, std::min({hard_deadline, isready_at, stop_at}));
      if (r == ReadResult::Line) {
        if (line.rfind("bestmove", 0) == 0) {
          t1 = now_ms();
          bestmove_line = line;
          break;
        }
        if (line == "readyok") {
          if (isready_sent && !readyok_seen) {
            readyok_seen = true;
            ++report.readyok_before_bestmove;
          } else {
            ++report.stray_output;
            fault += e.label + " sent an unasked \"readyok\"\n";
          }
          continue;
        }
        if (line.rfind("info depth ", 0) == 0) {
          // "info depth N" opens an iteration; "info depth N seldepth ..."
          // without a score closes it.
          const int depth = std::atoi(line.c_str() + 11);
          if (completed_depth < 0) completed_depth = 0;
          if (line.find(" seldepth ") != std::string::npos && line.find(" score ") == std::string::npos)
            completed_depth = std::max(completed_depth, depth);
        }
        if (line.rfind("info ", 0) == 0) {
          const std::string bad = info_check(g.board, split_words(line), report);
          if (!bad.empty()) {
            if (report.illegal_info == 0) fault += e.label + " info with illegal " + bad + ": " + line + "\n";
            ++report.illegal_info;
          }
        }
        continue;
      }
      if (r == ReadResult::Ended) {
        sent = false;
        break;
      }
      const double now = now_ms();
      if (now >= hard_deadline) break;
      if (now >= isready_at) {
        isready_at = Never;
        isready_sent = child_send(e, "isready");
        ++report.isready_in_search;
      }
      if (now >= stop_at) {
        stop_at = Never;
        child_send(e, "stop");
        stop_sent_at = now_ms();
        ++report.stops_sent;
      }
    }

    if (bestmove_line.empty()) {
      if (!sent || e.output_ended) {
        ++report.crashes;
        reason = ReasonCrash;
        int status;
        fault += e.label + " ended during its move (" + child_reap(e, 2000, status) + ")\n";
      } else {
        ++report.hangs;
        reason = ReasonHang;
        fault += e.label + " gave no bestmove within " + std::to_string(static_cast<long long>(remaining)) +
                 " ms of clock + " + std::to_string(cfg.grace_ms) + " ms grace\n";
        child_kill(e);
      }
      outcome = loser_outcome;
      fault += engine_dump(e);
      break;
    }

    // The clock.
    const double used = t1 - t0;
    last_used[side] = used;
    if (used > longest_used) {
      longest_used = used;
      longest_move = e.label + " " + std::to_string(static_cast<long long>(used)) + " ms of " +
                     std::to_string(static_cast<long long>(remaining)) + " at ply " +
                     std::to_string(g.moves.size() + 1) + " after \"" + (ponderhit ? "ponderhit" : go) + "\"";
    }
    report.total_move_ms += used;
    ++report.moves_timed;
    if (completed_depth >= 0) {
      ++report.searched_moves;
      report.depth_total += completed_depth;
      if (completed_depth == 0) ++report.unfinished_moves;
    }
    const double overrun = used - remaining;
    report.max_overrun_ms = std::max(report.max_overrun_ms, overrun);
    report.min_spare_ms = std::min(report.min_spare_ms, -overrun);
    if (stop_sent_at < t1) {
      const double latency = t1 - stop_sent_at;
      report.max_stop_latency_ms = std::max(report.max_stop_latency_ms, latency);
      if (latency > 1000) {
        ++report.slow_stops;
        notes += e.label + " answered \"stop\" after " + std::to_string(static_cast<int>(latency)) + " ms\n";
      }
    }
    if (overrun > cfg.tolerance_ms) {
      ++report.time_losses;
      outcome = loser_outcome;
      reason = ReasonTimeLoss;
      fault += e.label + " used " + std::to_string(static_cast<long long>(used)) + " ms with " +
               std::to_string(static_cast<long long>(remaining)) + " ms on its clock at ply " +
               std::to_string(g.moves.size() + 1) + ": \"" + (ponderhit ? "ponderhit" : go) + "\"\n";
      fault += engine_dump(e);
      break;
    }
    if (overrun > 0) {
      ++report.within_tolerance;
      notes += e.label + " overran its clock by " + std::to_string(static_cast<int>(overrun)) +
               " ms (within tolerance) at ply " + std::to_string(g.moves.size() + 1) + ": used " +
               std::to_string(static_cast<long long>(used)) + " ms after \"" + (ponderhit ? "ponderhit" : go) +
               "\"\n";
    }
    clock_ms[side] = std::max(0.0, remaining - used) + cfg.inc_ms;
    ++moves_made[side];
    if (period > 0 && moves_made[side] % period == 0) clock_ms[side] += cfg.time_ms;

    // The move and its ponder move.
    const auto words = split_words(bestmove_line);
    const std::string best = words.size() >= 2 ? words[1] : "";
    const Move m = legal_move_from_text(g.board, best);
    if (m == MoveNone) {
      ++report.illegal_moves;
      outcome = loser_outcome;
      reason = ReasonIllegalMove;
      fault += e.label + " played \"" + bestmove_line + "\" in " + board_to_fen(g.board, g.fullmove) + "\n";
      fault += engine_dump(e);
      break;
    }
    board_play(g.board, m);
    if (words.size() >= 4 && words[2] == "ponder") {
      static Board scratch;
      scratch = g.board;
      if (legal_move_from_text(scratch, words[3]) == MoveNone) {
        if (report.illegal_info == 0) fault += e.label + " gave an illegal ponder move: " + bestmove_line + "\n";
        ++report.illegal_info;
      } else {
        ponder_offer[side] = words[3];
      }
    }
    g.moves.push_back(best);
    g.keys.push_back(g.board.hash_key);
    if (side == Black) ++g.fullmove;

    // An "isready" sent during the search must be answered, if not before
    // "bestmove" then soon after.
    if (isready_sent && !readyok_seen &&
        !wait_for(e, "readyok", static_cast<double>(cfg.grace_ms), report, fault)) {
      fault += e.label + " never answered the \"isready\" sent during its search\n" + engine_dump(e);
      outcome = OutcomeNone;
      reason = report.hangs ? ReasonHang : ReasonCrash;
      break;
    }
  }

  // A side still pondering when the game ends is stopped, and must answer.
  for (int s2 = 0; s2 < 2; ++s2) {
    ChildEngine& pe = *side_engine[s2];
    if (!pondering[s2] || !pe.running) continue;
    if (!child_send(pe, "stop") || !wait_for(pe, "bestmove", cfg.grace_ms, report, fault))
      fault += pe.label + " did not answer \"stop\" after pondering at the end of the game\n" + engine_dump(pe);
  }

  report.outcome = outcome;
  report.reason = reason;
  report.plies = static_cast<int32_t>(g.moves.size());
  if (report_faults(report) > 0 || report.crashes + report.hangs > 0) {
    // The engines start afresh after any fault.
    for (auto& e : w.engines) child_kill(e);
  }

  static const char* const result_texts[] = {"1-0", "0-1", "1/2-1/2", "*"};
  std::string log = "game " + std::to_string(game_index + 1) + " (worker " + std::to_string(w.id) + "): white " +
                    w.engines[white].label + ", black " + w.engines[1 - white].label + ", start " +
                    (g.start_index >= 0 ? start_positions[g.start_index].name : "startpos") + ", clock " +
                    std::to_string(cfg.time_ms) + "+" + std::to_string(cfg.inc_ms) + " ms" +
                    (period ? ", " + std::to_string(period) + " moves per period" : std::string()) +
                    (ponder_game ? ", pondering" : "") + "\n";
  log += "  position fen " + g.start.fen + "\n";
  for (int i = 0; i < 2; ++i)
    log += "  " + w.engines[i].label + " started with " + w.start_options_text[i] +
           (options_log[i].empty() ? "" : "; this game " + options_log[i]) + "\n";
  log += std::string("  result ") + result_texts[outcome] + " (" + reason_names[reason] + ") after " +
         std::to_string(g.moves.size()) + " plies\n";
  std::string moves;
  for (const auto& mv : g.moves) moves += (moves.empty() ? "" : " ") + mv;
  log += "  moves " + moves + "\n";
  if (!longest_move.empty()) log += "  longest move " + longest_move + "\n";
  if (!notes.empty()) log += "  notes:\n" + notes;
  if (!fault.empty()) log += "  FAULT:\n" + fault;
  log_write(w, log + "\n");
  report_send(w, report);
}

static void worker_main(int id, int report_fd, int log_fd) {
  Worker w;
  w.id = id;
  w.report_fd = report_fd;
  w.log_fd = log_fd;
  for (int i = 0; i < 2; ++i) {
    w.engines[i].command = referee_config.command[i];
    w.engines[i].label = i == 0 ? "engine1" : "engine2";
  }
  for (int g = id; g < referee_config.games; g += referee_config.concurrency) worker_play_game(w, g);
  GameReport closing = report_empty(-1);
  std::string fault;
  worker_stop_engines(w, closing, fault);
  if (!fault.empty()) log_write(w, "worker " + std::to_string(id) + " at its end:\n  FAULT:\n" + fault + "\n");
  report_send(w, closing);
}

// ---- Parent: workers, totals and the summary ------------------------------------------

struct Totals {
  int games = 0;
  int wins[3] = {0, 0, 0};  // white, black, draw
  int engine_points2[2] = {0, 0};  // half points times two
  int reasons[ReasonCount] = {};
  long long plies = 0;
  GameReport sum = report_empty(0);
};

static void totals_add(Totals& t, const GameReport& r) {
  GameReport& s = t.sum;
  s.crashes += r.crashes;
  s.hangs += r.hangs;
  s.illegal_moves += r.illegal_moves;
  s.time_losses += r.time_losses;
  s.illegal_info += r.illegal_info;
  s.null_in_pv += r.null_in_pv;
  s.stray_output += r.stray_output;
  s.within_tolerance += r.within_tolerance;
  s.moves_timed += r.moves_timed;
  s.total_move_ms += r.total_move_ms;
  s.max_overrun_ms = std::max(s.max_overrun_ms, r.max_overrun_ms);
  s.min_spare_ms = std::min(s.min_spare_ms, r.min_spare_ms);
  s.stops_sent += r.stops_sent;
  s.slow_stops += r.slow_stops;
  s.max_stop_latency_ms = std::max(s.max_stop_latency_ms, r.max_stop_latency_ms);
  s.isready_in_search += r.isready_in_search;
  s.readyok_before_bestmove += r.readyok_before_bestmove;
  s.option_changes += r.option_changes;
  s.extra_newgames += r.extra_newgames;
  s.restarts += r.restarts;
  s.ponder_hits += r.ponder_hits;
  s.ponder_misses += r.ponder_misses;
  s.searched_moves += r.searched_moves;
  s.depth_total += r.depth_total;
  s.unfinished_moves += r.unfinished_moves;
  if (r.game_index < 0) return;
  ++t.games;
  t.plies += r.plies;
  t.reasons[r.reason]++;
  if (r.outcome <= OutcomeDraw) t.wins[r.outcome]++;
  const int white = r.white_engine, black = 1 - white;
  if (r.outcome == OutcomeWhite) t.engine_points2[white] += 2;
  if (r.outcome == OutcomeBlack) t.engine_points2[black] += 2;
  if (r.outcome == OutcomeDraw) {
    t.engine_points2[0] += 1;
    t.engine_points2[1] += 1;
  }
}

static void summary_print(const Totals& t, double wall_seconds) {
  const GameReport& s = t.sum;
  const double max_overrun = std::max(0.0, s.max_overrun_ms);
  std::printf("games %d\n", t.games);
  std::printf("white wins %d\n", t.wins[0]);
  std::printf("black wins %d\n", t.wins[1]);
  std::printf("draws %d\n", t.wins[2]);
  std::printf("crashes %d\n", s.crashes);
  std::printf("hangs %d\n", s.hangs);
  std::printf("illegal moves %d\n", s.illegal_moves);
  std::printf("time losses %d\n", s.time_losses);
  std::printf("max overrun ms %.0f\n", max_overrun);
  std::printf("illegal info moves %d\n", s.illegal_info);
  std::printf("stray output %d\n", s.stray_output);
  std::printf("overruns within tolerance %d\n", s.within_tolerance);
  std::printf("min spare ms %.0f\n", s.moves_timed ? s.min_spare_ms : 0.0);
  std::printf("plies %lld\n", t.plies);
  std::printf("average move ms %.1f\n", s.moves_timed ? s.total_move_ms / s.moves_timed : 0.0);
  std::printf("searched moves %d\n", s.searched_moves);
  std::printf("average depth %.2f\n", s.searched_moves ? static_cast<double>(s.depth_total) / s.searched_moves : 0.0);
  std::printf("answers before depth 1 completed %d\n", s.unfinished_moves);
  for (int r = 0; r < ReasonCount; ++r)
    if (t.reasons[r]) std::printf("ended by %s %d\n", reason_names[r], t.reasons[r]);
  std::printf("engine1 points %.1f\n", t.engine_points2[0] / 2.0);
  std::printf("engine2 points %.1f\n", t.engine_points2[1] / 2.0);
  if (referee_config.soak) {
    std::printf("option changes %d\n", s.option_changes);
    std::printf("extra ucinewgame %d\n", s.extra_newgames);
    std::printf("engine restarts %d\n", s.restarts);
    std::printf("stops sent %d\n", s.stops_sent);
    std::printf("max stop latency ms %.0f\n", s.max_stop_latency_ms);
    std::printf("slow stops %d\n", s.slow_stops);
    std::printf("isready during search %d\n", s.isready_in_search);
    std::printf("readyok before bestmove %d\n", s.readyok_before_bestmove);
  }
  if (s.ponder_hits + s.ponder_misses) {
    std::printf("ponder hits %d\n", s.ponder_hits);
    std::printf("ponder misses %d\n", s.ponder_misses);
  }
  if (s.null_in_pv) std::printf("null moves in pv %d\n", s.null_in_pv);
  std::printf("wall seconds %.0f\n", wall_seconds);
}

// ---- Arguments -----------------------------------------------------------------------

static void usage_exit(const char* message) {
  if (message) std::fprintf(stderr, "quindle-referee: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-referee --engine PATH [options]\n"
               "  --engine PATH          both sides (or --engine1 PATH / --engine2 PATH)\n"
               "  --engine-cmd \"CMD ..\"  engine 2 as a command line split at blanks\n"
               "                         (e.g. a sanitizer build; --engine1-cmd for engine 1)\n"
               "  --games N              games to play (default 10)\n"
               "  --time MS --inc MS     clock per side and increment (default 10000 + 100)\n"
               "  --movestogo N          N moves per period, the base time added each period\n"
               "  --seed S               seed of every random choice (default 1)\n"
               "  --soak                 random options, restarts, isready, stop and ucinewgame\n"
               "  --restart-every K      soak: restart the engines every K games (default 10)\n"
               "  --max-plies N          adjudicate a draw after N plies (default 300)\n"
               "  --tolerance MS         overrun allowed before a time loss (default 50)\n"
               "  --grace MS             wait past the clock before a hang (default 5000)\n"
               "  --log FILE             game log (default referee.log)\n"
               "  --concurrency C        games in parallel (default 1)\n"
               "  --setoption NAME=VALUE sent to both engines after \"uci\" (repeatable)\n"
               "  --startpos             every game from the start position\n"
               "  --ponder               ponder: \"go ponder\" on the expected reply, then\n"
               "                         \"ponderhit\" or \"stop\" (soak: a quarter of the games)\n"
               "  --quiet                no progress lines on standard error\n");
  std::exit(2);
}

static int number_argument(const char* text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) usage_exit((std::string("bad number: ") + text).c_str());
  return static_cast<int>(v);
}

static void arguments_read(int argc, char** argv) {
  RefereeConfig& cfg = referee_config;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_exit(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--engine") {
      const char* v = value();
      cfg.command[0] = {v};
      cfg.command[1] = {v};
    } else if (a == "--engine1") cfg.command[0] = {value()};
    else if (a == "--engine2") cfg.command[1] = {value()};
    else if (a == "--engine-cmd" || a == "--engine2-cmd") cfg.command[1] = split_words(value());
    else if (a == "--engine1-cmd") cfg.command[0] = split_words(value());
    else if (a == "--games") cfg.games = number_argument(value(), 0, 100000000);
    else if (a == "--time") cfg.time_ms = number_argument(value(), 1, 100000000);
    else if (a == "--inc") cfg.inc_ms = number_argument(value(), 0, 100000000);
    else if (a == "--movestogo") cfg.moves_per_period = number_argument(value(), 0, 1000);
    else if (a == "--seed") cfg.seed = static_cast<uint64_t>(std::strtoull(value(), nullptr, 10));
    else if (a == "--soak") cfg.soak = true;
    else if (a == "--restart-every") cfg.restart_every = number_argument(value(), 1, 100000000);
    else if (a == "--max-plies") cfg.max_plies = number_argument(value(), 1, 100000);
    else if (a == "--tolerance") cfg.tolerance_ms = number_argument(value(), 0, 100000000);
    else if (a == "--grace") cfg.grace_ms = number_argument(value(), 0, 100000000);
    else if (a == "--log") cfg.log_path = value();
    else if (a == "--concurrency") cfg.concurrency = number_argument(value(), 1, 256);
    else if (a == "--setoption") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) usage_exit("--setoption needs NAME=VALUE");
      cfg.setoptions.push_back({v.substr(0, eq), v.substr(eq + 1)});
    } else if (a == "--startpos") cfg.openings = false;
    else if (a == "--quiet") cfg.quiet = true;
    else if (a == "--ponder") cfg.ponder = true;
    else if (a == "--help" || a == "-h") usage_exit(nullptr);
    else usage_exit(("unknown argument " + a).c_str());
  }
  for (int i = 0; i < 2; ++i) {
    if (cfg.command[i].empty()) usage_exit("no engine given (--engine PATH)");
    const std::string& program = cfg.command[i][0];
    if (program.find('/') != std::string::npos && access(program.c_str(), X_OK) != 0)
      usage_exit(("cannot run " + program).c_str());
  }
  cfg.concurrency = std::max(1, std::min(cfg.concurrency, std::max(1, cfg.games)));
}

static std::string command_text(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& w : command) text += (text.empty() ? "" : " ") + w;
  return text;
}

int main(int argc, char** argv) {
  arguments_read(argc, argv);
  const RefereeConfig& cfg = referee_config;
  signal(SIGPIPE, SIG_IGN);
  board_tables_init();

  // Every built-in start position must be sound before any game uses it.
  {
    static Board board;
    for (int i = 0; i < StartPositionCount; ++i) {
      PreparedStart start;
      if (!start_prepare(i, start, board)) {
        std::fprintf(stderr, "quindle-referee: start position \"%s\" has an illegal move\n",
                     start_positions[i].name);
        return 2;
      }
    }
  }

  const int log_fd = open(cfg.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    std::fprintf(stderr, "quindle-referee: cannot write %s: %s\n", cfg.log_path.c_str(), std::strerror(errno));
    return 2;
  }
  std::printf("referee: %d games, %d+%d ms%s, concurrency %d, seed %llu%s\n", cfg.games, cfg.time_ms, cfg.inc_ms,
              cfg.moves_per_period ? (", movestogo " + std::to_string(cfg.moves_per_period)).c_str() : "",
              cfg.concurrency, static_cast<unsigned long long>(cfg.seed), cfg.soak ? ", soak" : "");
  std::printf("engine1: %s\nengine2: %s\nlog: %s\n", command_text(cfg.command[0]).c_str(),
              command_text(cfg.command[1]).c_str(), cfg.log_path.c_str());
  std::fflush(stdout);

  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    std::perror("quindle-referee: pipe");
    return 2;
  }
  const double started = now_ms();
  std::vector<pid_t> workers;
  const pid_t parent = getpid();
  for (int id = 0; id < cfg.concurrency; ++id) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("quindle-referee: fork");
      return 2;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      close(report_pipe[0]);
      worker_main(id, report_pipe[1], log_fd);
      _exit(0);
    }
    workers.push_back(pid);
  }
  close(report_pipe[1]);

  Totals totals;
  int closings = 0;
  GameReport r;
  size_t have = 0;
  char* bytes = reinterpret_cast<char*>(&r);
  int next_progress = std::max(1, cfg.games / 20);
  for (;;) {
    const ssize_t n = read(report_pipe[0], bytes + have, sizeof r - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have < sizeof r) continue;
    have = 0;
    totals_add(totals, r);
    if (r.game_index < 0) {
      ++closings;
      continue;
    }
    if (!cfg.quiet && (totals.games % next_progress == 0 || report_faults(r) > 0)) {
      const GameReport& s = totals.sum;
      std::fprintf(stderr,
                   "[referee] %d/%d games: +%d -%d =%d, crashes %d, hangs %d, illegal %d, time losses %d%s\n",
                   totals.games, cfg.games, totals.wins[0], totals.wins[1], totals.wins[2], s.crashes, s.hangs,
                   s.illegal_moves, s.time_losses, report_faults(r) > 0 ? " (fault in this game, see log)" : "");
    }
  }
  bool workers_clean = true;
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) workers_clean = false;
  }
  close(log_fd);

  summary_print(totals, (now_ms() - started) / 1000.0);
  const GameReport& s = totals.sum;
  const bool clean = workers_clean && closings == cfg.concurrency && totals.games == cfg.games &&
                     s.crashes == 0 && s.hangs == 0 && s.illegal_moves == 0 && s.time_losses == 0 &&
                     s.illegal_info == 0 && s.stray_output == 0;
  if (!workers_clean || closings != cfg.concurrency || totals.games != cfg.games)
    std::printf("referee fault: %d of %d games reported, %d of %d workers closed\n", totals.games, cfg.games,
                closings, cfg.concurrency);
  std::printf("%s\n", clean ? "result clean" : "result FAULTS (see the log)");
  return clean ? 0 : 1;
}
