// Shared set-up of the search tests: the engine started and prepared in this
// process (book off), standard input replaced by an idle pipe so that the
// search's input polls see nothing, and the UCI commands run in-process with
// their output captured.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "engine/protocol.h"

// Starts the engine once per test program.
inline void search_test_engine() {
  static bool started = false;
  if (started) return;
  started = true;
  // An idle pipe on standard input: the write end stays open, so a poll
  // never reports data and never reports the end of input.
  int fds[2];
  if (pipe(fds) == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  std::clearerr(stdin);
  engine_startup();
  option_assign("OwnBook", "false");
  engine_prepare();
}

// Runs the command lines through the command loop and gives the lines the
// engine printed meanwhile.
inline std::vector<std::string> run_commands(const std::vector<std::string>& commands) {
  search_test_engine();
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  for (const std::string& command : commands) {
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    uci_execute(line.data());
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::vector<std::string> lines;
  std::rewind(capture);
  std::string current;
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  if (!current.empty()) lines.push_back(current);
  std::fclose(capture);
  return lines;
}

// The Move a UCI text names on the board (MoveNone if none).
inline Move move_named(const Board& board, const char* text) {
  int length = 0;
  return move_parse(board, text, length);
}

inline std::string move_text(Move m) {
  char text[8];
  move_format(m, text, sizeof text);
  return text;
}

// The legal moves of a board.
inline std::vector<Move> legal_moves(Board& board) {
  MoveList list;
  list.count = 0;
  movegen_legal(list, board);
  std::vector<Move> moves;
  for (int i = 0; i < list.count; ++i) moves.push_back(list.moves[i]);
  return moves;
}

// Searches the position in a new game with the "go" command line.
inline std::vector<std::string> search(const std::string& fen, const std::string& go) {
  return run_commands({"ucinewgame", "position fen " + fen, go});
}

// The last line that starts with the prefix ("" if none).
inline std::string last_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(prefix, 0) == 0) return *it;
  return "";
}

// The last score line ("info depth ... score ...").
inline std::string last_score_line(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find(" score ") != std::string::npos) return *it;
  return "";
}

// The score of an info line: "cp N" or "mate N" ("" if none).
inline std::string score_of(const std::string& line) {
  static const std::regex pattern(" score ((cp|mate) -?[0-9]+)");
  std::smatch m;
  return std::regex_search(line, m, pattern) ? m[1].str() : "";
}

// The move of the last "bestmove" line ("" if none).
inline std::string bestmove_of(const std::vector<std::string>& lines) {
  const std::string line = last_starting(lines, "bestmove ");
  return line.empty() ? "" : line.substr(9, line.find(' ', 9) - 9);
}

// Plays the words (UCI move texts) on the board; false when one is not a
// legal move there. Counts the moves played.
inline bool play_words(Board& board, const std::string& words, int& plies) {
  plies = 0;
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find(' ', pos);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(pos, end - pos);
    bool found = false;
    for (Move m : legal_moves(board)) {
      if (move_text(m) == word) {
        UndoRecord undo;
        make_move(board, m, undo);
        found = true;
        break;
      }
    }
    if (!found) return false;
    ++plies;
    pos = end + 1;
  }
  return true;
}

// Whether the words are a legal line from the position.
inline bool line_is_legal(const std::string& fen, const std::string& words) {
  Board board;
  board_from_fen(board, fen.c_str());
  int plies = 0;
  return play_words(board, words, plies);
}

// A search that must find a mate, with its score ("mate N") and the answer
// it must give ("" when any answer will do). The tactics tables use it with
// an empty score and check only the answer.
struct MateCase {
  const char* name;
  const char* fen;
  const char* go;
  const char* score;
  const char* bestmove;
};

// Mates in two and three behind sacrifices, and a side mated whatever it
// promotes to: every search style and thread count must find them.
inline constexpr MateCase ForcedMates[] = {
    {"knight sacrifice then mate", "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", "go mate 2",
     "mate 2", "d5f6"},
    {"queen sacrifice then mate", "r1b2k1r/ppp1bppp/8/1B1Q4/5q2/2P5/PPP2PPP/R3R1K1 w - - 1 12", "go mate 2", "mate 2",
     "d5d8"},
    {"black mates in 3", "r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 8", "go mate 3", "mate 3",
     "f8c5"},
    {"mated whatever it promotes to", "7k/5Q2/6K1/8/8/8/p7/8 b - - 0 1", "go depth 3", "mate -1", ""},
};

// Searches the case and checks its score and answer.
inline void expect_mate_case(const MateCase& c) {
  const std::vector<std::string> lines = search(c.fen, c.go);
  EXPECT_EQ(score_of(last_score_line(lines)), c.score) << c.name;
  if (c.bestmove[0] != '\0') {
    EXPECT_EQ(bestmove_of(lines), c.bestmove) << c.name;
  }
  EXPECT_NE(bestmove_of(lines), "") << c.name;
}
