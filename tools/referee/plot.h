// Line charts as SVG files, for the course of a match (quindle-referee
// --svg) and the strength ladder of docs/ (quindle-plot): one series of
// points, each with an optional range around it (an error bar, drawn as a
// band along the line or as a bar at each point), horizontal reference
// lines with their labels, and the axes with their ticks. The file is plain
// SVG 1.1 with no script and no outside reference, readable by a browser
// or an image viewer.
#pragma once

#include <string>
#include <vector>

struct PlotPoint {
  double x = 0;
  double y = 0;
  double low = 0;   // the range around y, when has_range
  double high = 0;
  bool has_range = false;
  std::string label;  // written under the x axis at x when the chart has labels
};

struct PlotReference {
  double y = 0;
  std::string label;
};

struct PlotChart {
  std::string title;
  std::string x_title;
  std::string y_title;
  std::vector<PlotPoint> points;  // in order of x; a point whose y is not finite is left out
  std::vector<PlotReference> references;
  bool range_as_bars = false;  // error bars at each point (else a band along the line)
  bool x_labels = false;       // the points' labels in place of numeric ticks on the x axis
};

// The chart as the text of an SVG file.
std::string plot_svg(const PlotChart& chart);

// Writes plot_svg to the path; false with the reason when it cannot.
bool plot_write(const PlotChart& chart, const std::string& path, std::string& error);
