// Match statistics over game pairs (the two games of one opening, one with
// each engine as White). A pair gives engine 1 0, 1/2, 1, 3/2 or 2 points:
// the pentanomial counts. Pairs rather than single games, because the two
// games of an opening are correlated, and the spread of pair scores is what
// the error of a match really is.
//
// The Elo model is the logistic one: a score s (points per game, 0..1) is
// an Elo difference of -400 log10(1/s - 1). The Elo estimate is the mean pair
// score turned into Elo; its 95% interval is the mean plus or minus 1.96
// standard errors (of the pair scores' sample variance), each end turned
// into Elo.
//
// The sequential probability ratio test weighs H0 "the difference is elo0"
// against H1 "it is elo1" (logistic Elo): the log-likelihood ratio is that of
// the pentanomial counts under the two most likely pair-score distributions
// whose means are the scores of elo0 and elo1 (a generalised SPRT), with
// every empty count taken as 0.001 pairs so that no outcome has probability
// zero. The test stops when the ratio leaves [log(beta/(1-alpha)),
// log((1-beta)/alpha)]: below, H0 is accepted; above, H1.
#pragma once

#include <vector>

struct Pentanomial {
  long long pairs[5] = {0, 0, 0, 0, 0};  // pairs in which engine 1 scored 0, 1/2, 1, 3/2, 2 points
  long long total() const { return pairs[0] + pairs[1] + pairs[2] + pairs[3] + pairs[4]; }
};

// Records the result of one game: points2 is engine 1's score doubled (0
// loss, 1 draw, 2 win), -1 for a game without a result. When the game's
// partner (game_index ^ 1) already has a result, the pair is counted.
// game_points grows as needed and keeps every game's score.
void pentanomial_add_game(std::vector<int>& game_points, int game_index, int points2, Pentanomial& p);

double elo_from_score(double score);
double score_from_elo(double elo);

struct EloInterval {
  double elo = 0;  // the estimate; infinite when every pair was won or lost
  double low = 0;  // the 95% interval
  double high = 0;
  double margin() const { return (high - low) / 2; }  // the "±"
};

// The estimate from the pairs (none: all zero).
EloInterval elo_interval(const Pentanomial& p);

struct SprtBounds {
  double lower;  // accept H0 below
  double upper;  // accept H1 above
};

SprtBounds sprt_bounds(double alpha, double beta);

// The log-likelihood ratio of H1 (elo1) against H0 (elo0) for the pairs.
double sprt_llr(const Pentanomial& p, double elo0, double elo1);

enum class SprtVerdict { Continue, AcceptH0, AcceptH1 };

SprtVerdict sprt_verdict(double llr, const SprtBounds& bounds);
