// quindle-plot: draws a table of figures as an SVG chart with the referee's
// chart writer (referee/plot.h), for the figures of docs/ (the strength
// ladder of docs/strength.md comes from docs/strength-ladder.tsv).
//
//   quindle-plot [--title T] [--x-title T] [--y-title T] [--reference Y=LABEL]... DATA OUT.svg
//
// DATA holds one point a line, fields separated by tabs: a label, a value
// and optionally the low and high ends of its range (drawn as an error
// bar). Empty lines and lines starting with "#" are skipped. The points are
// drawn in file order, labelled under the x axis.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "referee/plot.h"

namespace {

[[noreturn]] void usage(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "quindle-plot: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: quindle-plot [--title T] [--x-title T] [--y-title T] [--reference Y=LABEL]... DATA OUT.svg\n"
               "  DATA: LABEL<tab>VALUE[<tab>LOW<tab>HIGH] a line; '#' starts a comment line\n");
  std::exit(2);
}

bool read_number(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end != text.c_str() && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  PlotChart chart;
  chart.range_as_bars = true;
  chart.x_labels = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + a);
      return argv[++i];
    };
    if (a == "--title") chart.title = value();
    else if (a == "--x-title") chart.x_title = value();
    else if (a == "--y-title") chart.y_title = value();
    else if (a == "--reference") {
      const std::string text = value();
      const size_t eq = text.find('=');
      PlotReference r;
      if (eq == std::string::npos || !read_number(text.substr(0, eq), r.y)) usage("--reference needs Y=LABEL");
      r.label = text.substr(eq + 1);
      chart.references.push_back(r);
    } else if (a.rfind("--", 0) == 0) usage("unknown argument " + a);
    else files.push_back(a);
  }
  if (files.size() != 2) usage("");

  std::ifstream data(files[0]);
  if (!data) usage("cannot read " + files[0]);
  std::string line;
  for (int number = 1; std::getline(data, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    PlotPoint p;
    p.x = static_cast<double>(chart.points.size());
    p.label = fields[0];
    const bool point = fields.size() >= 2 && read_number(fields[1], p.y);
    p.has_range = fields.size() >= 4 && read_number(fields[2], p.low) && read_number(fields[3], p.high);
    if (!point || (fields.size() != 2 && !p.has_range))
      usage(files[0] + ":" + std::to_string(number) + ": LABEL<tab>VALUE[<tab>LOW<tab>HIGH] expected");
    chart.points.push_back(p);
  }
  std::string error;
  if (!plot_write(chart, files[1], error)) {
    std::fprintf(stderr, "quindle-plot: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
