// The engine frame: console input, the option table, the UCI command loop
// and the Search that answers "go". Everything that crosses the process
// boundary passes through here (output, fatal errors and the clocks through
// base/system.h, which it includes).
#pragma once

#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/system.h"
#include "board/board.h"
#include "board/move.h"
#include "book/book.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "search/search.h"

// ---- Console input --------------------------------------------------------
// (Output, fatal errors, allocation and the clocks are in base/system.h.)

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
InputRead my_file_read_line(char* buffer, int size);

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
// The 37 rows in announcement order, then an end row whose name is empty.
extern OptionEntry option_table[OptionCount + 1];

OptionEntry* option_lookup(const char* name);
bool option_assign(const char* name, const char* value);
void option_init_defaults();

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
const char* option_get(const char* name);
int option_as_int(const char* name);
bool option_as_bool(const char* name);

// ---- UCI command loop ----------------------------------------------------

struct ProtocolState {
  bool engine_prepared;
  bool search_running;
  bool hold_bestmove;
  bool bestmove_pending;
};
extern ProtocolState protocol_state;

// The transposition table of the engine's searches ("Hash", "Clear Hash").
extern TranspositionTable engine_hash_table;
// The engine's opening book ("OwnBook", "BookFile"), opened when the engine
// is prepared.
extern OpeningBook engine_book;
// The network of Modern's evaluation ("EvalFile"; the built-in one from
// start-up).
extern NetworkInUse engine_network;
// The hand-written evaluation's weights and piece-square table, built from
// the options when the engine is prepared; the game Board sums its table.
extern EvalTables engine_eval_tables;
// The search that answers "go": its limits, parameters and threads.
extern Search engine_search;

// The evaluation settings of the current option values.
EvalSettings eval_settings_from_options();
// The search parameters of the current option values (read at every "go").
void search_parameters_from_options(SearchParameters& parameters);

// The values of a "go" line; a value not given is -1.
struct GoValues {
  double wtime, btime, winc, binc, movetime;  // seconds
  int depth, mate, movestogo;
  bool infinite, ponder;
  long long nodes = -1;
  // The legal moves named after "searchmoves"; none: every move.
  MoveList searchmoves = {};
};

// Start-up in its fixed order: unbuffered output, the random seed, the banner,
// option defaults, constant tables, table/book/search state, start position.
void engine_startup();
// The start-up of a run that drives the engine from inside the process (the
// bench, genfens): the engine's own lines go nowhere unless shown. Returns
// the original standard output, for the run's own lines, or nullptr when it
// cannot be set up.
FILE* engine_startup_in_process(bool show_engine_output);
// Reads one line of standard input and carries it out; ends the process at
// "quit" and at the end of input (status 0; a running search ends first,
// without an answer unless it answers before its next look at the limits).
// A "go" starts the search on the search thread and returns. A line that
// comes while the search runs is carried out at the search's next look at
// the limits, with every further line already waiting up to a "stop", as
// the search held still; one that comes after the search's last look, or
// after a "stop", waits until the search has ended.
void uci_step();
// Carries out one line already read, as uci_step does after reading.
void uci_execute(char* line);
// Waits until no search runs (a "go" from uci_execute has answered and its
// helpers are idle): for in-process drivers, which run one search at a time.
void engine_wait_search();
// Where a "go" sends its reports: the protocol's lines (uci_search_reporter)
// unless a driver sets its own (which passes the answer on to the
// protocol's, so that the protocol state follows).
SearchReporter& uci_search_reporter();
extern SearchReporter* go_reporter;
// One-time lazy set-up of book, transposition table and evaluation.
void engine_prepare();
// "ucinewgame" and the "Clear Hash" button: empties the transposition table,
// the history and killers and the evaluation caches, so that the next search
// answers as a fresh engine's would. Nothing to do before preparation.
void engine_new_game();
// Reads the words of a "go" line into GoValues. A clock or movetime below 0
// counts as 0; a keyword without its number is skipped with an "info
// string"; "searchmoves" keeps the words that are legal moves on the board;
// a line with no word after "go" means "infinite".
GoValues go_read_values(char* line, Board& board);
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
void time_allocate(const GoValues& go, int side_to_move);
// The whole "go": read, allocate, think, answer.
void parse_go(char* line);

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
const ModernTunables& tuning_values();
// The "option name NAME type spin default V min A max B" lines.
void tuning_announce();
// Sets the tunable of that name (letter case ignored); false when no row
// has the name.
bool tuning_assign(const char* name, const char* value);
// Every tunable back to its default.
void tuning_reset();
// "quindle spsa": the tuner's input (tunables_spsa_text) on standard output,
// with a note on standard error in a build that does not take them; 0.
int tuning_print_spsa();
// Whether "Search Style" chooses Modern: the search parameters, the clock
// plan and "eval" follow it.
bool search_style_is_modern();

// ---- Looking at the game Board (position_view.cpp) ------------------------------

// The full-move number of the game Board (which keeps none), set by
// "position" from its FEN and its moves.
extern int game_fullmove;
// "d": the diagram, then "Fen: FEN" and "Key: KEY" (16 hexadecimal digits).
void uci_show_board();
// "eval": the diagram and the static value from the side to move's view as
// the search would take it: the network's under Modern with a network
// loaded, else the hand-written evaluation term by term.
void uci_show_eval();
// A "go" line whose first word after "go" is "perft".
bool go_is_perft(const char* line);
// "go perft N": "MOVE: COUNT" for each legal move in generation order, an
// empty line and "Nodes searched: TOTAL"; no "bestmove". A depth that is
// not a whole number from 1 to 20 gets an "info string" instead.
void uci_perft(const char* line);
