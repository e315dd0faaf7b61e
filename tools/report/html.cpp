/*
 * Builds two self-contained HTML pages, a run report and a CSV comparison, each returned as one
 * string. renderReport and renderComparison start with pageHead, append their sections in page
 * order and end with the read-out script. The values arrive already reduced to columns, so a plot
 * only finds their range, pads it, maps it to pixels through a Scale and joins SVG text. Titles,
 * captions and labels pass through escapeHtml, while bodies and notes are joined as ready markup.
 * The functions share no state beyond the constants below.
 */
#include <kestrovalin/report/html.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>

namespace kestrovalin::report {
namespace {

// Plot geometry in SVG user units (CSS pixels at 100%).
constexpr double kWidth = 960.0;
constexpr double kHeight = 170.0;
// The left margin has to hold the right-aligned tick texts as well as the rotated axis label,
// which drawAxes sets at x = 13.
constexpr double kLeft = 78.0;
constexpr double kRight = 12.0;
constexpr double kTop = 10.0;
// Room for two lines of text under the plot: drawAxes puts the tick texts 14 below the frame and
// the axis label 3 above the lower edge of the image.
constexpr double kBottom = 34.0;
// 960 - 78 - 12 leaves 870 units across, and 170 - 10 - 34 leaves 126 down, so a time plot's frame
// runs from (78, 10) to (948, 136).
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

// The class names must match those written by the functions below and by the script, which creates
// the `readout` text itself. That text has a white stroke painted under its fill, so it stays
// readable on top of a series. The round line cap of `.series` also matters: it is what makes a
// column with a single value visible as a dot.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0 auto;max-width:1000px;padding:0 16px 40px;color:#1d2430;background:#fff}
h1{font-size:22px;margin:18px 0 6px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #d8dde6}
h3{font-size:15px;margin:16px 0 4px}
table{border-collapse:collapse}td,th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}
th{font-weight:600;color:#4a5568;white-space:nowrap}tr.entry th{font-weight:400;padding-left:1.5em}
figure{margin:6px 0 14px}figcaption{font-weight:600;margin-bottom:2px}
svg{display:block;max-width:100%;height:auto;background:#fbfcfe;border:1px solid #e3e7ee}
.axis{stroke:#8a94a6;stroke-width:1;fill:none}.grid{stroke:#e6e9f0;stroke-width:1}
.tick{font-size:11px;fill:#4a5568}.label{font-size:12px;fill:#1d2430}
.series{fill:none;stroke-width:1.3;stroke-linejoin:round;stroke-linecap:round}
.hist{stroke:#2b6cb0;fill:#90cdf4;stroke-width:1}
.mark{fill:#c53030}.switch{fill:#6b46c1}.start{fill:#2f855a}.end{fill:#c53030}
.readout{font-size:12px;fill:#1d2430;paint-order:stroke;stroke:#fff;stroke-width:3px}
.note{color:#4a5568}.ok{color:#2f855a}.bad{color:#c53030;font-weight:600}
ol{margin:4px 0 4px 22px;padding:0}li{font-family:ui-monospace,monospace;font-size:12.5px}
)";

// Hover read-out of the time plots: the value under the pointer, from each
// plot's data-x and data-y scales (data low, data high, pixel from, pixel
// to). The page reads the same without it. Allowed by its SHA-256 alone in
// the page's Content-Security-Policy: kReadoutScriptHash must change with it
// (the browser test fails otherwise).
constexpr const char* kReadoutScript =
    "document.querySelectorAll('svg[data-x]').forEach(function(svg){"
    "var X=svg.dataset.x.split(' ').map(Number),Y=svg.dataset.y.split(' ').map(Number);"
    "var tip=document.createElementNS(svg.namespaceURI,'text');"
    "tip.setAttribute('class','readout');tip.setAttribute('x',X[2]+6);"
    "tip.setAttribute('y',Math.min(Y[2],Y[3])+14);svg.appendChild(tip);"
    "svg.addEventListener('mousemove',function(e){"
    "var p=svg.createSVGPoint();p.x=e.clientX;p.y=e.clientY;"
    "p=p.matrixTransform(svg.getScreenCTM().inverse());"
    "if(p.x<X[2]||p.x>X[3]||p.y<Math.min(Y[2],Y[3])||p.y>Math.max(Y[2],Y[3])){tip.textContent='';return;}"
    "var x=X[0]+(p.x-X[2])/(X[3]-X[2])*(X[1]-X[0]),y=Y[0]+(p.y-Y[2])/(Y[3]-Y[2])*(Y[1]-Y[0]);"
    "tip.textContent=(svg.dataset.xUnit==='index'?'index '+Math.round(x):x.toFixed(3)+' s')+': '"
    "+y.toPrecision(7)+' '+svg.dataset.yUnit;});"
    "svg.addEventListener('mouseleave',function(){tip.textContent='';});});";
// The digest covers the script as the joined string, so the line breaks of the C++ source are not
// part of it, but each character between the quotes is. pageHead puts the value into the policy.
constexpr const char* kReadoutScriptHash = "sha256-mTq0InzF/77hn0AztN5op08fnnuGEq31HywSH+cfzfI=";

// Loops over parameters take the index modulo the size, so colours repeat from the seventh plot
// on. The truth section and the inter-arrival plot use the fixed indices 0 to 3, so at least four
// entries must stay.
constexpr const char* kColours[] = {"#2b6cb0", "#c05621", "#2f855a", "#6b46c1", "#b83280", "#2c7a7b"};

// printf-style formatting into a string. The result is cut at 511 bytes without notice, so text of
// unbounded length has to be joined with + outside the call. The arguments are not type-checked
// against a format chosen at run time: 64-bit counts are cast to match %llu.
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Text of a tick value, with the decimals that the step needs.
std::string tickText(double value, double step) {
  // The decimals come from the power of ten of the step: 0.5 gives ceil(0.30) = 1 and 0.01 gives
  // 2. The 1e-9 keeps a logarithm that lands a hair above a whole number from adding a decimal.
  int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  decimals = std::clamp(decimals, 0, 9);
  // A tick at zero can arrive as a tiny remainder or as -0.0, which std::ceil(-0.2) in niceTicks
  // yields, and would print as "-0". Anything below a millionth of a step is therefore set to
  // plain zero.
  if (std::fabs(value) < step * 1e-6) value = 0.0;
  return format("%.*f", decimals, value);
}

std::string clockText(double seconds) {
  // Rounding to whole seconds comes before the split into fields, so 59.6 becomes 60 and prints as
  // 1:00, not as 0:60.
  const auto total = static_cast<long long>(std::llround(seconds));
  // From one hour on, the hours get their own field: 3725 s gives 1:02:05. Below that the minutes
  // are the leading field and are not padded, as in 1:30.
  if (total >= 3600)
    return format("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return format("%lld:%02lld", total / 60, total % 60);
}

// A linear scale from a data range to a pixel range.
struct Scale {
  // `low` and `high` must differ, since the span is the divisor; callers widen or replace empty
  // ranges first. `from` may be greater than `to`, which is how larger values end up higher on the
  // page: 0 to 10 over 136 to 10 puts 5 at 73.
  double low, high, from, to;
  double operator()(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// The smallest span a value axis shows in `unit`: wide enough that the
// rounding of a 32-bit float (about 1e-5 cm at 5 m, 1.5e-5° at 180°) and of a
// capture time (1 µs) is far below a pixel, and narrow enough that a real
// change of a tenth of the span shows: a static camera draws flat lines and
// its path is a point. Units without their own: 1e-6 of the value.
double minimumSpan(const std::string& unit, double value) {
  struct Span {
    const char* unit;
    double span;
  };
  static const Span kSpans[] = {{"cm", 1.0}, {"°", 1.0}, {"ms", 1.0}, {"normalised × 100000", 100.0}, {"ulps", 1.0}};
  // Units are matched by their exact text, so a unit spelled differently from the table falls
  // through to the relative span below.
  for (const Span& s : kSpans)
    if (unit == s.unit) return s.span;
  // Other units get 2% of the value's size: 50 gives a span of 1. The floor of 2e-6 keeps the span
  // above zero when the value itself is 0, which the division in Scale needs.
  return std::max(std::fabs(value) * 0.02, 2e-6);
}

// Pads a range by 4% of its span, or widens it to the unit's minimum span
// around its middle; `nonNegative` values keep the axis from going below 0.
void padRange(double& low, double& high, const std::string& unit, bool nonNegative = false) {
  // Taken from `low` before either bound moves; for units without a fixed span it therefore
  // depends on the smallest value.
  const double span = minimumSpan(unit, low);
  if (high - low >= span) {
    // The padding goes on both sides: 10 to 20 cm becomes 9.6 to 20.4, so the extremes do not lie
    // on the frame.
    const double pad = (high - low) * 0.04;
    low -= pad;
    high += pad;
  } else {
    // A flat series is centred: 5 to 5 cm becomes 4.5 to 5.5.
    const double middle = (low + high) / 2;
    // Values from 0.1 to 0.3 cm have their middle at 0.2, so centring a span of 1 would begin at
    // -0.3; a non-negative series gets 0 to 1 instead. The data still fit, because a middle below
    // half the span and a low of at least 0 put the high below the span.
    const bool fromZero = nonNegative && low >= 0.0 && middle - span / 2 < 0.0;
    low = fromZero ? 0.0 : middle - span / 2;
    high = fromZero ? span : middle + span / 2;
  }
}

// Ticks hold the data value and its finished text, so that drawAxes needs to know nothing of units
// or clock formats.
struct Axis {
  std::string label;
  std::vector<std::pair<double, std::string>> ticks;
  bool indexed = false;  // a time axis counts packets or rows, not seconds
};

// The x axis: seconds since the first packet, or an index (`indexLabel`)
// when there are no times.
Axis timeAxisFor(bool timeAxis, double xMax, const char* indexLabel = "packet index") {
  Axis axis;
  axis.indexed = !timeAxis;
  if (!timeAxis) {
    axis.label = indexLabel;
    const std::vector<double> ticks = niceTicks(0.0, xMax, 8);
    // niceTicks spaces its ticks evenly, so the distance between the first two is the step for
    // all. With fewer than two ticks there is no distance to take, and 1.0 gives text without
    // decimals.
    for (double t : ticks) axis.ticks.emplace_back(t, tickText(t, ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0));
    return axis;
  }
  // From two minutes on, ticks fall on round clock values; the 1, 2 and 5 steps of niceTicks would
  // give times such as 3:20.
  if (xMax >= 120.0) {
    axis.label = "time since the first packet (min:s)";
    static const double kSteps[] = {15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    // The largest step, one day, is preset for the case that no entry passes the test below, which
    // happens beyond eight days.
    double step = kSteps[std::size(kSteps) - 1];
    for (double s : kSteps)
      if (xMax / s <= 8.0) {
        // The steps ascend, so the first that divides the axis into at most 8 parts is the finest
        // allowed. For 600 s, 60 gives 10 parts and fails, 120 gives 5 and is taken: ticks at
        // 0:00, 2:00 and so on to 10:00.
        step = s;
        break;
      }
    for (double t = 0.0; t <= xMax + step * 1e-9; t += step) axis.ticks.emplace_back(t, clockText(t));
    return axis;
  }
  axis.label = "time since the first packet (s)";
  const std::vector<double> ticks = niceTicks(0.0, xMax, 8);
  for (double t : ticks) axis.ticks.emplace_back(t, tickText(t, ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0));
  return axis;
}

Axis valueAxis(double low, double high, const std::string& label) {
  Axis axis;
  axis.label = label;
  const std::vector<double> ticks = niceTicks(low, high, 5);
  // With fewer than two ticks the range itself stands in for the step. The lower bound of 1e-9
  // keeps tickText from taking the logarithm of zero.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : std::max(std::fabs(high - low), 1e-9);
  for (double t : ticks) axis.ticks.emplace_back(t, tickText(t, step));
  return axis;
}

// The frame, grid, ticks and axis labels of a plot area.
void drawAxes(std::string& out, const Scale& x, const Scale& y, const Axis& xAxis, const Axis& yAxis, double height) {
  // A y scale may run up or down the page (pathPlot uses both), so the upper and lower edges are
  // sorted out here instead of being read from `from` and `to`.
  const double top = std::min(y.from, y.to), bottom = std::max(y.from, y.to);
  for (const auto& [value, text] : yAxis.ticks) {
    const double py = y(value);
    out += format("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x.from, py, x.to, py);
    // Five units left of the frame, and 4 lower than the grid line because SVG places text by its
    // baseline: this centres the small digits on the line.
    out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", x.from - 5, py + 4) +
           escapeHtml(text) + "</text>";
  }
  for (const auto& [value, text] : xAxis.ticks) {
    const double px = x(value);
    out += format("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", px, top, px, bottom);
    out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", px, bottom + 14) +
           escapeHtml(text) + "</text>";
  }
  // The frame follows the grid so that it covers the ends of the grid lines. Callers draw their
  // series after this function, which puts the data above both.
  out += format("<rect class=\"axis\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x.from, top,
                x.to - x.from, bottom - top);
  out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (x.from + x.to) / 2,
                height - 3) +
         escapeHtml(xAxis.label) + "</text>";
  out += format("<text class=\"label\" transform=\"translate(13 %.1f) rotate(-90)\" text-anchor=\"middle\">",
                (top + bottom) / 2) +
         escapeHtml(yAxis.label) + "</text>";
}

// The x of column i: its middle, inside the data range.
double columnX(std::size_t i, double width, double xMax) {
  // The last column can reach past the end of the data. With a width of 1 and xMax 4, column 4 has
  // its middle at 4.5 and is drawn at 4, on the frame instead of outside it.
  return std::min((static_cast<double>(i) + 0.5) * width, xMax);
}

// A path through each column's first, extreme and last values in time order,
// straight across columns without values.
std::string seriesPath(const Columns<ValueCell>& columns, const Scale& x, const Scale& y, double xMax) {
  std::string d;
  // False until the first column with values, which has to begin the path with M; later ones join
  // with L.
  bool open = false;
  for (std::size_t i = 0; i < columns.used(); ++i) {
    const ValueCell& c = columns[i];
    if (c.empty()) continue;
    const double px = x(columnX(i, columns.width(), xMax));
    d += format(open ? "L%.1f %.1f" : "M%.1f %.1f", px, y(c.first));
    // The order of the extremes decides the shape: a column that rose from its minimum to its
    // maximum is drawn in that direction, so the stroke runs in the same order as the values did.
    const double a = c.minFirst ? c.min : c.max, b = c.minFirst ? c.max : c.min;
    // At most four values stand for a column, however many it holds: a line to the first, then
    // vertical strokes to both extremes and the last. A single value gets a vertical stroke of no
    // length, which the round line cap turns into a dot; a path of only a move would show nothing.
    if (c.count > 1) d += format("V%.1fV%.1fV%.1f", y(a), y(b), y(c.last));
    else d += format("V%.1f", y(c.first));
    open = true;
  }
  return d;
}

struct Range {
  double low = 0.0, high = 0.0;
  // Tells an empty range from one that holds only the value 0; `low` and `high` mean nothing while
  // it is false.
  bool set = false;
  void add(double v) {
    if (!set) {
      low = high = v;
      set = true;
    }
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

// The minimum and maximum of each column are enough, since its first and last values lie between
// them.
Range rangeOf(const Columns<ValueCell>& columns) {
  Range r;
  for (std::size_t i = 0; i < columns.used(); ++i)
    if (!columns[i].empty()) {
      r.add(columns[i].min);
      r.add(columns[i].max);
    }
  return r;
}

std::string svgOpen(double width, double height, const std::string& label) {
  // Ends with the quote of aria-label and the closing bracket. valuePlot removes that last
  // character to add attributes, so the tag must keep ending in ">".
  return format("<svg viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
                "role=\"img\" aria-label=\"",
                width, height, width, height) +
         escapeHtml(label) + "\">";
}

// What a value plot draws beside its series.
struct PlotExtras {
  bool nonNegative = false;  // the values are never below 0: the axis starts at 0 where it can
  // Switches of the drawn angle triple, marked along the top edge.
  const Columns<CountCell<1>>* switches = nullptr;
  // Joined into the page without escaping, directly after the numbers, so it brings its own
  // leading punctuation.
  std::string note;  // HTML, after the smallest and largest values
};

// One plot of reduced values against the x axis, or a note when there is no
// finite value; `nonFinite` values were left out.
std::string valuePlot(const Columns<ValueCell>& columns, std::uint64_t nonFinite, const Axis& xAxis, double xMax,
                      const std::string& id, const std::string& caption, const std::string& unit, const char* colour,
                      const PlotExtras& extras = {}) {
  std::uint64_t switches = 0;
  // Counted before the range is looked at, so the figure carries its data-switches total even when
  // there is no finite value to draw.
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
  // Only these copies are padded. `range` keeps the true extremes, which the title and the note
  // under the plot report.
  double low = range.low, high = range.high;
  padRange(low, high, unit, extras.nonNegative);
  const Scale x{0.0, xMax, kLeft, kLeft + kPlotWidth};
  // The pixel range is given bottom first, 136 to 10, because y grows downwards in SVG.
  const Scale y{low, high, kTop + kPlotHeight, kTop};
  out += svgOpen(kWidth, kHeight, caption);
  out.pop_back();  // the tag's ">": the read-out's scales follow
  // The order is fixed by the script: data low, data high, pixel from, pixel to. Nine significant
  // digits carry the data bounds, which the script needs to turn a pointer position back into a
  // value. A unit of "index" makes it show a rounded index instead of seconds.
  out += format(" data-x=\"%.9g %.9g %.1f %.1f\" data-y=\"%.9g %.9g %.1f %.1f\" data-x-unit=\"%s\" data-y-unit=\"",
                x.low, x.high, x.from, x.to, y.low, y.high, y.from, y.to, xAxis.indexed ? "index" : "s") +
         escapeHtml(unit) + "\">";
  out += format("<title>%s: from %.9g to %.9g %s</title>", escapeHtml(caption).c_str(), range.low, range.high,
                escapeHtml(unit).c_str());
  drawAxes(out, x, y, xAxis, valueAxis(low, high, unit), kHeight);
  out += "<path class=\"series\" stroke=\"" + std::string(colour) + "\" d=\"" + seriesPath(columns, x, y, xMax) +
         "\"/>";
  // Drawn after the series so that the markers lie on top. Each is a triangle 9 wide and 8 high
  // hanging from the upper edge, its tip at the column's x, and one marker stands for all switches
  // of its column; the tooltip gives their number.
  if (extras.switches != nullptr)
    for (std::size_t i = 0; i < extras.switches->used(); ++i) {
      const std::uint32_t n = (*extras.switches)[i].counts[0];
      if (n == 0) continue;
      const double px = x(columnX(i, extras.switches->width(), xMax));
      out += format("<polygon class=\"switch\" points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\"><title>%u %s to the "
                    "equivalent triple</title></polygon>",
                    px - 4.5, kTop, px + 4.5, kTop, px, kTop + 8, n, n == 1 ? "switch" : "switches");
    }
  out += "</svg>";
  out += format("<p class=\"note\">smallest %.9g, largest %.9g %s", range.low, range.high, escapeHtml(unit).c_str());
  if (nonFinite > 0)
    out += format("; %llu non-finite values not drawn", static_cast<unsigned long long>(nonFinite));
  out += extras.note + "</p></figure>\n";
  return out;
}

// One time plot of a take's series.
std::string timePlot(const Take& take, const Series& series, const std::string& id, const std::string& caption,
                     const std::string& unit, const char* colour, const PlotExtras& extras = {}) {
  // With no packets, or with all of them at 0, the axis would have no length and the scale would
  // divide by zero; an axis from 0 to 1 replaces it.
  const double xMax = take.xMax() > 0.0 ? take.xMax() : 1.0;
  return valuePlot(series.columns, series.nonFinite, timeAxisFor(take.timeAxis(), xMax), xMax, id, caption, unit,
                   colour, extras);
}

// A camera path in a plane with equal scales on both axes; `downwards`: the
// vertical axis grows down the page (the view from above, y being up).
std::string pathPlot(const Columns<PathCell>* path, const std::string& id, const std::string& caption,
                     const std::string& xLabel, const std::string& yLabel, bool downwards) {
  std::string out = "<figure class=\"plot\" id=\"" + id + "\"><figcaption>" + escapeHtml(caption) + "</figcaption>";
  Range xr, yr;
  // All points are collected first, because the scales need the full range before the first
  // coordinate can be written.
  std::vector<PathCell::Point> points;
  if (path != nullptr) {
    for (std::size_t i = 0; i < path->used(); ++i) {
      const PathCell& c = (*path)[i];
      if (c.empty()) continue;
      // The cell is const, so its points are copied before they are sorted into time order.
      PathCell::Point p[PathCell::PointCount];
      std::copy(std::begin(c.points), std::end(c.points), p);
      std::sort(std::begin(p), std::end(p),
                [](const PathCell::Point& a, const PathCell::Point& b) { return a.sequence < b.sequence; });
      for (std::size_t k = 0; k < PathCell::PointCount; ++k) {
        // One sample can fill several places of a cell, for instance when the first point is also
        // an extreme. After sorting, such copies are neighbours: sequences 4, 4, 9 yield the
        // points 4 and 9.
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
  // Widening to at least 1 cm keeps a camera that never moved from giving a span of zero.
  padRange(xLow, xHigh, "cm");
  padRange(yLow, yHigh, "cm");
  const double side = 520.0, left = 78.0, top = 10.0, bottom = 34.0;
  // Both axes take the wider span around their own middles: padded ranges of 0 to 300 and 10 to 20
  // cm become 0 to 300 and -135 to 165. Together with the square plot area this makes a centimetre
  // equally long in both directions.
  const double span = std::max(xHigh - xLow, yHigh - yLow);
  const double xMid = (xLow + xHigh) / 2, yMid = (yLow + yHigh) / 2;
  xLow = xMid - span / 2;
  xHigh = xMid + span / 2;
  yLow = yMid - span / 2;
  yHigh = yMid + span / 2;
  const Scale x{xLow, xHigh, left, left + side};
  // The two scales differ only in which edge the low value sits on: the upper one for `downwards`,
  // the lower one otherwise.
  const Scale y = downwards ? Scale{yLow, yHigh, top, top + side} : Scale{yLow, yHigh, top + side, top};
  const double width = left + side + 12.0, height = top + side + bottom;
  out += svgOpen(width, height, caption);
  drawAxes(out, x, y, valueAxis(xLow, xHigh, xLabel), valueAxis(yLow, yHigh, yLabel), height);
  std::string d;
  // Straight lines join neighbouring points in column order, so stretches without a finite
  // position are bridged.
  for (std::size_t i = 0; i < points.size(); ++i)
    d += format(i == 0 ? "M%.1f %.1f" : "L%.1f %.1f", x(points[i].x), y(points[i].y));
  out += "<path class=\"series\" stroke=\"#2b6cb0\" d=\"" + d + "\"/>";
  const PathCell::Point& first = points.front();
  const PathCell::Point& last = points.back();
  out += format("<circle class=\"start\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\"><title>start: %.6g, %.6g cm</title></circle>",
                x(first.x), y(first.y), first.x, first.y);
  // Labels sit inside the plot: to the left of a point in its right half.
  const auto labelX = [&](double px) { return px > left + side / 2 ? px - 7 : px + 7; };
  // Must use the same test as labelX. A text moved 7 to the left of its point but anchored at its
  // start would run back across it.
  const auto anchor = [&](double px) { return px > left + side / 2 ? "end" : "start"; };
  out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">start</text>", labelX(x(first.x)),
                y(first.y) - 7, anchor(x(first.x)));
  // The rectangle is placed by its corner, so half its size is taken off to centre it on the
  // point.
  out += format("<rect class=\"end\" x=\"%.1f\" y=\"%.1f\" width=\"9\" height=\"9\"><title>end: %.6g, %.6g cm</title>"
                "</rect>",
                x(last.x) - 4.5, y(last.y) - 4.5, last.x, last.y);
  // Set 16 below its point while the start label is 7 above, so the two stay apart on a path that
  // ends where it began.
  out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">end</text>", labelX(x(last.x)),
                y(last.y) + 16, anchor(x(last.x)));
  out += "</svg></figure>\n";
  return out;
}

std::string pathPlots(const Take& take) {
  std::string out;
  // A view that is null leaves its figure out altogether, whereas a view without finite points
  // still gets a figure with a note.
  if (take.topView() != nullptr)
    out += pathPlot(take.topView(), "plot-top-view", "Camera path from above (posx across, posz down the page)",
                    "posx (cm)", "posz (cm)", true);
  if (take.sideView() != nullptr)
    out += pathPlot(take.sideView(), "plot-side-view", "Camera path from the side (posx against posy, y up)",
                    "posx (cm)", "posy (cm)", false);
  return out;
}

std::string histogramPlot(const Take& take) {
  const IntervalHistogram& h = take.intervals();
  std::string out = "<figure class=\"plot\" id=\"plot-interval-histogram\"><figcaption>Inter-arrival times, "
                    "histogram</figcaption>";
  const double median = h.median();
  // The median sets the width of the plot, so without a positive one there is no axis to draw.
  if (median <= 0.0) {
    out += "<p class=\"note\">No positive inter-arrival time to plot.</p></figure>\n";
    return out;
  }
  // The axis ends at five medians, so that a few long pauses do not squeeze the usual intervals
  // into one bar. A median of 10 ms and a largest of 200 ms give 50 ms and bars of 0.5 ms. When
  // the largest is nearer, the factor 1.0001 puts the end just beyond it.
  const double upTo = std::min(h.largest() * 1.0001, 5.0 * median);
  constexpr std::size_t kBins = 100;
  const std::vector<std::uint64_t> counts = h.linearBins(upTo, kBins);
  const std::uint64_t tallest = *std::max_element(counts.begin(), counts.end());
  const Scale x{0.0, upTo * 1e3, kLeft, kLeft + kPlotWidth};
  // 5% of head room above the tallest bar.
  const Scale y{0.0, static_cast<double>(tallest) * 1.05, kTop + kPlotHeight, kTop};
  out += svgOpen(kWidth, kHeight, "inter-arrival histogram");
  Axis xAxis = valueAxis(0.0, upTo * 1e3, "inter-arrival time (ms)");
  drawAxes(out, x, y, xAxis, valueAxis(0.0, static_cast<double>(tallest) * 1.05, "packets"), kHeight);
  // One outline for all bars: it starts on the base line, steps along their tops and returns to
  // the base line, where Z closes it for the fill.
  std::string d = format("M%.1f %.1f", x(0.0), y(0.0));
  for (std::size_t i = 0; i < kBins; ++i) {
    // Bins are cut in seconds but drawn in milliseconds, hence the factor 1e3. Each edge is
    // computed from the index, so one bar's end is exactly the next one's start.
    const double from = upTo * 1e3 * static_cast<double>(i) / kBins, to = upTo * 1e3 * static_cast<double>(i + 1) / kBins;
    const double top = y(static_cast<double>(counts[i]));
    d += format("L%.1f %.1fL%.1f %.1f", x(from), top, x(to), top);
  }
  d += format("L%.1f %.1fZ", x(upTo * 1e3), y(0.0));
  out += "<path class=\"hist\" d=\"" + d + "\"/></svg>";
  out += format("<p class=\"note\">median %.3f ms, largest %.3f ms", median * 1e3, h.largest() * 1e3);
  // True only when the axis was cut at five medians. The factor 0.99 is where the last of the 100
  // bars begins (49.5 ms of 50 ms) and has to change together with kBins.
  if (h.largest() >= upTo) out += format("; the last bar holds every interval of %.3f ms or more", upTo * 1e3 * 0.99);
  if (h.nonPositive() > 0)
    out += format("; %llu intervals of zero or less not drawn", static_cast<unsigned long long>(h.nonPositive()));
  out += "</p></figure>\n";
  return out;
}

std::string eventStrip(const Take& take) {
  const auto& events = take.events();
  std::string out = "<figure class=\"strip\" id=\"plot-events\"><figcaption>Rejected packets and packet_number "
                    "events</figcaption>";
  // The row names need more room than number ticks do, so this figure has its own left margin and
  // does not line up with the time plots.
  constexpr double kRow = 18.0, kLabels = 190.0;
  const double height = kTop + kRow * kEventCount + kBottom;
  const double xMax = take.xMax() > 0.0 ? take.xMax() : 1.0;
  const Scale x{0.0, xMax, kLabels, kWidth - kRight};
  out += svgOpen(kWidth, height, "event strip");
  const Axis xAxis = timeAxisFor(take.timeAxis(), xMax);
  for (const auto& [value, text] : xAxis.ticks)
    out += format("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x(value), kTop, x(value),
                  kTop + kRow * kEventCount) +
           format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x(value),
                  kTop + kRow * kEventCount + 14) +
           escapeHtml(text) + "</text>";
  out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (x.from + x.to) / 2, height - 3) +
         escapeHtml(xAxis.label) + "</text>";
  // A mark is as wide as its column: 0.5 s on an axis of 100 s is 758 * 0.005 = 3.79 units. The
  // minimum of 1.5 keeps a single event visible when the columns are narrower than that.
  const double markWidth = std::max(1.5, events.width() / xMax * (x.to - x.from));
  for (std::size_t e = 0; e < kEventCount; ++e) {
    const double rowTop = kTop + kRow * static_cast<double>(e);
    std::uint64_t total = 0;
    // Marks are gathered apart, because the row's label shows the total and is written before
    // them, while the total is known only after the pass over the columns.
    std::string marks;
    for (std::size_t i = 0; i < events.used(); ++i) {
      const std::uint32_t n = events[i].counts[e];
      if (n == 0) continue;
      total += n;
      marks += format("<rect class=\"mark\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%u</title></rect>",
                      x(columnX(i, events.width(), xMax)) - markWidth / 2, rowTop + 3, markWidth, kRow - 6, n);
    }
    out += format("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x.from, rowTop + kRow,
                  x.to, rowTop + kRow);
    // The row number serves both as index into `counts` and as the Event value, so the enumerators
    // must run from 0 to kEventCount - 1 in the order of the counts.
    out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLabels - 6, rowTop + 13) +
           escapeHtml(eventText(static_cast<Event>(e))) + format(" (%llu)", static_cast<unsigned long long>(total)) +
           "</text>" + marks;
  }
  out += "</svg></figure>\n";
  return out;
}

std::string listing(const PacketList& list) {
  // Nothing at all for an empty list, so callers can append the result to their explanation
  // without a test.
  if (list.total() == 0) return "";
  std::string out = "<ol>";
  for (const PacketList::Entry& e : list.entries()) out += "<li>" + escapeHtml(e.text) + "</li>";
  out += "</ol>";
  // A list can count more packets than it keeps texts for: a total of 120 with 50 entries adds
  // "and 70 more".
  if (list.total() > list.entries().size())
    out += format("<p class=\"note\">and %llu more</p>",
                  static_cast<unsigned long long>(list.total() - list.entries().size()));
  return out;
}

// A listing under its title and count; `bad`: a count above 0 is a fault.
std::string warning(const std::string& id, const std::string& title, std::uint64_t count, const std::string& body,
                    bool bad = true) {
  // The title is escaped here, but `body` goes in as markup and has to be escaped by the caller.
  // The count appears twice: as a plain number in data-count, where 0 stays 0, and as text, where
  // 0 reads "none".
  std::string out = "<section class=\"warning\" id=\"" + id + "\" data-count=\"" + std::to_string(count) + "\"><h3>" +
                    escapeHtml(title) + ": <span class=\"" + (count == 0 ? "ok" : bad ? "bad" : "note") + "\">" +
                    (count > 0 ? std::to_string(count) : std::string("none")) + "</span></h3>" + body + "</section>\n";
  return out;
}

std::string warnings(const Take& take) {
  std::string out = "<section id=\"warnings\"><h2>Warnings</h2>\n";
  {
    // Points at three counts in the order pan, tilt, roll.
    const std::uint64_t* by = take.angleJumpsBy();
    std::string body = format("<p class=\"note\">pan, tilt or roll changing by more than %g° between consecutive "
                              "accepted packets as the plots draw them (pan %llu, tilt %llu, roll %llu): a real change "
                              "of orientation. The plugin's switches to the equivalent triple and wraps across ±180 "
                              "are none; values as drawn.</p>",
                              take.settings().angleJumpDegrees, static_cast<unsigned long long>(by[0]),
                              static_cast<unsigned long long>(by[1]), static_cast<unsigned long long>(by[2]));
    out += warning("warn-angle-jumps", "Angle jumps", take.angleJumps().total(), body + listing(take.angleJumps()));
  }
  // Left out entirely when the take does not draw continuous angles.
  if (take.continuousAngles()) {
    const std::string body =
        "<p class=\"note\">Packets where the plugin gives the other triple of the orientation than the packet "
        "before: pan moves by 180° and tilt and roll with it (pan + 180, 180 - tilt, roll + 180), as it does whenever "
        "pan would leave [-180, 0]. The orientation does not change; the plots keep drawing the nearer triple and "
        "mark each switch with ▼.</p>";
    // Passing false for `bad` shows the count in the neutral style: a switch leaves the
    // orientation as it was, so it is not a fault.
    out += warning("warn-angle-switches", "Switches to the equivalent angles", take.angleSwitches().total(),
                   body + listing(take.angleSwitches()), false);
  }
  {
    std::string body = format("<p class=\"note\">Accepted packets that declare fewer than the full %u bytes: the "
                              "fields beyond their length were not sent, and the parameters fed by them were published "
                              "as their defaults.</p>",
                              static_cast<unsigned>(protocol::kFullPacketSize));
    if (!take.shortByLength().empty()) {
      body += "<table><tr><th>declared length</th><th>packets</th><th>published as defaults</th></tr>";
      for (const auto& [length, count] : take.shortByLength()) {
        std::string names;
        // Names of the parameters that a packet of this length leaves unsent; the comma goes in
        // front of each name but the first.
        for (const std::string& n : parametersNotSent(length)) names += (names.empty() ? "" : ", ") + n;
        body += format("<tr><td>%u</td><td>%llu</td><td>", length, static_cast<unsigned long long>(count)) +
                escapeHtml(names) + "</td></tr>";
      }
      body += "</table>";
    }
    out += warning("warn-short-packets", "Short packets", take.shortPackets().total(), body + listing(take.shortPackets()));
  }
  {
    // Summed while the per-parameter lists are built, because the heading of the section comes
    // before them. `body` stays empty when no parameter had such a value.
    std::uint64_t total = 0;
    std::string body;
    for (std::size_t i = 0; i < take.names().size(); ++i) {
      // The lists run parallel to names(): the same index means the same parameter.
      const PacketList& list = take.nonFinite()[i];
      if (list.total() == 0) continue;
      total += list.total();
      body += "<h3>" + escapeHtml(take.names()[i]) + format(": %llu</h3>", static_cast<unsigned long long>(list.total())) +
              listing(list);
    }
    out += warning("warn-non-finite", "Non-finite published values", total, body);
  }
  {
    const PacketList gaps = take.gaps();
    std::string body = format("<p class=\"note\">Arrivals more than %g times the median inter-arrival time (%.3f ms) "
                              "after the packet before them.</p>",
                              kGapFactor, take.intervals().median() * 1e3);
    // Replaces the text about the median, which means nothing without times. It must come before
    // the next line, which appends and would otherwise be lost.
    if (!take.timeAxis()) body = "<p class=\"note\">The packets carry no times.</p>";
    if (!take.gapsComplete()) body += "<p class=\"bad\">More gaps than the report keeps: the count is a lower bound.</p>";
    out += warning("warn-gaps", "Gaps in arrival", gaps.total(), body + listing(gaps));
  }
  out += warning("warn-rejected", "Rejected packets", take.rejected().total(), listing(take.rejected()));
  out += "</section>\n";
  return out;
}

std::string worstText(const Take::Worst& worst, const char* unit) {
  // `value` and `index` are read only once a worst case has been recorded. The result is plain
  // text, which the caller escapes.
  if (!worst.set) return "n/a";
  return format("%.6g %s (packet %llu)", worst.value, unit, static_cast<unsigned long long>(worst.index));
}

std::string truthSection(const Take& take, const RunInfo& run) {
  std::string out = "<section id=\"truth\"><h2>Against the truth</h2>\n<p>Truth file: <code>" + escapeHtml(run.truth) +
                    "</code>. " + std::to_string(take.comparedWithTruth()) + " packets compared.</p>";
  out += "<table>";
  out += "<tr><th>largest position error</th><td>" + escapeHtml(worstText(take.worstPosition(), "cm")) + "</td></tr>";
  out += "<tr><th>largest orientation error</th><td>" + escapeHtml(worstText(take.worstOrientation(), "°")) +
         "</td></tr>";
  out += "<tr><th>largest field of view error</th><td>" + escapeHtml(worstText(take.worstFov(), "°")) + "</td></tr>";
  // The row appears only when there is something to tell, unlike the errors above it, which show
  // "n/a".
  if (take.beyondTruth() > 0)
    out += format("<tr><th>beyond the truth</th><td class=\"bad\">%llu packets read after the truth's last</td></tr>",
                  static_cast<unsigned long long>(take.beyondTruth()));
  out += "</table>\n";
  PlotExtras errors;
  // Errors are magnitudes, so a small one is drawn on an axis from 0 instead of around its middle.
  errors.nonNegative = true;
  out += timePlot(take, take.positionError(), "plot-position-error", "Position error", "cm", kColours[0], errors);
  out += timePlot(take, take.orientationError(), "plot-orientation-error", "Orientation error (as a rotation)", "°",
                  kColours[1], errors);
  out += timePlot(take, take.fovError(), "plot-fov-error", "Field of view error (larger of fovX and fovY)", "°",
                  kColours[2], errors);
  out += warning("truth-missed", "Should have been accepted, were not", take.shouldHaveAccepted().total(),
                 listing(take.shouldHaveAccepted()));
  out += warning("truth-unexpected", "Accepted, should not have been", take.shouldHaveRejected().total(),
                 listing(take.shouldHaveRejected()));
  out += warning("truth-other", "Other values that differ from the truth", take.otherDifferences().total(),
                 listing(take.otherDifferences()));
  out += "</section>\n";
  return out;
}

// The document up to and including the opening body tag: nothing may load
// from anywhere, and only the inline style applies.
std::string pageHead(const std::string& title) {
  std::string out;
  // One mebibyte up front, since the whole page is appended to this string and would otherwise be
  // copied many times as it grows.
  out.reserve(1 << 20);
  // The policy must allow inline styles for the style element below, while a script runs only if
  // its digest equals the one given. Any further inline script would need its own digest here.
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src '" +
         std::string(kReadoutScriptHash) + "'\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<title>" + escapeHtml(title) + "</title><style>" + kStyle + "</style></head><body>\n";
  return out;
}

std::string summarySection(const std::vector<SummaryRow>& summary) {
  std::string out = "<section id=\"summary\"><h2>Summary</h2><table id=\"summary-table\">";
  for (const SummaryRow& r : summary)
    out += std::string(r.kind == SummaryRow::Kind::Entry ? "<tr class=\"entry\">" : "<tr>") + "<th>" + escapeHtml(r.label) + "</th><td>" + escapeHtml(r.text) + "</td></tr>";
  out += "</table></section>\n";
  return out;
}

}  // namespace

// Works character by character, so the ampersands it writes are not escaped again: a<b & c becomes
// a&lt;b &amp; c. Both kinds of quote are covered, which makes the result fit inside attribute
// values too. The bytes of multi-byte UTF-8 characters pass through unchanged.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns multiples of one round step between `low` and `high`, ascending and with both ends
// included where they are multiples. `wanted` is a target, not a limit.
std::vector<double> niceTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  // Written as a negation so that NaN bounds fail it as well. An empty result is valid, and
  // callers have to expect it when they take the distance of the first two ticks.
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || wanted < 1) return ticks;
  // Of the steps 1, 2, 5 and 10 times the power of ten below the rough step,
  // the one whose tick count comes closest to `wanted`; ties to more ticks.
  const double rough = (high - low) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  // Counts the multiples of a step inside the range: 3 to 17 with step 5 gives 3 - 1 + 1 = 3,
  // namely 5, 10 and 15. The 1e-9 keeps a bound that is itself a multiple from being lost to
  // rounding.
  const auto countFor = [&](double step) { return std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1.0; };
  double step = power;
  // For 0 to 100 with 8 wanted, the rough step is 12.5 and the power 10; steps of 10, 20, 50 and
  // 100 give 11, 6, 3 and 2 ticks, so 20 wins. The strict comparison leaves a tie with the smaller
  // step tried earlier.
  for (double m : {2.0, 5.0, 10.0})
    if (std::fabs(countFor(m * power) - wanted) < std::fabs(countFor(step) - wanted)) step = m * power;
  // Each tick is a product of a whole number and the step, so rounding errors do not add up along
  // the axis.
  for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1.0) ticks.push_back(k * step);
  return ticks;
}

std::string renderReport(const Take& take, const RunInfo& run, const std::vector<SummaryRow>& summary) {
  std::string out = pageHead("rilohost " + run.command + ": " + run.source);

  out += "<header id=\"header\"><h1>rilohost " + escapeHtml(run.command) + " report" +
         (run.interrupted ? " (interrupted)" : "") + "</h1><table>";
  const auto row = [&out](const char* label, const std::string& value) {
    out += "<tr><th>" + std::string(label) + "</th><td>" + escapeHtml(value) + "</td></tr>";
  };
  row("plugin", run.pluginName);
  row("interface version", run.interfaceVersion);
  row("plugin file", run.pluginPath);
  row(run.sourceKind == "address" ? "address" : "capture", run.source);
  row("run started", run.date);
  row("tool version", "rilohost " + run.toolVersion);
  if (!run.truth.empty()) row("truth", run.truth);
  out += "</table></header>\n";

  out += summarySection(summary);

  out += "<section id=\"plots\"><h2>Plots</h2>\n";
  // The loop below still runs and gives each series a figure with its own note.
  if (take.accepted() == 0) out += "<p class=\"note\">No packet was accepted: there are no values to plot.</p>\n";
  const std::vector<Series>& series = take.parameterSeries();
  for (std::size_t i = 0; i < series.size(); ++i) {
    const std::string& name = series[i].name;
    // The camera paths go in after the first three series. The test after the loop covers takes
    // with three or fewer, so they appear exactly once in either case.
    if (i == 3) out += pathPlots(take);
    const std::string unit = parameterUnit(name);
    // Created anew in each pass, so the switch marks and the note of one angle do not carry over
    // to the next series.
    PlotExtras extras;
    if (take.continuousAngles() && (name == protocol::parameterName(protocol::kPan) ||
                                    name == protocol::parameterName(protocol::kTilt) ||
                                    name == protocol::parameterName(protocol::kRoll))) {
      // The same columns serve all three angles, because a switch changes the triple as a whole.
      extras.switches = &take.angleSwitchColumns();
      const std::uint64_t switches = take.angleSwitches().total();
      // Begins with a semicolon because valuePlot appends it to the line with the smallest and
      // largest values.
      extras.note = "; drawn continuous: each packet's pan, tilt and roll as the triple of its orientation nearest "
                    "the previous packet's, unwrapped across ±180; " +
                    (switches == 0 ? std::string("the plugin never switched to the equivalent triple")
                                   : format("▼ marks the %llu %s of the plugin to the equivalent triple (listed under "
                                            "Warnings)",
                                            static_cast<unsigned long long>(switches),
                                            switches == 1 ? "switch" : "switches")) +
                    ". The CSV keeps the published values.";
    }
    out += timePlot(take, series[i], "plot-" + name, name + " (" + unit + ")", unit,
                    kColours[i % std::size(kColours)], extras);
  }
  if (series.size() <= 3) out += pathPlots(take);
  if (!take.undeclared().empty()) {
    std::string names;
    for (const std::string& n : take.undeclared()) names += (names.empty() ? "" : ", ") + n;
    out += "<p class=\"note\">Not declared by the plugin, so not plotted: " + escapeHtml(names) + ".</p>\n";
  }
  if (take.timeAxis()) {
    PlotExtras intervals;
    intervals.nonNegative = true;
    out += timePlot(take, take.interArrival(), "plot-inter-arrival", "Inter-arrival time of every packet (ms)", "ms",
                    kColours[3], intervals);
    out += histogramPlot(take);
  } else {
    out += "<p class=\"note\">The packets carry no times: no inter-arrival plot.</p>\n";
  }
  // Drawn with or without times; the strip then counts along the packet index.
  out += eventStrip(take);
  out += "</section>\n";

  out += warnings(take);
  if (take.hasTruth()) out += truthSection(take, run);
  // Nothing may stand between the tags and the script: the browser hashes the whole text of the
  // element, so even an added line break would stop the read-out from running.
  out += std::string("<script>") + kReadoutScript + "</script>\n</body></html>\n";
  return out;
}

std::string renderComparison(const CsvComparison& comparison, const ComparisonInfo& info,
                             const std::vector<SummaryRow>& summary) {
  const std::string& a = comparison.nameA();
  const std::string& b = comparison.nameB();
  std::string out = pageHead("rilohost compare: " + a + " against " + b);
  out += "<header id=\"header\"><h1>rilohost compare report</h1><table>";
  const auto row = [&out](const std::string& label, const std::string& value) {
    out += "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(value) + "</td></tr>";
  };
  row("A", a);
  row("B", b);
  row("run started", info.date);
  row("tool version", "rilohost " + info.toolVersion);
  out += "</table></header>\n";
  out += summarySection(summary);

  out += "<section id=\"parameters\"><h2>Largest difference per parameter</h2><table id=\"parameter-table\">"
         "<tr><th>parameter</th><th>rows that differ</th><th>largest (ulps)</th><th>at index</th>"
         "<th>largest (units)</th><th>at index</th><th>NaN on one side</th><th>equivalent angles</th></tr>";
  for (const ParameterDifference& p : comparison.parameters()) {
    out += "<tr><td>" + escapeHtml(p.name) + "</td>";
    // A parameter found in one file only has nothing to compare. Its single cell spans the seven
    // columns after the name, a number that has to follow the table head above.
    if (!p.inA || !p.inB) {
      out += "<td class=\"bad\" colspan=\"7\">only in " + escapeHtml(p.inA ? a : b) + "</td></tr>";
      continue;
    }
    const char* unit = parameterUnit(p.name);
    // The index cells stay empty when the largest difference is 0, since no row stands out then.
    // The blank before the unit is written only if there is a unit, and the last cell is filled
    // only for angles.
    out += format("<td>%llu</td><td>%llu</td><td>", static_cast<unsigned long long>(p.differing),
                  static_cast<unsigned long long>(p.largestUlps)) +
           (p.largestUlps > 0 ? std::to_string(p.largestUlpsAt) : std::string("")) + "</td><td>" +
           escapeHtml(format("%.9g%s%s", p.largestUnits, *unit != '\0' ? " " : "", unit)) + "</td><td>" +
           (p.largestUnits > 0.0 ? std::to_string(p.largestUnitsAt) : std::string("")) + "</td>" +
           format("<td>%llu</td><td>", static_cast<unsigned long long>(p.nanOnOneSide)) +
           (p.angle ? format("%llu rows", static_cast<unsigned long long>(p.equivalent)) +
                          (p.equivalent > 0 ? ", e.g. " + escapeHtml(p.equivalentExample) : std::string())
                    : std::string()) +
           "</td></tr>";
  }
  out += "</table>";
  if (comparison.orientation().present)
    out += "<p class=\"note\">pan, tilt and roll are compared as one orientation, each angle against B's "
           "equivalent value nearest A's: modulo 360, and from the other triple of the same orientation (pan + "
           "180, 180 - tilt, roll + 180). Their ulps and units are the real difference left.</p>";
  out += "</section>\n";

  out += "<section id=\"plots\"><h2>Differences against the row index</h2>\n";
  // Files with no row beyond index 0 would give an axis without length, so 1 is used as its end.
  const double xMax = comparison.lastIndex() > 0 ? static_cast<double>(comparison.lastIndex()) : 1.0;
  // Built once and shared, so all plots of the page have the same x axis and can be compared row
  // by row.
  const Axis xAxis = timeAxisFor(false, xMax, "row index (position among the packets read)");
  // Does two jobs: it picks the next colour and, if still 0 at the end, shows that nothing was
  // drawn.
  std::size_t plotted = 0;
  PlotExtras fromZero;
  fromZero.nonNegative = true;
  const OrientationDifference& orientation = comparison.orientation();
  // The orientation comes first, as one angle for the whole rotation, before the plots of the
  // single parameters.
  if (orientation.present && orientation.differing > 0)
    out += valuePlot(orientation.degreesByIndex, 0, xAxis, xMax, "plot-orientation",
                     "orientation: angle between the two as a rotation (°)", "°", kColours[plotted++ % std::size(kColours)],
                     fromZero);
  for (const ParameterDifference& p : comparison.parameters()) {
    // Rows can differ while the largest difference in ulps is still 0; such a parameter appears in
    // the table but has no curve to draw.
    if (p.differing == 0 || p.largestUlps == 0) continue;
    out += valuePlot(p.ulpsByIndex, 0, xAxis, xMax, "plot-" + p.name, p.name + ": difference (ulps)", "ulps",
                     kColours[plotted++ % std::size(kColours)], fromZero);
  }
  if (plotted == 0) out += "<p class=\"note\">No value differs by a finite amount: nothing to plot.</p>\n";
  out += "</section>\n";

  out += "<section id=\"warnings\"><h2>Rows</h2>\n";
  // These sections reuse `warning`, so a count above 0 is shown as a fault: two equal files give
  // "none" throughout.
  out += warning("compare-differing", "Rows that differ", comparison.differingRows().total(),
                 listing(comparison.differingRows()));
  out += warning("compare-only-a", "Rows only in " + a, comparison.onlyInA().total(), listing(comparison.onlyInA()));
  out += warning("compare-only-b", "Rows only in " + b, comparison.onlyInB().total(), listing(comparison.onlyInB()));
  out += warning("compare-missing", "Values missing on one side", comparison.missingValues().total(),
                 listing(comparison.missingValues()));
  out += "</section>\n<script>" + std::string(kReadoutScript) + "</script>\n</body></html>\n";
  return out;
}

}  // namespace kestrovalin::report
