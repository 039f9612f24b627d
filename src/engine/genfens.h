// Opening positions for a testing framework's data generation, asked for on
// the command line as
//
//   quindle "genfens N seed S book <None|FILE> [extra words]" "quit"
//
// and written as N lines "info string genfens FEN". Each position is a
// start (the standard one, or a Chess960 one when the extra words ask for
// it) or an opening drawn from the book file (EPD/FEN lines, or PGN games),
// then a few random legal plies, all drawn from the seed. A position is kept
// only when the side to move is not in check and has a legal move, and a
// short Modern search scores it within a margin of equality, so that
// neither side is already lost. The same request gives the same lines on every run.
#pragma once

#include <cstdint>
#include <string>

// Where the starts come from without a book.
enum class GenfensStart { Standard, Chess960, DoubleChess960 };

struct GenfensRequest {
  int64_t count = 0;        // positions to write
  uint64_t seed = 0;
  std::string book;         // the book file; empty for "None"
  GenfensStart start = GenfensStart::Standard;
  int random_plies = -1;    // random plies after the start or opening; -1: the default
  int margin = 0;           // the search's score must be within this many centipawns of 0
  int depth = 0;            // the filtering search's depth
};

// The defaults the extra words change: "plies N", "margin CP", "depth D",
// and "chess960" (also "frc" or "960") or "dfrc" for Chess960 starts
// without a book (both sides alike, or each side its own).
constexpr int GenfensPliesWithoutBook = 8;
constexpr int GenfensPliesAfterBook = 2;
constexpr int GenfensDefaultMargin = 300;
constexpr int GenfensDefaultDepth = 6;
// Candidates rejected in a row before the request fails: a book of
// decided positions cannot stall the caller for good.
constexpr int GenfensRejectLimit = 10000;

// Reads "genfens N seed S book B [extra words]"; false, with the reason in
// error, for anything else (an unknown extra word among them).
bool genfens_parse(const std::string& text, GenfensRequest& request, std::string& error);

// Starts the engine in this process and writes the request's lines to
// standard output (nothing else goes there). Gives the exit status: 0, or 1
// when the book cannot be read or holds no usable position, or when too many
// candidates in a row are rejected (with the reason on standard error).
int genfens_run(const GenfensRequest& request);
