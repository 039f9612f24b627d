#include "search/tablebase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbprobe.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/system.h"
#include "search/hash_table.h"
#include "search/search.h"
#include "search/tablebase_files.h"

namespace {

// The library reads no table of more men than this.
constexpr int TablebaseMostMen = 7;
// A table result is exact at any depth: stored this much deeper than the
// node, it also serves the next iterations.
constexpr int TablebaseStoreDepthBonus = 6;

// process-wide: the probing library keeps its tables in global state of its
// own, so whether tables are loaded is the process's too (every engine of
// the process probes the same tables).
bool tables_loaded = false;

// The position as the library takes it: bitboards with a1 = bit 0.
struct TablebasePosition {
  uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
  unsigned ep;
  bool white_to_move;
};

TablebasePosition position_of(const Board& board) {
  TablebasePosition p{0, 0, 0, 0, 0, 0, 0, 0, 0, board.side_to_move == White};
  for (int colour = White; colour <= Black; ++colour) {
    uint64_t& own = colour == White ? p.white : p.black;
    for (const int* sq = board.piece_list[colour]; *sq != 0; ++sq) {
      const uint64_t bit = uint64_t{1} << index_of_square[*sq];
      own |= bit;
      switch (piece_kind[board.grid[*sq]]) {
        case KindKing: p.kings |= bit; break;
        case KindQueen: p.queens |= bit; break;
        case KindRook: p.rooks |= bit; break;
        case KindBishop: p.bishops |= bit; break;
        default: p.knights |= bit; break;
      }
    }
    for (const int* sq = board.pawn_list[colour]; *sq != 0; ++sq) {
      const uint64_t bit = uint64_t{1} << index_of_square[*sq];
      own |= bit;
      p.pawns |= bit;
    }
  }
  p.ep = board.ep_target != 0 ? static_cast<unsigned>(index_of_square[board.ep_target]) : 0;
  return p;
}

// The library's TB_LOSS .. TB_WIN as -2 .. 2.
int wdl_class(unsigned library_wdl) { return static_cast<int>(library_wdl) - 2; }

// With the 50-move rule off, cursed wins are wins and blessed losses losses.
int wdl_folded(int wdl, bool rule50) {
  if (rule50) return wdl;
  if (wdl == TablebaseCursedWin) return TablebaseWin;
  if (wdl == TablebaseBlessedLoss) return TablebaseLoss;
  return wdl;
}

int wdl_value(int wdl, int height) {
  switch (wdl) {
    case TablebaseWin: return TablebaseWinValue - height;
    case TablebaseCursedWin: return 1;
    case TablebaseBlessedLoss: return -1;
    case TablebaseLoss: return -TablebaseWinValue + height;
    default: return ValueDraw;
  }
}

// The Move of list that a library move result names, or MoveNone.
Move list_move_of(const MoveList& list, unsigned result) {
  const int from = static_cast<int>(TB_GET_FROM(result));
  const int to = static_cast<int>(TB_GET_TO(result));
  // The library's promotion codes: 1 queen, 2 rook, 3 bishop, 4 knight.
  const unsigned promotes = TB_GET_PROMOTES(result);
  for (int i = 0; i < list.count; ++i) {
    const Move m = list.moves[i];
    if (move_from_index(m) != from || move_to_index(m) != to) continue;
    if (move_is_promotion(m) != (promotes != TB_PROMOTES_NONE)) continue;
    if (promotes != TB_PROMOTES_NONE && static_cast<unsigned>(4 - ((m >> 12) & 3)) != promotes) continue;
    return m;
  }
  return MoveNone;
}

// Whether a ':'-separated list already holds the folder.
bool folder_listed(const std::string& list, const std::string& folder) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, folder) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The library's tb_init, with standard error muted while it runs: on a
// reload it releases the tables of the previous call itself and reports,
// through perror, failed unmaps of tables it never mapped. Both the stream
// and the descriptor are muted, whichever of them the process has
// redirected. Nothing else writes there meanwhile (no search runs during a
// load).
bool library_init_quietly(const char* folders) {
  std::fflush(stderr);
  FILE* const saved_stream = stderr;
  FILE* const null_stream = std::fopen("/dev/null", "w");
  const int saved_descriptor = dup(STDERR_FILENO);
  const int null_descriptor = open("/dev/null", O_WRONLY);
  const bool muted = saved_descriptor >= 0 && null_descriptor >= 0 && dup2(null_descriptor, STDERR_FILENO) >= 0;
  if (null_stream != nullptr) stderr = null_stream;
  const bool ok = tb_init(folders);
  if (null_stream != nullptr) {
    stderr = saved_stream;
    std::fclose(null_stream);
  }
  if (muted) dup2(saved_descriptor, STDERR_FILENO);
  if (saved_descriptor >= 0) close(saved_descriptor);
  if (null_descriptor >= 0) close(null_descriptor);
  return ok;
}

}  // namespace

// ---- Loading -----------------------------------------------------------------------

namespace {

// A table file found sound, and where it lies.
struct SoundTable {
  std::string file_name;
  std::string path;  // absolute
  TableName name;
};

// The folder of links the library reads: one link to each sound table file,
// so that the library never opens a damaged file, a FIFO or a device. It
// stays while its tables are in use (the library opens a DTZ file on its
// first DTZ probe) and goes with the next load and at exit.
void link_folder_remove(const std::string& folder) {
  if (folder.empty()) return;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing))
      if (entry->d_name[0] != '.') unlinkat(dirfd(listing), entry->d_name, 0);
    closedir(listing);
  }
  rmdir(folder.c_str());
}

// Only the process that made the folder removes it (a forked child that
// exits leaves its parent's tables alone).
struct LinkFolder {
  std::string path;
  pid_t owner = 0;
  LinkFolder() = default;
  LinkFolder(const LinkFolder&) = delete;
  LinkFolder& operator=(const LinkFolder&) = delete;
  ~LinkFolder() {
    if (getpid() == owner) link_folder_remove(path);
  }
};
// process-wide: the links the library reads its tables through, as its tables are.
LinkFolder link_folder;

// A new, empty folder of links under $TMPDIR (or /tmp); "" on failure. The
// library splits its path at ':', so a folder with one is not used.
std::string link_folder_create() {
  const char* const temporary = std::getenv("TMPDIR");
  const std::string bases[] = {temporary != nullptr ? temporary : "", "/tmp"};
  for (const std::string& base : bases) {
    if (base.empty() || base.find(':') != std::string::npos) continue;
    std::string pattern = base + "/quindle-tables-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return "";
}

// Looks through a folder for table files: each name not found sound in an
// earlier folder is checked; a sound file is taken, any other refused.
void folder_scan(const std::string& folder, std::vector<SoundTable>& sound, std::set<std::string>& taken,
                 TablebaseLoadReport& report) {
  char absolute[PATH_MAX];
  if (realpath(folder.c_str(), absolute) == nullptr) return;
  std::vector<std::string> names;
  if (DIR* listing = opendir(absolute)) {
    while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& file_name : names) {
    TableName name{};
    if (!table_name_parse(file_name.c_str(), TablebaseMostMen, name) || taken.count(file_name) != 0) continue;
    const std::string path = std::string(absolute) + "/" + file_name;
    const TableFileVerdict verdict = table_file_check(path.c_str(), name);
    if (verdict == TableFileVerdict::Sound) {
      sound.push_back(SoundTable{file_name, path, name});
      taken.insert(file_name);
      continue;
    }
    if (report.files_refused++ < TablebaseRefusalsNamed)
      report.refusals.push_back(path + " (" + table_file_verdict_text(verdict) + ")");
  }
}

// The attacks of a man of the given kind (0 pawn .. 5 king, as TableName
// counts them) among the occupied squares; a pawn's both ways.
uint64_t attacks_of(int kind, unsigned square, uint64_t occupied) {
  switch (kind) {
    case 0: return tb_pawn_attacks(square, true) | tb_pawn_attacks(square, false);
    case 1: return tb_knight_attacks(square);
    case 2: return tb_bishop_attacks(square, occupied);
    case 3: return tb_rook_attacks(square, occupied);
    case 4: return tb_queen_attacks(square, occupied);
    default: return tb_king_attacks(square);
  }
}

// A position of the material in which no man attacks one of the other
// side: no capture and no check, so that the library's probe reads the
// table itself (and sets it up) rather than a smaller one. False if none
// is found within a few thousand tries (never for up to seven men).
bool quiet_position(const TableName& name, TablebasePosition& p) {
  int sides[TablebaseMostMen];
  int kinds[TablebaseMostMen];
  int count = 0;
  for (int side = 0; side < 2; ++side)
    for (int kind = 5; kind >= 0; --kind)
      for (int n = 0; n < name.men[side][kind] && count < TablebaseMostMen; ++n) {
        sides[count] = side;
        kinds[count] = kind;
        ++count;
      }
  int squares[TablebaseMostMen];
  auto fits = [&](int placed) {
    uint64_t occupied = 0;
    for (int i = 0; i <= placed; ++i) occupied |= uint64_t{1} << squares[i];
    for (int i = 0; i <= placed; ++i) {
      if (i < placed && squares[i] == squares[placed]) return false;
      const uint64_t reach = attacks_of(kinds[i], static_cast<unsigned>(squares[i]), occupied);
      for (int j = 0; j <= placed; ++j)
        if (sides[j] != sides[i] && (reach >> squares[j] & 1) != 0) return false;
    }
    return true;
  };
  // Depth first over the squares, pawns on the second to seventh ranks.
  int depth = 0;
  squares[0] = -1;
  for (int tries = 0; depth >= 0 && depth < count && tries < 100000; ++tries) {
    const int lowest = kinds[depth] == 0 ? 8 : 0;
    const int highest = kinds[depth] == 0 ? 55 : 63;
    int square = squares[depth] < lowest ? lowest : squares[depth] + 1;
    for (; square <= highest; ++square) {
      squares[depth] = square;
      if (fits(depth)) break;
    }
    if (square > highest) {
      --depth;
    } else if (++depth < count) {
      squares[depth] = -1;
    }
  }
  if (depth != count) return false;
  p = TablebasePosition{0, 0, 0, 0, 0, 0, 0, 0, 0, true};
  for (int i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << squares[i];
    (sides[i] == 0 ? p.white : p.black) |= bit;
    uint64_t* const kind_sets[] = {&p.pawns, &p.knights, &p.bishops, &p.rooks, &p.queens, &p.kings};
    *kind_sets[kinds[i]] |= bit;
  }
  return true;
}

}  // namespace

// The tables are never freed with tb_free: the library's tb_init frees them
// again on the next load, and that double release crashes once tables have
// been probed. A value with no sound table only stops the probes; the next
// load replaces the tables.
TablebaseLoadReport tablebase_load(const char* path) {
  TablebaseLoadReport report{0, 0, 0, false, 0, {}, "", ""};
  tables_loaded = false;
  const std::string old_links = link_folder.path;
  link_folder.path.clear();
  std::vector<SoundTable> sound;
  if (!text_equal_nocase(path, "<empty>")) {
    // Only existing folders are looked through, each once and at most
    // TablebaseFolderLimit of them, so that a huge value cannot keep the
    // load busy for long.
    std::string folders;
    std::set<std::string> taken;
    std::string entry;
    for (const char* c = path;; ++c) {
      if (*c != ':' && *c != '\0') {
        entry.push_back(*c);
        continue;
      }
      if (!entry.empty()) {
        struct stat status {};
        if (stat(entry.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
          ++report.entries_skipped;
        } else if (folder_listed(folders, entry)) {
          // Named twice: looked through once.
        } else if (report.folders_used >= TablebaseFolderLimit) {
          report.folders_capped = true;
        } else {
          if (!folders.empty()) folders.push_back(':');
          folders += entry;
          ++report.folders_used;
          folder_scan(entry, sound, taken, report);
        }
        entry.clear();
      }
      if (*c == '\0') break;
    }
  }

  // The library reads the sound files through the links. Then every WDL
  // table is probed once, here, so that the library sets it up on this
  // thread; one it cannot set up is left out and the rest loaded again.
  for (int round = 0; round < 2 && !sound.empty(); ++round) {
    link_folder_remove(link_folder.path);
    link_folder.path = link_folder_create();
    link_folder.owner = getpid();
    if (link_folder.path.empty()) {
      report.failure = "no private folder for the links to the tables could be made";
      break;
    }
    // A link that cannot be made leaves its table out (a WDL table then
    // fails its set-up below, a DTZ table its probes).
    for (const SoundTable& table : sound)
      (void)symlink(table.path.c_str(), (link_folder.path + "/" + table.file_name).c_str());
    if (!library_init_quietly(link_folder.path.c_str())) {
      report.failure = "the probing library failed to start";
      break;
    }
    std::vector<SoundTable> set_up;
    for (const SoundTable& table : sound) {
      if (table.name.kind != TableKind::Wdl) {
        set_up.push_back(table);
        continue;
      }
      TablebasePosition p{};
      const bool probed = quiet_position(table.name, p) &&
                          tb_probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, 0,
                                       0, 0, p.white_to_move) != TB_RESULT_FAILED;
      if (probed) {
        set_up.push_back(table);
      } else if (report.files_refused++ < TablebaseRefusalsNamed) {
        report.refusals.push_back(table.path + " (the probing library cannot set it up)");
      }
    }
    if (set_up.size() == sound.size()) {
      tables_loaded = true;
      report.men = static_cast<int>(TB_LARGEST);
      break;
    }
    sound = set_up;
  }
  if (!tables_loaded) {
    link_folder_remove(link_folder.path);
    link_folder.path.clear();
  }
  link_folder_remove(old_links);
  return report;
}

int tablebase_men_loaded() { return tables_loaded ? static_cast<int>(TB_LARGEST) : 0; }

// ---- Settings --------------------------------------------------------------------------

TablebaseSettings tablebase_settings_from(int probe_limit, int probe_depth, bool rule50) {
  int limit = probe_limit > TablebaseMostMen ? TablebaseMostMen : probe_limit < 0 ? 0 : probe_limit;
  const int men = tablebase_men_loaded();
  if (limit > men) limit = men;
  const int depth = probe_depth < 1 ? 1 : probe_depth > 100 ? 100 : probe_depth;
  return TablebaseSettings{limit, depth, rule50};
}

// ---- Probes -------------------------------------------------------------------------------

bool tablebase_probe_wdl(const Board& board, int& wdl) {
  if (board.men_total > tablebase_men_loaded() || board.castle_rights != 0 || board.halfmove_clock != 0) return false;
  const TablebasePosition p = position_of(board);
  const unsigned result = tb_probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, 0,
                                       0, p.ep, p.white_to_move);
  if (result == TB_RESULT_FAILED) return false;
  wdl = wdl_class(result);
  return true;
}

bool tablebase_probe(const Board& board, TablebaseEntry& entry) {
  if (board.men_total > tablebase_men_loaded() || board.castle_rights != 0) return false;
  const TablebasePosition p = position_of(board);
  const unsigned wdl = tb_probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, 0, 0,
                                    p.ep, p.white_to_move);
  const unsigned root = tb_probe_root(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, 0,
                                      0, p.ep, p.white_to_move, nullptr);
  if (wdl == TB_RESULT_FAILED || root == TB_RESULT_FAILED) return false;
  entry.wdl = wdl_class(wdl);
  // Mate and stalemate come back as marker results with no distance.
  if (root == TB_RESULT_CHECKMATE || root == TB_RESULT_STALEMATE) {
    entry.dtz = 0;
    return true;
  }
  const int dtz = static_cast<int>(TB_GET_DTZ(root));
  entry.dtz = entry.wdl > 0 ? dtz : entry.wdl < 0 ? -dtz : 0;
  return true;
}

// ---- Tree search step ----------------------------------------------------------------------

TablebaseProbe tablebase_node_probe(TranspositionTable& table, const Board& board, const TablebaseSettings& settings,
                                    int depth, int height) {
  TablebaseProbe result{false, 0};
  if (!tablebase_probe_due(board, settings, depth)) return result;
  int wdl = 0;
  if (!tablebase_probe_wdl(board, wdl)) return result;
  // The value is taken as exact, wins and losses too: a win's mate lies
  // beyond the next zeroing move, and a search that went on to look for it
  // would mix table values with evaluations in the same window (fail high
  // on the table's win, fail low on the re-search).
  result.hit = true;
  result.value = wdl_value(wdl_folded(wdl, settings.rule50), height);
  hash_store(table, board.hash_key, MoveNone, depth + TablebaseStoreDepthBonus, result.value, result.value);
  return result;
}

// ---- Root -----------------------------------------------------------------------------------

TablebaseVerdict tablebase_filter_root(const Board& board, const TablebaseSettings& s, MoveList& list,
                                       MoveList& slower_wins) {
  TablebaseVerdict verdict{false, TablebaseDraw, 0};
  slower_wins.count = 0;
  if (board.men_total > s.probe_men || board.castle_rights != 0 || list.count == 0) return verdict;

  const TablebasePosition p = position_of(board);
  // The clock as the library counts it: beyond 100 every win is spoilt.
  const unsigned clock = board.halfmove_clock > 100 ? 100u : static_cast<unsigned>(board.halfmove_clock);
  unsigned results[TB_MAX_MOVES];
  const unsigned root = tb_probe_root(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns,
                                      clock, 0, p.ep, p.white_to_move, results);
  if (root == TB_RESULT_FAILED || root == TB_RESULT_CHECKMATE || root == TB_RESULT_STALEMATE) return verdict;

  // Each move's class (from the root side's view, at the root's clock), then
  // the best of them; every move of the list must have its result.
  int classes[MoveListCapacity];
  int distances[MoveListCapacity];  // plies to the next zeroing move, this move included
  for (int i = 0; i < list.count; ++i) classes[i] = TablebaseLoss - 1;
  for (int j = 0; j < TB_MAX_MOVES && results[j] != TB_RESULT_FAILED; ++j) {
    const Move m = list_move_of(list, results[j]);
    for (int i = 0; i < list.count; ++i) {
      if (list.moves[i] != m) continue;
      classes[i] = wdl_folded(wdl_class(TB_GET_WDL(results[j])), s.rule50);
      distances[i] = static_cast<int>(TB_GET_DTZ(results[j]));
    }
  }
  int best = TablebaseLoss - 1;
  for (int i = 0; i < list.count; ++i) {
    if (classes[i] < TablebaseLoss) return verdict;
    if (classes[i] > best) best = classes[i];
  }

  // The best distance to the next zeroing move among the moves of the best
  // class: the shortest for a win, the longest for a loss. Winning moves all
  // score alike in the search, so a search left to choose freely among them
  // keeps the win without making progress, up to the last ply the clock
  // allows: the slower wins stay on the list, but the root plays one of
  // them only for a mate it proves. A mate counts as a zeroing move in the
  // tables, so no slower win mates before the fastest reach their zeroing
  // move; but that zeroing move may be the loser taking a man the winner
  // gives up, and the mate the search proves the more direct way. Tables
  // that store distances in whole moves give some a ply short, never long:
  // the fastest move by their count is still among the truly fastest, and
  // converts in time whenever any move does. Of a loss only the slowest
  // moves are kept (the longest resistance, and the most the 50-move rule
  // may yet save); of a draw every drawing move.
  int wanted = 0;
  if (best != TablebaseDraw) {
    wanted = best > TablebaseDraw ? 1 << 30 : -1;
    for (int i = 0; i < list.count; ++i) {
      if (classes[i] != best) continue;
      if (best > TablebaseDraw ? distances[i] < wanted : distances[i] > wanted) wanted = distances[i];
    }
  }

  // A win that zeroes at once (or mates) starts the next stretch at once:
  // of those, the ones whose next stretch is the shortest by the tables,
  // such as the promotion to a queen rather than to a rook or a knight.
  int next_distances[MoveListCapacity];
  int next_wanted = 0;
  if (best > TablebaseDraw && wanted == 1) {
    Board child = board;
    next_wanted = 1 << 30;
    for (int i = 0; i < list.count; ++i) {
      if (classes[i] != best || distances[i] != 1) continue;
      UndoRecord undo;
      make_move(child, list.moves[i], undo);
      TablebaseEntry entry{};
      next_distances[i] = tablebase_probe(child, entry) ? (entry.dtz < 0 ? -entry.dtz : entry.dtz) : 1 << 29;
      unmake_move(child, list.moves[i], undo);
      if (next_distances[i] < next_wanted) next_wanted = next_distances[i];
    }
  }

  int kept = 0;
  for (int i = 0; i < list.count; ++i) {
    if (classes[i] != best) continue;
    if (best < TablebaseDraw && distances[i] != wanted) continue;
    if (best > TablebaseDraw && (distances[i] != wanted || (wanted == 1 && next_distances[i] != next_wanted)))
      slower_wins.moves[slower_wins.count++] = list.moves[i];
    list.moves[kept] = list.moves[i];
    list.scores[kept] = list.scores[i];
    ++kept;
  }
  list.count = kept;
  verdict.known = true;
  verdict.wdl = best;
  verdict.dtz = static_cast<int>(TB_GET_DTZ(root));
  return verdict;
}

int tablebase_root_score(const TablebaseVerdict& verdict, int search_value) {
  if (!verdict.known) return search_value;
  if (verdict.wdl == TablebaseWin && search_value > MateBound) return search_value;
  if (verdict.wdl == TablebaseLoss && search_value < -MateBound) return search_value;
  return wdl_value(verdict.wdl, 0);
}

const char* tablebase_hits_text(char* buffer, int size, uint64_t tb_hits) {
  if (size <= 0) return "";
  buffer[0] = '\0';
  if (tables_loaded) std::snprintf(buffer, static_cast<size_t>(size), " tbhits %llu", static_cast<unsigned long long>(tb_hits));
  return buffer;
}
