// renderComparison: the report of a comparison of two value CSVs, section by
// section.
#include <kestrovalin/report/comparison_html.h>

#include <iterator>

#include <kestrovalin/report/parameters.h>
#include <kestrovalin/report/text.h>
#include "html_page.h"
#include "svg_plots.h"

namespace kestrovalin::report {
namespace {

// Builds one table row for each parameter of either file. The counts and maxima were gathered
// while the rows were compared; here they are only formatted.
std::string parametersSection(const CsvComparison& comparison) {
  const std::string& a = comparison.nameA();
  const std::string& b = comparison.nameB();
  std::string out = "<section id=\"parameters\"><h2>Largest difference per parameter</h2><table id=\"parameter-table\">"
                    "<tr><th>parameter</th><th>rows that differ</th><th>largest (ulps)</th><th>at index</th>"
                    "<th>largest (units)</th><th>at index</th><th>NaN on one side</th><th>equivalent angles</th></tr>";
  for (const ParameterDifference& p : comparison.parameters()) {
    out += "<tr><td>" + escapeHtml(p.name) + "</td>";
    // A parameter found in one file has nothing to compare, so a single cell spans the seven
    // columns after the name.
    if (!p.inA || !p.inB) {
      out += "<td class=\"bad\" colspan=\"7\">only in " + escapeHtml(p.inA ? a : b) + "</td></tr>";
      continue;
    }
    // The index cells stay empty while the largest difference is 0. The stored index would
    // otherwise read as a finding at row 0.
    out += formatted("<td>%llu</td><td>%llu</td><td>", static_cast<unsigned long long>(p.differing),
                     static_cast<unsigned long long>(p.largestUlps)) +
           (p.largestUlps > 0 ? std::to_string(p.largestUlpsAt) : std::string("")) + "</td><td>" +
           escapeHtml(valueWithUnit(p.largestUnits, p.name)) + "</td><td>" +
           (p.largestUnits > 0.0 ? std::to_string(p.largestUnitsAt) : std::string("")) + "</td>" +
           formatted("<td>%llu</td><td>", static_cast<unsigned long long>(p.nanOnOneSide)) +
           (p.angle ? formatted("%llu rows", static_cast<unsigned long long>(p.equivalent)) +
                          (p.equivalent > 0 ? ", e.g. " + escapeHtml(p.equivalentExample) : std::string())
                    : std::string()) +
           "</td></tr>";
  }
  out += "</table>";
  // The note explains why two angles that look far apart can show a small difference in the table,
  // so it appears only when all three angles are in both files.
  if (comparison.orientation().present)
    out += "<p class=\"note\">pan, tilt and roll are compared as one orientation, each angle against B's "
           "equivalent value nearest A's: modulo 360, and from the other triple of the same orientation (pan + "
           "180, 180 - tilt, roll + 180). Their ulps and units are the real difference left.</p>";
  out += "</section>\n";
  return out;
}

// Draws the orientation first and then each parameter that has a finite difference, all on the
// same index axis, so that the plots can be read against each other.
std::string plotsSection(const CsvComparison& comparison) {
  std::string out = "<section id=\"plots\"><h2>Differences against the row index</h2>\n";
  // With no rows, or only index 0, the axis still gets a width of 1 instead of an empty range.
  const double xMax = comparison.lastIndex() > 0 ? static_cast<double>(comparison.lastIndex()) : 1.0;
  const Axis xAxis = timeAxisFor(false, xMax, "row index (position among the packets read)");
  std::size_t plotted = 0;
  PlotExtras fromZero;
  fromZero.nonNegative = true;
  const OrientationDifference& orientation = comparison.orientation();
  // differing counts rows whose angles are not the same numbers, so this plot can appear even
  // where the rotations agree and the curve stays at 0.
  if (orientation.present && orientation.differing > 0)
    out += valuePlot(orientation.degreesByIndex, 0, xAxis, xMax, "plot-orientation",
                     "orientation: angle between the two as a rotation (°)", "°",
                     kPlotColours[plotted++ % std::size(kPlotColours)], fromZero);
  // The colour index goes on from the orientation plot and wraps around when there are more plots
  // than colours.
  for (const ParameterDifference& p : comparison.parameters()) {
    // A parameter can differ without any ulps, through NaN on one side or through equivalent
    // angles that match exactly. Its curve would be flat at 0, so it is left to the table.
    if (p.differing == 0 || p.largestUlps == 0) continue;
    out += valuePlot(p.ulpsByIndex, 0, xAxis, xMax, "plot-" + p.name, p.name + ": difference (ulps)", "ulps",
                     kPlotColours[plotted++ % std::size(kPlotColours)], fromZero);
  }
  // This can appear although the table counts differing rows, for instance when each of them has
  // NaN on one side.
  if (plotted == 0) out += "<p class=\"note\">No value differs by a finite amount: nothing to plot.</p>\n";
  out += "</section>\n";
  return out;
}

// The four lists are kept apart because they mean different things: a row in both files with other
// values, a row in one file only, and a value or column that one side lacks.
std::string rowsSection(const CsvComparison& comparison) {
  std::string out = "<section id=\"warnings\"><h2>Rows</h2>\n";
  out += warning("compare-differing", "Rows that differ", comparison.differingRows());
  out += warning("compare-only-a", "Rows only in " + comparison.nameA(), comparison.onlyInA());
  out += warning("compare-only-b", "Rows only in " + comparison.nameB(), comparison.onlyInB());
  out += warning("compare-missing", "Values missing on one side", comparison.missingValues());
  out += "</section>\n";
  return out;
}

}  // namespace

// Puts the page together as one string. The head has to come first and the end last, since the
// sections between them are only fragments; the summary rows are made by the caller and shown as
// given.
std::string renderComparison(const CsvComparison& comparison, const ComparisonInfo& info,
                             const foundation::SummaryRows& summary) {
  const std::string& a = comparison.nameA();
  const std::string& b = comparison.nameB();
  std::string out = pageHead("rilohost compare: " + a + " against " + b);
  out += headerSection("rilohost compare report",
                       {{"A", a}, {"B", b}, {"run started", info.date}, {"tool version", "rilohost " + info.toolVersion}});
  out += summarySection(summary);
  out += parametersSection(comparison);
  out += plotsSection(comparison);
  out += rowsSection(comparison);
  out += pageEnd();
  return out;
}

}  // namespace kestrovalin::report
