// The HTML report of a comparison of two value CSVs (compare --report): one
// self-contained file of inline SVG and CSS that reads without JavaScript
// and loads nothing from anywhere.
#pragma once

#include <string>

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/report/csv_compare.h>

namespace kestrovalin::report {

struct ComparisonInfo {
  std::string date;  // when the comparison ran, UTC
  std::string toolVersion;
};

// The whole report as HTML text (UTF-8), its summary table holding
// `summary`, the rows the terminal summary shows.
std::string renderComparison(const CsvComparison& comparison, const ComparisonInfo& info,
                             const foundation::SummaryRows& summary);

}  // namespace kestrovalin::report
