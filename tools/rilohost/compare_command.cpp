/*
 * Runs one comparison of two CSVs from start to finish. compare() checks the paths, opens both
 * inputs, lets CsvComparison pull lines from them through callbacks, then prints the summary and
 * the listings. The optional HTML report is built from the same comparison and the same summary
 * rows, so both outputs agree. Failures to open an input or flush the output leave as exceptions
 * that carry the system's reason.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/report/csv_compare.h>
#include <kestrovalin/report/comparison_html.h>
#include <kestrovalin/report/comparison_summary.h>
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

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
  File file(foundation::openFile(path, "rb"));
  if (!file) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  return file;
}

// uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long.
unsigned long long u(std::uint64_t value) { return value; }

// The summary's labels and their colons are padded to this width.
constexpr int kCompareLabelWidth = 18;

// The list's total can exceed the entries it kept: with 25 rows and 20 entries, the title says 25
// and the last line "and 5 more". An empty list prints nothing, not even its title.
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
  // Both checks come before any input is opened or the report is written, so a refused command
  // line costs no reading.
  foundation::refuseSameFiles("rilohost compare", {{"A.csv", options.a}, {"B.csv", options.b}},
                              {{"--report", options.report}});
  foundation::refuseOutputs("rilohost compare", {[&] {
    if (!options.report.empty()) foundation::checkOutputTarget(options.report);
  }});
  // Taken before the reading starts, so the report carries the time the run began and not the time
  // it was rendered.
  const std::string started = foundation::utcNow();
  File a = openForReading(options.a);
  File b = openForReading(options.b);
  // The callbacks below borrow these raw pointers; a and b keep ownership and, being declared
  // before the comparison, are closed only after it is destroyed.
  std::FILE* fileA = a.get();
  std::FILE* fileB = b.get();
  const std::string pathA = options.a, pathB = options.b;
  report::CsvComparison comparison(
      pathA, [fileA, pathA](std::string& line) { return foundation::readLine(fileA, pathA, line); }, pathB,
      [fileB, pathB](std::string& line) { return foundation::readLine(fileB, pathB, line); });
  // Progress goes to standard error, which keeps it out of a redirected comparison.
  foundation::StatusLine status(stderr, foundation::isTerminal(host::descriptors::kStderr), std::chrono::milliseconds(200));
  comparison.run([&status](std::uint64_t rows) {
    if (status.due()) status.show(std::to_string(rows) + " rows read");
  });
  // The progress line has to go before the results are printed, or the two would mix on a
  // terminal.
  status.clear();
  const foundation::SummaryRows summary = report::comparisonSummaryRows(comparison);
  writeComparison(stdout, comparison, summary);
  // Output may sit in the buffer until now, so a full disk or closed pipe can first show here. The
  // throw comes before the report is written.
  if (std::fflush(stdout) != 0)
    throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
  if (!options.report.empty()) {
    foundation::writeFileWhole(options.report,
                          report::renderComparison(comparison, {started, KV_VERSION_STRING}, summary));
    std::fprintf(stdout, "report: %s\n", options.report.c_str());
  }
  // Differences in value do not change the status; what counts is whether the comparison is
  // complete.
  return comparison.complete() ? 0 : 1;
}

}  // namespace kestrovalin::rilohost
