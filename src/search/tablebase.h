// Endgame tablebases: the Syzygy tables loaded through the probing library
// (libfathom), the win/draw/loss probe of a search node right after a capture
// or pawn move, the root filter that keeps only the moves preserving the
// table's best outcome and marks the winning moves that make no progress
// (by distance to zeroing), and the score the root reports.
//
// Threads: tablebase_probe_wdl and tablebase_node_probe may run in several
// search threads at once: the library sets a table up on its first probe
// without a lock, so the load sets every WDL table up before any search
// runs, and the probes of the search threads only read. The root
// probes (tablebase_filter_root, tablebase_probe) are not: only the thread
// that answers the "go" (or a tool) calls them, once per search. Loading
// happens only while no search runs.
//
// Process-wide: the library keeps the tables in global state of its own, so
// the tables loaded are the process's, not an engine's. Every engine of a
// process probes the same tables, and a load (an engine's "SyzygyPath") acts
// for all of them: with several engines in one process, tables are loaded
// while none of them searches, and only one of them probes its roots at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/score.h"
#include "board/board.h"
#include "board/move.h"
#include "search/hash_table.h"

// ---- Values -------------------------------------------------------------------

// Outcome classes from the side to move's point of view.
constexpr int TablebaseLoss = -2;
constexpr int TablebaseBlessedLoss = -1;  // a loss the 50-move rule saves
constexpr int TablebaseDraw = 0;
constexpr int TablebaseCursedWin = 1;     // a win the 50-move rule spoils
constexpr int TablebaseWin = 2;

// A table win at height h scores TablebaseWinValue - h (base/score.h), a
// loss the negative. A cursed win scores 1 and a blessed loss -1 while the
// 50-move rule counts (else they score as wins and losses).

// ---- Loading --------------------------------------------------------------------

// What a "SyzygyPath" value gave.
struct TablebaseLoadReport {
  int men;              // the largest tables loaded cover this many men; 0 for none
  int folders_used;     // existing folders looked through, each once
  int entries_skipped;  // entries that are no existing folder
  bool folders_capped;  // more than TablebaseFolderLimit folders: the rest are ignored
  int files_refused;    // table files that are not sound (see tablebase_files.h)
  std::vector<std::string> refusals;  // "PATH (REASON)" for the first TablebaseRefusalsNamed of them
  std::string failure;  // why nothing could be loaded at all, or ""
  std::string notice;   // said before the summary, or "" (a build without tables)
};
constexpr int TablebaseFolderLimit = 64;
constexpr int TablebaseRefusalsNamed = 16;

// Frees the tables loaded before, then loads those of the ':'-separated
// folders of path ("<empty>" or "" for none). A missing entry, or one that
// is a file, is skipped, not an error. Of each table file name the first
// sound file in the folders' order is used; a file of that name met before
// it that is not sound is refused and named. The library sees only the
// sound files (through a private folder of links), and every WDL table is
// set up here, on this thread, so that the probes of the search threads
// only read.
TablebaseLoadReport tablebase_load(const char* path);

// Men covered by the loaded tables (0 when none).
int tablebase_men_loaded();

// ---- Settings ----------------------------------------------------------------------

// Fixed for one search and read-only while it runs.
struct TablebaseSettings {
  int probe_men;    // probe positions of at most this many men; 0 with no tables
  int probe_depth;  // in the tree, probe only at this depth or more (1..100)
  bool rule50;      // a win the 50-move rule spoils counts as a draw
};

// The settings from the option values "SyzygyProbeLimit" (clamped to 0..7
// and to the tables loaded), "SyzygyProbeDepth" (clamped to 1..100) and
// "Syzygy50MoveRule".
TablebaseSettings tablebase_settings_from(int probe_limit, int probe_depth, bool rule50);

// ---- Probes -------------------------------------------------------------------------

// The WDL class of a position at a zero half-move clock without castling
// rights; false when the tables do not hold it. Thread-safe.
bool tablebase_probe_wdl(const Board& board, int& wdl);

// What the tables say of a position, as the common truth files give it: the
// WDL class at a zero half-move clock, and the signed distance in plies to
// the next capture or pawn move on the best line (0 for a draw or a mated
// side). False when the tables do not hold it. Not thread-safe.
struct TablebaseEntry {
  int wdl;
  int dtz;
};
bool tablebase_probe(const Board& board, TablebaseEntry& entry);

// ---- Tree search step ------------------------------------------------------------------

// What the probe of a node gave: whether the tables held it, and then the
// node's value.
struct TablebaseProbe {
  bool hit;
  int value;
};

// At a node of the full search right after a capture or pawn move, with few
// enough men and depth at least probe_depth: probes WDL and gives the
// table's value as the node's exact value (a win at height h is
// TablebaseWinValue - h), stored in the search's transposition table.
TablebaseProbe tablebase_node_probe(TranspositionTable& table, const Board& board, const TablebaseSettings& settings,
                                    int depth, int height);

// The cheap test that comes first at every node: whether a probe is due.
inline bool tablebase_probe_due(const Board& board, const TablebaseSettings& settings, int depth) {
  return board.men_total <= settings.probe_men && board.halfmove_clock == 0 && depth >= settings.probe_depth;
}

// ---- Root -------------------------------------------------------------------------------

// The table's verdict on the root position, as the filter found it.
struct TablebaseVerdict {
  bool known;
  int wdl;  // class at the root's half-move clock, folded by the 50-move setting
  int dtz;  // plies to the next zeroing move on the best line
};

// When the tables hold the root: removes from list every move whose outcome
// (by the DTZ table, at the root's half-move clock, so a win must be
// converted in time for the 50-move rule) is worse than the best move's, and
// of a loss every move faster to the next zeroing move than the slowest;
// gives the verdict. Of a win, slower_wins receives the winning moves slower
// to the next zeroing move than the fastest (they stay in list): the root
// plays one of them only for a mate that its search proves, else one of
// the fastest. Otherwise the list stays as it is, slower_wins is empty and
// the verdict is unknown. Not thread-safe: the main thread calls it once
// per search.
TablebaseVerdict tablebase_filter_root(const Board& board, const TablebaseSettings& settings, MoveList& list,
                                       MoveList& slower_wins);

// The score the root reports for a searched value: a mate the search found
// (on the winning side's part) as it is, otherwise the table's verdict.
// Unchanged when the verdict is unknown.
int tablebase_root_score(const TablebaseVerdict& verdict, int search_value);

// " tbhits N" for the info lines while tables are loaded, else "".
const char* tablebase_hits_text(char* buffer, int size, uint64_t tb_hits);
