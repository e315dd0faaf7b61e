// The summary of a comparison of two value CSVs as rows: one per parameter,
// the orientation, and the counts of rows that differ or are present on one
// side only, then the result. The terminal and the comparison's report both
// render these rows.
#pragma once

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/report/csv_compare.h>

namespace kestrovalin::report {

foundation::SummaryRows comparisonSummaryRows(const CsvComparison& comparison);

}  // namespace kestrovalin::report
