// What the search's info lines carry, through the real binary: nps on every
// line with nodes and time (also under a second), "wdl" on score lines
// with UCI_ShowWDL, and the one line that says OwnBook has no book.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

const char* const MiddlegameFen = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";

std::vector<std::string> search(const std::vector<std::string>& setup, const std::string& go) {
  EngineProcess engine;
  engine.read_line();
  for (const std::string& command : setup) engine.send(command);
  engine.send(go);
  return engine.read_until("bestmove", 60000).value_or(std::vector<std::string>{});
}

TEST(InfoLinesTest, EveryLineWithNodesAndTimeCarriesTheirNps) {
  static const std::regex figures(".* time ([0-9]+) nodes ([0-9]+) nps ([0-9]+)( .*)?");
  for (const char* style : {"Classic", "Modern"}) {
    // A fixed depth ends within a few milliseconds; a movetime runs past a
    // second, where the progress lines come.
    for (const char* go : {"go depth 6", "go movetime 1200"}) {
      const std::vector<std::string> lines = search(
          {"setoption name OwnBook value false", std::string("setoption name Search Style value ") + style,
           std::string("position fen ") + MiddlegameFen},
          go);
      ASSERT_FALSE(lines.empty()) << style << ", " << go;
      int checked = 0;
      bool timed = false;
      for (const std::string& line : lines) {
        if (line.find(" nodes ") == std::string::npos || line.find(" time ") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, figures)) << line;
        const double ms = std::stod(m[1]);
        const double nodes = std::stod(m[2]);
        const double nps = std::stod(m[3]);
        // The rate is that of the time spent, which the line shows rounded
        // to the millisecond: within the rates of half a millisecond less
        // and more (no upper bound at "time 0").
        EXPECT_GE(nps, nodes * 1000.0 / (ms + 0.5) - 1.0) << line;
        if (ms > 0) {
          EXPECT_LE(nps, nodes * 1000.0 / (ms - 0.5) + 1.0) << line;
        }
        if (nodes > 0) {
          EXPECT_GT(nps, 0.0) << line;
        }
        timed = timed || (ms > 0 && ms < 1000 && nps > 0);
        ++checked;
      }
      EXPECT_GE(checked, 4) << style << ", " << go;
      EXPECT_TRUE(timed) << style << ", " << go << ": no line under a second with its rate";
    }
  }
}

TEST(InfoLinesTest, ShowWdlPutsTheChancesOnEveryScoreLine) {
  struct Case {
    const char* reason;
    const char* fen;
    const char* go;
    int least_win;   // per mille the side to move wins at least, in the last line
    int least_loss;  // and loses
  } cases[] = {
      {"a middlegame near balance", MiddlegameFen, "go depth 6", 0, 0},
      {"a queen up", "4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", "go depth 6", 950, 0},
      {"a queen down", "q3k3/8/8/8/8/8/8/4K3 w - - 0 1", "go depth 6", 0, 950},
      {"a mate found", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 3", 1000, 0},
      {"mated, no move", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "go depth 2", 0, 1000},
      {"stalemated, no move", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go depth 2", 0, 0},
  };
  static const std::regex wdl(".* score (cp|mate) -?[0-9]+( lowerbound| upperbound)? wdl ([0-9]+) ([0-9]+) ([0-9]+)( .*)?");
  for (const char* style : {"Classic", "Modern"}) {
    for (const Case& c : cases) {
      const std::vector<std::string> lines =
          search({"setoption name OwnBook value false", std::string("setoption name Search Style value ") + style,
                  "setoption name UCI_ShowWDL value true", std::string("position fen ") + c.fen},
                 c.go);
      std::smatch last;
      int score_lines = 0;
      for (const std::string& line : lines) {
        if (line.find(" score ") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, wdl)) << style << ", " << c.reason << ": " << line;
        EXPECT_EQ(std::stoi(m[3]) + std::stoi(m[4]) + std::stoi(m[5]), 1000) << line;
        last = m;
        ++score_lines;
      }
      ASSERT_GT(score_lines, 0) << style << ", " << c.reason;
      EXPECT_GE(std::stoi(last[3]), c.least_win) << style << ", " << c.reason << ": " << last[0];
      EXPECT_GE(std::stoi(last[5]), c.least_loss) << style << ", " << c.reason << ": " << last[0];
    }
  }
  // Off (the default): no "wdl" anywhere.
  for (const std::string& line : search({"setoption name OwnBook value false", std::string("position fen ") + MiddlegameFen},
                                        "go depth 5"))
    EXPECT_EQ(line.find(" wdl "), std::string::npos) << line;
}

TEST(InfoLinesTest, OwnBookWithoutABookIsSaidOnceAtTheFirstGo) {
  EngineProcess engine;
  engine.read_line();
  engine.send("setoption name BookFile value no-such-book.bin");
  engine.send("position startpos");
  engine.send("go depth 2");
  const std::vector<std::string> first = engine.read_until("bestmove").value_or(std::vector<std::string>{});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "info string OwnBook is on, but the book file \"no-such-book.bin\" cannot be opened: no book moves");
  engine.send("go depth 2");
  for (const std::string& line : engine.read_until("bestmove").value_or(std::vector<std::string>{}))
    EXPECT_NE(line.rfind("info string", 0), 0u) << "said once only: " << line;
  // With OwnBook off the book is not wanted: nothing to say.
  for (const std::string& line :
       search({"setoption name OwnBook value false", "setoption name BookFile value no-such-book.bin"}, "go depth 2"))
    EXPECT_NE(line.rfind("info string", 0), 0u) << line;
}

}  // namespace
