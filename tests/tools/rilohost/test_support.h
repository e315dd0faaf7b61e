// Helpers for the rilohost tests: running a subcommand in process with its
// console captured, CSV files and the summary's counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrovalin/testing/scratch_folder.h>

namespace kestrovalin::testing {

// How often `what` stands in `text`, overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& what);

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The whole records the capture at `path` holds, read as replay reads them.
std::size_t recordsIn(const std::string& path);

struct CommandResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `rilohost SUBCOMMAND ARGS...` in this process with both standard
// streams captured.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args);
// The same with standard error written to the file at `errPath` as it runs,
// so that another thread can follow it; `err` is that file's contents.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args,
                         const std::string& errPath);

// A command line that a rilohost command refuses as a usage error, and a part
// of what it says; `name` names the case in the test's name.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// A table of UsageCases for one command:
//   class ListenUsage : public UsageTable {};
//   TEST_P(ListenUsage, IsRefusedWithStatusTwo) { expectRefused("listen"); }
//   INSTANTIATE_TEST_SUITE_P(Cases, ListenUsage, ::testing::Values(...), usageCaseName);
class UsageTable : public ::testing::TestWithParam<UsageCase> {
 protected:
  // Runs `rilohost COMMAND ARGS...` in process: status 2, the message on
  // standard error.
  void expectRefused(const std::string& command) const {
    const CommandResult r = runCommand(command, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  }
};

inline std::string usageCaseName(const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; }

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
