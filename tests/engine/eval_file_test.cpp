// "EvalFile" through the engine: each setting answered by one "info string"
// line saying which network is in use, a bad file refused with the network
// kept, and the engine searching as usual afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/nnue.h"
#include "eval/nnue_fixture.h"
#include "support/engine_process.h"

namespace {

// What a refusal says stays in use when no file was loaded before.
std::string kept_at_start() {
  return nnue_builtin_size == 0 ? "no network stays in use (the hand-written evaluation)"
                                : "the built-in network stays in use";
}

TEST(EvalFileTest, EachSettingSaysWhichNetworkIsInUse) {
  const std::string directory = nnue_scratch_directory();
  ASSERT_FALSE(directory.empty());
  const std::string good = write_bytes(directory + "/good.nnue", network_file(random_network(9)));
  std::vector<uint8_t> cut = network_file(random_network(9));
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
       "info string EvalFile " + truncated + ": 394676 bytes where a network file has 394776 (truncated); "
       "the network of " + good + " stays in use"},
      {"<internal> goes back to the built-in network", "<internal>",
       nnue_builtin_size == 0 ? "info string EvalFile: this build has no built-in network; the hand-written evaluation is used"
                              : "info string EvalFile: the built-in network is in use"},
  };
  EngineProcess engine;
  engine.send("uci");
  ASSERT_TRUE(engine.read_until("uciok").has_value());
  for (const Step& s : steps) {
    engine.send("setoption name EvalFile value " + s.value);
    engine.send("isready");
    const auto lines = engine.read_until("readyok");
    ASSERT_TRUE(lines.has_value()) << s.reason;
    ASSERT_EQ(lines->size(), 2u) << s.reason;
    EXPECT_EQ(lines->front(), s.reply) << s.reason;
  }
  engine.send("position startpos moves e2e4");
  engine.send("go depth 4");
  const auto search = engine.read_until("bestmove");
  ASSERT_TRUE(search.has_value());
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

}  // namespace
