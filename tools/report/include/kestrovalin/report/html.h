// The HTML reports: one self-contained file of inline SVG and CSS that reads
// without JavaScript and loads nothing from anywhere, for a take (replay and
// listen --report) and for a comparison of two value CSVs (compare --report).
#pragma once

#include <string>
#include <vector>

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/report/csv_compare.h>
#include <kestrovalin/report/take.h>

namespace kestrovalin::report {

struct RunInfo {
  std::string command;           // "replay" or "listen"
  std::string pluginPath;
  std::string pluginName;        // as GetName answered
  std::string interfaceVersion;  // as GetRiloVersion answered, "a.b.c.d"
  std::string sourceKind;        // "capture" or "address"
  std::string source;            // the capture file or the listening address
  std::string date;              // when the run started, UTC
  std::string toolVersion;
  std::string truth;             // the truth file, empty without one
  bool interrupted = false;
};

// A row of the run's summary, as the terminal shows it too: each becomes a
// row of the summary table, its label (an Entry's name whole) in one cell
// and its text in the next.
using SummaryRow = foundation::SummaryRow;

// The whole report as HTML text (UTF-8).
std::string renderReport(const Take& take, const RunInfo& run, const std::vector<SummaryRow>& summary);

struct ComparisonInfo {
  std::string date;  // when the comparison ran, UTC
  std::string toolVersion;
};

// The report of a comparison of two value CSVs, its summary table holding
// `summary`.
std::string renderComparison(const CsvComparison& comparison, const ComparisonInfo& info,
                             const std::vector<SummaryRow>& summary);

}  // namespace kestrovalin::report
