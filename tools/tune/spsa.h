// The arithmetic and files of quindle-tune, the SPSA tuner: the tunables'
// input lines as "quindle spsa" prints them, the gain sequences, the two
// perturbed value sets of an iteration and the step along a game pair's
// result, the resumable state file, and the referee's summary lines the
// tuner reads a result from.
//
// SPSA (simultaneous perturbation stochastic approximation): iteration k
// perturbs every parameter at once by +c_k or -c_k (a random sign each),
// plays the "plus" engine against the "minus" engine, and moves every
// parameter by a_k / c_k x (wins - losses of the plus engine) x its sign.
// The gains fall as a_k = a / (A + k + 1)^alpha and c_k = c / (k + 1)^gamma
// with alpha 0.602, gamma 0.101 and A a tenth of the planned iterations; a
// and c are set per parameter from the values wanted at the last iteration:
// c_end (the perturbation then, the input's step) and r_end (a_end / c_end^2,
// the input's rate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SpsaParameter {
  std::string name;
  double value = 0;  // the current value, a real number between min and max
  double start = 0;  // the value the run began from
  double min = 0;
  double max = 0;
  double c_end = 0;  // the perturbation at the last iteration
  double r_end = 0;  // a_end / c_end^2 at the last iteration
};

// Reads "name, int, value, min, max, step, rate" lines (blank lines and
// lines starting with '#' skipped). False with the line number and the
// reason when a line is not of that form, a number is out of order (min <
// max, value within them, step and rate above 0) or a name repeats.
bool spsa_read_input(const std::string& text, std::vector<SpsaParameter>& parameters, std::string& error);

// The schedule of a run of `iterations` planned iterations.
struct SpsaSchedule {
  int iterations = 1000;
  double alpha = 0.602;
  double gamma = 0.101;
  double a_share = 0.1;  // A = a_share x iterations
  double stability() const { return a_share * iterations; }
};

// The gains of iteration k (0-based) for one parameter.
struct SpsaGains {
  double a_k;
  double c_k;
};
SpsaGains spsa_gains(const SpsaParameter& p, const SpsaSchedule& schedule, int k);

// The engine's value of a real one: rounded to the nearest integer and held
// within [min, max].
long long spsa_engine_value(const SpsaParameter& p, double value);

// The two engines of an iteration: signs[i] is +1 or -1, plus[i] and
// minus[i] the engine values of value +- c_k x sign.
struct SpsaPerturbation {
  std::vector<int> signs;
  std::vector<long long> plus;
  std::vector<long long> minus;
};
SpsaPerturbation spsa_perturb(const std::vector<SpsaParameter>& parameters, const SpsaSchedule& schedule, int k,
                              const std::vector<int>& signs);

// The random signs of iteration k of a run with this seed (the same seed
// and k give the same signs, so a resumed run draws what it would have).
std::vector<int> spsa_signs(uint64_t seed, int k, int count);

// Moves every parameter by a_k / c_k x result x sign and holds it within
// [min, max]; result is the plus engine's wins minus its losses.
void spsa_step(std::vector<SpsaParameter>& parameters, const SpsaSchedule& schedule, int k,
               const std::vector<int>& signs, int result);

// What a run has done so far, written after every iteration.
struct SpsaState {
  SpsaSchedule schedule;
  uint64_t seed = 1;
  int completed = 0;        // iterations whose result has been applied
  long long games = 0;
  long long wins = 0;       // of the plus engines
  long long draws = 0;
  long long losses = 0;
  long long time_losses = 0;
  long long faults = 0;     // crashes, hangs and illegal moves
  std::vector<SpsaParameter> parameters;
};

std::string spsa_state_text(const SpsaState& state);
// False with the reason when the text is not a state this tuner wrote.
bool spsa_state_read(const std::string& text, SpsaState& state, std::string& error);

// What the tuner takes from the summary the referee prints.
struct RefereeSummary {
  int games = 0;
  int wins = 0;  // of engine 1
  int draws = 0;
  int losses = 0;
  int time_losses = 0;
  int faults = 0;  // crashes, hangs and illegal moves
};
// False when a line the tuner needs is missing.
bool referee_summary_read(const std::string& text, RefereeSummary& summary);
