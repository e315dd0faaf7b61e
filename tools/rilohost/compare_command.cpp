#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/report/csv_compare.h>
#include <kestrovalin/report/comparison_html.h>
#include <kestrovalin/report/parameters.h>
#include <kestrovalin/rilohost/compare_command.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/time_text.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/version.h>

namespace kestrovalin::rilohost {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
  File file(foundation::openFile(path, "rb"));
  if (!file) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  return file;
}

unsigned long long u(std::uint64_t value) { return value; }

std::string rowsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string angleText(double degrees) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g °", degrees);
  return text;
}

// One parameter's line of the summary.
std::string parameterText(const report::ParameterDifference& p) {
  if (!p.inA || !p.inB) return std::string("only in ") + (p.inA ? "A" : "B");
  if (p.differing == 0) return "identical";
  std::string text;
  if (p.equivalent > 0) {
    text = rowsText(p.equivalent) + (p.equivalent == 1 ? " gives" : " give") + " the equivalent angles (" +
           p.equivalentExample + "), " +
           (p.equivalentApart <= report::kSameOrientationDegrees
                ? std::string("the same orientation")
                : "orientations up to " + angleText(p.equivalentApart) + " apart") +
           "; ";
    if (p.largestUnits == 0.0)
      text += "no real difference";
    else
      text += "largest real difference " + report::valueWithUnit(p.largestUnits, p.name) + " at index " +
              std::to_string(p.largestUnitsAt);
  } else {
    text = "largest " + report::ulpsText(p.largestUlps);
    if (p.largestUlps > 0) text += " at index " + std::to_string(p.largestUlpsAt);
    text += ", " + report::valueWithUnit(p.largestUnits, p.name);
    if (p.largestUnits > 0.0) text += " at index " + std::to_string(p.largestUnitsAt);
  }
  text += "; differs in " + rowsText(p.differing);
  if (p.nanOnOneSide > 0) text += ", " + std::to_string(p.nanOnOneSide) + " NaN on one side only";
  return text;
}

// The orientation line: pan, tilt and roll of both sides as rotations.
std::string orientationText(const report::OrientationDifference& o) {
  if (o.compared == 0) return "not compared: no row has pan, tilt and roll finite on both sides";
  if (o.differing == 0) return "identical over " + rowsText(o.compared);
  std::string text = "largest difference " + angleText(o.largest) + " as a rotation";
  if (o.largest > 0.0) text += " at index " + std::to_string(o.largestAt);
  text += " over " + rowsText(o.compared);
  if (o.otherTriple > 0)
    text += "; " + rowsText(o.otherTriple) + " in B " + (o.otherTriple == 1 ? "gives" : "give") +
            " the other triple of the orientation (pan 180° apart)";
  return text;
}

// The summary's labels and their colons are padded to this width.
constexpr int kCompareLabelWidth = 18;

// The summary's rows, as the terminal and the report's table show them.
foundation::SummaryRows summaryRows(const report::CsvComparison& c) {
  foundation::SummaryRows rows;
  const auto line = [&rows](const std::string& label, const std::string& text) { rows.push_back({label, text}); };
  line("rows", std::to_string(c.rowsA()) + " in A, " + std::to_string(c.rowsB()) + " in B, " +
                   std::to_string(c.compared()) + " compared");
  if (c.timesCompared() > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "largest difference %.6f s over %s", c.largestTimeDifference(),
                  rowsText(c.timesCompared()).c_str());
    line("time", text);
  } else {
    line("time", "not compared: no row carries a time on both sides");
  }
  for (const report::ParameterDifference& p : c.parameters()) line(p.name, parameterText(p));
  if (c.orientation().present) line("orientation", orientationText(c.orientation()));
  line("rows that differ", std::to_string(c.differingRows().total()));
  line("rows only in A", std::to_string(c.onlyInA().total()));
  line("rows only in B", std::to_string(c.onlyInB().total()));
  line("values missing", std::to_string(c.missingValues().total()));
  line("result", !c.complete()               ? "INCOMPLETE: rows or values are missing on one side"
                 : c.differingRows().total() ? "every row and value present; values differ"
                                             : "identical");
  return rows;
}

void writeListing(std::FILE* to, const char* title, const report::PacketList& list) {
  if (list.total() == 0) return;
  std::fprintf(to, "%s (%llu):\n", title, u(list.total()));
  for (const report::PacketList::Entry& e : list.entries()) std::fprintf(to, "  %s\n", e.text.c_str());
  if (list.total() > list.entries().size())
    std::fprintf(to, "  and %llu more\n", u(list.total() - list.entries().size()));
}

// What the comparison prints to `to`.
void writeComparison(std::FILE* to, const report::CsvComparison& c, const foundation::SummaryRows& summary) {
  std::fprintf(to, "rilohost compare: A %s against B %s\n", c.nameA().c_str(), c.nameB().c_str());
  foundation::writeSummary(to, summary, kCompareLabelWidth);
  writeListing(to, "rows that differ", c.differingRows());
  writeListing(to, "rows only in A", c.onlyInA());
  writeListing(to, "rows only in B", c.onlyInB());
  writeListing(to, "values missing on one side", c.missingValues());
}

}  // namespace

int compare(const CompareOptions& options) {
  try {
    foundation::refuseSameFiles({{"A.csv", options.a}, {"B.csv", options.b}}, {{"--report", options.report}});
  } catch (const foundation::SameFileError& error) {
    throw foundation::UsageError("rilohost compare", error.what());
  }
  try {
    if (!options.report.empty()) foundation::checkOutputTarget(options.report);
  } catch (const foundation::OutputRefused& error) {
    std::fprintf(stderr, "rilohost compare: %s\n", error.what());
    return foundation::kUsageStatus;
  }
  try {
    const std::string started = foundation::utcNow();
    File a = openForReading(options.a);
    File b = openForReading(options.b);
    std::FILE* fileA = a.get();
    std::FILE* fileB = b.get();
    const std::string pathA = options.a, pathB = options.b;
    report::CsvComparison comparison(
        pathA, [fileA, pathA](std::string& line) { return foundation::readLine(fileA, pathA, line); }, pathB,
        [fileB, pathB](std::string& line) { return foundation::readLine(fileB, pathB, line); });
    foundation::StatusLine status(stderr, foundation::isTerminal(host::descriptors::kStderr), std::chrono::milliseconds(200));
    comparison.run([&status](std::uint64_t rows) {
      if (status.due()) status.show(std::to_string(rows) + " rows read");
    });
    status.clear();
    const foundation::SummaryRows summary = summaryRows(comparison);
    writeComparison(stdout, comparison, summary);
    if (std::fflush(stdout) != 0)
      throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
    if (!options.report.empty()) {
      foundation::writeFileWhole(options.report,
                            report::renderComparison(comparison, {started, KV_VERSION_STRING}, summary));
      std::fprintf(stdout, "report: %s\n", options.report.c_str());
    }
    return comparison.complete() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rilohost compare: %s\n", error.what());
    return 1;
  }
}

}  // namespace kestrovalin::rilohost
