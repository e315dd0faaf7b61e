// The sizes of a take's plots and listings, and one time series of it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <kestrovalin/report/columns.h>

namespace kestrovalin::report {

struct TakeSettings {
  std::size_t columns = 2048;      // reduction columns per plot
  std::size_t listed = 20;         // packets listed in full per warning
  // A larger change of pan, tilt or roll as drawn (continuous) between
  // accepted packets is a jump.
  double angleJumpDegrees = 90.0;
};

// A time series of the report: one parameter or derived quantity.
struct Series {
  std::string name;  // parameter name, or the derived quantity's own
  Columns<ValueCell> columns;
  std::uint64_t nonFinite = 0;  // values left out of the plot

  Series(std::string n, const TakeSettings& settings, double width)
      : name(std::move(n)), columns(settings.columns, width) {}

  // Plots a finite value at `x`; counts any other as left out.
  void add(double x, double value) {
    if (std::isfinite(value))
      columns.at(x).add(value);
    else
      ++nonFinite;
  }
};

}  // namespace kestrovalin::report
