/*
 * Turns data ranges into pixel scales, labelled ticks and the markup of a plot frame. A caller
 * gathers a Range, widens it with padRange, builds a Scale and an Axis from the same widened
 * limits and hands both to drawAxes, which appends to the caller's string. The widening has to
 * come before the scale, since Scale divides by high - low and a flat series would make that zero.
 */
#include "svg_axes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

// Text of a tick value, with the decimals that the step needs.
std::string tickText(double value, double step) {
  // A step of 0.05 gives 1.3 and so 2 decimals; the 1e-9 keeps a step of 0.001 from gaining a
  // fourth when its logarithm lands a hair above 3.
  int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  decimals = std::clamp(decimals, 0, 9);
  // A tick at zero can arrive as a tiny remainder or as minus zero, which would print as "-0".
  if (std::fabs(value) < step * 1e-6) value = 0.0;
  return formatted("%.*f", decimals, value);
}

std::string clockText(double seconds) {
  // Rounding comes before the split, so 119.7 s reads 2:00 and not 1:60; 3725 s reads 1:02:05.
  const auto total = static_cast<long long>(std::llround(seconds));
  if (total >= 3600) return formatted("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return formatted("%lld:%02lld", total / 60, total % 60);
}

// The smallest span a value axis shows in `unit`: wide enough that the
// rounding of a 32-bit float (about 1e-5 cm at 5 m, 1.5e-5° at 180°) and of a
// capture time (1 µs) is far below a pixel, and narrow enough that a real
// change of a tenth of the span shows. Units without their own: 1e-6 of the
// value.
double minimumSpan(const std::string& unit, double value) {
  struct Span {
    const char* unit;
    double span;
  };
  static const Span kSpans[] = {{"cm", 1.0}, {"°", 1.0}, {"ms", 1.0}, {"normalised × 100000", 100.0}, {"ulps", 1.0}};
  for (const Span& s : kSpans)
    if (unit == s.unit) return s.span;
  return std::max(std::fabs(value) * 0.02, 2e-6);
}

// Ticks of `ticks` labelled with the decimals their step needs.
void addTicks(Axis& axis, const std::vector<double>& ticks, double step) {
  for (double t : ticks) axis.ticks.emplace_back(t, tickText(t, step));
}

}  // namespace

void Range::add(double v) {
  // The first value replaces the 0.0 defaults: adding only 5 gives 5 to 5, not 0 to 5.
  if (!set) {
    low = high = v;
    set = true;
  }
  low = std::min(low, v);
  high = std::max(high, v);
}

Range rangeOf(const Columns<ValueCell>& columns) {
  Range r;
  for (std::size_t i = 0; i < columns.used(); ++i)
    if (!columns[i].empty()) {
      r.add(columns[i].min);
      r.add(columns[i].max);
    }
  return r;
}

std::vector<double> niceTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || wanted < 1) return ticks;
  // Of the steps 1, 2, 5 and 10 times the power of ten below the rough step,
  // the one whose tick count comes closest to `wanted`; ties to more ticks.
  const double rough = (high - low) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  // Counts the ticks a step puts inside the range. Over 0 to 23 with 5 wanted, rough is 4.6 and
  // power 1; steps 1, 2, 5 and 10 give 24, 12, 5 and 3 ticks, so 5 is taken.
  const auto countFor = [&](double step) { return std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1.0; };
  double step = power;
  for (double m : {2.0, 5.0, 10.0})
    if (std::fabs(countFor(m * power) - wanted) < std::fabs(countFor(step) - wanted)) step = m * power;
  // Multiplying k, rather than adding up steps, keeps rounding errors from piling up; the 1e-9
  // saves ticks that fall on the range's edges.
  for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1.0) ticks.push_back(k * step);
  return ticks;
}

Axis timeAxisFor(bool timeAxis, double xMax, const char* indexLabel) {
  Axis axis;
  axis.indexed = !timeAxis;
  if (timeAxis && xMax >= 120.0) {
    axis.label = "time since the first packet (min:s)";
    static const double kSteps[] = {15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    // The longest step stands when none keeps the axis to eight intervals. At 1000 s, 120 would
    // give 8.3 intervals, so 300 is taken.
    double step = kSteps[std::size(kSteps) - 1];
    for (double s : kSteps)
      if (xMax / s <= 8.0) {
        step = s;
        break;
      }
    for (double t = 0.0; t <= xMax + step * 1e-9; t += step) axis.ticks.emplace_back(t, clockText(t));
    return axis;
  }
  axis.label = timeAxis ? "time since the first packet (s)" : indexLabel;
  const std::vector<double> ticks = niceTicks(0.0, xMax, 8);
  // niceTicks does not return its step, so it is read off the first two ticks; one tick or none
  // leaves nothing to measure.
  addTicks(axis, ticks, ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0);
  return axis;
}

Axis valueAxis(double low, double high, const std::string& label) {
  Axis axis;
  axis.label = label;
  const std::vector<double> ticks = niceTicks(low, high, 5);
  addTicks(axis, ticks, ticks.size() > 1 ? ticks[1] - ticks[0] : std::max(std::fabs(high - low), 1e-9));
  return axis;
}

void padRange(double& low, double& high, const std::string& unit, bool nonNegative) {
  const double span = minimumSpan(unit, low);
  if (high - low >= span) {
    const double pad = (high - low) * 0.04;
    low -= pad;
    high += pad;
  } else {
    const double middle = (low + high) / 2;
    // A nonNegative range near zero is moved up instead of centred: 0 to 0.2 ms has its middle at
    // 0.1, and 0.1 - 0.5 is below zero, so the axis runs from 0 to 1.
    const bool fromZero = nonNegative && low >= 0.0 && middle - span / 2 < 0.0;
    low = fromZero ? 0.0 : middle - span / 2;
    high = fromZero ? span : middle + span / 2;
  }
}

void drawAxes(std::string& out, const Scale& x, const Scale& y, const Axis& xAxis, const Axis& yAxis, double height) {
  // y.from is the bottom edge unless the plot runs downwards, as pathPlot can ask, so the edges
  // are sorted first.
  const double top = std::min(y.from, y.to), bottom = std::max(y.from, y.to);
  for (const auto& [value, text] : yAxis.ticks) {
    const double py = y(value);
    out += formatted("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x.from, py, x.to, py);
    out += formatted("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", x.from - 5, py + 4) +
           escapeHtml(text) + "</text>";
  }
  for (const auto& [value, text] : xAxis.ticks) {
    const double px = x(value);
    out += formatted("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", px, top, px, bottom);
    out += formatted("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", px, bottom + 14) +
           escapeHtml(text) + "</text>";
  }
  out += formatted("<rect class=\"axis\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x.from, top,
                   x.to - x.from, bottom - top);
  out += formatted("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (x.from + x.to) / 2,
                   height - 3) +
         escapeHtml(xAxis.label) + "</text>";
  out += formatted("<text class=\"label\" transform=\"translate(13 %.1f) rotate(-90)\" text-anchor=\"middle\">",
                   (top + bottom) / 2) +
         escapeHtml(yAxis.label) + "</text>";
}

std::string svgOpen(double width, double height, const std::string& label) {
  return formatted("<svg viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" role=\"img\" aria-label=\"", width,
                   height, width, height) +
         escapeHtml(label) + "\">";
}

// The last column can reach past xMax: with width 4 and xMax 9, column 2 has its middle at 10 and
// is placed at 9.
double columnX(std::size_t i, double width, double xMax) {
  return std::min((static_cast<double>(i) + 0.5) * width, xMax);
}

}  // namespace kestrovalin::report
