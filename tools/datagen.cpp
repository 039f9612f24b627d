// quindle-datagen: makes training data for the evaluation network from
// self-play. Each of --concurrency worker threads drives one engine process
// over UCI (by default the Modern search style, no book, a small hash) and
// plays games one after another: an opening from an EPD file, a few random
// plies drawn from the seed, then every move searched to a fixed node count.
// Games end by the rules (mate, stalemate, repetition, fifty moves,
// insufficient material, a ply limit) or by adjudication of long-won or
// long-drawn scores. The quiet positions of a finished game (see
// datagen/labels.h) are appended to the data file as 32-byte records with
// their search score and the game's result (datagen/record.h,
// docs/data-format.md); a game cut short by a fault or a stop writes
// nothing, so the file only ever holds whole records of whole games.
//
// Runs can be stopped (SIGINT, SIGTERM) and started again on the same file:
// a partial trailing record is cut off, the new records are appended, and
// the games' random choices are drawn from the seed and the number of
// records already in the file, so a continued run plays new games.
//
// --from-pgn turns games played elsewhere (a testing framework's data
// generation: PGN with the match runner's score comments) into the same
// records with the same filters (datagen/pgn_records.h).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "datagen/labels.h"
#include "datagen/pgn_records.h"
#include "datagen/record.h"
#include "referee/chess.h"
#include "referee/engine_process.h"
#include "referee/openings.h"
#include "referee/support.h"

#ifndef QUINDLE_DEFAULT_ENGINE
#define QUINDLE_DEFAULT_ENGINE "quindle"
#endif
#ifndef QUINDLE_DEFAULT_OPENINGS
#define QUINDLE_DEFAULT_OPENINGS ""
#endif

namespace {

// Set by SIGINT or SIGTERM (a lock-free atomic, safe in a signal handler);
// the workers drop their games and end.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void stop_on_signal(int) { stop_requested.store(true); }

struct DatagenConfig {
  std::vector<std::string> engine;
  std::string output;
  std::string openings_path;
  int concurrency = 1;
  int nodes = 2500;
  uint64_t seed = 1;
  int random_plies = 4;
  uint64_t positions = 0;  // stop once the file holds this many records (0: no limit)
  int games = 0;           // stop after this many games of this run (0: no limit)
  int max_plies = 400;
  AdjudicationRules rules;
  std::vector<OptionSetting> options;  // sent after "uci", ours first, then the user's
  int progress_seconds = 10;
  bool quiet = false;
  std::string show_path;  // --show: print the records of this file instead
  std::vector<std::string> pgn_inputs;  // --from-pgn: convert these games instead ("-": standard input)
  uint64_t show_first = 0, show_count = 0;
};

// ---- Arguments -------------------------------------------------------------------

[[noreturn]] void usage_exit(const char* message) {
  if (message) std::fprintf(stderr, "quindle-datagen: %s\n", message);
  std::fprintf(stderr,
               "usage: quindle-datagen --output FILE [options]\n"
               "  --output FILE          data file; appended to when it exists\n"
               "  --engine PATH          engine to run (default: the build's quindle)\n"
               "  --engine-cmd \"CMD ..\"  the engine as a command line split at blanks\n"
               "  --concurrency N        engine processes, one game each at a time (default 1)\n"
               "  --nodes N              nodes searched for every move (default 2500)\n"
               "  --positions N          stop once the file holds N positions (default: no limit)\n"
               "  --games N              stop after N games of this run (default: no limit)\n"
               "  --seed S               seed of the openings and random plies (default 1)\n"
               "  --openings FILE        EPD/FEN start positions (default: the repo's 2moves_v1.epd)\n"
               "  --random-plies N       random legal plies played after the opening (default 4)\n"
               "  --max-plies N          a game still going after N plies is a draw (default 400)\n"
               "  --win-score CP --win-plies N\n"
               "                         adjudicate a win once every score of N moves in a row\n"
               "                         is CP or more for one side (default 1000, 6; 0 plies: off)\n"
               "  --draw-score CP --draw-plies N --draw-after PLY\n"
               "                         adjudicate a draw once, from ply PLY on, every score of N\n"
               "                         moves in a row is within CP of 0 (default 10, 12, 80)\n"
               "  --setoption NAME=VALUE sent to the engines after ours (repeatable); ours are\n"
               "                         \"Search Style\"=Modern, OwnBook=false, Hash=8\n"
               "  --progress SECONDS     seconds between progress lines (default 10)\n"
               "  --quiet                no progress lines\n"
               "  --from-pgn FILE        instead of playing, convert the games of a PGN file whose\n"
               "                         moves carry the match runner's score comments (\"+0.31/12\")\n"
               "                         into records, with the same filters (repeatable; - reads\n"
               "                         standard input)\n"
               "  --show FILE [--first K] [--count N]\n"
               "                         print records K.. of a data file as \"FEN | score | result\"\n"
               "                         (score: side to move's view; result: 1-0, 1/2, 0-1)\n"
               "SIGINT or SIGTERM stops the run: games under way are dropped, the file keeps\n"
               "whole games; running again on the same file appends to it. Exit status 1\n"
               "when an engine failed (its games are dropped), 2 for bad arguments.\n");
  std::exit(2);
}

long long number_argument(const char* text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) usage_exit((std::string("bad number: ") + text).c_str());
  return v;
}

DatagenConfig arguments_read(int argc, char** argv) {
  DatagenConfig cfg;
  cfg.engine = {QUINDLE_DEFAULT_ENGINE};
  cfg.options = {{"Search Style", "Modern"}, {"OwnBook", "false"}, {"Hash", "8"}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_exit(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--output") cfg.output = value();
    else if (a == "--engine") cfg.engine = {value()};
    else if (a == "--engine-cmd") cfg.engine = split_words(value());
    else if (a == "--concurrency") cfg.concurrency = static_cast<int>(number_argument(value(), 1, 256));
    else if (a == "--nodes") cfg.nodes = static_cast<int>(number_argument(value(), 1, 1000000000));
    else if (a == "--positions") cfg.positions = static_cast<uint64_t>(number_argument(value(), 0, 1LL << 50));
    else if (a == "--games") cfg.games = static_cast<int>(number_argument(value(), 0, 2000000000));
    else if (a == "--seed") cfg.seed = static_cast<uint64_t>(number_argument(value(), 0, INT64_MAX));
    else if (a == "--openings") cfg.openings_path = value();
    else if (a == "--random-plies") cfg.random_plies = static_cast<int>(number_argument(value(), 0, 100));
    else if (a == "--max-plies") cfg.max_plies = static_cast<int>(number_argument(value(), 1, 2000));
    else if (a == "--win-score") cfg.rules.win_score = static_cast<int>(number_argument(value(), 1, 100000));
    else if (a == "--win-plies") cfg.rules.win_plies = static_cast<int>(number_argument(value(), 0, 2000));
    else if (a == "--draw-score") cfg.rules.draw_score = static_cast<int>(number_argument(value(), 0, 100000));
    else if (a == "--draw-plies") cfg.rules.draw_plies = static_cast<int>(number_argument(value(), 0, 2000));
    else if (a == "--draw-after") cfg.rules.draw_after = static_cast<int>(number_argument(value(), 0, 2000));
    else if (a == "--setoption") {
      const std::string text = value();
      const size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0) usage_exit("--setoption needs NAME=VALUE");
      cfg.options.push_back({text.substr(0, eq), text.substr(eq + 1)});
    } else if (a == "--progress") cfg.progress_seconds = static_cast<int>(number_argument(value(), 1, 86400));
    else if (a == "--quiet") cfg.quiet = true;
    else if (a == "--show") cfg.show_path = value();
    else if (a == "--from-pgn") cfg.pgn_inputs.emplace_back(value());
    else if (a == "--first") cfg.show_first = static_cast<uint64_t>(number_argument(value(), 0, 1LL << 50));
    else if (a == "--count") cfg.show_count = static_cast<uint64_t>(number_argument(value(), 0, 1LL << 50));
    else if (a == "--help" || a == "-h") usage_exit(nullptr);
    else usage_exit(("unknown argument " + a).c_str());
  }
  if (!cfg.show_path.empty()) return cfg;
  if (cfg.output.empty()) usage_exit("no data file given (--output FILE)");
  if (!cfg.pgn_inputs.empty()) return cfg;
  if (cfg.engine.empty()) usage_exit("no engine given");
  const std::string& program = cfg.engine[0];
  if (program.find('/') != std::string::npos && access(program.c_str(), X_OK) != 0)
    usage_exit(("cannot run " + program).c_str());
  if (cfg.openings_path.empty()) cfg.openings_path = QUINDLE_DEFAULT_OPENINGS;
  if (cfg.games > 0) cfg.concurrency = std::min(cfg.concurrency, cfg.games);
  return cfg;
}

// ---- Shared state of the run -------------------------------------------------------

struct Run {
  const DatagenConfig* cfg = nullptr;
  const Openings* openings = nullptr;
  uint64_t game_seed = 0;  // the seed mixed with the records already in the file

  std::atomic<int> next_game{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};  // stopped by an error that ends the run with status 1

  std::mutex write_mutex;  // guards the file and the counters below it
  int fd = -1;
  uint64_t records_in_file = 0;
  uint64_t records_written = 0;  // by this run
  uint64_t games_written = 0;
  uint64_t plies_played = 0;
  uint64_t results[3] = {0, 0, 0};      // by stored result: black wins, draw, white wins
  uint64_t adjudicated = 0;
  int faults = 0;
  std::string first_fault;
};

void run_fault(Run& run, const std::string& text) {
  std::lock_guard<std::mutex> lock(run.write_mutex);
  ++run.faults;
  if (run.first_fault.empty()) run.first_fault = text;
  if (!run.cfg->quiet || run.faults == 1) std::fprintf(stderr, "quindle-datagen: %s", text.c_str());
}

bool stopping(const Run& run) { return run.stop.load() || stop_requested.load(); }

// ---- One engine -----------------------------------------------------------------------

// Waits for a line starting with the word; false when the engine ended or
// the deadline passed.
bool wait_for_word(ChildEngine& e, const std::string& word, double wait_ms) {
  const double deadline = now_ms() + wait_ms;
  std::string line;
  while (child_read_line(e, line, deadline) == ReadResult::Line)
    if (line == word || line.rfind(word + " ", 0) == 0) return true;
  return false;
}

// Starts the engine, checks the options against those it announces, sets
// them and waits for "readyok". False with the reason in error.
bool engine_start(ChildEngine& e, const DatagenConfig& cfg, std::string& error) {
  if (!child_start(e) || !child_send(e, "uci")) {
    error = e.label + " cannot be started\n";
    return false;
  }
  std::vector<EngineOption> announced;
  const double deadline = now_ms() + 10000.0;
  std::string line;
  bool uciok = false;
  while (!uciok && child_read_line(e, line, deadline) == ReadResult::Line) {
    EngineOption o;
    if (engine_option_read(line, o)) announced.push_back(o);
    else if (line == "uciok") uciok = true;
  }
  if (!uciok) {
    error = e.label + " gave no \"uciok\"\n" + child_dump(e);
    child_kill(e);
    return false;
  }
  for (const auto& o : cfg.options) {
    const std::string why = engine_option_check(announced, o);
    if (!why.empty()) {
      error = e.label + ": " + why + "\n";
      child_kill(e);
      return false;
    }
    child_send(e, "setoption name " + o.name + " value " + o.value);
  }
  if (!child_send(e, "isready") || !wait_for_word(e, "readyok", 10000.0)) {
    error = e.label + " gave no \"readyok\"\n" + child_dump(e);
    child_kill(e);
    return false;
  }
  return true;
}

// ---- One game ---------------------------------------------------------------------------

enum class GameEnd { Finished, Skipped, Stopped, Fault };

struct GameOutput {
  std::vector<TrainingRecord> records;
  int plies = 0;
  int outcome = OutcomeNone;
  bool adjudicated = false;
  std::string fault;
};

// Plays game number index; its quiet positions with their labels go into out.
GameEnd play_game(Run& run, ChildEngine& e, int index, Board& board, GameOutput& out) {
  const DatagenConfig& cfg = *run.cfg;
  out = GameOutput{};
  RefereeRandom rng = random_for(run.game_seed, 1, static_cast<uint64_t>(index));
  const Openings& openings = *run.openings;
  const PreparedStart& start = openings.starts[static_cast<size_t>(openings.order[static_cast<size_t>(index) % openings.order.size()])];
  if (!board_set_fen(board, start.fen)) return GameEnd::Skipped;
  int fullmove = start.fullmove;

  // The random plies: a game whose random moves end it has nothing to play.
  for (int k = 0; k < cfg.random_plies; ++k) {
    MoveList list;
    movegen_legal(list, board);
    if (list.count == 0) return GameEnd::Skipped;
    if (board.side_to_move == Black) ++fullmove;
    board_play(board, list.moves[rng.below(list.count)]);
  }
  const std::string start_fen = board_to_fen(board, fullmove, false);
  std::vector<HashKey> keys{board.hash_key};
  std::string position = "position fen " + start_fen + " moves";
  const std::string go = "go nodes " + std::to_string(cfg.nodes);

  if (!child_send(e, "ucinewgame") || !child_send(e, "isready") || !wait_for_word(e, "readyok", 10000.0)) {
    out.fault = e.label + " gave no \"readyok\" after \"ucinewgame\"\n" + child_dump(e);
    return GameEnd::Fault;
  }
  Adjudicator adjudicator{cfg.rules};
  int reason = ReasonNone;
  for (;;) {
    if (game_over(board, keys, out.plies, cfg.max_plies, out.outcome, reason)) break;
    if (stopping(run)) return GameEnd::Stopped;
    if (!child_send(e, position) || !child_send(e, go)) {
      if (stopping(run)) return GameEnd::Stopped;
      out.fault = e.label + " stopped reading its input\n" + child_dump(e);
      return GameEnd::Fault;
    }
    // A node-limited search takes milliseconds; a minute means a hang.
    const double deadline = now_ms() + 60000.0;
    SearchScore score;
    std::string line, best_text;
    for (;;) {
      const ReadResult r = child_read_line(e, line, deadline);
      if (r != ReadResult::Line) {
        if (stopping(run)) return GameEnd::Stopped;
        out.fault = e.label + (r == ReadResult::Ended ? " ended" : " hung") + " during a search\n" + child_dump(e);
        return GameEnd::Fault;
      }
      if (line.rfind("bestmove ", 0) == 0) {
        const auto words = split_words(line);
        best_text = words.size() > 1 ? words[1] : "";
        break;
      }
      search_score_read(line, score);
    }
    const Move best = legal_move_from_text(board, best_text);
    if (best == MoveNone) {
      out.fault = e.label + " played an illegal move \"" + best_text + "\" in " + board_to_fen(board, fullmove, false) +
                  "\n" + child_dump(e);
      return GameEnd::Fault;
    }
    if (position_is_quiet(board, best, score)) {
      TrainingRecord r = record_from_board(board, fullmove);
      r.score = static_cast<int16_t>(score.value);
      out.records.push_back(r);
    }
    const int adjudged = adjudicate(adjudicator, score, board.side_to_move, out.plies);
    if (adjudged != OutcomeNone) {
      out.outcome = adjudged;
      out.adjudicated = true;
      break;
    }
    if (board.side_to_move == Black) ++fullmove;
    board_play(board, best);
    keys.push_back(board.hash_key);
    position += " " + best_text;
    ++out.plies;
  }
  const uint8_t result = result_of_outcome(out.outcome);
  for (auto& r : out.records) r.result = result;
  return GameEnd::Finished;
}

// Appends a finished game's records in one write. False when the file
// cannot take them (the run then stops).
bool game_write(Run& run, const GameOutput& game) {
  std::vector<uint8_t> bytes(game.records.size() * RecordSize);
  for (size_t i = 0; i < game.records.size(); ++i) record_pack(game.records[i], bytes.data() + i * RecordSize);
  std::lock_guard<std::mutex> lock(run.write_mutex);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(run.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "quindle-datagen: cannot write %s: %s\n", run.cfg->output.c_str(), std::strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  run.records_in_file += game.records.size();
  run.records_written += game.records.size();
  ++run.games_written;
  run.plies_played += static_cast<uint64_t>(game.plies);
  ++run.results[result_of_outcome(game.outcome)];
  if (game.adjudicated) ++run.adjudicated;
  if (run.cfg->positions > 0 && run.records_in_file >= run.cfg->positions) run.stop = true;
  return true;
}

// A worker: one engine, games from the shared counter until the run stops.
// An engine that fails is restarted; one that fails to start three times in
// a row ends the run.
void worker_main(Run& run, int id) {
  const DatagenConfig& cfg = *run.cfg;
  ChildEngine e;
  e.command = cfg.engine;
  e.label = "engine " + std::to_string(id + 1);
  e.own_process_group = true;
  auto board = std::make_unique<Board>();
  GameOutput game;
  bool ready = false;
  int failed_starts = 0;
  while (!stopping(run)) {
    if (!ready) {
      std::string error;
      ready = engine_start(e, cfg, error);
      if (!ready) {
        run_fault(run, error);
        if (++failed_starts >= 3) {
          run.failed = true;
          run.stop = true;
        }
        continue;
      }
      failed_starts = 0;
    }
    const int index = run.next_game.fetch_add(1);
    if (cfg.games > 0 && index >= cfg.games) break;
    const GameEnd end = play_game(run, e, index, *board, game);
    if (end == GameEnd::Stopped) break;
    if (end == GameEnd::Fault) {
      run_fault(run, game.fault);
      child_kill(e);
      ready = false;
      continue;
    }
    if (end == GameEnd::Finished && !game_write(run, game)) {
      run.failed = true;
      run.stop = true;
    }
  }
  std::string how;
  if (ready) child_quit(e, how);
  else child_kill(e);
}

// ---- Progress and summary ------------------------------------------------------------

struct Snapshot {
  uint64_t in_file, written, games, plies, results[3], adjudicated;
  int faults;
};

Snapshot snapshot_take(Run& run) {
  std::lock_guard<std::mutex> lock(run.write_mutex);
  return {run.records_in_file, run.records_written, run.games_written, run.plies_played,
          {run.results[0], run.results[1], run.results[2]}, run.adjudicated, run.faults};
}

void progress_print(const Snapshot& s, double seconds, int engines) {
  const double rate = seconds > 0 ? static_cast<double>(s.written) / seconds : 0.0;
  std::fprintf(stderr,
               "positions %" PRIu64 " in file, %" PRIu64 " new (%.0f/s, %.0f/s per engine), games %" PRIu64
               ", faults %d, %.0f s\n",
               s.in_file, s.written, rate, rate / engines, s.games, s.faults, seconds);
}

// --show: the records of a file as text, one a line; a record that is no
// record is reported with its number and ends the listing with status 1.
int show_records(const DatagenConfig& cfg) {
  FILE* file = std::fopen(cfg.show_path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "quindle-datagen: %s: %s\n", cfg.show_path.c_str(), std::strerror(errno));
    return 2;
  }
  static const char* const result_text[3] = {"0-1", "1/2", "1-0"};
  if (cfg.show_first > 0 && fseeko(file, static_cast<off_t>(cfg.show_first * RecordSize), SEEK_SET) != 0) {
    std::fclose(file);
    return 0;
  }
  uint8_t bytes[RecordSize];
  uint64_t index = cfg.show_first;
  int status = 0;
  while ((cfg.show_count == 0 || index < cfg.show_first + cfg.show_count) &&
         std::fread(bytes, 1, RecordSize, file) == RecordSize) {
    TrainingRecord r;
    if (!record_unpack(bytes, r)) {
      std::fprintf(stderr, "quindle-datagen: record %" PRIu64 " of %s is no record\n", index, cfg.show_path.c_str());
      status = 1;
      break;
    }
    std::printf("%s | %d | %s\n", record_fen(r).c_str(), r.score, result_text[r.result]);
    ++index;
  }
  std::fclose(file);
  return status;
}

void warn_line(const std::string& line) { std::fprintf(stderr, "quindle-datagen: %s\n", line.c_str()); }

// --from-pgn: the games of the files into records appended to the data file.
int convert_pgn_files(const DatagenConfig& cfg) {
  std::string error;
  uint64_t in_file = 0, cut = 0;
  const int fd = data_file_open_append(cfg.output, in_file, cut, error);
  if (fd < 0) {
    std::fprintf(stderr, "quindle-datagen: %s\n", error.c_str());
    return 2;
  }
  if (cut) std::fprintf(stderr, "quindle-datagen: cut a partial record of %" PRIu64 " bytes off the end\n", cut);
  PgnConversion totals;
  int status = 0;
  for (const std::string& path : cfg.pgn_inputs) {
    FILE* pgn = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (pgn == nullptr) {
      std::fprintf(stderr, "quindle-datagen: %s: %s\n", path.c_str(), std::strerror(errno));
      status = 1;
      continue;
    }
    const bool written = pgn_file_to_records(pgn, fd, totals, error, warn_line);
    if (pgn != stdin) std::fclose(pgn);
    if (!written) {
      std::fprintf(stderr, "quindle-datagen: cannot write %s: %s\n", cfg.output.c_str(), error.c_str());
      close(fd);
      return 1;
    }
  }
  close(fd);
  if (!cfg.quiet)
    std::fprintf(stderr,
                 "games %" PRIu64 ": %" PRIu64 " used (white %" PRIu64 ", draws %" PRIu64 ", black %" PRIu64
                 "), %" PRIu64 " without a result, %" PRIu64 " cut short, %" PRIu64 " broken; %" PRIu64
                 " positions written, %" PRIu64 " now in %s\n",
                 totals.games, totals.games_used, totals.results[ResultWhiteWins], totals.results[ResultDraw],
                 totals.results[ResultBlackWins], totals.unfinished, totals.cut_short, totals.broken, totals.records,
                 in_file + totals.records, cfg.output.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const DatagenConfig cfg = arguments_read(argc, argv);
  board_tables_init();
  if (!cfg.show_path.empty()) return show_records(cfg);
  if (!cfg.pgn_inputs.empty()) return convert_pgn_files(cfg);

  Run run;
  run.cfg = &cfg;
  std::string error;
  uint64_t cut = 0;
  run.fd = data_file_open_append(cfg.output, run.records_in_file, cut, error);
  if (run.fd < 0) {
    std::fprintf(stderr, "quindle-datagen: %s\n", error.c_str());
    return 2;
  }
  if (cut) std::fprintf(stderr, "quindle-datagen: cut a partial record of %" PRIu64 " bytes off the end\n", cut);
  // A continued run draws other openings and plies than the runs before it.
  run.game_seed = random_for(cfg.seed, 2, run.records_in_file).next();
  Openings openings;
  if (!openings_read_file(cfg.openings_path, run.game_seed, openings, error)) {
    std::fprintf(stderr, "quindle-datagen: %s\n", error.c_str());
    return 2;
  }
  run.openings = &openings;
  if (cfg.positions > 0 && run.records_in_file >= cfg.positions) {
    std::fprintf(stderr, "quindle-datagen: %s already holds %" PRIu64 " positions\n", cfg.output.c_str(),
                 run.records_in_file);
    return 0;
  }
  if (!cfg.quiet) {
    std::string engine, options;
    for (const auto& w : cfg.engine) engine += (engine.empty() ? "" : " ") + w;
    std::fprintf(stderr,
                 "quindle-datagen: %s, %d engine%s (%s), %s, nodes %d, %zu openings + %d random plies, "
                 "%" PRIu64 " positions already in %s\n",
                 engine.c_str(), cfg.concurrency, cfg.concurrency == 1 ? "" : "s", options_text(cfg.options).c_str(),
                 cfg.openings_path.c_str(), cfg.nodes, openings.starts.size(), cfg.random_plies, run.records_in_file,
                 cfg.output.c_str());
  }

  struct sigaction action{};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const double t0 = now_ms();
  std::vector<std::thread> workers;
  std::atomic<int> running{cfg.concurrency};
  for (int i = 0; i < cfg.concurrency; ++i)
    workers.emplace_back([&run, &running, i] {
      worker_main(run, i);
      --running;
    });
  double next_progress = t0 + cfg.progress_seconds * 1000.0;
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop_requested.load()) run.stop = true;
    if (!cfg.quiet && now_ms() >= next_progress) {
      progress_print(snapshot_take(run), (now_ms() - t0) / 1000.0, cfg.concurrency);
      next_progress += cfg.progress_seconds * 1000.0;
    }
  }
  for (auto& w : workers) w.join();
  close(run.fd);

  const Snapshot s = snapshot_take(run);
  const double seconds = (now_ms() - t0) / 1000.0;
  progress_print(s, seconds, cfg.concurrency);
  const double per_engine_hour = seconds > 0 ? static_cast<double>(s.written) / seconds / cfg.concurrency * 3600 : 0;
  std::fprintf(stderr,
               "games %" PRIu64 ": white %" PRIu64 ", draws %" PRIu64 ", black %" PRIu64 " (%" PRIu64
               " adjudicated), %.1f plies and %.1f positions a game; %.0f positions per engine-hour\n",
               s.games, s.results[ResultWhiteWins], s.results[ResultDraw], s.results[ResultBlackWins], s.adjudicated,
               s.games ? static_cast<double>(s.plies) / static_cast<double>(s.games) : 0.0,
               s.games ? static_cast<double>(s.written) / static_cast<double>(s.games) : 0.0, per_engine_hour);
  return run.failed || s.faults > 0 ? 1 : 0;
}
