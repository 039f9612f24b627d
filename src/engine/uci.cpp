#include <climits>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "book/book.h"
#include "engine/protocol.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "search/hash_table.h"
#include "search/move_order.h"
#include "search/search.h"
#include "search/tablebase.h"

namespace {

// Waits, with the runner's lock held by the caller, until think has returned;
// the search thread is then joined.
void runner_wait(Engine& engine, std::unique_lock<std::mutex>& lock) {
  engine.runner.finished.wait(lock, [&engine] { return !engine.runner.thinking; });
  if (engine.runner.thread.joinable()) engine.runner.thread.join();
}

}  // namespace

namespace {

constexpr int LineSize = 65536;

bool starts_with(const char* line, const char* word) { return std::strncmp(line, word, std::strlen(word)) == 0; }

// The reply to "uci": identification, every announced option with its
// current value as default, "uciok".
void uci_send_identification(Engine& engine) {
  engine.send("id name Quindle 1.0");
  engine.send("id author the Quindle developers");
  for (const OptionEntry* row = engine.options; row->name[0] != '\0'; ++row) {
    if (!row->announced) continue;
    if (text_equal(row->type_text, "button")) {
      engine.send("option name %s type button", row->name);
    } else if (row->range_text[0] != '\0') {
      engine.send("option name %s type %s default %s %s", row->name, row->type_text, row->value_text.c_str(),
                row->range_text);
    } else {
      engine.send("option name %s type %s default %s", row->name, row->type_text, row->value_text.c_str());
    }
  }
  if (TuningBuild) tuning_announce(engine);
  engine.send("uciok");
}

// The sixth field of a FEN text, the full-move number; 1 when it is missing
// or not a number of at least 1.
int fen_fullmove(const char* fen) {
  const char* at = fen;
  for (int field = 0; field < 5; ++field) {
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != '\0') ++at;
  }
  const int number = text_to_int(at);
  return number >= 1 ? number : 1;
}

// "position [startpos | fen FEN] [moves M1 M2 ...]". The move list is read
// up to the first word that is not a legal move of the position reached, so a
// bad word never damages the Board.
void uci_position(Engine& engine, char* line) {
  engine_prepare(engine);
  char* fen = std::strstr(line, "fen ");
  char* moves = std::strstr(line, "moves ");
  if (fen != nullptr) {
    if (moves != nullptr && moves > line) moves[-1] = '\0';
    board_from_fen(engine.game_board, fen + 4);
    engine.game_fullmove = fen_fullmove(fen + 4);
  } else {
    board_from_fen(engine.game_board, StartFen);
    engine.game_fullmove = 1;
  }
  engine.game_board.chess960 = option_as_bool(engine, "UCI_Chess960");
  if (moves == nullptr) return;

  const char* word = moves + 6;
  while (*word != '\0') {
    if (std::strlen(word) < 4) break;
    int length = 4;
    const Move move = move_parse(engine.game_board, word, length);
    if (move == MoveNone) break;
    MoveList legal;
    legal.count = 0;
    movegen_legal(legal, engine.game_board);
    bool found = false;
    for (int i = 0; i < legal.count; ++i) found = found || legal.moves[i] == move;
    if (!found) break;
    UndoRecord undo;
    if (engine.game_board.side_to_move == Black && engine.game_fullmove < INT_MAX) ++engine.game_fullmove;
    make_move(engine.game_board, move, undo);
    board_history_compact(engine.game_board);
    word += length;
    while (*word == ' ') ++word;
  }
}

// A "SyzygyPath" value takes effect at once: the tables are loaded now, and
// one line says what they cover.
void uci_load_tablebases(Engine& engine, const char* path) {
  const TablebaseLoadReport report = tablebase_load(path);
  if (!report.notice.empty()) engine.send("info string %s", report.notice.c_str());
  char skipped[96] = "";
  if (report.entries_skipped > 0)
    std::snprintf(skipped, sizeof skipped, ", %d entries skipped (missing or not a folder)", report.entries_skipped);
  char capped[64] = "";
  if (report.folders_capped) std::snprintf(capped, sizeof capped, ", folders after the first %d ignored", TablebaseFolderLimit);
  char refused[64] = "";
  if (report.files_refused > 0)
    std::snprintf(refused, sizeof refused, ", %d table file%s refused", report.files_refused,
                  report.files_refused == 1 ? "" : "s");
  engine.send("info string Syzygy tables: %d men, from %d folder%s%s%s%s", report.men, report.folders_used,
            report.folders_used == 1 ? "" : "s", skipped, capped, refused);
  // Each refused file on a line of its own, so that a long list cannot
  // outgrow a line.
  for (const std::string& refusal : report.refusals) engine.send("info string Syzygy table refused: %s", refusal.c_str());
  const int unnamed = report.files_refused - static_cast<int>(report.refusals.size());
  if (unnamed > 0) engine.send("info string Syzygy tables: %d more refused files not named", unnamed);
  if (!report.failure.empty()) engine.send("info string Syzygy tables: none loaded: %s", report.failure.c_str());
}

// An "EvalFile" value takes effect at once: the network is read now, and one
// line says which network is in use (on failure, the one kept).
void uci_load_network(Engine& engine, const char* name) {
  std::string message;
  nnue_use(engine.network, name, message);
  engine.send("info string %s", message.c_str());
}

// Pressing a button option: "setoption name NAME", with or without a value.
// Gives false when NAME is not a button.
bool uci_press_button(Engine& engine, const char* name) {
  const OptionEntry* row = option_lookup(engine, name);
  if (row == nullptr || !text_equal(row->type_text, "button")) return false;
  if (text_equal(row->name, "Clear Hash")) engine_new_game(engine);
  return true;
}

// An option's new value takes effect: the ones read at once are applied.
void uci_option_changed(Engine& engine, const OptionEntry& row) {
  if (text_equal(row.name, "SyzygyPath")) uci_load_tablebases(engine, option_get(engine, "SyzygyPath"));
  if (text_equal(row.name, "EvalFile")) uci_load_network(engine, option_get(engine, "EvalFile"));
  if (text_equal(row.name, "Threads")) search_threads_resize(engine.search, option_as_int(engine, "Threads"));
  if (engine.protocol.engine_prepared && text_equal(row.name, "Hash") && option_as_int(engine, "Hash") > 3) {
    hash_alloc(engine.hash_table, option_as_int(engine, "Hash"));
  }
}

// "setoption name NAME value VALUE", or "setoption name NAME" for a button.
// A name that matches no option, a missing value and a value the option
// cannot take are each answered by an "info string"; a refused value leaves
// the option as it was, a spin value outside the range is moved into it.
void uci_setoption(Engine& engine, char* line) {
  char* name = std::strstr(line, "name ");
  char* value = std::strstr(line, "value ");
  if (name == nullptr || (value != nullptr && name >= value)) return;
  char* name_text = name + 5;
  const char* value_text = nullptr;
  if (value != nullptr) {
    value[-1] = '\0';
    // "name value x": the name ends before it begins.
    if (name_text > value - 1) name_text = value - 1;
    value_text = value + 6;
  } else {
    // A line ending in the word "value" gives no value.
    const size_t length = std::strlen(name_text);
    if (length >= 6 && text_equal(name_text + length - 6, " value")) name_text[length - 6] = '\0';
  }
  if (uci_press_button(engine, name_text)) return;
  // The tuning build's tunables hold their values within their ranges themselves.
  if (TuningBuild && value_text != nullptr && tuning_assign(engine, name_text, value_text)) return;
  OptionEntry* row = option_lookup(engine, name_text);
  if (row == nullptr) {
    engine.send("info string setoption: no option named \"%s\"; ignored", name_text);
    return;
  }
  if (value_text == nullptr) {
    engine.send("info string setoption: no value given for %s; it stays %s", row->name, row->value_text.c_str());
    return;
  }
  const OptionValueCheck check = option_value_check(*row, value_text);
  if (check.outcome == OptionValueOutcome::Refused) {
    engine.send("info string setoption: %s takes %s, not \"%s\"; it stays %s", row->name, check.range.c_str(),
              value_text, row->value_text.c_str());
    return;
  }
  if (check.outcome == OptionValueOutcome::Moved)
    engine.send("info string setoption: %s takes %s, not %s; set to %s", row->name, check.range.c_str(), value_text,
              check.stored.c_str());
  option_assign(engine, row->name, check.stored.c_str());
  uci_option_changed(engine, *row);
}

// ---- The search's reports as UCI lines -----------------------------------------

// " tbhits N" while tables are loaded, else nothing.
std::string hits_text(uint64_t tb_hits) {
  char hits[32];
  return tablebase_hits_text(hits, sizeof hits, tb_hits);
}

// One "info depth ... score ... pv ..." line; multipv 0 leaves that word out
// (a single line is reported as it always was). A line without a bound
// prints nothing.
void send_search_line(Engine& engine, const LineReport& r, const Board& root) {
  // The line as move texts; a line too long for 511 characters ends at the
  // last whole move that fits.
  char pv_text[512];
  int length = 0;
  pv_text[0] = '\0';
  for (int i = 0; i < PvCapacity && r.pv[i] != MoveNone; ++i) {
    char move_text[8];
    move_format(r.pv[i], root, move_text, sizeof move_text);
    const int needed = static_cast<int>(std::strlen(move_text)) + (length > 0 ? 1 : 0);
    if (length + needed > static_cast<int>(sizeof pv_text) - 1) break;
    if (length > 0) pv_text[length++] = ' ';
    std::memcpy(pv_text + length, move_text, std::strlen(move_text) + 1);
    length += static_cast<int>(std::strlen(move_text));
  }
  const int v = r.value;
  int mate = 0;
  if (v < -MateBound) mate = -((v + MateValue) / 2);
  else if (v > MateBound) mate = (MateValue + 1 - v) / 2;
  const char* bound_text;
  switch (r.bound) {
    case BoundExact: bound_text = ""; break;
    case BoundLower: bound_text = " lowerbound"; break;
    case BoundUpper: bound_text = " upperbound"; break;
    default: return;
  }
  char multipv_text[24] = "";
  if (r.multipv > 0) std::snprintf(multipv_text, sizeof multipv_text, " multipv %d", r.multipv);
  char wdl[40] = "";
  if (r.wdl_shown) std::snprintf(wdl, sizeof wdl, " wdl %d %d %d", r.wdl.win, r.wdl.draw, r.wdl.loss);
  engine.send("info depth %d seldepth %d%s score %s %d%s%s time %.0f nodes %lld nps %.0f%s pv %s", r.depth, r.seldepth,
            multipv_text, mate != 0 ? "mate" : "cp", mate != 0 ? mate : v, bound_text, wdl, r.clock.elapsed * 1000.0,
            static_cast<long long>(r.clock.nodes), r.clock.nps, hits_text(r.clock.tb_hits).c_str(), pv_text);
}

// The answer: the closing statistics and "bestmove" ("bestmove 0000" when the
// root had no legal move).
void send_bestmove(Engine& engine, const Search& search) {
  const SearchClock& p = search.clock;
  const BestLine& best_line = search.main_thread().best_line;
  engine.send("info time %.0f nodes %lld%s nps %.0f cpuload %.0f", p.elapsed * 1000.0,
            static_cast<long long>(search_nodes(search)), hits_text(search_tb_hits(search)).c_str(), p.nps,
            p.cpu_load * 1000.0);
  engine.send("info hashfull %.0f", hash_fill_permille(search.table));
  if (best_line.line_move == MoveNone) {
    // No legal move at the root: the UCI null move.
    engine.send("bestmove 0000");
    return;
  }
  char move_text[8];
  move_format(best_line.line_move, search.root_board, move_text, sizeof move_text);
  const Move ponder = best_line.line_pv[1];
  if (best_line.line_pv[0] == best_line.line_move && ponder != MoveNone && ponder != MoveNull) {
    char ponder_text[8];
    move_format(ponder, search.root_board, ponder_text, sizeof ponder_text);
    engine.send("bestmove %s ponder %s", move_text, ponder_text);
  } else {
    engine.send("bestmove %s", move_text);
  }
}

// The search's answer, once the main thread has it: "bestmove" now, unless
// it is held for "stop" or "ponderhit" or the engine is leaving. The search
// is over for the protocol from here: think returns when its helpers are
// idle, and only then is the next command carried out.
void engine_answer(Engine& engine, Search& search) {
  if (search.params.strength_limited) strength_choose_line(search, engine.strength_random_state);
  search_clock_update(search);
  engine.protocol.search_running = false;
  engine.protocol.bestmove_pending = engine.protocol.hold_bestmove;
  if (!engine.protocol.bestmove_pending && !search.quit_seen) send_bestmove(engine, search);
}

// Turns the search's reports into the engine's protocol lines, as they come.
class UciReporter final : public SearchReporter {
 public:
  explicit UciReporter(Engine& engine) : engine(engine) {}
  void iteration_started(int depth) override { engine.send("info depth %d", depth); }
  void iteration_done(const IterationReport& r) override {
    engine.send("info depth %d seldepth %d time %.0f nodes %lld%s nps %.0f", r.depth, r.seldepth,
              r.clock.elapsed * 1000.0, static_cast<long long>(r.clock.nodes), hits_text(r.clock.tb_hits).c_str(),
              r.clock.nps);
  }
  void line(const LineReport& r) override { send_search_line(engine, r, engine.search.root_board); }
  void current_move(const CurrentMoveReport& r) override {
    char text[8];
    move_format(r.move, engine.search.root_board, text, sizeof text);
    engine.send("info currmove %s currmovenumber %d", text, r.number);
  }
  void progress(const ProgressReport& r) override {
    engine.send("info time %.0f nodes %lld%s nps %.0f cpuload %.0f", r.clock.elapsed * 1000.0,
              static_cast<long long>(r.clock.nodes), hits_text(r.clock.tb_hits).c_str(), r.clock.nps,
              r.cpu_load * 1000.0);
  }
  void hashfull(double permille) override { engine.send("info hashfull %.0f", permille); }
  // "info depth 0 score mate 0" when the side to move is mated, "info depth
  // 0 score cp 0" when stalemated (with "wdl" when shown), so that an
  // interface shows the outcome before "bestmove 0000".
  void no_move(const NoMoveReport& r) override {
    char wdl[40] = "";
    if (r.wdl_shown) std::snprintf(wdl, sizeof wdl, " wdl %s", r.mated ? "0 0 1000" : "0 1000 0");
    engine.send("info depth 0 score %s 0%s", r.mated ? "mate" : "cp", wdl);
  }
  // The search thread's answer, under the runner's lock (the command loop
  // may be carrying out a command meanwhile).
  void answer(Search& search) override {
    std::lock_guard<std::mutex> lock(engine.runner.mutex);
    engine_answer(engine, search);
  }

 private:
  Engine& engine;
};

}  // namespace

Engine::Engine() : uci_reporter(std::make_unique<UciReporter>(*this)), go_reporter(uci_reporter.get()) {
  for (int i = 0; i <= OptionCount; ++i) options[i] = option_defaults[i];
  search.reporter = go_reporter;
}

Engine::~Engine() {
  {
    search.control.quit_requested.store(true, std::memory_order_relaxed);
    search_gate_leave(search);
    std::unique_lock<std::mutex> lock(runner.mutex);
    runner_wait(*this, lock);
  }
  search_threads_shutdown(search);
}

void Engine::send(const char* format, ...) {
  // 4095 characters and the terminator, as send_line cuts its lines.
  char line[4096];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) length = 0;
  if (length > 4095) length = 4095;
  if (sink != nullptr)
    sink(sink_context, line, static_cast<size_t>(length));
  else
    send_line("%s", line);
}

EvalSettings eval_settings_from_options(const Engine& engine) {
  EvalSettings settings;
  settings.material = option_as_int(engine, "Material");
  settings.pawn_structure = option_as_int(engine, "Pawn Structure");
  settings.piece_activity = option_as_int(engine, "Piece Activity");
  settings.king_safety = option_as_int(engine, "King Safety");
  settings.passed_pawns = option_as_int(engine, "Passed Pawns");
  return settings;
}

bool search_style_is_modern(const Engine& engine) { return text_equal_nocase(option_get(engine, "Search Style"), "Modern"); }

void search_parameters_from_options(const Engine& engine, SearchParameters& p) {
  p.own_book = option_as_bool(engine, "OwnBook");
  const char* null_move = option_get(engine, "NullMove Pruning");
  if (text_equal_nocase(null_move, "Always")) {
    p.null_move_enabled = true;
    p.null_move_fail_high_only = false;
  } else if (text_equal_nocase(null_move, "Never")) {
    p.null_move_enabled = false;
    p.null_move_fail_high_only = false;
  } else {
    p.null_move_enabled = true;
    p.null_move_fail_high_only = true;
  }
  p.null_move_reduction = parameter_clamp(option_as_int(engine, "NullMove Reduction"));

  const char* verification = option_get(engine, "Verification Search");
  if (text_equal_nocase(verification, "Always")) {
    p.verification_enabled = true;
    p.verification_endgame_only = false;
  } else if (text_equal_nocase(verification, "Never")) {
    p.verification_enabled = false;
    p.verification_endgame_only = false;
  } else {
    p.verification_enabled = true;
    p.verification_endgame_only = true;
  }
  // Below 0 the verification would search deeper than the node it verifies,
  // so the depth would never fall and a search to a fixed depth would not
  // end: such values act as 0.
  const int verification_reduction = parameter_clamp(option_as_int(engine, "Verification Reduction"));
  p.verification_reduction = verification_reduction < 0 ? 0 : verification_reduction;

  p.history_pruning = option_as_bool(engine, "History Pruning");
  // Per cent of 16384, rounded; 60 gives 9830.
  p.history_threshold = parameter_clamp((static_cast<int64_t>(option_as_int(engine, "History Threshold")) * 16384 + 50) / 100);
  p.futility_pruning = option_as_bool(engine, "Futility Pruning");
  p.futility_base = parameter_clamp(option_as_int(engine, "Futility Base"));
  p.futility_step = parameter_clamp(option_as_int(engine, "Futility Step"));
  p.futility_depth = parameter_clamp(option_as_int(engine, "Futility Depth"));
  p.delta_pruning = option_as_bool(engine, "Delta Pruning");
  p.delta_margin = parameter_clamp(option_as_int(engine, "Delta Margin"));
  p.modern = search_style_is_modern(engine);
  // Modern's quiescence search takes no quiet checks (as "Quiescence Check
  // Plies" 0): with the network's cost per node they were not worth their
  // nodes.
  p.quiescence_check_limit =
      p.modern ? 1 : parameter_clamp(1 - static_cast<int64_t>(option_as_int(engine, "Quiescence Check Plies")));
  p.quiescence_capture_pruning = option_as_bool(engine, "Quiescence Capture Pruning");
  p.network = p.modern ? nnue_network(engine.network) : nullptr;
  // Modern's tunables; the tables built from them only when one changed.
  if (p.tunables != tuning_values(engine)) {
    p.tunables = tuning_values(engine);
    modern_tables_build(p.modern_tables, p.tunables);
  }
  p.tablebase = tablebase_settings_from(option_as_int(engine, "SyzygyProbeLimit"), option_as_int(engine, "SyzygyProbeDepth"),
                                        option_as_bool(engine, "Syzygy50MoveRule"));
  const int multipv = option_as_int(engine, "MultiPV");
  p.multipv = multipv < 1 ? 1 : multipv > MultiPvLimit ? MultiPvLimit : multipv;
  p.show_wdl = option_as_bool(engine, "UCI_ShowWDL");

  p.strength_limited = option_as_bool(engine, "UCI_LimitStrength");
  if (p.strength_limited) {
    const StrengthLevel level = strength_level(option_as_int(engine, "UCI_Elo"));
    p.strength_nodes = level.nodes;
    p.strength_spread = level.spread;
    if (p.multipv < level.lines) p.multipv = level.lines;
  }
}

namespace {

void book_try_open(Engine& engine) {
  engine.book_tried = true;
  book_open(engine.book, option_get(engine, "BookFile"));
}

// At a "go" with "OwnBook" on and no book open, one line says why, the
// first time only: the file cannot be opened, or it was never read because
// "OwnBook" was off when the engine was prepared (the book is opened then
// or never).
void book_check_wanted(Engine& engine, const SearchParameters& p) {
  if (!p.own_book || book_is_open(engine.book) || engine.book_absence_said) return;
  engine.book_absence_said = true;
  if (engine.book_tried)
    engine.send("info string OwnBook is on, but the book file \"%s\" cannot be opened: no book moves",
              option_get(engine, "BookFile"));
  else
    engine.send("info string OwnBook is on, but no book was opened (OwnBook was off at the first isready, position or "
              "go): no book moves");
}

}  // namespace

void engine_prepare(Engine& engine) {
  if (engine.protocol.engine_prepared) return;
  engine.protocol.engine_prepared = true;
  if (option_as_bool(engine, "OwnBook")) book_try_open(engine);
  hash_alloc(engine.hash_table, option_as_int(engine, "Hash"));
  eval_tables_build(engine.eval_tables, eval_settings_from_options(engine));
  // No result of the evaluation before its set-up may be taken after it.
  search_threads_clear(engine.search);
}

void engine_new_game(Engine& engine) {
  if (!engine.protocol.engine_prepared) return;
  hash_clear(engine.hash_table);
  search_threads_clear(engine.search);
}

namespace {

// The words a "go" line gives meaning to; the move list of "searchmoves"
// ends at the first of them.
bool go_keyword(const char* word) {
  static const char* const keywords[] = {"binc",  "btime",       "depth", "infinite", "mate", "movestogo", "movetime",
                                         "nodes", "ponder",      "searchmoves", "winc", "wtime"};
  for (const char* keyword : keywords)
    if (text_equal(word, keyword)) return true;
  return false;
}

// A word that starts like a decimal number: an optional sign, then a digit.
bool word_is_number(const char* word) {
  if (*word == '-' || *word == '+') ++word;
  return *word >= '0' && *word <= '9';
}

// The move a word names, when it is a whole move text and legal on the board.
Move word_legal_move(Board& board, const char* word) {
  int length = 0;
  const Move move = move_parse(board, word, length);
  if (move == MoveNone || word[length] != '\0') return MoveNone;
  MoveList legal;
  legal.count = 0;
  movegen_legal(legal, board);
  for (int i = 0; i < legal.count; ++i)
    if (legal.moves[i] == move) return move;
  return MoveNone;
}

}  // namespace

GoValues go_read_values(Engine& engine, char* line, Board& board) {
  GoValues go{-1.0, -1.0, -1.0, -1.0, -1.0, -1, -1, -1, false, false};
  // Words are separated by blanks; runs of blanks are skipped.
  char* save = nullptr;
  strtok_r(line, " ", &save);  // "go"
  char* word = strtok_r(nullptr, " ", &save);
  if (word == nullptr) {
    // A bare "go": search until "stop", as for "go infinite".
    go.infinite = true;
    return go;
  }
  // The number after a keyword, or nullptr (said on an "info string" line)
  // when the line ends or the next word is no number; that word is then read
  // as a word of its own.
  char* pending = nullptr;
  auto next_number = [&engine, &save, &pending](const char* keyword) -> const char* {
    char* argument = strtok_r(nullptr, " ", &save);
    if (argument != nullptr && word_is_number(argument)) return argument;
    engine.send("info string go: %s without its number is ignored", keyword);
    pending = argument;
    return nullptr;
  };
  // Milliseconds as seconds; a time below 0 counts as 0.
  auto seconds = [](const char* number) {
    const int ms = text_to_int(number);
    return ms < 0 ? 0.0 : ms * 0.001;
  };
  for (; word != nullptr; word = pending != nullptr ? pending : strtok_r(nullptr, " ", &save)) {
    pending = nullptr;
    const char* number = nullptr;
    if (text_equal(word, "infinite")) {
      go.infinite = true;
    } else if (text_equal(word, "ponder")) {
      go.ponder = true;
    } else if (text_equal(word, "searchmoves")) {
      while ((word = strtok_r(nullptr, " ", &save)) != nullptr && !go_keyword(word)) {
        const Move move = word_legal_move(board, word);
        bool listed = move == MoveNone;
        for (int i = 0; i < go.searchmoves.count; ++i) listed = listed || go.searchmoves.moves[i] == move;
        if (!listed) go.searchmoves.moves[go.searchmoves.count++] = move;
      }
      pending = word;
    } else if (!go_keyword(word)) {
      // An unknown word is skipped.
    } else if ((number = next_number(word)) == nullptr) {
      // Said by next_number.
    } else if (text_equal(word, "binc")) {
      go.binc = text_to_int(number) * 0.001;
    } else if (text_equal(word, "btime")) {
      go.btime = seconds(number);
    } else if (text_equal(word, "depth")) {
      go.depth = text_to_int(number);
    } else if (text_equal(word, "mate")) {
      go.mate = text_to_int(number);
    } else if (text_equal(word, "movestogo")) {
      go.movestogo = text_to_int(number);
    } else if (text_equal(word, "movetime")) {
      go.movetime = seconds(number);
    } else if (text_equal(word, "nodes")) {
      const long long nodes = std::strtoll(number, nullptr, 10);
      go.nodes = nodes < 0 ? 0 : nodes;
    } else if (text_equal(word, "winc")) {
      go.winc = text_to_int(number) * 0.001;
    } else if (text_equal(word, "wtime")) {
      go.wtime = seconds(number);
    }
  }
  return go;
}

double clock_margin(double clock) {
  const double margin = ShortClockMarginBase + ShortClockMarginShare * clock;
  return margin < 1.0 ? margin : 1.0;
}

namespace {

// "Move Overhead" in seconds, held within its range of 0 to 5000 ms.
double move_overhead_seconds(const Engine& engine) {
  const int ms = option_as_int(engine, "Move Overhead");
  return (ms < 0 ? 0 : ms > 5000 ? 5000 : ms) * 0.001;
}

}  // namespace

void time_allocate(Engine& engine, const GoValues& go, int side_to_move) {
  SearchLimits& limits = engine.search.limits;
  int& poll_countdown = engine.search.main_thread().poll_countdown;
  if (go.depth >= 0) {
    limits.depth_capped = true;
    limits.depth_cap = go.depth;
  } else if (go.mate >= 0) {
    limits.depth_capped = true;
    // 2 * mate - 1 without overflow for absurd mate numbers.
    limits.depth_cap = go.mate > 1000000 ? 2000000 : 2 * go.mate - 1;
  }

  if (go.nodes >= 0) {
    limits.nodes_capped = true;
    limits.node_cap = static_cast<uint64_t>(go.nodes);
  }
  limits.root_moves = go.searchmoves;

  const double clock = side_to_move == 0 ? go.wtime : go.btime;
  const double increment = side_to_move == 0 ? go.winc : go.binc;
  if (go.movetime >= 0.0) {
    limits.time_capped = true;
    limits.soft_limit = 5.0 * go.movetime;
    limits.hard_limit = go.movetime;
    // A movetime is no clock: the first iteration may overrun a tiny one.
    limits.emergency_limit = go.movetime > EmergencyMovetimeFloor ? go.movetime : EmergencyMovetimeFloor;
    if (clock >= 0.0 && clock * EmergencyClockShare < limits.emergency_limit)
      limits.emergency_limit = clock * EmergencyClockShare;
  } else if (clock >= 0.0) {
    limits.time_capped = true;
    // Modern plans over fewer moves: more time while the clock is full.
    const int horizon = search_style_is_modern(engine) ? 20 : 30;
    const int moves = (go.movestogo >= 1 && go.movestogo <= horizon) ? go.movestogo : horizon;
    const double usable_increment = increment >= 0.0 ? increment : 0.0;
    double usable = clock * 0.95 - clock_margin(clock);
    if (usable < 0.0) usable = 0.0;
    const double budget = usable + usable_increment * (moves - 1);
    const double per_move = budget / moves;
    double soft = per_move * (option_as_bool(engine, "Ponder") ? 1.25 : 1.0);
    if (soft > usable) soft = usable;
    double hard = soft > budget * 0.5 ? soft : budget * 0.5;
    if (hard > usable) hard = usable;
    limits.soft_limit = soft;
    limits.hard_limit = hard;
    limits.emergency_limit = clock * EmergencyClockShare;
  }
  // "Move Overhead": the time an interface or a network loses in passing
  // the move on comes off the planned and the allowed time, and off the
  // time after which even the first iteration is abandoned.
  if (limits.time_capped) {
    const double overhead = move_overhead_seconds(engine);
    for (double* limit : {&limits.soft_limit, &limits.hard_limit, &limits.emergency_limit})
      *limit = *limit > overhead ? *limit - overhead : 0.0;
  }
  // With less than a second to spend, a poll every 10000 nodes can come too
  // late on a slow or loaded machine (the first iteration alone may use up
  // a tiny hard limit): poll ten times as often. Deterministic searches are
  // not affected, only when a clock is looked at.
  if (limits.time_capped && limits.hard_limit < ShortTimeLimit) {
    engine.search.control.poll_period = ShortTimePollPeriod;
    poll_countdown = ShortTimePollPeriod;
  }
  // Below a tenth of a second, a thousand nodes can take a millisecond (with
  // the network, or with several threads on a busy machine), a tenth of the
  // time to spend or more; a look at the clock and the input costs about a
  // microsecond, a few per cent of a hundred nodes.
  if (limits.time_capped && limits.hard_limit < TinyTimeLimit) {
    engine.search.control.poll_period = TinyTimePollPeriod;
    poll_countdown = TinyTimePollPeriod;
  }
  // A node cap is checked when it is reached (check_limits keeps it so).
  if (limits.nodes_capped && limits.node_cap < static_cast<uint64_t>(poll_countdown))
    poll_countdown = limits.node_cap > 0 ? static_cast<int>(limits.node_cap) : 1;
  engine.search.control.wait_for_stop.store(go.infinite || go.ponder, std::memory_order_relaxed);
}

namespace {

// The book answers at once when it knows the position (unless the root is
// restricted to some moves, which the book does not know, or the search is
// to run until "stop"): the same lines as a search that found the move at
// depth 1, with no clock (time 0, nps 0, cpuload 0, not the age of an
// earlier search). False when the search must answer.
bool book_answer(Engine& engine, Search& search, const Board& game) {
  if (!search.params.own_book || search.control.wait_for_stop.load(std::memory_order_relaxed) ||
      search.limits.root_moves.count > 0 || !book_is_open(engine.book))
    return false;
  search.root_board = game;
  const Move book_move = book_pick_move(engine.book, search.root_board);
  if (book_move == MoveNone) return false;
  BestLine& best_line = search.main_thread().best_line;
  best_line.line_move = book_move;
  best_line.line_value = 1;
  best_line.line_bound = BoundExact;
  best_line.line_depth = 1;
  best_line.line_pv[0] = book_move;
  best_line.line_pv[1] = MoveNone;
  search.clock.clock_started = false;
  search_clock_update(search);
  engine.go_reporter->line(search_best_line_report(search));
  return true;
}

}  // namespace

void parse_go(Engine& engine, char* line) {
  engine_prepare(engine);
  // The notation of the answer (and of "searchmoves") follows the option
  // even when it was changed after the "position".
  engine.game_board.chess960 = option_as_bool(engine, "UCI_Chess960");
  const GoValues go = go_read_values(engine, line, engine.game_board);
  search_state_reset(engine.search);
  time_allocate(engine, go, engine.game_board.side_to_move);
  search_parameters_from_options(engine, engine.search.params);
  book_check_wanted(engine, engine.search.params);

  engine.protocol.hold_bestmove = go.infinite || go.ponder;
  engine.protocol.search_running = true;
  engine.protocol.bestmove_pending = false;
  engine.search.reporter = engine.go_reporter;
  if (book_answer(engine, engine.search, engine.game_board)) {
    engine_answer(engine, engine.search);
    return;
  }
  // The answer goes out from the search thread (engine_answer), before the
  // helpers are waited for; the next command is carried out once they are idle.
  if (engine.runner.thread.joinable()) engine.runner.thread.join();
  engine.runner.thinking = true;
  engine.runner.thread = std::thread([&engine] {
    think(engine.search, engine.game_board);
    std::lock_guard<std::mutex> lock(engine.runner.mutex);
    engine.runner.thinking = false;
    engine.runner.finished.notify_all();
  });
}

namespace {

// "quit", or the end of input: a running search ends without an answer at
// the look it waits at (at_look) or at its next one (one that answers first
// answers), and the process ends once it has.
[[noreturn]] void uci_leave(Engine& engine, std::unique_lock<std::mutex>& lock, bool at_look, const char* failure) {
  engine.search.control.quit_requested.store(true, std::memory_order_relaxed);
  if (at_look) {
    lock.unlock();
    search_gate_leave(engine.search);
    lock.lock();
  }
  runner_wait(engine, lock);
  lock.unlock();
  if (failure != nullptr) fatal_error("my_file_read_line(): read(): %s\n", failure);
  process_exit(0);
}

// Carries out a command line as the protocol state stands: with the runner's
// lock held on entry, released on return. The lock covers the protocol
// state and the commands that act on a running search (stop, ponderhit,
// quit); the rest either print only (isready, uci) or are ignored while a
// search runs, and come otherwise when no search thread exists. at_look: a
// search runs and its main thread waits at a look at the limits. True for a
// "stop" that ends a running search.
bool uci_carry_out(Engine& engine, std::unique_lock<std::mutex>& lock, char* line, bool at_look) {
  ProtocolState& state = engine.protocol;
  const bool busy = state.search_running || state.bestmove_pending;
  if (text_equal(line, "quit")) uci_leave(engine, lock, at_look, nullptr);
  if (text_equal(line, "ponderhit") || text_equal(line, "stop")) {
    const bool stopping = state.search_running && line[0] == 's';
    if (state.search_running) {
      state.hold_bestmove = false;
      if (line[0] == 'p')
        engine.search.control.wait_for_stop.store(false, std::memory_order_relaxed);
      else
        engine.search.control.stop_requested.store(true, std::memory_order_relaxed);
    } else if (state.bestmove_pending) {
      send_bestmove(engine, engine.search);
      state.bestmove_pending = false;
    }
    lock.unlock();
    return stopping;
  }
  lock.unlock();
  if (starts_with(line, "debug ")) {
    return false;
  } else if (go_is_perft(line)) {
    if (!busy) uci_perft(engine, line);
  } else if (starts_with(line, "go ") || text_equal(line, "go")) {
    if (!busy) parse_go(engine, line);
  } else if (text_equal(line, "isready")) {
    if (!busy) engine_prepare(engine);
    engine.send("readyok");
  } else if (starts_with(line, "position ")) {
    if (!busy) uci_position(engine, line);
  } else if (starts_with(line, "setoption ")) {
    if (!busy) uci_setoption(engine, line);
  } else if (text_equal(line, "uci")) {
    uci_send_identification(engine);
  } else if (text_equal(line, "ucinewgame")) {
    if (!busy) engine_new_game(engine);
  } else if (text_equal(line, "d")) {
    if (!busy) uci_show_board(engine);
  } else if (text_equal(line, "eval")) {
    if (!busy) uci_show_eval(engine);
  }
  return false;
}

// One line (or the end of input), from standard input (from_input) or from
// an in-process driver. While a search runs, the line is carried out at
// the main thread's next look at the limits, together with every further
// line already waiting on the input, up to a "stop" (the search reads them
// there, as if it had looked at the input itself); a search that answers
// before its next look leaves the line for after it. A search that has
// answered is over for the protocol once its helpers are idle: the line
// waits for that, as does every line after a "stop".
void uci_handle(Engine& engine, char* line, InputRead read, bool from_input) {
  std::unique_lock<std::mutex> lock(engine.runner.mutex);
  engine.runner.finished.wait(lock, [&engine] { return engine.protocol.search_running || !engine.runner.thinking; });
  if (engine.protocol.search_running && !engine.search.control.stop_requested.load(std::memory_order_relaxed)) {
    lock.unlock();
    if (search_gate_enter(engine.search)) {
      for (;;) {
        lock.lock();
        if (read.ended) uci_leave(engine, lock, true, read.error == 0 ? nullptr : std::strerror(read.error));
        const bool stopped = uci_carry_out(engine, lock, line, true);
        if (stopped || !from_input || !input_waiting()) break;
        read = my_file_read_line(engine, line, LineSize);
      }
      search_gate_leave(engine.search);
      return;
    }
    lock.lock();
  }
  if (engine.runner.thinking) runner_wait(engine, lock);
  if (read.ended) uci_leave(engine, lock, false, read.error == 0 ? nullptr : std::strerror(read.error));
  uci_carry_out(engine, lock, line, false);
}

}  // namespace

void uci_execute(Engine& engine, char* line) { uci_handle(engine, line, InputRead{false, 0}, false); }

void uci_step(Engine& engine) {
  char line[LineSize];
  const InputRead read = my_file_read_line(engine, line, LineSize);
  uci_handle(engine, line, read, true);
}

void engine_wait_search(Engine& engine) {
  std::unique_lock<std::mutex> lock(engine.runner.mutex);
  runner_wait(engine, lock);
}

namespace {

// What start-up sets once for the whole process: unbuffered output, the C
// library's random seed and the constant tables.
void process_startup() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Engines started together (a match runner starting several games) must
  // not all choose the same book moves.
  std::srand(book_random_seed());
  board_tables_init();
  rank_set_tables_init();
  king_zone_init();
}

}  // namespace

void engine_startup(Engine& engine) {
  // process-wide: the start-up of the process happens once, whichever engine comes first.
  static std::once_flag process_started;
  std::call_once(process_started, process_startup);
  engine.strength_random_state = (static_cast<uint64_t>(book_random_seed()) << 32 | book_random_seed()) | 1;
  engine.send("Quindle based on Tobrin 2.1 by the Tobrin authors");
  option_init_defaults(engine);
  hash_startup(engine.hash_table);
  book_close(engine.book);
  engine.protocol = ProtocolState{false, false, false, false};
  engine.search.reporter = engine.go_reporter;
  search_state_reset(engine.search);
  std::string network_error;
  if (!nnue_startup(engine.network, network_error))
    engine.send("info string the built-in network is unusable: %s", network_error.c_str());
  engine.game_board.psq = &engine.eval_tables.psq;
  board_from_fen(engine.game_board, StartFen);
  engine.game_fullmove = 1;
  engine.book_tried = false;
  engine.book_absence_said = false;
}
