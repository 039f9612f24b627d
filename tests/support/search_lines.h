// Comparing the output of two searches: the lines with what depends on the
// wall clock taken out.
#pragma once

#include <string>
#include <vector>

// The lines with their clock figures (time, nps, cpuload) blanked, and without
// the lines printed on the clock's schedule (current moves after the first
// second, progress every second), which come at other points on a loaded
// machine. The closing "info time" and "info hashfull" lines before each
// "bestmove" stay.
std::vector<std::string> without_clock(const std::vector<std::string>& lines);
