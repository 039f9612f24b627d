/*
 * Referees games between two engine processes, one game after another per worker. worker_main
 * takes game numbers from the shared queue; worker_play_game makes sure both engines run, sends
 * options, then alternates between sending a position with its clocks and reading the answer,
 * which it times and tests on its own board. Counts gather in a GameReport sent to report_fd,
 * while descriptions gather in the fault and notes strings for the log. Engines stay alive between
 * games, but a fault kills both, and worker_ensure_engines then starts a new pair. The random
 * choices come from cfg.seed with the game number or the worker's restart number.
 */
#include "referee/game.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "referee/chess.h"
#include "referee/engine_process.h"

namespace {

// ---- Options of the soak ----------------------------------------------------------

// Search and table options, picked again before every game.
std::vector<OptionSetting> soak_game_options(RefereeRandom& rng) {
  static const char* const hash_sizes[] = {"4", "8", "16", "32", "64"};
  static const char* const null_modes[] = {"Always", "Fail High", "Never"};
  static const char* const verification_modes[] = {"Always", "Endgame", "Never"};
  // The generator is the game's own and later choices draw from it too, so adding or reordering a
  // draw changes the rest of a game replayed with the same seed. An option left out keeps the
  // value an earlier game gave this process.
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
  // Sent in about 30 of 100 games, and true in 70% of those: about 21% true, 9% false, 70% left as
  // it was.
  if (rng.chance(0.3)) flag("Quiescence Capture Pruning");
  if (rng.chance(0.2)) flag("Ponder");
  return options;
}

// Evaluation weights and the first table size: only read when the engine
// prepares itself, so they are sent to a fresh process before "isready".
std::vector<OptionSetting> soak_start_options(RefereeRandom& rng) {
  static const char* const weights[] = {"Material", "Piece Activity", "King Safety", "Pawn Structure",
                                        "Passed Pawns"};
  static const char* const hash_sizes[] = {"4", "8", "16", "32", "64"};
  std::vector<OptionSetting> options;
  options.push_back({"Hash", hash_sizes[rng.below(5)]});
  for (const char* name : weights) {
    const int roll = rng.below(4);
    // Of the four rolls one gives exactly 100, one the wide range 0 to 400, and two the narrower
    // 50 to 200.
    const int value = roll == 0 ? 100 : roll == 1 ? rng.between(0, 400) : rng.between(50, 200);
    options.push_back({name, std::to_string(value)});
  }
  return options;
}

// ---- Worker: one pair of engines, games one after another ---------------------------

struct Worker {
  const RefereeConfig* cfg = nullptr;
  const Openings* openings = nullptr;
  int id = 0;
  int report_fd = -1;
  int log_fd = -1;
  ChildEngine engines[2];
  int games_since_restart = 0;
  // Never reset, so a new pair gets a different random stream from the last one.
  int restart_count = 0;
  // Kept here because the engines can outlive the game that started them, and each game's log
  // names these options.
  std::string start_options_text[2];
};

void log_write(const Worker& w, const std::string& text) {
  if (w.log_fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(w.log_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Waits for a line that starts with the word, passing over others; the
// faults met on the way go into the report. True when the line came.
bool wait_for(ChildEngine& e, const std::string& word, double wait_ms, GameReport& report,
                     std::string& fault) {
  // One deadline covers the whole wait, so an engine that keeps sending other lines cannot stretch
  // it.
  const double deadline = now_ms() + wait_ms;
  std::string line;
  for (;;) {
    const ReadResult r = child_read_line(e, line, deadline);
    if (r == ReadResult::Line) {
      // The space keeps "readyokay" from passing as "readyok", and "bestmove e2e4" matches here
      // before it could be counted as stray.
      if (line == word || line.rfind(word + " ", 0) == 0) return true;
      if (line.rfind("bestmove", 0) == 0) {
        ++report.stray_output;
        fault += e.label + " sent \"" + line + "\" while waiting for \"" + word + "\"\n";
      }
      continue;
    }
    // Both failures leave the engine reaped and its pipes closed: child_reap collects one that
    // ended, child_kill one that is silent.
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
bool worker_start_engine(ChildEngine& e, const std::vector<OptionSetting>& options, int grace_ms,
                         GameReport& report, std::string& fault) {
  if (!child_start(e)) {
    ++report.crashes;
    fault += e.label + " could not be started: " + std::strerror(errno) + "\n";
    return false;
  }
  const double wait = 10000.0 + grace_ms;
  if (!child_send(e, "uci") || !wait_for(e, "uciok", wait, report, fault)) return false;
  // A failed send is not reported here, because the "isready" that follows meets the same closed
  // pipe and reports it.
  for (const auto& o : options)
    if (!child_send(e, "setoption name " + o.name + " value " + o.value)) break;
  if (!child_send(e, "isready")) {
    ++report.crashes;
    fault += e.label + " stopped reading its input\n";
    return false;
  }
  return wait_for(e, "readyok", wait, report, fault);
}

void worker_stop_engines(Worker& w, GameReport& report, std::string& fault) {
  for (auto& e : w.engines) {
    if (!e.running) continue;
    std::string how;
    if (!child_quit(e, how)) {
      ++report.crashes;
      fault += e.label + " did not end cleanly after \"quit\" (" + how + ")\n";
      fault += child_dump(e);
    }
  }
}

// Restarts the two as a pair even if one still runs. Trouble in ending the old pair counts against
// the report of the game about to start, and so also makes the end of that game kill the new pair.
bool worker_ensure_engines(Worker& w, GameReport& report, std::string& fault) {
  const RefereeConfig& cfg = *w.cfg;
  const bool due = cfg.soak && w.games_since_restart >= cfg.restart_every;
  if (w.engines[0].running && w.engines[1].running && !due) return true;
  if (w.engines[0].running || w.engines[1].running) {
    worker_stop_engines(w, report, fault);
    // Starting a pair when neither engine runs, at first or after a fault, is not counted as a
    // restart.
    ++report.restarts;
  }
  // The 2 keeps this stream apart from the games' streams, which use 1. Worker 3 on its fifth
  // start gets 300004; the numbers of different workers stay apart below 100000 restarts each.
  RefereeRandom rng = random_for(cfg.seed, 2, static_cast<uint64_t>(w.id) * 100000 + w.restart_count);
  ++w.restart_count;
  w.games_since_restart = 0;
  for (int i = 0; i < 2; ++i) {
    std::vector<OptionSetting> options = cfg.options[i];
    if (cfg.soak) {
      auto extra = soak_start_options(rng);
      // Soak options follow the configured ones, so for a name in both, such as Hash, the soak
      // value is sent last.
      options.insert(options.end(), extra.begin(), extra.end());
    }
    w.start_options_text[i] = options_text(options);
    if (!worker_start_engine(w.engines[i], options, cfg.grace_ms, report, fault)) {
      fault += child_dump(w.engines[i]);
      for (auto& e : w.engines) child_kill(e);
      return false;
    }
  }
  return true;
}

// Checks the move words of an "info" line: every pv move in turn and the
// currmove at the root. Gives a description of the first bad word, or "".
std::string info_check(const Board& position, const std::vector<std::string>& words, GameReport& report) {
  // One board per process, overwritten on each use, so two threads must not run this at once.
  static Board scratch;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "currmove") {
      scratch = position;
      if (legal_move_from_text(scratch, words[i + 1]) == MoveNone) return "currmove " + words[i + 1];
    }
    // The rest is free text, where a word like "pv" announces no moves.
    if (words[i] == "string") return "";
    if (words[i] != "pv") continue;
    scratch = position;
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (words[j] == "null") {
        ++report.null_in_pv;
        return "";
      }
      // Each move is tested on the board left by the ones before it. In "pv e2e4 e7e5 e2e4" from
      // the start position the third fails, since e2 is empty by then, and is named pv word 3.
      const Move m = legal_move_from_text(scratch, words[j]);
      if (m == MoveNone) return "pv word " + std::to_string(j - i) + " \"" + words[j] + "\"";
      board_play(scratch, m);
    }
    return "";
  }
  return "";
}

// moves leaves out the opening, which stays in start, and keys holds one entry more than moves
// because it begins with the start position.
struct GameRecord {
  Board board;
  PreparedStart start;
  bool send_fen = false;
  std::vector<std::string> moves;  // played in the game
  std::vector<HashKey> keys;       // hash_key of every position of the game
  int fullmove = 1;
};

// The "position" line of the game so far, with one more move when given.
std::string position_command(const GameRecord& g, const std::string& extra = "") {
  std::string line;
  std::string moves;
  // The FEN already contains the opening, so its moves are left out. Without it, an opening "e2e4
  // e7e5" and one move played give "position startpos moves e2e4 e7e5 g1f3".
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

void report_send(const Worker& w, const GameReport& r) {
  // The struct goes out as raw bytes, so it must hold no pointers and the reader must use the same
  // layout.
  const char* bytes = reinterpret_cast<const char*>(&r);
  size_t done = 0;
  while (done < sizeof r) {
    const ssize_t n = write(w.report_fd, bytes + done, sizeof r - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void worker_play_game(Worker& w, int game_index) {
  const RefereeConfig& cfg = *w.cfg;
  GameReport report = report_empty(game_index);
  std::string fault;  // what went wrong, for the log
  std::string notes;  // events worth a line in the log that are no fault
  // Seeded by game number and not by worker, so a game starts with the same draws whichever worker
  // takes it.
  RefereeRandom rng = random_for(cfg.seed, 1, static_cast<uint64_t>(game_index));

  // Each start position is played twice, with the colours swapped.
  const int white = game_index % 2;
  report.white_engine = white;
  // Indexed by colour, while w.engines is indexed by engine: for game_index 1 white is 1, so
  // White's entry is engines[1].
  ChildEngine* side_engine[2] = {&w.engines[white], &w.engines[1 - white]};

  static GameRecord g;
  if (cfg.startpos) {
    g.start = PreparedStart{"startpos", StartFen, "", 1};
    g.send_fen = false;
  } else {
    g.start = opening_for_game(*w.openings, game_index);
    // Without a move list the FEN is the only way to give the position; otherwise either form is
    // sent, half the time each.
    g.send_fen = g.start.startpos_moves.empty() || rng.chance(0.5);
  }
  board_set_fen(g.board, g.start.fen);
  g.board.chess960 = cfg.chess960;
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
      // Comes after the soak options, so it overrides a Ponder value of false drawn there.
      if (ponder_game) child_send(e, "setoption name Ponder value true");
      child_send(e, "ucinewgame");
      // The "readyok" shows that the engine has dealt with the options and the new game before a
      // clock runs.
      ok = child_send(e, "isready") && wait_for(e, "readyok", 10000.0 + cfg.grace_ms, report, fault);
      if (!ok) fault += child_dump(e);
    }
  }

  // Clocks by colour; with time odds each colour has its engine's clock.
  const int engine_of_colour[2] = {white, 1 - white};
  const int base_ms[2] = {engine_clock_ms(cfg, engine_of_colour[White]), engine_clock_ms(cfg, engine_of_colour[Black])};
  const int increment_ms[2] = {engine_increment_ms(cfg, engine_of_colour[White]),
                               engine_increment_ms(cfg, engine_of_colour[Black])};
  double clock_ms[2] = {static_cast<double>(base_ms[White]), static_cast<double>(base_ms[Black])};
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
                         " winc " + std::to_string(increment_ms[White]) + " binc " + std::to_string(increment_ms[Black]);
    // With period 40 and 43 moves made this gives 40 - 43 % 40 = 37; with 40 made it starts again
    // at 40.
    if (period > 0) words += " movestogo " + std::to_string(period - moves_made[mover] % period);
    return words;
  };

  // ok comes first, so a failed start plays no moves and keeps the reason set above.
  while (ok && !game_over(g.board, g.keys, static_cast<int>(g.moves.size()), cfg.max_plies, outcome, reason)) {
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
      // The count stays 0 both for an illegal reply and for one that leaves no legal move, so one
      // test below covers mate, stalemate and a bad offer.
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
      // An offer serves one turn; kept longer, it would be tried against a later position.
      ponder_offer[other].clear();
    }

    // Anything the engine said while idle is stray (a late "bestmove" would
    // otherwise be taken as the answer to this move).
    {
      // Deadline 0 takes what has already arrived and does not wait. If this engine is pondering,
      // its "info" lines are dropped here too, and a "bestmove" sent before "ponderhit" counts as
      // stray.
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
      // moves is not empty here: an offer exists only after its side has moved.
      if (g.moves.back() == ponder_on[side]) {
        ponderhit = true;
        ++report.ponder_hits;
        sent = child_send(e, "ponderhit");
      } else {
        ++report.ponder_misses;
        // This wait ends before t0 is taken, so clearing up after a miss costs the engine no clock
        // time.
        if (!child_send(e, "stop") || !wait_for(e, "bestmove", cfg.grace_ms, report, fault)) {
          fault += e.label + " did not answer \"stop\" after pondering on " + ponder_on[side] + "\n" +
                   child_dump(e);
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
    // Taken after the commands are written, so writing them is not charged to the engine.
    const double t0 = now_ms();
    // Reading goes on past the end of the clock: with 3000 ms remaining and 2000 ms grace, an
    // answer at 3500 ms is still read and judged against tolerance_ms, while silence until 5000 ms
    // is a hang.
    const double hard_deadline = t0 + std::max(0.0, remaining) + cfg.grace_ms;
    constexpr double Never = 1e300;
    double isready_at = Never, stop_at = Never, stop_sent_at = Never;
    if (cfg.soak) {
      // Aim inside the search: up to a little past this side's last move time.
      const double reach = std::clamp(std::min(last_used[side] * 1.5, remaining * 0.3), 1.0, 200.0);
      // After an 80 ms move with 10000 ms remaining, reach is min(120, 3000) = 120, and below(121)
      // picks 0 to 120 ms.
      if (rng.chance(0.08)) isready_at = t0 + rng.below(static_cast<int>(reach) + 1);
      if (rng.chance(0.04)) stop_at = t0 + rng.below(static_cast<int>(reach) + 1);
    }
    bool isready_sent = false, readyok_seen = false;
    std::string bestmove_line;
    int completed_depth = -1;  // -1: no iteration started (a book answer)
    double t1 = 0;

    while (sent) {
      std::string line;
      // Wakes at the earliest of the three times; Never keeps an unused one from being chosen.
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
          // The first such line lifts -1 to 0. "info depth 7" leaves 0, and "info depth 7 seldepth
          // 12" then gives 7.
          if (completed_depth < 0) completed_depth = 0;
          if (line.find(" seldepth ") != std::string::npos && line.find(" score ") == std::string::npos)
            completed_depth = std::max(completed_depth, depth);
        }
        if (line.rfind("info ", 0) == 0) {
          const std::string bad = info_check(g.board, split_words(line), report);
          if (!bad.empty()) {
            // The log gets the first one and the count gets each such line, so a repeating engine
            // does not flood the log.
            if (report.illegal_info == 0) fault += e.label + " info with illegal " + bad + ": " + line + "\n";
            ++report.illegal_info;
          }
        }
        continue;
      }
      if (r == ReadResult::Ended) {
        // From here a false sent also means that the engine is gone, which the crash test below
        // relies on.
        sent = false;
        break;
      }
      const double now = now_ms();
      if (now >= hard_deadline) break;
      if (now >= isready_at) {
        // Cleared first so that it fires once; a past time left in place would turn the waiting
        // into a busy loop.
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
      // A failure during its own move loses the game; failures over a ponder "stop" or a late
      // "readyok" leave OutcomeNone.
      outcome = loser_outcome;
      fault += child_dump(e);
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
    // A book answer leaves -1 and stays out of the depth total and its count.
    if (completed_depth >= 0) {
      ++report.searched_moves;
      report.depth_total += completed_depth;
      if (completed_depth == 0) ++report.unfinished_moves;
    }
    // Negative while time is left: 300 ms used of 1000 gives -700, so 700 ms spare.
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
    // Tested before the move itself, so a late illegal move counts as a time loss.
    if (overrun > cfg.tolerance_ms) {
      ++report.time_losses;
      outcome = loser_outcome;
      reason = ReasonTimeLoss;
      fault += e.label + " used " + std::to_string(static_cast<long long>(used)) + " ms with " +
               std::to_string(static_cast<long long>(remaining)) + " ms on its clock at ply " +
               std::to_string(g.moves.size() + 1) + ": \"" + (ponderhit ? "ponderhit" : go) + "\"\n";
      fault += child_dump(e);
      break;
    }
    if (overrun > 0) {
      ++report.within_tolerance;
      notes += e.label + " overran its clock by " + std::to_string(static_cast<int>(overrun)) +
               " ms (within tolerance) at ply " + std::to_string(g.moves.size() + 1) + ": used " +
               std::to_string(static_cast<long long>(used)) + " ms after \"" + (ponderhit ? "ponderhit" : go) +
               "\"\n";
    }
    // Floored before the increment: with 100 ms remaining, 130 used and an increment of 50 the
    // clock becomes 50, not 20.
    clock_ms[side] = std::max(0.0, remaining - used) + increment_ms[side];
    ++moves_made[side];
    // Needs the count already raised: with period 40 the base is added after the 40th move, on top
    // of what is left.
    if (period > 0 && moves_made[side] % period == 0) clock_ms[side] += base_ms[side];

    // The move and its ponder move.
    const auto words = split_words(bestmove_line);
    const std::string best = words.size() >= 2 ? words[1] : "";
    const Move m = legal_move_from_text(g.board, best);
    if (m == MoveNone) {
      ++report.illegal_moves;
      outcome = loser_outcome;
      reason = ReasonIllegalMove;
      fault += e.label + " played \"" + bestmove_line + "\" in " + board_to_fen(g.board, g.fullmove, false) + "\n";
      fault += child_dump(e);
      break;
    }
    // The ponder move answers this one, so the board must be moved on before it is tested.
    board_play(g.board, m);
    if (words.size() >= 4 && words[2] == "ponder") {
      static Board scratch;
      scratch = g.board;
      if (legal_move_from_text(scratch, words[3]) == MoveNone) {
        // An illegal ponder move does not lose the game; it is counted with the bad info lines and
        // no offer is made.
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
      fault += e.label + " never answered the \"isready\" sent during its search\n" + child_dump(e);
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
      fault += pe.label + " did not answer \"stop\" after pondering at the end of the game\n" + child_dump(pe);
  }

  report.outcome = outcome;
  report.reason = reason;
  report.plies = static_cast<int32_t>(g.moves.size());
  if (report_faults(report) > 0 || report.crashes + report.hangs > 0) {
    // The engines start afresh after any fault.
    for (auto& e : w.engines) child_kill(e);
  }

  // Indexed by outcome, so the order must follow the numeric order of the outcome values.
  static const char* const result_texts[] = {"1-0", "0-1", "1/2-1/2", "*"};
  std::string log = "game " + std::to_string(game_index + 1) + " (worker " + std::to_string(w.id) + "): white " +
                    w.engines[white].label + ", black " + w.engines[1 - white].label + ", start " +
                    g.start.name + ", clock " +
                    clock_text(cfg) +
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
  // The log is written first, so a reader that has the report does not get ahead of the text.
  log_write(w, log + "\n");
  report_send(w, report);
}

}  // namespace

void worker_main(const RefereeConfig& cfg, const Openings& openings, WorkQueue& queue, int id, int report_fd,
                 int log_fd) {
  Worker w;
  w.cfg = &cfg;
  w.openings = &openings;
  w.id = id;
  w.report_fd = report_fd;
  w.log_fd = log_fd;
  for (int i = 0; i < 2; ++i) {
    w.engines[i].command = cfg.command[i];
    w.engines[i].label = i == 0 ? "engine1" : "engine2";
  }
  // The stop is looked at between games, so a game under way is played out. fetch_add gives each
  // number to one worker, and numbers from cfg.games up are thrown away.
  while (!queue.stop.load()) {
    const int g = queue.next_game.fetch_add(1);
    if (g >= cfg.games) break;
    worker_play_game(w, g);
  }
  // Index -1 belongs to no game; this record carries crashes met while ending the engines, and is
  // the last one the worker sends.
  GameReport closing = report_empty(-1);
  std::string fault;
  worker_stop_engines(w, closing, fault);
  if (!fault.empty()) log_write(w, "worker " + std::to_string(id) + " at its end:\n  FAULT:\n" + fault + "\n");
  report_send(w, closing);
}
