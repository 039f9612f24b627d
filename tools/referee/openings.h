// Where games start: lines of EPD (or FEN) read from a file, or the
// referee's built-in list of opening lines and endings. Each opening is
// played by a pair of games, one with each engine as White; the order of the
// file's openings is a shuffle drawn from the seed, so that a match samples
// the whole file and a second seed samples it differently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

// One EPD line: the position (the four position fields, plus the halfmove
// and fullmove numbers when the line is a full FEN) and the operations after
// it ("bm Nf3 Qd2", "id \"x.1\"") with their operands as written.
struct EpdOperation {
  std::string opcode;
  std::vector<std::string> operands;  // quoted operands without their quotes
};

struct EpdRecord {
  std::string fen;  // six fields, "0 1" filled in when the line had four
  std::vector<EpdOperation> operations;
};

// Reads one line; false with the reason when it is not EPD. The position is
// only read, not checked: set a board from the FEN to know it is legal.
bool epd_read_line(const std::string& line, EpdRecord& record, std::string& error);

// The operands of an opcode in a record, or nullptr.
const std::vector<std::string>* epd_operands(const EpdRecord& record, const std::string& opcode);

// An opening made ready: the FEN to send, the moves that lead there from the
// start position when there are any ("position startpos moves ..."), and a
// name for the log.
struct PreparedStart {
  std::string name;
  std::string fen;
  std::string startpos_moves;  // empty when the position is not reached from startpos
  int fullmove = 1;
};

struct Openings {
  std::vector<PreparedStart> starts;
  std::vector<int> order;  // the opening of pair k is starts[order[k % size]]
};

// The built-in list: opening lines from the start position and a few
// endings that lead to promotions, mates and drawn positions; in their
// written order. False with the reason when one of them is broken.
bool openings_builtin(Openings& openings, std::string& error);

// Every line of the file that holds a position (blank lines and lines
// starting with '#' skipped), in an order shuffled by the seed. False with
// the file's line number and the reason when a line is not a legal position
// with a move to play, or the file holds none.
bool openings_read_file(const std::string& path, uint64_t seed, Openings& openings, std::string& error);

// The same from text already read, named by path in errors.
bool openings_read_text(const std::string& text, const std::string& path, uint64_t seed, Openings& openings,
                        std::string& error);

// The opening of a game: games 2k and 2k+1 share one.
const PreparedStart& opening_for_game(const Openings& openings, int game_index);
