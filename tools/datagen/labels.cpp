#include "datagen/labels.h"

#include <cstdlib>
#include <cstring>

#include "datagen/record.h"
#include "referee/chess.h"
#include "referee/support.h"

void search_score_read(const std::string& line, SearchScore& score) {
  if (line.rfind("info ", 0) != 0) return;
  const auto words = split_words(line);
  if (words.size() > 1 && words[1] == "string") return;
  for (size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i] != "score") continue;
    const std::string& kind = words[i + 1];
    if (kind != "cp" && kind != "mate") return;
    // Bounds of a search cut short are no verdict.
    for (size_t j = i + 3; j < words.size() && words[j] != "pv"; ++j)
      if (words[j] == "lowerbound" || words[j] == "upperbound") return;
    char* end = nullptr;
    const long v = std::strtol(words[i + 2].c_str(), &end, 10);
    if (end == words[i + 2].c_str() || *end) return;
    score.known = true;
    score.mate = kind == "mate";
    score.value = static_cast<int>(v);
    return;
  }
}

namespace {

// Centipawn scores this large are no evaluation of the position (won
// tablebase endings, mates written as centipawns): such positions are left out.
constexpr int PlainScoreLimit = 20000;
// What a mate counts as in adjudication: beyond every win bound.
constexpr int MateAsScore = 30000;

}  // namespace

bool position_is_quiet(const Board& board, Move best, const SearchScore& score) {
  if (!score.known || score.mate || score.value >= PlainScoreLimit || score.value <= -PlainScoreLimit) return false;
  if (side_in_check(board)) return false;
  if (move_is_promotion(best) || move_is_en_passant(best)) return false;
  return move_victim(board, best) == NoPiece;
}

int adjudicate(Adjudicator& a, const SearchScore& score, int side_to_move, int ply) {
  if (!score.known) {
    a.white_run = a.black_run = a.draw_run = 0;
    return OutcomeNone;
  }
  // White's view; a mate counts as far beyond the win bound.
  int white_view = score.mate ? (score.value > 0 ? MateAsScore : -MateAsScore) : score.value;
  if (side_to_move == Black) white_view = -white_view;

  const AdjudicationRules& r = a.rules;
  a.white_run = white_view >= r.win_score ? a.white_run + 1 : 0;
  a.black_run = white_view <= -r.win_score ? a.black_run + 1 : 0;
  a.draw_run = (ply >= r.draw_after && std::abs(white_view) <= r.draw_score) ? a.draw_run + 1 : 0;
  if (r.win_plies > 0 && a.white_run >= r.win_plies) return OutcomeWhite;
  if (r.win_plies > 0 && a.black_run >= r.win_plies) return OutcomeBlack;
  if (r.draw_plies > 0 && a.draw_run >= r.draw_plies) return OutcomeDraw;
  return OutcomeNone;
}

uint8_t result_of_outcome(int outcome) {
  if (outcome == OutcomeWhite) return ResultWhiteWins;
  if (outcome == OutcomeBlack) return ResultBlackWins;
  return ResultDraw;
}
