// The HTML report of a take (replay and listen --report): one self-contained
// file of inline SVG and CSS that reads without JavaScript and loads nothing
// from anywhere.
#pragma once

#include <string>

#include <kestrovalin/foundation/summary.h>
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

// The whole report as HTML text (UTF-8). Its summary table holds `summary`,
// the rows the terminal summary shows: each row's label (an Entry's name
// whole) in one cell and its text in the next.
std::string renderReport(const Take& take, const RunInfo& run, const foundation::SummaryRows& summary);

}  // namespace kestrovalin::report
