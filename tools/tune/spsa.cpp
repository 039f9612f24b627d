// The tuner's arithmetic and files: see spsa.h.
#include "tune/spsa.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/system.h"

namespace {

// Carriage returns go too, so a file with CRLF line ends reads like one with plain line ends. Text
// of nothing but these characters gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A whole field as a finite number.
bool number_read(const std::string& text, double& value) {
  // strtod would leave end on the terminator of an empty text, which would then pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // errno catches a number out of double's range. strtod also accepts "inf" and "nan", which
  // isfinite refuses. The test on end refuses trailing text such as "5x".
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Like number_read for whole numbers: "12.5" stops at the point and is refused. value may be
// overwritten even when the answer is false, so callers must test the result first.
bool integer_read(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

double clamped(double value, double low, double high) { return value < low ? low : value > high ? high : value; }

// The reason a parameter's numbers cannot be tuned, or "".
std::string parameter_fault(const SpsaParameter& p) {
  // Equal bounds are refused too: such a parameter would have no room to move.
  if (!(p.min < p.max)) return "min must be below max";
  if (p.value < p.min || p.value > p.max) return "value outside [min, max]";
  if (!(p.c_end > 0)) return "step must be above 0";
  if (!(p.r_end > 0)) return "rate must be above 0";
  return "";
}

}  // namespace

// parameters is emptied first and filled line by line, so after a false return it can hold the
// lines before the bad one and must not be used.
bool spsa_read_input(const std::string& text, std::vector<SpsaParameter>& parameters, std::string& error) {
  parameters.clear();
  std::stringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Blank and "#" lines are counted before they are skipped, so the number in an error is the
    // line's place in the text.
    ++number;
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(trimmed(field));
    if (fields.size() != 7) {
      error = where + "expected \"name, int, value, min, max, step, rate\"";
      return false;
    }
    SpsaParameter p;
    p.name = fields[0];
    // The state file splits its lines at blanks and the referee gets each option as name=value, so
    // a blank or "=" in a name would break one or the other.
    if (p.name.empty() || p.name.find_first_of(" \t=") != std::string::npos) {
      error = where + "a name must be one word without '='";
      return false;
    }
    if (fields[1] != "int") {
      error = where + "type \"" + fields[1] + "\": only int parameters are tuned";
      return false;
    }
    // In the order of fields 2 to 6, counted from 0. The message counts from 1: a bad min is i =
    // 1, read from fields[3] and reported as field 4.
    double* numbers[] = {&p.value, &p.min, &p.max, &p.c_end, &p.r_end};
    for (int i = 0; i < 5; ++i)
      if (!number_read(fields[static_cast<size_t>(i) + 2], *numbers[i])) {
        error = where + "field " + std::to_string(i + 3) + " (\"" + fields[static_cast<size_t>(i) + 2] +
                "\") is not a number";
        return false;
      }
    const std::string fault = parameter_fault(p);
    if (!fault.empty()) {
      error = where + p.name + ": " + fault;
      return false;
    }
    for (const SpsaParameter& other : parameters)
      if (other.name == p.name) {
        error = where + p.name + " given twice";
        return false;
      }
    // spsa_step moves value from here on, while start keeps the run's first value and goes into
    // the state file with it.
    p.start = p.value;
    parameters.push_back(p);
  }
  if (parameters.empty()) {
    error = "no parameter given";
    return false;
  }
  return true;
}

// The gains fall with k, which counts from 0, and are scaled backwards from the end: at k = n - 1
// the powers cancel, leaving c_k = c_end and a_k = r_end x c_end^2. With c_end 10 and r_end 0.002,
// the last iteration has a_k = 0.2 and a_k / c_k = 0.02, the move for each game of difference
// between wins and losses.
SpsaGains spsa_gains(const SpsaParameter& p, const SpsaSchedule& schedule, int k) {
  const double n = schedule.iterations;
  const double c = p.c_end * std::pow(n, schedule.gamma);
  const double a_end = p.r_end * p.c_end * p.c_end;
  const double a = a_end * std::pow(schedule.stability() + n, schedule.alpha);
  return {a / std::pow(schedule.stability() + k + 1, schedule.alpha), c / std::pow(k + 1, schedule.gamma)};
}

// Clamped before rounding, so with a max of 100 a value of 103.7 gives 100. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3.
long long spsa_engine_value(const SpsaParameter& p, double value) {
  return static_cast<long long>(std::llround(clamped(value, p.min, p.max)));
}

// signs needs one entry per parameter, in the same order. "plus" means along the sign, not the
// larger value: value 50, c_k 4 and sign -1 give plus 46 and minus 54. Near a bound the pair is
// lopsided: 98 with a max of 100 and sign 1 gives 100 and 94.
SpsaPerturbation spsa_perturb(const std::vector<SpsaParameter>& parameters, const SpsaSchedule& schedule, int k,
                              const std::vector<int>& signs) {
  SpsaPerturbation perturbation;
  perturbation.signs = signs;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const SpsaParameter& p = parameters[i];
    const double shift = spsa_gains(p, schedule, k).c_k * signs[i];
    perturbation.plus.push_back(spsa_engine_value(p, p.value + shift));
    perturbation.minus.push_back(spsa_engine_value(p, p.value - shift));
  }
  return perturbation;
}

// The signs depend on seed and k alone, not on earlier draws, so iterations can start in any order
// and a resumed run draws the same signs for the same k.
std::vector<int> spsa_signs(uint64_t seed, int k, int count) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(k);
  // This output is dropped, but the call advances the state; removing it would change the signs of
  // every seed.
  splitmix64_next(state);
  std::vector<int> signs;
  for (int i = 0; i < count; ++i) signs.push_back((splitmix64_next(state) >> 63) ? 1 : -1);
  return signs;
}

// k and signs must be those the games were played with, not the latest ones, since iterations may
// end out of order. The value stays real, so small steps add up before the engine sees them: at
// 0.02 a step, 50 needs about 25 steps one way to play as 51. A result of 0 moves nothing.
void spsa_step(std::vector<SpsaParameter>& parameters, const SpsaSchedule& schedule, int k,
               const std::vector<int>& signs, int result) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    SpsaParameter& p = parameters[i];
    const SpsaGains g = spsa_gains(p, schedule, k);
    p.value = clamped(p.value + g.a_k / g.c_k * result * signs[i], p.min, p.max);
  }
}

// The state file: "key value" lines, then one "parameter" line per
// parameter with its name, value, start, min, max, c_end and r_end. Reals
// are written with %.17g, so a state read back is the state written.
std::string spsa_state_text(const SpsaState& s) {
  std::string text = "quindle-tune state 1\n";
  char line[512];
  std::snprintf(line, sizeof line,
                "iterations %d\nalpha %.17g\ngamma %.17g\na_share %.17g\nseed %llu\ncompleted %d\ngames %lld\n"
                "wins %lld\ndraws %lld\nlosses %lld\ntime_losses %lld\nfaults %lld\n",
                s.schedule.iterations, s.schedule.alpha, s.schedule.gamma, s.schedule.a_share,
                static_cast<unsigned long long>(s.seed), s.completed, s.games, s.wins, s.draws, s.losses,
                s.time_losses, s.faults);
  text += line;
  for (const SpsaParameter& p : s.parameters) {
    // The order of the six numbers must match the array in spsa_state_read.
    std::snprintf(line, sizeof line, "parameter %s %.17g %.17g %.17g %.17g %.17g %.17g\n", p.name.c_str(), p.value,
                  p.start, p.min, p.max, p.c_end, p.r_end);
    text += line;
  }
  return text;
}

bool spsa_state_read(const std::string& text, SpsaState& state, std::string& error) {
  // Filled apart and copied out only at the end, so a refused text leaves the caller's state as it
  // was.
  SpsaState s;
  std::stringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || trimmed(line) != "quindle-tune state 1") {
    error = "not a tuner state (its first line is \"quindle-tune state 1\")";
    return false;
  }
  int number = 1;
  bool seen_iterations = false;
  while (std::getline(lines, line)) {
    ++number;
    std::stringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (w[0] == "parameter") {
      SpsaParameter p;
      double* numbers[] = {&p.value, &p.start, &p.min, &p.max, &p.c_end, &p.r_end};
      // The word count is checked first, which keeps w[i + 2] within the line; the loop stops at
      // the first bad number, and the ranges are tested only once all six are read.
      bool read = w.size() == 8;
      for (int i = 0; read && i < 6; ++i) read = number_read(w[static_cast<size_t>(i) + 2], *numbers[i]);
      const std::string fault = read ? parameter_fault(p) : "expected a name and six numbers";
      if (!fault.empty()) {
        error = where + fault;
        return false;
      }
      p.name = w[1];
      s.parameters.push_back(p);
      continue;
    }
    if (w.size() != 2) {
      error = where + "expected \"key value\"";
      return false;
    }
    // The value is read both ways and each key below picks the reading it needs. A negative whole
    // number counts as invalid.
    long long whole = 0;
    double real = 0;
    const bool is_whole = integer_read(w[1], whole) && whole >= 0;
    const bool is_real = number_read(w[1], real);
    // Kept apart so the error can tell an unknown key from a bad value. In the chain below,
    // "(assignment, true)" stores a number only after the checks to its left have passed. A key
    // given twice keeps its last value.
    bool known = true, valid = true;
    if (w[0] == "iterations") {
      valid = is_whole && whole >= 1 && whole <= 100000000;
      s.schedule.iterations = static_cast<int>(whole);
      seen_iterations = true;
    } else if (w[0] == "alpha") valid = is_real && (s.schedule.alpha = real) > 0;
    else if (w[0] == "gamma") valid = is_real && (s.schedule.gamma = real) > 0;
    else if (w[0] == "a_share") valid = is_real && (s.schedule.a_share = real) >= 0;
    else if (w[0] == "seed") valid = is_whole && ((s.seed = static_cast<uint64_t>(whole)), true);
    else if (w[0] == "completed") valid = is_whole && whole <= 100000000 && ((s.completed = static_cast<int>(whole)), true);
    else if (w[0] == "games") valid = is_whole && ((s.games = whole), true);
    else if (w[0] == "wins") valid = is_whole && ((s.wins = whole), true);
    else if (w[0] == "draws") valid = is_whole && ((s.draws = whole), true);
    else if (w[0] == "losses") valid = is_whole && ((s.losses = whole), true);
    else if (w[0] == "time_losses") valid = is_whole && ((s.time_losses = whole), true);
    else if (w[0] == "faults") valid = is_whole && ((s.faults = whole), true);
    else known = false;
    if (!known || !valid) {
      error = where + (known ? "bad value of " : "unknown key ") + w[0];
      return false;
    }
  }
  // The gains cannot be worked out without the planned iterations; other absent keys keep the
  // defaults of SpsaState.
  if (!seen_iterations || s.parameters.empty()) {
    error = "the state has no iterations or no parameter";
    return false;
  }
  state = s;
  return true;
}

// Picks the counts out of the referee's output by line prefix: "engine1 wins 12" matches the key
// "engine1 wins " and stores 12. Other lines are passed over, and summary is written only on
// success.
bool referee_summary_read(const std::string& text, RefereeSummary& summary) {
  RefereeSummary r;
  int crashes = 0, hangs = 0, illegal = 0;
  struct Field {
    std::string key;
    int* value;
    bool seen;
  } fields[] = {{"games ", &r.games, false},        {"engine1 wins ", &r.wins, false},
                {"engine1 draws ", &r.draws, false}, {"engine1 losses ", &r.losses, false},
                {"time losses ", &r.time_losses, false}, {"crashes ", &crashes, false},
                {"hangs ", &hangs, false},           {"illegal moves ", &illegal, false}};
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (Field& f : fields) {
      long long v = 0;
      // The rest of the line must be the number alone, and the upper limit keeps it within an int.
      if (line.compare(0, f.key.size(), f.key) == 0 && integer_read(line.substr(f.key.size()), v) && v >= 0 &&
          v <= 1000000000) {
        *f.value = static_cast<int>(v);
        f.seen = true;
      }
    }
  // Every count must have appeared, so output cut off before the summary was complete is no
  // result, and the tuner does not count that iteration.
  for (const Field& f : fields)
    if (!f.seen) return false;
  // Fewer results than games are accepted; more would contradict the count.
  if (r.wins + r.draws + r.losses > r.games) return false;
  r.faults = crashes + hangs + illegal;
  summary = r;
  return true;
}
