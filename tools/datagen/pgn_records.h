// Training records from the games of a testing framework's data generation:
// PGN files as the match runner writes them (and as OpenBench hands them
// back), each engine move followed by a comment that begins with its score
// and depth, "+0.31/12 ..." in pawns from the mover's view, "-M4/20" for a
// mate, "book" for an opening move. A game gives the same records as a
// self-play game of quindle-datagen: the quiet positions before each searched
// move with a plain score (see labels.h), labelled with the game's result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/pgn.h"
#include "datagen/labels.h"
#include "datagen/record.h"

// The score at the start of a move comment: "+0.31/12" is 31 centipawns,
// "-M4/20" a mate; not known for "book", an empty or any other comment.
SearchScore comment_score(const std::string& comment);

// Why a game gives no records.
enum class PgnGameVerdict {
  Used,          // its records were made (there may be none)
  Unfinished,    // no result ("*" or none): a game without its end says nothing
  Broken,        // the text is broken, its set-up is refused or a move is illegal
  CutShort,      // it ended by a fault: a time loss, an illegal move, a crash or a stall
};

// The records of one game: the position before every move whose comment
// holds a plain score and whose move is quiet, and whose castling rights
// (if any) are rights of the corner rooks, since records hold no others.
PgnGameVerdict pgn_game_records(const PgnGame& game, std::vector<TrainingRecord>& records, std::string& error);

// What a conversion of several files did.
struct PgnConversion {
  uint64_t games = 0;
  uint64_t games_used = 0;
  uint64_t unfinished = 0;
  uint64_t broken = 0;
  uint64_t cut_short = 0;
  uint64_t records = 0;
  uint64_t results[3] = {0, 0, 0};  // games used, by stored result
};

// Reads every game of the open PGN file and appends the records of each to
// the data file's descriptor, a game in one write. False when a write
// fails (with the reason in error); broken games are counted and, with the
// reason, reported through warn (one line each) when it is not null.
bool pgn_file_to_records(FILE* pgn, int data_fd, PgnConversion& totals, std::string& error,
                         void (*warn)(const std::string& line) = nullptr);
