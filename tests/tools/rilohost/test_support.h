// Helpers for the rilohost tests: running a subcommand in process with its
// console captured, CSV files and the summary's counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrovalin/testing/scratch_folder.h>
#include <kestrovalin/testing/usage_table.h>

namespace kestrovalin::testing {

// How often `what` stands in `text`, overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& what);

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The whole records the capture at `path` holds, read as replay reads them.
std::size_t recordsIn(const std::string& path);

// Runs `rilohost SUBCOMMAND ARGS...` in this process with both standard
// streams captured.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args);
// The same with standard error written to the file at `errPath` as it runs,
// so that another thread can follow it; `err` is that file's contents.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args,
                         const std::string& errPath);

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The column of `name`; fails the test (and returns 0) when missing.
  std::size_t column(const std::string& name) const;
};

// A CSV file without quoted fields. Fails the test when a row's field count
// differs from the header's or the last line lacks its line break.
Csv readCsv(const std::string& path);

float parseFloat(const std::string& text);

// The counts of a summary written by replay or listen; -1 where a line is
// missing.
struct SummaryCounts {
  long long read = -1, accepted = -1, rejected = -1;
  long long staticSection = -1, shorterThanDeclared = -1, badChecksum = -1;
  long long missing = -1, repeated = -1, outOfOrder = -1;
  long long csvRows = -1;
};
SummaryCounts parseSummary(const std::string& text);

}  // namespace kestrovalin::testing
