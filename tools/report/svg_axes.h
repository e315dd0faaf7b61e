// The report's plot frames in inline SVG: the geometry of a time plot,
// linear scales, axes with their ticks, and the value ranges they span.
// Private to the report library.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/report/columns.h>

namespace kestrovalin::report {

// Time plot geometry in SVG user units (CSS pixels at 100%).
inline constexpr double kPlotFrameWidth = 960.0;
inline constexpr double kPlotFrameHeight = 170.0;
inline constexpr double kPlotLeft = 78.0;
inline constexpr double kPlotRight = 12.0;
inline constexpr double kPlotTop = 10.0;
inline constexpr double kPlotBottom = 34.0;
inline constexpr double kPlotWidth = kPlotFrameWidth - kPlotLeft - kPlotRight;
inline constexpr double kPlotHeight = kPlotFrameHeight - kPlotTop - kPlotBottom;

// A linear scale from a data range [low, high] to a pixel range [from, to].
struct Scale {
  double low, high, from, to;
  double operator()(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// The smallest and largest of the values added; `set` once one was.
struct Range {
  double low = 0.0, high = 0.0;
  bool set = false;
  void add(double v);
};

// The range of every value the columns hold.
Range rangeOf(const Columns<ValueCell>& columns);

// Tick positions for an axis over [low, high]: multiples of 1, 2 or 5 times
// a power of ten, about `wanted` of them, inside the range.
std::vector<double> niceTicks(double low, double high, int wanted);

// An axis: its label and its ticks as (value, text).
struct Axis {
  std::string label;
  std::vector<std::pair<double, std::string>> ticks;
  bool indexed = false;  // a time axis counts packets or rows, not seconds
};

// The x axis over [0, xMax]: seconds since the first packet (as min:s from
// two minutes on), or an index labelled `indexLabel` when `timeAxis` is
// false.
Axis timeAxisFor(bool timeAxis, double xMax, const char* indexLabel = "packet index");

// A value axis over [low, high] labelled `label`, about five ticks.
Axis valueAxis(double low, double high, const std::string& label);

// Pads a range by 4% of its span, or widens it to the smallest span shown in
// `unit` around its middle: wide enough that float and clock rounding stay
// far below a pixel, so a static camera draws flat lines and its path is a
// point. `nonNegative` values keep the axis from going below 0.
void padRange(double& low, double& high, const std::string& unit, bool nonNegative = false);

// The frame, grid, ticks and axis labels of a plot area, appended to `out`;
// the x label sits at the bottom of a picture `height` tall.
void drawAxes(std::string& out, const Scale& x, const Scale& y, const Axis& xAxis, const Axis& yAxis, double height);

// The opening tag of an SVG picture `width` by `height`, with `label` as its
// accessible name.
std::string svgOpen(double width, double height, const std::string& label);

// The x of column i of columns `width` wide: its middle, inside [0, xMax].
double columnX(std::size_t i, double width, double xMax);

}  // namespace kestrovalin::report
