/*
 * Builds a chart as one string of SVG elements and, on request, writes it to a file. The finite
 * points are picked first, then the ranges of both axes are settled, and only then are the
 * mappings from data to page made, since everything drawn goes through them. Elements appended
 * later are painted over earlier ones, so the order runs from grid and ticks through frame,
 * references and ranges to the series on top. Nothing is kept between calls.
 */
#include "referee/plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// In viewBox units; the plot area comes to 540 wide and 390 high, or 330 high with slanted labels.
constexpr double Width = 800;
constexpr double Height = 480;
constexpr double Left = 90;    // room for the y ticks and title
constexpr double Right = 170;  // room for the reference labels
constexpr double Top = 40;
constexpr double BottomPlain = 50;
constexpr double BottomLabels = 110;  // room for slanted labels

// Newlines are dropped with the other control characters. The cast matters where char is signed:
// without it the bytes of a UTF-8 sequence would compare as negative and be lost.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters have no place in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double tick_step(double span) {
  // Written as a negation so that NaN is caught along with zero and negative spans, none of which
  // the logarithm could use.
  if (!(span > 0)) return 1;
  const double raw = span / 5;
  // A span of 110 gives raw 22 and power 10, so the step is 50; a span of 0.3 gives raw 0.06 and
  // power 0.01, passes 0.05 and falls through to 0.1.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

std::string tick_text(double v, double step) {
  char text[32];
  // Just enough decimals to tell neighbouring ticks apart: a step of 0.05 gives 2, a step of 0.5
  // gives 1.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  // A tick meant as zero can arrive as negative zero or as a tiny rounding remainder; it is
  // printed as plain 0, not "-0".
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return text;
}

}  // namespace

std::string plot_svg(const PlotChart& chart) {
  // A point with a non-finite x is dropped too, and the line then joins its neighbours straight
  // across the gap.
  std::vector<PlotPoint> points;
  for (const PlotPoint& p : chart.points)
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back(p);

  // The ranges shown: every point, its finite range ends and the references.
  double x0 = 0, x1 = 1, y0 = 0, y1 = 0;
  bool any_y = false;
  // The first finite value replaces the starting range, so zero is not forced into view. Infinite
  // range ends are ignored here and cut off at the frame when drawn.
  auto take_y = [&](double y) {
    if (!std::isfinite(y)) return;
    y0 = any_y ? std::min(y0, y) : y;
    y1 = any_y ? std::max(y1, y) : y;
    any_y = true;
  };
  if (!points.empty()) {
    x0 = points.front().x;
    x1 = points.front().x;
  }
  for (const PlotPoint& p : points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    take_y(p.y);
    if (p.has_range) {
      take_y(p.low);
      take_y(p.high);
    }
  }
  for (const PlotReference& r : chart.references) take_y(r.y);
  if (!any_y) y0 = -1, y1 = 1;
  // Half a unit on each side keeps the first and last labelled points off the frame.
  if (chart.x_labels) x0 -= 0.5, x1 += 0.5;
  // Both mappings divide by these spans, so a single x or a flat series has to be widened.
  if (x1 <= x0) x1 = x0 + 1;
  if (y1 <= y0) y0 -= 1, y1 += 1;
  const double margin = (y1 - y0) * 0.05;
  y0 -= margin;
  y1 += margin;

  const double bottom = chart.x_labels ? BottomLabels : BottomPlain;
  const double plot_w = Width - Left - Right;
  const double plot_h = Height - Top - bottom;
  auto sx = [&](double x) { return Left + (x - x0) / (x1 - x0) * plot_w; };
  // Page y grows downwards, hence the subtraction from y1. With a plain axis of -5 to 105, 105
  // lands at 40 and -5 at 430; an infinite value is clamped to the nearer edge.
  auto sy = [&](double y) { return Top + (y1 - std::clamp(y, y0, y1)) / (y1 - y0) * plot_h; };

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + number(Width) + "\" height=\"" +
       number(Height) + "\" viewBox=\"0 0 " + number(Width) + " " + number(Height) + "\">\n";
  s += "<title>" + escaped(chart.title) + "</title>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + number(Width) + "\" height=\"" + number(Height) + "\" fill=\"white\"/>\n";
  s += "<g font-family=\"sans-serif\" font-size=\"12\" fill=\"black\">\n";
  s += "<text x=\"" + number(Width / 2) + "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">" +
       escaped(chart.title) + "</text>\n";

  // Grid and ticks.
  const double y_step = tick_step(y1 - y0);
  // Starts at the first multiple of the step inside the range: -5 to 105 gives 0, 50 and 100. The
  // small allowance keeps a last tick that repeated addition has pushed just past the end.
  for (double v = std::ceil(y0 / y_step) * y_step; v <= y1 + y_step * 1e-9; v += y_step) {
    s += "<line x1=\"" + number(Left) + "\" y1=\"" + number(sy(v)) + "\" x2=\"" + number(Left + plot_w) + "\" y2=\"" +
         number(sy(v)) + "\" stroke=\"#e0e0e0\"/>\n";
    s += "<text x=\"" + number(Left - 6) + "\" y=\"" + number(sy(v) + 4) + "\" text-anchor=\"end\">" +
         tick_text(v, y_step) + "</text>\n";
  }
  if (chart.x_labels) {
    for (const PlotPoint& p : points) {
      const double x = sx(p.x), y = Top + plot_h + 14;
      // The text ends at its anchor and turns about it, so a label runs down and to the left from
      // its point.
      s += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"end\" transform=\"rotate(-35 " +
           number(x) + " " + number(y) + ")\">" + escaped(p.label) + "</text>\n";
    }
  } else {
    const double x_step = tick_step(x1 - x0);
    for (double v = std::ceil(x0 / x_step) * x_step; v <= x1 + x_step * 1e-9; v += x_step) {
      s += "<line x1=\"" + number(sx(v)) + "\" y1=\"" + number(Top) + "\" x2=\"" + number(sx(v)) + "\" y2=\"" +
           number(Top + plot_h) + "\" stroke=\"#e0e0e0\"/>\n";
      s += "<text x=\"" + number(sx(v)) + "\" y=\"" + number(Top + plot_h + 16) + "\" text-anchor=\"middle\">" +
           tick_text(v, x_step) + "</text>\n";
    }
  }
  // The enclosing group fills with black, so without fill "none" the frame would hide the grid.
  s += "<rect x=\"" + number(Left) + "\" y=\"" + number(Top) + "\" width=\"" + number(plot_w) + "\" height=\"" +
       number(plot_h) + "\" fill=\"none\" stroke=\"black\"/>\n";
  s += "<text x=\"" + number(Left + plot_w / 2) + "\" y=\"" + number(Height - 10) + "\" text-anchor=\"middle\">" +
       escaped(chart.x_title) + "</text>\n";
  s += "<text x=\"16\" y=\"" + number(Top + plot_h / 2) + "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
       number(Top + plot_h / 2) + ")\">" + escaped(chart.y_title) + "</text>\n";

  // References.
  for (const PlotReference& r : chart.references) {
    // Without this test an infinite reference would be clamped and drawn on the frame as though it
    // were a real value.
    if (!std::isfinite(r.y)) continue;
    s += "<line x1=\"" + number(Left) + "\" y1=\"" + number(sy(r.y)) + "\" x2=\"" + number(Left + plot_w) +
         "\" y2=\"" + number(sy(r.y)) + "\" stroke=\"#b03030\" stroke-dasharray=\"6 4\"/>\n";
    s += "<text x=\"" + number(Left + plot_w + 6) + "\" y=\"" + number(sy(r.y) + 4) + "\" fill=\"#b03030\">" +
         escaped(r.label) + "</text>\n";
  }

  // Ranges: a band along the line, or bars.
  if (!chart.range_as_bars) {
    // Upper ends are appended and lower ends prepended, so the outline runs out along the top and
    // back along the bottom: for a, b, c it is high a, b, c, then low c, b, a. This relies on
    // points in order of x.
    std::string upper, lower;
    for (const PlotPoint& p : points) {
      if (!p.has_range || !std::isfinite(p.low) || !std::isfinite(p.high)) continue;
      upper += number(sx(p.x)) + "," + number(sy(p.high)) + " ";
      lower = number(sx(p.x)) + "," + number(sy(p.low)) + " " + lower;
    }
    if (!upper.empty())
      s += "<polygon points=\"" + upper + lower + "\" fill=\"#3060b0\" fill-opacity=\"0.18\" stroke=\"none\"/>\n";
  } else {
    for (const PlotPoint& p : points) {
      if (!p.has_range) continue;
      const double x = sx(p.x);
      s += "<line x1=\"" + number(x) + "\" y1=\"" + number(sy(p.low)) + "\" x2=\"" + number(x) + "\" y2=\"" +
           number(sy(p.high)) + "\" stroke=\"#3060b0\"/>\n";
      for (double end : {p.low, p.high})
        s += "<line x1=\"" + number(x - 4) + "\" y1=\"" + number(sy(end)) + "\" x2=\"" + number(x + 4) + "\" y2=\"" +
             number(sy(end)) + "\" stroke=\"#3060b0\"/>\n";
    }
  }

  // The series.
  if (!points.empty()) {
    std::string line;
    for (const PlotPoint& p : points) line += number(sx(p.x)) + "," + number(sy(p.y)) + " ";
    s += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#3060b0\" stroke-width=\"2\"/>\n";
    // Without bars, a series of more than 60 points is drawn as a bare line.
    if (chart.range_as_bars || points.size() <= 60)
      for (const PlotPoint& p : points)
        s += "<circle cx=\"" + number(sx(p.x)) + "\" cy=\"" + number(sy(p.y)) + "\" r=\"3\" fill=\"#3060b0\"/>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

bool plot_write(const PlotChart& chart, const std::string& path, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = plot_svg(chart);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered output may fail only when flushed by the close, so its result counts too; the close
  // runs even after a short write, which releases the file.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
