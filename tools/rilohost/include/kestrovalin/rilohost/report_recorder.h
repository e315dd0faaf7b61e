#pragma once
// The --report of replay and listen: each buffer the session handled goes
// into the report's data model (with what the --truth file says the host
// should have made of it), and the HTML is written when the run ends.
//
// Memory stays bounded by the report's plot resolution; the truth file is
// read one row at a time alongside the take.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/host/plugin.h>
#include <kestrovalin/report/take_html.h>
#include <kestrovalin/report/take.h>
#include <kestrovalin/report/truth_sequence.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/summary.h>

namespace kestrovalin::rilohost {

struct ReportTarget {
  std::string path;       // the HTML file; empty: no report
  std::string truthPath;  // a tracksim --truth file; empty: none
};

class ReportRecorder {
 public:
  // Disabled (every call does nothing) when `target.path` is empty.
  // Otherwise asks the plugin for its name and interface version (its
  // console lines for these queries go where its others go) and opens the
  // truth file, so that a truth file that cannot be read stops the run
  // before it starts: throws std::runtime_error naming the file.
  // `run` carries the command, the source and its kind.
  ReportRecorder(const ReportTarget& target, const host::Plugin& plugin, const Session& session,
                 report::RunInfo run);
  ~ReportRecorder();
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  bool enabled() const noexcept { return take_ != nullptr; }

  // The buffer the session just processed and its verdict. A malformed or
  // unreadable truth file ends the comparison there (see truthError()); the
  // report goes on without it.
  void record(const std::uint8_t* data, std::size_t size, double time, protocol::Verdict verdict);

  // Renders the report and writes it through its partial file, put in
  // place when `putInPlace` (foundation::writeFileWhole); its summary table holds
  // `summary`, the rows the terminal summary shows. Throws
  // std::runtime_error naming the file when it cannot be written.
  void write(bool interrupted, const foundation::SummaryRows& summary, bool putInPlace = true);

  // The summary's rows of the truth comparison: a "warning" when the take
  // differs from the truth beyond the round trip's tolerances, naming the
  // largest difference of each kind and its packet; none otherwise.
  foundation::SummaryRows summaryRows() const;

  const std::string& path() const noexcept { return target_.path; }
  // Why the truth comparison stopped early, naming the file and line; empty
  // when it did not.
  const std::string& truthError() const noexcept { return truthError_; }

 private:
  ReportTarget target_;
  const Session& session_;
  report::RunInfo run_;
  std::unique_ptr<report::Take> take_;
  std::FILE* truthFile_ = nullptr;
  std::unique_ptr<report::TruthSequence> truth_;
  std::string truthError_;
  std::uint64_t missing_ = 0, repeated_ = 0, outOfOrder_ = 0;  // the sequence's counts before this buffer
};

}  // namespace kestrovalin::rilohost
