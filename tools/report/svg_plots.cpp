/*
 * Renders values over time, a position path, an interval histogram and a strip of event marks as
 * HTML figures with inline SVG. The first three return a figure holding only a note when there is
 * nothing to draw; otherwise they fix the scales, open the picture, draw the axes and then append
 * the data. SVG paints later elements over earlier ones, so that order keeps the data above the
 * grid. Input arrives reduced to columns or bins, and the markup grows with their number.
 */
#include "svg_plots.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

// A path through each column's first, extreme and last values in time order,
// straight across columns without values.
std::string seriesPath(const Columns<ValueCell>& columns, const Scale& x, const Scale& y, double xMax) {
  // Each column becomes a vertical stroke at its middle, and a sloped line joins one column's last
  // value to the next one's first.
  std::string d;
  bool open = false;
  for (std::size_t i = 0; i < columns.used(); ++i) {
    const ValueCell& c = columns[i];
    if (c.empty()) continue;
    const double px = x(columnX(i, columns.width(), xMax));
    d += formatted(open ? "L%.1f %.1f" : "M%.1f %.1f", px, y(c.first));
    // The extremes are visited in the order they occurred: first 2, largest 9, smallest 1, last 4
    // draws to 9, then 1, then 4.
    const double a = c.minFirst ? c.min : c.max, b = c.minFirst ? c.max : c.min;
    if (c.count > 1) d += formatted("V%.1fV%.1fV%.1f", y(a), y(b), y(c.last));
    else d += formatted("V%.1f", y(c.first));
    open = true;
  }
  return d;
}

}  // namespace

std::string valuePlot(const Columns<ValueCell>& columns, std::uint64_t nonFinite, const Axis& xAxis, double xMax,
                      const std::string& id, const std::string& caption, const std::string& unit, const char* colour,
                      const PlotExtras& extras) {
  // A null switches pointer leaves the data-switches attribute out, whereas columns without a
  // single switch still write it as 0.
  std::uint64_t switches = 0;
  if (extras.switches != nullptr)
    for (std::size_t i = 0; i < extras.switches->used(); ++i) switches += (*extras.switches)[i].counts[0];
  std::string out = "<figure class=\"plot\" id=\"" + id + "\"" +
                    (extras.switches != nullptr ? " data-switches=\"" + std::to_string(switches) + "\"" : std::string()) +
                    "><figcaption>" + escapeHtml(caption) + "</figcaption>";
  const Range range = rangeOf(columns);
  if (!range.set) {
    out += "<p class=\"note\">No finite value to plot.</p></figure>\n";
    return out;
  }
  // Padding works on copies, so the title and the note below still give the smallest and largest
  // values themselves.
  double low = range.low, high = range.high;
  padRange(low, high, unit, extras.nonNegative);
  const Scale x{0.0, xMax, kPlotLeft, kPlotLeft + kPlotWidth};
  const Scale y{low, high, kPlotTop + kPlotHeight, kPlotTop};
  out += svgOpen(kPlotFrameWidth, kPlotFrameHeight, caption);
  out.pop_back();  // the tag's ">": the read-out's scales follow
  // Each scale is written as low, high, from, to, which is enough to turn a pixel back into a
  // value: low + (px - from) / (to - from) * (high - low).
  out += formatted(" data-x=\"%.9g %.9g %.1f %.1f\" data-y=\"%.9g %.9g %.1f %.1f\" data-x-unit=\"%s\" data-y-unit=\"",
                   x.low, x.high, x.from, x.to, y.low, y.high, y.from, y.to, xAxis.indexed ? "index" : "s") +
         escapeHtml(unit) + "\">";
  out += formatted("<title>%s: from %.9g to %.9g %s</title>", escapeHtml(caption).c_str(), range.low, range.high,
                   escapeHtml(unit).c_str());
  drawAxes(out, x, y, xAxis, valueAxis(low, high, unit), kPlotFrameHeight);
  out += "<path class=\"series\" stroke=\"" + std::string(colour) + "\" d=\"" + seriesPath(columns, x, y, xMax) +
         "\"/>";
  if (extras.switches != nullptr)
    for (std::size_t i = 0; i < extras.switches->used(); ++i) {
      const std::uint32_t n = (*extras.switches)[i].counts[0];
      if (n == 0) continue;
      // The switch columns carry their own width, which need not match that of the value columns.
      const double px = x(columnX(i, extras.switches->width(), xMax));
      out += formatted("<polygon class=\"switch\" points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\"><title>%u %s to the "
                       "equivalent triple</title></polygon>",
                       px - 4.5, kPlotTop, px + 4.5, kPlotTop, px, kPlotTop + 8, n, n == 1 ? "switch" : "switches");
    }
  out += "</svg>";
  out += formatted("<p class=\"note\">smallest %.9g, largest %.9g %s", range.low, range.high, escapeHtml(unit).c_str());
  if (nonFinite > 0)
    out += formatted("; %llu non-finite values not drawn", static_cast<unsigned long long>(nonFinite));
  out += extras.note + "</p></figure>\n";
  return out;
}

std::string pathPlot(const Columns<PathCell>* path, const std::string& id, const std::string& caption,
                     const std::string& xLabel, const std::string& yLabel, bool downwards) {
  std::string out = "<figure class=\"plot\" id=\"" + id + "\"><figcaption>" + escapeHtml(caption) + "</figcaption>";
  Range xr, yr;
  std::vector<PathCell::Point> points;
  if (path != nullptr) {
    for (std::size_t i = 0; i < path->used(); ++i) {
      const PathCell& c = (*path)[i];
      if (c.empty()) continue;
      PathCell::Point p[PathCell::PointCount];
      std::copy(std::begin(c.points), std::end(c.points), p);
      std::sort(std::begin(p), std::end(p),
                [](const PathCell::Point& a, const PathCell::Point& b) { return a.sequence < b.sequence; });
      for (std::size_t k = 0; k < PathCell::PointCount; ++k) {
        // One sample can fill several of a cell's points. Sorting has put its copies side by side,
        // so comparing with the one before is enough: sequences 3, 3, 8 give two points.
        if (k > 0 && p[k].sequence == p[k - 1].sequence) continue;
        points.push_back(p[k]);
        xr.add(p[k].x);
        yr.add(p[k].y);
      }
    }
  }
  if (points.empty()) {
    out += "<p class=\"note\">No finite position to plot.</p></figure>\n";
    return out;
  }
  // Equal scales on both axes: a circle stays a circle.
  double xLow = xr.low, xHigh = xr.high, yLow = yr.low, yHigh = yr.high;
  // Each axis is padded on its own first, so a camera that never moved still gets a span of 1 cm
  // to divide by.
  padRange(xLow, xHigh, "cm");
  padRange(yLow, yHigh, "cm");
  const double side = 520.0, left = kPlotLeft, top = kPlotTop, bottom = kPlotBottom;
  // Both axes take the longer span around their own middles: x from 0 to 100 pads to -4 to 104, so
  // y from 0 to 20 ends up as -44 to 64, 108 cm each.
  const double span = std::max(xHigh - xLow, yHigh - yLow);
  const double xMid = (xLow + xHigh) / 2, yMid = (yLow + yHigh) / 2;
  xLow = xMid - span / 2;
  xHigh = xMid + span / 2;
  yLow = yMid - span / 2;
  yHigh = yMid + span / 2;
  const Scale x{xLow, xHigh, left, left + side};
  const Scale y = downwards ? Scale{yLow, yHigh, top, top + side} : Scale{yLow, yHigh, top + side, top};
  const double width = left + side + kPlotRight, height = top + side + bottom;
  out += svgOpen(width, height, caption);
  drawAxes(out, x, y, valueAxis(xLow, xHigh, xLabel), valueAxis(yLow, yHigh, yLabel), height);
  std::string d;
  for (std::size_t i = 0; i < points.size(); ++i)
    d += formatted(i == 0 ? "M%.1f %.1f" : "L%.1f %.1f", x(points[i].x), y(points[i].y));
  out += "<path class=\"series\" stroke=\"#2b6cb0\" d=\"" + d + "\"/>";
  const PathCell::Point& first = points.front();
  const PathCell::Point& last = points.back();
  out += formatted("<circle class=\"start\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\"><title>start: %.6g, %.6g cm</title></circle>",
                   x(first.x), y(first.y), first.x, first.y);
  // Labels sit inside the plot: to the left of a point in its right half.
  const auto labelX = [&](double px) { return px > left + side / 2 ? px - 7 : px + 7; };
  // Has to use the same test as labelX: text shifted left of its point must end there, or it would
  // run across the point.
  const auto anchor = [&](double px) { return px > left + side / 2 ? "end" : "start"; };
  out += formatted("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">start</text>", labelX(x(first.x)),
                   y(first.y) - 7, anchor(x(first.x)));
  out += formatted("<rect class=\"end\" x=\"%.1f\" y=\"%.1f\" width=\"9\" height=\"9\"><title>end: %.6g, %.6g cm</title>"
                   "</rect>",
                   x(last.x) - 4.5, y(last.y) - 4.5, last.x, last.y);
  // This label sits 16 below its point while "start" sits 7 above, so the two stay apart when the
  // path ends where it began.
  out += formatted("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">end</text>", labelX(x(last.x)),
                   y(last.y) + 16, anchor(x(last.x)));
  out += "</svg></figure>\n";
  return out;
}

std::string histogramPlot(const IntervalHistogram& h) {
  std::string out = "<figure class=\"plot\" id=\"plot-interval-histogram\"><figcaption>Inter-arrival times, "
                    "histogram</figcaption>";
  // The median is 0 only when no positive interval was added. Past this check upTo is above zero
  // and at least one bin is filled, so neither scale divides by zero.
  const double median = h.median();
  if (median <= 0.0) {
    out += "<p class=\"note\">No positive inter-arrival time to plot.</p></figure>\n";
    return out;
  }
  // Long gaps must not squeeze the usual intervals: with a median of 10 ms and a largest of 400 ms
  // the axis ends at 50 ms, while with a largest of 12 ms it ends just past 12.
  const double upTo = std::min(h.largest() * 1.0001, 5.0 * median);
  constexpr std::size_t kBins = 100;
  const std::vector<std::uint64_t> counts = h.linearBins(upTo, kBins);
  const std::uint64_t tallest = *std::max_element(counts.begin(), counts.end());
  const Scale x{0.0, upTo * 1e3, kPlotLeft, kPlotLeft + kPlotWidth};
  const Scale y{0.0, static_cast<double>(tallest) * 1.05, kPlotTop + kPlotHeight, kPlotTop};
  out += svgOpen(kPlotFrameWidth, kPlotFrameHeight, "inter-arrival histogram");
  drawAxes(out, x, y, valueAxis(0.0, upTo * 1e3, "inter-arrival time (ms)"),
           valueAxis(0.0, static_cast<double>(tallest) * 1.05, "packets"), kPlotFrameHeight);
  // All bars form one closed outline: up from the baseline, along each bar's flat top, then back
  // down and closed by Z.
  std::string d = formatted("M%.1f %.1f", x(0.0), y(0.0));
  for (std::size_t i = 0; i < kBins; ++i) {
    const double from = upTo * 1e3 * static_cast<double>(i) / kBins, to = upTo * 1e3 * static_cast<double>(i + 1) / kBins;
    const double top = y(static_cast<double>(counts[i]));
    d += formatted("L%.1f %.1fL%.1f %.1f", x(from), top, x(to), top);
  }
  d += formatted("L%.1f %.1fZ", x(upTo * 1e3), y(0.0));
  out += "<path class=\"hist\" d=\"" + d + "\"/></svg>";
  out += formatted("<p class=\"note\">median %.3f ms, largest %.3f ms", median * 1e3, h.largest() * 1e3);
  // The last of the 100 bars starts at 99% of upTo, 49.5 ms for 50, and also takes everything
  // beyond, so 0.99 has to change with kBins. An axis that ends just past the largest interval
  // skips this.
  if (h.largest() >= upTo) out += formatted("; the last bar holds every interval of %.3f ms or more", upTo * 1e3 * 0.99);
  if (h.nonPositive() > 0)
    out += formatted("; %llu intervals of zero or less not drawn", static_cast<unsigned long long>(h.nonPositive()));
  out += "</p></figure>\n";
  return out;
}

std::string eventStrip(const Columns<CountCell<kEventCount>>& events, bool timeAxis, double xMax) {
  std::string out = "<figure class=\"strip\" id=\"plot-events\"><figcaption>Rejected packets and packet_number "
                    "events</figcaption>";
  constexpr double kRow = 18.0, kLabels = 190.0;
  const double height = kPlotTop + kRow * kEventCount + kPlotBottom;
  const Scale x{0.0, xMax, kLabels, kPlotFrameWidth - kPlotRight};
  out += svgOpen(kPlotFrameWidth, height, "event strip");
  const Axis xAxis = timeAxisFor(timeAxis, xMax);
  for (const auto& [value, text] : xAxis.ticks)
    out += formatted("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x(value), kPlotTop,
                     x(value), kPlotTop + kRow * kEventCount) +
           formatted("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x(value),
                     kPlotTop + kRow * kEventCount + 14) +
           escapeHtml(text) + "</text>";
  out += formatted("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (x.from + x.to) / 2,
                   height - 3) +
         escapeHtml(xAxis.label) + "</text>";
  // A mark is as wide as its column but at least 1.5, so a lone event stays visible: 1000 columns
  // across the 758 units would give only 0.76.
  const double markWidth = std::max(1.5, events.width() / xMax * (x.to - x.from));
  // The row number serves both as an Event and as the index into counts, so the enum has to run
  // from 0 without gaps in the order of the counters.
  for (std::size_t e = 0; e < kEventCount; ++e) {
    const double rowTop = kPlotTop + kRow * static_cast<double>(e);
    std::uint64_t total = 0;
    // Marks are collected apart because the row's label goes out first and carries the total,
    // known only after the last column.
    std::string marks;
    for (std::size_t i = 0; i < events.used(); ++i) {
      const std::uint32_t n = events[i].counts[e];
      if (n == 0) continue;
      total += n;
      marks += formatted("<rect class=\"mark\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%u</title></rect>",
                         x(columnX(i, events.width(), xMax)) - markWidth / 2, rowTop + 3, markWidth, kRow - 6, n);
    }
    out += formatted("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x.from, rowTop + kRow,
                     x.to, rowTop + kRow);
    out += formatted("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLabels - 6, rowTop + 13) +
           escapeHtml(eventText(static_cast<Event>(e))) + formatted(" (%llu)", static_cast<unsigned long long>(total)) +
           "</text>" + marks;
  }
  out += "</svg></figure>\n";
  return out;
}

}  // namespace kestrovalin::report
