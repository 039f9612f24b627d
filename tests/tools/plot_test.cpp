// The SVG chart writer: whatever its texts and figures, the file is
// well-formed; points without a finite value are left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "referee/plot.h"
#include "tools/xml_check.h"

namespace {

// Renders hand-built charts with plot_svg and checks the returned text: xml_fault must find
// nothing to complain of, and the number of "<circle " tags must match the points that can be
// drawn. A second test gives xml_fault broken texts, so that its empty answer in the first test
// carries weight.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sets has_range on each point, so low and high reach the writer too, even when they are infinite.
PlotPoint point(double x, double y, double low, double high, const std::string& label = "") {
  PlotPoint p;
  p.x = x;
  p.y = y;
  p.low = low;
  p.high = high;
  p.has_range = true;
  p.label = label;
  return p;
}

TEST(PlotTest, ChartsAreWellFormedWhateverTheirTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* reason;
    PlotChart chart;
    int drawn;  // points expected on the line
  } cases[] = {
      {"markup characters in every text",
       {"a <b> & \"c\"", "x & y", "<y>", {point(0, 1, 0, 2, "n<1>&"), point(1, 2, 1, 3, "'q'")}, {{0, "<0 & 1>"}},
        true, true},
       2},
      {"an infinite estimate and range are left out (every pair won)",
       {"elo", "games", "elo", {point(2, inf, -inf, inf), point(4, 50, 10, 90), point(6, 40, 5, 75)}, {}, false, false},
       2},
      {"a value that is no number is left out", {"t", "x", "y", {point(0, nan, 0, 1), point(1, 3, 2, 4)}, {}, false, false}, 1},
      {"no point at all", {"empty", "x", "y", {}, {{2.9, "H1"}, {-2.9, "H0"}}, false, false}, 0},
      {"a single point and a flat series", {"one", "x", "y", {point(5, 0, 0, 0)}, {}, true, false}, 1},
      {"a control character in a label", {"t\x01", "x", "y", {point(0, 1, 0, 2, "a\x02")}, {}, true, true}, 1},
  };
  for (const Case& c : cases) {
    const std::string svg = plot_svg(c.chart);
    EXPECT_EQ(xml_fault(svg, "svg"), "") << c.reason << "\n" << svg;
    // Each drawn point is expected to leave one circle: the values inf, 50 and 40 give 2.
    EXPECT_EQ(count_of(svg, "<circle "), c.drawn) << c.reason;
    // This searches titles and labels as well as coordinates, so a case whose own text held "nan"
    // or "inf" would fail here.
    EXPECT_EQ(svg.find("nan"), std::string::npos) << c.reason;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << c.reason;
  }
}

TEST(XmlCheckTest, FindsTheFaultsOfABrokenFile) {
  struct Case {
    const char* reason;
    const char* text;
  } cases[] = {
      {"an element never closed", "<svg><g></svg>"},
      {"a bare ampersand", "<svg>a & b</svg>"},
      {"an unquoted attribute", "<svg width=3></svg>"},
      {"two roots", "<svg/><svg/>"},
      {"the wrong root", "<html></html>"},
      {"text after the root", "<svg/>x"},
  };
  for (const Case& c : cases) EXPECT_NE(xml_fault(c.text, "svg"), "") << c.reason;
  // One sound text with a declaration, a single-quoted attribute, an entity, an empty element and
  // a character reference: a checker that refused everything would pass the loop above but not
  // this.
  EXPECT_EQ(xml_fault("<?xml version=\"1.0\"?>\n<svg a='&lt;'><g/>&#38;</svg>\n", "svg"), "");
}

}  // namespace
