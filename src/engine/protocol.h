// The engine frame: the Engine (an engine's options, game, Search and
// search thread), console input, the option table and the UCI command loop.
// Everything that crosses the process boundary passes through here (output,
// fatal errors and the clocks through base/system.h, which it includes).
// Every function of the engine layer takes the Engine it acts on; several
// Engines can live in one process, each with its own lines.
#pragma once

#include <cstdio>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/system.h"
#include "board/board.h"
#include "board/move.h"
#include "book/book.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "search/search.h"

struct Engine;

// ---- Console input --------------------------------------------------------
// (Fatal errors, allocation and the clocks are in base/system.h.) Standard
// input is the process's: one command loop reads it.

// Reads one line of standard input into the buffer (which holds 65536),
// without its line feed; a carriage return just before the line feed is
// dropped. A line longer than 65535 characters gives its first 65535 and the
// rest of it is thrown away, with an "info string" line saying so. Waits
// until a whole line has arrived. At the end of input (after handing out an
// unfinished last line) it gives ended, with the read's errno when the
// input failed (0 at a plain end).
struct InputRead {
  bool ended;
  int error;
};
// The word about an over-long line is the engine's line.
InputRead my_file_read_line(Engine& engine, char* buffer, int size);

// Takes in whatever standard input holds without waiting; true when a whole
// line is there, so that my_file_read_line would not wait, and also when
// input has ended or failed (the read then meets the end). An unfinished
// line is kept for later and gives false.
bool input_waiting();

// Forgets every byte read and not yet handed out, and the end of input: for
// a driver that puts new input on the descriptor, as a fresh process sees it.
void console_input_reset();

// ---- Option table --------------------------------------------------------

struct OptionEntry {
  const char* name;
  bool announced;
  const char* default_text;
  const char* type_text;
  const char* range_text;
  std::string value_text;
};

constexpr int OptionCount = 37;
// The 37 rows in announcement order with their defaults as values, then an
// end row whose name is empty: what every Engine's table starts from.
extern const OptionEntry option_defaults[OptionCount + 1];

// The engine's row of that name (letter case ignored), or nullptr.
OptionEntry* option_lookup(Engine& engine, const char* name);
const OptionEntry* option_lookup(const Engine& engine, const char* name);
bool option_assign(Engine& engine, const char* name, const char* value);
// Every option of the engine back to its default.
void option_init_defaults(Engine& engine);

// What "setoption" makes of a value for a row. A check takes "true" or
// "false", a combo one of its words (both in any letter case, kept as
// announced), a spin a whole number (one outside the range is moved to its
// nearer end); a string or a button takes any text. Refused: the row keeps
// its value. range says what the row takes ("true or false", "Classic or
// Modern", "4 to 1024"), for the message.
enum class OptionValueOutcome { Taken, Moved, Refused };
struct OptionValueCheck {
  OptionValueOutcome outcome = OptionValueOutcome::Taken;
  std::string stored;  // the text to store, unless refused
  std::string range;
};
OptionValueCheck option_value_check(const OptionEntry& row, const char* value);
const char* option_get(const Engine& engine, const char* name);
int option_as_int(const Engine& engine, const char* name);
bool option_as_bool(const Engine& engine, const char* name);

// ---- UCI command loop ----------------------------------------------------

struct ProtocolState {
  bool engine_prepared;
  bool search_running;
  bool hold_bestmove;
  bool bestmove_pending;
};

// The thread a "go" searches on, so that the command loop goes on reading
// while it runs. The mutex guards the protocol state and thinking; the
// command loop holds it while it acts on the state, the search thread while
// it answers. thinking: think has not returned (the search is over for the
// protocol only once its helpers are idle too).
struct SearchRunner {
  std::mutex mutex;
  std::condition_variable finished;  // think has returned
  std::thread thread;
  bool thinking = false;
};

// One engine: what a UCI session acts on. Its lines go to standard output
// unless a sink is set (an in-process driver's, a test's).
struct Engine {
  Engine();
  ~Engine();  // ends its search and its helpers
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One line of the engine (printf conventions; the newline is added).
  void send(const char* format, ...) __attribute__((format(printf, 2, 3)));
  LineSink sink = nullptr;
  void* sink_context = nullptr;

  OptionEntry options[OptionCount + 1];
  ProtocolState protocol{false, false, false, false};
  // The transposition table of the engine's searches ("Hash", "Clear Hash").
  TranspositionTable hash_table;
  // The engine's opening book ("OwnBook", "BookFile"), opened when the
  // engine is prepared.
  OpeningBook book;
  // The network of Modern's evaluation ("EvalFile"; the built-in one from
  // start-up).
  NetworkInUse network;
  // The hand-written evaluation's weights and piece-square table, built from
  // the options when the engine is prepared; the game Board sums its table.
  EvalTables eval_tables;
  // The search that answers "go": its limits, parameters and threads, on
  // the engine's tables.
  Search search{hash_table, eval_tables};
  // The position of the game, as "position" set it, and its full-move
  // number (which the Board keeps none of).
  Board game_board;
  int game_fullmove = 1;
  // The random draws of UCI_LimitStrength; seeded at start-up, so that every
  // process plays its own games. Never 0, which xorshift would keep.
  uint64_t strength_random_state = 1;
  // Whether the book file has been tried, and whether a "go" has said that
  // it could not be opened (said once).
  bool book_tried = false;
  bool book_absence_said = false;
  // Modern's tunables as the tuning build's options set them.
  ModernTunables tuning = tunables_defaults();
  SearchRunner runner;
  // The protocol's reporter (the engine's lines), and where a "go" sends
  // its reports: the protocol's unless a driver sets its own (which passes
  // the answer on to the protocol's, so that the protocol state follows).
  std::unique_ptr<SearchReporter> uci_reporter;
  SearchReporter* go_reporter;
};

// The evaluation settings of the current option values.
EvalSettings eval_settings_from_options(const Engine& engine);
// The search parameters of the current option values (read at every "go").
void search_parameters_from_options(const Engine& engine, SearchParameters& parameters);

// The values of a "go" line; a value not given is -1.
struct GoValues {
  double wtime, btime, winc, binc, movetime;  // seconds
  int depth, mate, movestogo;
  bool infinite, ponder;
  long long nodes = -1;
  // The legal moves named after "searchmoves"; none: every move.
  MoveList searchmoves = {};
};

// Start-up in its fixed order: unbuffered output, the random seed, the banner
// and the constant tables (the process's, once), then the engine's option
// defaults, table/book/search state and start position.
void engine_startup(Engine& engine);
// The start-up of a run that drives the engine from inside the process (the
// bench, genfens): the engine's own lines go nowhere unless shown. Returns
// the original standard output, for the run's own lines, or nullptr when it
// cannot be set up.
FILE* engine_startup_in_process(Engine& engine, bool show_engine_output);
// Reads one line of standard input and carries it out; ends the process at
// "quit" and at the end of input (status 0; a running search ends first,
// without an answer unless it answers before its next look at the limits).
// A "go" starts the search on the search thread and returns. A line that
// comes while the search runs is carried out at the search's next look at
// the limits, with every further line already waiting up to a "stop", as
// the search held still; one that comes after the search's last look, or
// after a "stop", waits until the search has ended.
void uci_step(Engine& engine);
// Carries out one line already read, as uci_step does after reading.
void uci_execute(Engine& engine, char* line);
// Waits until no search runs (a "go" from uci_execute has answered and its
// helpers are idle): for in-process drivers, which run one search at a time.
void engine_wait_search(Engine& engine);
// One-time lazy set-up of book, transposition table and evaluation.
void engine_prepare(Engine& engine);
// "ucinewgame" and the "Clear Hash" button: empties the transposition table,
// the history and killers and the evaluation caches, so that the next search
// answers as a fresh engine's would. Nothing to do before preparation.
void engine_new_game(Engine& engine);
// Reads the words of a "go" line into GoValues. A clock or movetime below 0
// counts as 0; a keyword without its number is skipped with an "info
// string"; "searchmoves" keeps the words that are legal moves on the board;
// a line with no word after "go" means "infinite".
GoValues go_read_values(Engine& engine, char* line, Board& board);
// The seconds of a clock the allocation keeps back besides its 5 per cent:
// one second from 9.5 s on; below, 50 ms and a tenth of the clock, so that a
// short clock still lets the engine spend about its increment per move.
constexpr double ShortClockMarginBase = 0.05;
constexpr double ShortClockMarginShare = 0.1;
double clock_margin(double clock);
// Turns the values of a "go" into the search limits for the side to move.
// Below ShortTimeLimit seconds of hard limit the search polls every
// ShortTimePollPeriod nodes instead of every 10000, below TinyTimeLimit
// every TinyTimePollPeriod nodes.
constexpr double ShortTimeLimit = 1.0;
constexpr int ShortTimePollPeriod = 1000;
constexpr double TinyTimeLimit = 0.1;
constexpr int TinyTimePollPeriod = 100;
// The first iteration is abandoned only once it has used this share of the
// side's clock, or the movetime but not less than the floor (seconds).
constexpr double EmergencyClockShare = 0.25;
constexpr double EmergencyMovetimeFloor = 0.1;
void time_allocate(Engine& engine, const GoValues& go, int side_to_move);
// The whole "go": read, allocate, then the book's answer or the search
// started on the search thread.
void parse_go(Engine& engine, char* line);

// ---- Tuning options -------------------------------------------------------
// The tuning build (QUINDLE_TUNE) announces every row of tunable_table as a
// spin option after the others, with its current value as default, and
// takes "setoption" for them; a value is held within the row's range. The
// default build neither announces nor takes them.
#ifdef QUINDLE_TUNE
constexpr bool TuningBuild = true;
#else
constexpr bool TuningBuild = false;
#endif
// The current values: the table's defaults until a "setoption" sets one.
const ModernTunables& tuning_values(const Engine& engine);
// The "option name NAME type spin default V min A max B" lines.
void tuning_announce(Engine& engine);
// Sets the tunable of that name (letter case ignored); false when no row
// has the name.
bool tuning_assign(Engine& engine, const char* name, const char* value);
// Every tunable back to its default.
void tuning_reset(Engine& engine);
// "quindle spsa": the tuner's input (tunables_spsa_text) on standard output,
// with a note on standard error in a build that does not take them; 0.
int tuning_print_spsa();
// Whether "Search Style" chooses Modern: the search parameters, the clock
// plan and "eval" follow it.
bool search_style_is_modern(const Engine& engine);

// ---- Looking at the game Board (position_view.cpp) ------------------------------

// (The full-move number of the game Board is the Engine's game_fullmove,
// set by "position" from its FEN and its moves.)
// "d": the diagram, then "Fen: FEN" and "Key: KEY" (16 hexadecimal digits).
void uci_show_board(Engine& engine);
// "eval": the diagram and the static value from the side to move's view as
// the search would take it: the network's under Modern with a network
// loaded, else the hand-written evaluation term by term.
void uci_show_eval(Engine& engine);
// A "go" line whose first word after "go" is "perft".
bool go_is_perft(const char* line);
// "go perft N": "MOVE: COUNT" for each legal move in generation order, an
// empty line and "Nodes searched: TOTAL"; no "bestmove". A depth that is
// not a whole number from 1 to 20 gets an "info string" instead.
void uci_perft(Engine& engine, const char* line);
