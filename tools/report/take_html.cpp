// renderReport: the report of a take, section by section.
#include <kestrovalin/report/take_html.h>

#include <iterator>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/parameters.h>
#include <kestrovalin/report/text.h>
#include "html_page.h"
#include "svg_plots.h"

namespace kestrovalin::report {
namespace {

// The x range of a take's plots: [0, xMax], at least [0, 1].
double plotXMax(const Take& take) { return take.xMax() > 0.0 ? take.xMax() : 1.0; }

// One time plot of a take's series.
std::string timePlot(const Take& take, const Series& series, const std::string& id, const std::string& caption,
                     const std::string& unit, const char* colour, const PlotExtras& extras = {}) {
  // plotXMax() gives 1 when xMax is 0, as after a single packet on a time axis, so the range has a
  // width; 0.4 stays 0.4. The axis and the plot take the same value, which keeps ticks and series
  // aligned.
  const double xMax = plotXMax(take);
  return valuePlot(series.columns, series.nonFinite, timeAxisFor(take.timeAxis(), xMax), xMax, id, caption, unit,
                   colour, extras);
}

// A view the take lacks is left out without a word, while one that exists but holds no points
// still gets pathPlot()'s note. Only the view from above grows down the page.
std::string pathPlots(const Take& take) {
  std::string out;
  if (take.topView() != nullptr)
    out += pathPlot(take.topView(), "plot-top-view", "Camera path from above (posx across, posz down the page)",
                    "posx (cm)", "posz (cm)", true);
  if (take.sideView() != nullptr)
    out += pathPlot(take.sideView(), "plot-side-view", "Camera path from the side (posx against posy, y up)",
                    "posx (cm)", "posy (cm)", false);
  return out;
}

// Returns the names as they are; the callers escape the joined text.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The note under the pan, tilt and roll plots drawn continuous.
std::string continuousNote(const Take& take) {
  // The casts to unsigned long long here and below match %llu, since std::uint64_t may be another
  // type on some platforms.
  const std::uint64_t switches = take.angleSwitches().total();
  return "; drawn continuous: each packet's pan, tilt and roll as the triple of its orientation nearest the previous "
         "packet's, unwrapped across ±180; " +
         (switches == 0 ? std::string("the plugin never switched to the equivalent triple")
                        : formatted("▼ marks the %llu %s of the plugin to the equivalent triple (listed under Warnings)",
                                    static_cast<unsigned long long>(switches), switches == 1 ? "switch" : "switches")) +
         ". The CSV keeps the published values.";
}

// Goes through the series in the order the take built them and puts the camera paths between them,
// then adds the arrival plots and the event strip. With nothing accepted the parameter plots are
// still requested, and valuePlot() puts a note in place of each curve.
std::string plotsSection(const Take& take) {
  std::string out = "<section id=\"plots\"><h2>Plots</h2>\n";
  if (take.accepted() == 0) out += "<p class=\"note\">No packet was accepted: there are no values to plot.</p>\n";
  const std::vector<Series>& series = take.parameterSeries();
  for (std::size_t i = 0; i < series.size(); ++i) {
    const std::string& name = series[i].name;
    // Index 3 follows posx, posy and posz when all are declared. With one of them missing, say
    // posy, the paths come after pan instead.
    if (i == 3) out += pathPlots(take);
    const std::string unit = parameterUnit(name);
    PlotExtras extras;
    // Only these three are drawn from the continuous triple, so only they carry the switch marks
    // and the note.
    if (take.continuousAngles() && (name == protocol::parameterName(protocol::kPan) ||
                                    name == protocol::parameterName(protocol::kTilt) ||
                                    name == protocol::parameterName(protocol::kRoll))) {
      extras.switches = &take.angleSwitchColumns();
      extras.note = continuousNote(take);
    }
    out += timePlot(take, series[i], "plot-" + name, name + " (" + unit + ")", unit,
                    kPlotColours[i % std::size(kPlotColours)], extras);
  }
  // The loop reaches index 3 only with four or more series; this covers the rest, so the paths are
  // added exactly once.
  if (series.size() <= 3) out += pathPlots(take);
  if (!take.undeclared().empty())
    out += "<p class=\"note\">Not declared by the plugin, so not plotted: " + escapeHtml(joined(take.undeclared())) +
           ".</p>\n";
  // On an index axis addInterval() collects nothing, so a note stands in for both the plot and the
  // histogram.
  if (take.timeAxis()) {
    PlotExtras intervals;
    intervals.nonNegative = true;
    out += timePlot(take, take.interArrival(), "plot-inter-arrival", "Inter-arrival time of every packet (ms)", "ms",
                    kPlotColours[3], intervals);
    out += histogramPlot(take.intervals());
  } else {
    out += "<p class=\"note\">The packets carry no times: no inter-arrival plot.</p>\n";
  }
  // Drawn on either axis and over the same range as the value plots, so events can be matched to
  // values by x.
  out += eventStrip(take.events(), take.timeAxis(), plotXMax(take));
  out += "</section>\n";
  return out;
}

// Each block builds its explanation and hands it to warning() with the list or count it belongs
// to; the braces keep names such as body and total local to a block.
std::string warningsSection(const Take& take) {
  std::string out = "<section id=\"warnings\"><h2>Warnings</h2>\n";
  {
    const std::uint64_t* by = take.angleJumpsBy();
    std::string body = formatted("<p class=\"note\">pan, tilt or roll changing by more than %g° between consecutive "
                                 "accepted packets as the plots draw them (pan %llu, tilt %llu, roll %llu): a real "
                                 "change of orientation. The plugin's switches to the equivalent triple and wraps "
                                 "across ±180 are none; values as drawn.</p>",
                                 take.settings().angleJumpDegrees, static_cast<unsigned long long>(by[0]),
                                 static_cast<unsigned long long>(by[1]), static_cast<unsigned long long>(by[2]));
    out += warning("warn-angle-jumps", "Angle jumps", take.angleJumps(), body);
  }
  if (take.continuousAngles()) {
    const std::string body =
        "<p class=\"note\">Packets where the plugin gives the other triple of the orientation than the packet "
        "before: pan moves by 180° and tilt and roll with it (pan + 180, 180 - tilt, roll + 180), as it does whenever "
        "pan would leave [-180, 0]. The orientation does not change; the plots keep drawing the nearer triple and "
        "mark each switch with ▼.</p>";
    out += warning("warn-angle-switches", "Switches to the equivalent angles", take.angleSwitches(), body, false);
  }
  {
    std::string body = formatted("<p class=\"note\">Accepted packets that declare fewer than the full %u bytes: the "
                                 "fields beyond their length were not sent, and the parameters fed by them were "
                                 "published as their defaults.</p>",
                                 static_cast<unsigned>(protocol::kFullPacketSize));
    if (!take.shortByLength().empty()) {
      body += "<table><tr><th>declared length</th><th>packets</th><th>published as defaults</th></tr>";
      // One row per distinct declared length, since the length alone decides which parameters were
      // not sent.
      for (const auto& [length, count] : take.shortByLength())
        body += formatted("<tr><td>%u</td><td>%llu</td><td>", length, static_cast<unsigned long long>(count)) +
                escapeHtml(joined(parametersNotSent(length))) + "</td></tr>";
      body += "</table>";
    }
    out += warning("warn-short-packets", "Short packets", take.shortPackets(), body);
  }
  {
    // Adds up values, not packets: a packet with NaN in both zoom and iris counts twice. The sum
    // is passed to warning() instead of a list because each parameter has its own listing inside
    // body.
    std::uint64_t total = 0;
    std::string body;
    for (std::size_t i = 0; i < take.names().size(); ++i) {
      const PacketList& list = take.nonFinite()[i];
      if (list.total() == 0) continue;
      total += list.total();
      body += "<h3>" + escapeHtml(take.names()[i]) +
              formatted(": %llu</h3>", static_cast<unsigned long long>(list.total())) + listing(list);
    }
    out += warning("warn-non-finite", "Non-finite published values", total, body);
  }
  {
    // gaps() builds a new list at each call, so it is called once and kept.
    const PacketList gaps = take.gaps();
    // The median is kept in seconds: 0.02 prints as 20.000 ms.
    std::string body = formatted("<p class=\"note\">Arrivals more than %g times the median inter-arrival time (%.3f ms) "
                                 "after the packet before them.</p>",
                                 kGapFactor, take.intervals().median() * 1e3);
    // Replaces the text rather than adding to it: without times there is no median to quote.
    if (!take.timeAxis()) body = "<p class=\"note\">The packets carry no times.</p>";
    // Has to follow the assignment above, which would otherwise discard it.
    if (!take.gapsComplete()) body += "<p class=\"bad\">More gaps than the report keeps: the count is a lower bound.</p>";
    out += warning("warn-gaps", "Gaps in arrival", gaps, body);
  }
  out += warning("warn-rejected", "Rejected packets", take.rejected());
  out += "</section>\n";
  return out;
}

// An error that was never measured reads n/a, which keeps it apart from a measured error of 0.
std::string worstText(const Take::Worst& worst, const char* unit) {
  if (!worst.set) return "n/a";
  return formatted("%.6g %s (packet %llu)", worst.value, unit, static_cast<unsigned long long>(worst.index));
}

std::string truthSection(const Take& take, const RunInfo& run) {
  std::string out = "<section id=\"truth\"><h2>Against the truth</h2>\n<p>Truth file: <code>" + escapeHtml(run.truth) +
                    "</code>. " + std::to_string(take.comparedWithTruth()) + " packets compared.</p>";
  out += "<table>";
  out += "<tr><th>largest position error</th><td>" + escapeHtml(worstText(take.worstPosition(), "cm")) + "</td></tr>";
  out += "<tr><th>largest orientation error</th><td>" + escapeHtml(worstText(take.worstOrientation(), "°")) +
         "</td></tr>";
  out += "<tr><th>largest field of view error</th><td>" + escapeHtml(worstText(take.worstFov(), "°")) + "</td></tr>";
  // The row appears only when packets ran past the end of the truth; those packets add nothing to
  // the error plots below.
  if (take.beyondTruth() > 0)
    out += formatted("<tr><th>beyond the truth</th><td class=\"bad\">%llu packets read after the truth's last</td></tr>",
                     static_cast<unsigned long long>(take.beyondTruth()));
  out += "</table>\n";
  // The three errors are a distance, a rotation angle and a largest absolute difference, so none
  // is below 0 and the axis may start there.
  PlotExtras errors;
  errors.nonNegative = true;
  out += timePlot(take, take.positionError(), "plot-position-error", "Position error", "cm", kPlotColours[0], errors);
  out += timePlot(take, take.orientationError(), "plot-orientation-error", "Orientation error (as a rotation)", "°",
                  kPlotColours[1], errors);
  out += timePlot(take, take.fovError(), "plot-fov-error", "Field of view error (larger of fovX and fovY)", "°",
                  kPlotColours[2], errors);
  out += warning("truth-missed", "Should have been accepted, were not", take.shouldHaveAccepted());
  out += warning("truth-unexpected", "Accepted, should not have been", take.shouldHaveRejected());
  out += warning("truth-other", "Other values that differ from the truth", take.otherDifferences());
  out += "</section>\n";
  return out;
}

}  // namespace

// pageHead() opens the page and pageEnd() closes it, so the sections must come between. The
// summary rows are made by the caller; the sections after them are drawn from the take and the
// run.
std::string renderReport(const Take& take, const RunInfo& run, const foundation::SummaryRows& summary) {
  std::string out = pageHead("rilohost " + run.command + ": " + run.source);
  std::vector<std::pair<std::string, std::string>> header = {
      {"plugin", run.pluginName},
      {"interface version", run.interfaceVersion},
      {"plugin file", run.pluginPath},
      {run.sourceKind == "address" ? "address" : "capture", run.source},
      {"run started", run.date},
      {"tool version", "rilohost " + run.toolVersion}};
  // This row depends on a truth path being given, while the truth section below depends on
  // take.hasTruth().
  if (!run.truth.empty()) header.emplace_back("truth", run.truth);
  out += headerSection("rilohost " + run.command + " report" + (run.interrupted ? " (interrupted)" : ""), header);
  out += summarySection(summary);
  out += plotsSection(take);
  out += warningsSection(take);
  if (take.hasTruth()) out += truthSection(take, run);
  out += pageEnd();
  return out;
}

}  // namespace kestrovalin::report
