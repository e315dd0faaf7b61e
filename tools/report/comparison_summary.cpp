/*
 * Puts the result of a finished comparison into labelled lines of text: row counts, times, one
 * line for each parameter, the orientation, the totals of the lists and a verdict. It only reads
 * the comparison, so the run has to be complete before. The helpers pick the wording by case, and
 * the cases that leave nothing to measure come first.
 */
#include <kestrovalin/report/comparison_summary.h>

#include <string>

#include <kestrovalin/report/parameters.h>
#include <kestrovalin/report/text.h>
#include <kestrovalin/report/ulps.h>

namespace kestrovalin::report {
namespace {

std::string rowsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string angleText(double degrees) { return formatted("%.9g °", degrees); }

// One parameter's line of the summary.
std::string parameterText(const ParameterDifference& p) {
  // A parameter in one file only has no counts or maxima, so this case comes before any of them is
  // read.
  if (!p.inA || !p.inB) return std::string("only in ") + (p.inA ? "A" : "B");
  if (p.differing == 0) return "identical";
  std::string text;
  // Some rows hold different numbers for the same direction, such as 190 and -170. They are named
  // first, so that the maxima after them are read as what is left once the equivalent value was
  // used.
  if (p.equivalent > 0) {
    text = rowsText(p.equivalent) + (p.equivalent == 1 ? " gives" : " give") + " the equivalent angles (" +
           p.equivalentExample + "), " +
           (p.equivalentApart <= kSameOrientationDegrees
                ? std::string("the same orientation")
                : "orientations up to " + angleText(p.equivalentApart) + " apart") +
           "; ";
    // The maximum covers all rows of the parameter, not only the equivalent ones, so 0 means that
    // no finite difference is left in any row.
    if (p.largestUnits == 0.0)
      text += "no real difference";
    else
      text += "largest real difference " + valueWithUnit(p.largestUnits, p.name) + " at index " +
              std::to_string(p.largestUnitsAt);
  } else {
    text = "largest " + ulpsText(p.largestUlps);
    // An index is added only to a maximum above 0, as otherwise no row has set it. NaN on one side
    // alone leads here: the largest is 0 while the row count below is not.
    if (p.largestUlps > 0) text += " at index " + std::to_string(p.largestUlpsAt);
    text += ", " + valueWithUnit(p.largestUnits, p.name);
    if (p.largestUnits > 0.0) text += " at index " + std::to_string(p.largestUnitsAt);
  }
  text += "; differs in " + rowsText(p.differing);
  if (p.nanOnOneSide > 0) text += ", " + std::to_string(p.nanOnOneSide) + " NaN on one side only";
  return text;
}

// The orientation line: pan, tilt and roll of both sides as rotations.
std::string orientationText(const OrientationDifference& o) {
  // Without a row that has all three angles on both sides, a largest difference of 0 would look
  // like agreement.
  if (o.compared == 0) return "not compared: no row has pan, tilt and roll finite on both sides";
  if (o.differing == 0) return "identical over " + rowsText(o.compared);
  std::string text = "largest difference " + angleText(o.largest) + " as a rotation";
  // The numbers can differ while the rotation is the same; then the difference is 0 and has no
  // index.
  if (o.largest > 0.0) text += " at index " + std::to_string(o.largestAt);
  text += " over " + rowsText(o.compared);
  if (o.otherTriple > 0)
    text += "; " + rowsText(o.otherTriple) + " in B " + (o.otherTriple == 1 ? "gives" : "give") +
            " the other triple of the orientation (pan 180° apart)";
  return text;
}

}  // namespace

foundation::SummaryRows comparisonSummaryRows(const CsvComparison& c) {
  foundation::SummaryRows rows;
  const auto line = [&rows](const std::string& label, const std::string& text) { rows.push_back({label, text}); };
  line("rows", std::to_string(c.rowsA()) + " in A, " + std::to_string(c.rowsB()) + " in B, " +
                   std::to_string(c.compared()) + " compared");
  // Rows are matched by index, so times are optional and are reported only if some row had one on
  // both sides.
  if (c.timesCompared() > 0)
    line("time", formatted("largest difference %.6f s over %s", c.largestTimeDifference(),
                           rowsText(c.timesCompared()).c_str()));
  else
    line("time", "not compared: no row carries a time on both sides");
  for (const ParameterDifference& p : c.parameters()) line(p.name, parameterText(p));
  if (c.orientation().present) line("orientation", orientationText(c.orientation()));
  line("rows that differ", std::to_string(c.differingRows().total()));
  line("rows only in A", std::to_string(c.onlyInA().total()));
  line("rows only in B", std::to_string(c.onlyInB().total()));
  line("values missing", std::to_string(c.missingValues().total()));
  // The order matters: missing rows or values are reported even if other values differ too, and
  // "identical" is left for a comparison that is complete and has no differing row.
  line("result", !c.complete()               ? "INCOMPLETE: rows or values are missing on one side"
                 : c.differingRows().total() ? "every row and value present; values differ"
                                             : "identical");
  return rows;
}

}  // namespace kestrovalin::report
