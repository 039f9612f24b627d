// "EvalFile" through the engine: each setting answered by one "info string"
// line saying which network is in use, a bad file refused with the network
// kept, and the engine searching as usual afterwards.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "eval/nnue.h"
#include "eval/nnue_fixture.h"
#include "support/engine_process.h"

namespace {

// What a refusal says stays in use when no file was loaded before.
std::string kept_at_start() {
  // A build may carry no network, which shows as a built-in size of 0. The expected wording
  // follows the build under test, so the test holds for both kinds.
  return nnue_builtin_size == 0 ? "no network stays in use (the hand-written evaluation)"
                                : "the built-in network stays in use";
}

// The steps run in one engine and their order matters, because each reply depends on the network
// left by the step before. The truncated file comes after the good one, so its refusal must name
// the good file as the one kept.
TEST(EvalFileTest, EachSettingSaysWhichNetworkIsInUse) {
  const std::string directory = nnue_scratch_directory();
  ASSERT_FALSE(directory.empty());
  const std::string good = write_bytes(directory + "/good.nnue", network_file(random_network(9)));
  std::vector<uint8_t> cut = network_file(random_network(9));
  // Taking 100 bytes off a full file of 404024 leaves the 403924 that the refusal below quotes. A
  // change of the network's size changes both numbers.
  cut.resize(cut.size() - 100);
  const std::string truncated = write_bytes(directory + "/truncated.nnue", cut);
  const std::string missing = directory + "/missing.nnue";
  struct Step {
    const char* reason;
    std::string value;
    std::string reply;
  } steps[] = {
      {"a missing file is refused", missing,
       "info string EvalFile " + missing + ": cannot open it (No such file or directory); " + kept_at_start()},
      {"a good file is loaded", good, "info string EvalFile " + good + ": network loaded and in use"},
      {"a truncated file is refused, the loaded one kept", truncated,
       "info string EvalFile " + truncated + ": 403924 bytes where a network file has 404024 (truncated); "
       "the network of " + good + " stays in use"},
      {"<none> leaves no network in use", "<none>", "info string EvalFile: no network; the hand-written evaluation is used"},
      {"<internal> goes back to the built-in network", "<internal>",
       nnue_builtin_size == 0 ? "info string EvalFile: this build has no built-in network; the hand-written evaluation is used"
                              : "info string EvalFile: the built-in network is in use"},
  };
  EngineProcess engine;
  engine.send("uci");
  // Reads away the starting line and the option list, so that they are not counted among the
  // replies to the first step.
  ASSERT_TRUE(engine.read_until("uciok").has_value());
  for (const Step& s : steps) {
    engine.send("setoption name EvalFile value " + s.value);
    engine.send("isready");
    const auto lines = engine.read_until("readyok");
    ASSERT_TRUE(lines.has_value()) << s.reason;
    // Exactly two lines, the reply and "readyok": a setting that says nothing, or says more than
    // one line, fails here.
    ASSERT_EQ(lines->size(), 2u) << s.reason;
    EXPECT_EQ(lines->front(), s.reply) << s.reason;
  }
  // The last step left the built-in network or none at all in use; the search must finish either
  // way.
  engine.send("position startpos moves e2e4");
  engine.send("go depth 4");
  const auto search = engine.read_until("bestmove");
  ASSERT_TRUE(search.has_value());
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

// The nodes of a fixed-depth search with the given network setting and
// search style, and its best move.
struct SearchResult {
  // Stays -1 when no line with a total arrives, which the caller's check for more than 0 then
  // reports.
  long long nodes = -1;
  std::string bestmove;
};

// Starts a new engine for each search, so nothing learnt in one can change the node count of the
// next. The book is off because a book move would come without a search.
SearchResult search_with(const std::string& eval_file, const char* style, const char* fen) {
  EngineProcess engine;
  engine.send("setoption name OwnBook value false");
  engine.send("setoption name Search Style value " + std::string(style));
  engine.send("setoption name EvalFile value " + eval_file);
  engine.send("ucinewgame");
  engine.send(std::string("position fen ") + fen);
  engine.send("go depth 7");
  SearchResult result;
  const auto lines = engine.read_until("bestmove", 60000);
  static const std::regex total("info time [0-9]+ nodes ([0-9]+) .*");
  std::smatch match;
  for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
    // Later totals overwrite earlier ones, so the last one printed before "bestmove" counts.
    if (std::regex_match(line, match, total)) result.nodes = std::stoll(match[1]);
    // Takes the word after the nine characters of "bestmove ". In "bestmove e2e4 ponder e7e5" the
    // next blank is at 13, which gives 4 characters, e2e4. With no further blank the length
    // becomes huge and substr stops at the line's end.
    if (line.rfind("bestmove ", 0) == 0) result.bestmove = line.substr(9, line.find(' ', 9) - 9);
  }
  engine.send("quit");
  engine.wait_exit();
  return result;
}

TEST(EvalFileTest, ModernSearchesWithTheNetworkAndClassicNever) {
  const std::string directory = nnue_scratch_directory();
  ASSERT_FALSE(directory.empty());
  const std::string net = write_bytes(directory + "/net.nnue", network_file(random_network(8)));
  const std::string none = "<none>";
  struct Case {
    const char* reason;
    const char* fen;
  } cases[] = {
      {"middlegame with castling rights", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"},
      {"promotions at hand", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"},
  };
  for (const Case& c : cases) {
    const SearchResult classic = search_with(none, "Classic", c.fen);
    const SearchResult classic_net = search_with(net, "Classic", c.fen);
    const SearchResult modern = search_with(none, "Modern", c.fen);
    const SearchResult modern_net = search_with(net, "Modern", c.fen);
    for (const SearchResult* r : {&classic, &classic_net, &modern, &modern_net}) {
      EXPECT_GT(r->nodes, 0) << c.reason;
      // "0000", the answer when there is no move, is also four characters long and so needs its
      // own test.
      EXPECT_EQ(r->bestmove.size() >= 4 && r->bestmove != "0000", true) << c.reason << ": " << r->bestmove;
    }
    EXPECT_EQ(classic_net.nodes, classic.nodes) << c.reason << ": Classic never reads the network";
    EXPECT_EQ(classic_net.bestmove, classic.bestmove) << c.reason;
    // Only the node counts must differ: two evaluations may well settle on the same best move.
    EXPECT_NE(modern_net.nodes, modern.nodes) << c.reason << ": Modern evaluates with the network";
  }
}

}  // namespace
