// The report's plots, each one figure of inline SVG with its caption and a
// note of what it shows: values against time or index, a camera path, the
// inter-arrival histogram and the event strip. Private to the report
// library.
#pragma once

#include <cstdint>
#include <string>

#include <kestrovalin/report/columns.h>
#include <kestrovalin/report/intervals.h>
#include <kestrovalin/report/packet_view.h>
#include "svg_axes.h"

namespace kestrovalin::report {

// What a value plot draws beside its series.
struct PlotExtras {
  bool nonNegative = false;  // the values are never below 0: the axis starts at 0 where it can
  // Switches of the drawn angle triple, marked along the top edge.
  const Columns<CountCell<1>>* switches = nullptr;
  std::string note;  // HTML, after the smallest and largest values
};

// One plot (figure `id`) of reduced values against `xAxis` over [0, xMax],
// in `unit` and `colour` (CSS), or a note when there is no finite value;
// `nonFinite` values were left out. Carries the scales the hover read-out
// uses.
std::string valuePlot(const Columns<ValueCell>& columns, std::uint64_t nonFinite, const Axis& xAxis, double xMax,
                      const std::string& id, const std::string& caption, const std::string& unit, const char* colour,
                      const PlotExtras& extras = {});

// A camera path in a plane with equal scales on both axes, with its start
// and end marked; `downwards`: the vertical axis grows down the page (the
// view from above, y being up). A note when `path` is null or empty.
std::string pathPlot(const Columns<PathCell>* path, const std::string& id, const std::string& caption,
                     const std::string& xLabel, const std::string& yLabel, bool downwards);

// The histogram of the positive inter-arrival times up to five times their
// median, in 100 bars.
std::string histogramPlot(const IntervalHistogram& intervals);

// One row per Event, each column's count marked where it falls on the time
// (or index) axis over [0, xMax].
std::string eventStrip(const Columns<CountCell<kEventCount>>& events, bool timeAxis, double xMax);

}  // namespace kestrovalin::report
