// Engines in one process are independent: two of them searching at once,
// each on a thread of its own, give each the answer and the node count it
// gives alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "search/search_test_support.h"

namespace {

struct Answer {
  std::string best_move;
  uint64_t nodes;
  bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.best_move << ", " << answer.nodes << " nodes"; }

// A search of its own.
struct Request {
  const char* style;
  const char* fen;
  const char* go;
};

// A fresh engine (book off) of the request's style answers it.
Answer answer_of(const Request& request) {
  const auto engine = std::make_unique<Engine>();
  engine->sink = [](void*, const char*, size_t) {};
  engine_startup(*engine);
  option_assign(*engine, "OwnBook", "false");
  option_assign(*engine, "Search Style", request.style);
  engine_prepare(*engine);
  const SearchRecord record = run_commands(*engine, {std::string("position fen ") + request.fen, request.go});
  return Answer{record.best_move, record.answer_nodes};
}

TEST(EnginesTest, TwoEnginesSearchingAtOnceGiveEachTheirOwnAnswer) {
  const char* const middlegame = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R w KQ - 0 8";
  struct Case {
    const char* reason;
    Request first;
    Request second;
  } cases[] = {
      {"Classic and Modern on the same position", {"Classic", StartFen, "go depth 10"}, {"Modern", StartFen, "go depth 10"}},
      {"two Classic engines on the same position",
       {"Classic", middlegame, "go depth 9"},
       {"Classic", middlegame, "go depth 9"}},
      {"two Modern engines on different positions",
       {"Modern", middlegame, "go depth 10"},
       {"Modern", StartFen, "go depth 10"}},
  };
  for (const Case& c : cases) {
    const Answer first_alone = answer_of(c.first);
    const Answer second_alone = answer_of(c.second);
    ASSERT_FALSE(first_alone.best_move.empty()) << c.reason;
    Answer first_together;
    Answer second_together;
    std::thread other([&] { second_together = answer_of(c.second); });
    first_together = answer_of(c.first);
    other.join();
    EXPECT_EQ(first_together, first_alone) << c.reason;
    EXPECT_EQ(second_together, second_alone) << c.reason;
  }
}

}  // namespace
