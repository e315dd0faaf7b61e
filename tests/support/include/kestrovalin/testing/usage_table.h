// Tables of command lines that a command refuses as usage errors.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrovalin/testing/command_result.h>

namespace kestrovalin::testing {

// A command line that a command refuses as a usage error, and a part of what
// it says; `name` names the case in the test's name.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// A table of UsageCases for one command, run however the suite runs it:
//   class ListenUsage : public UsageTable {};
//   TEST_P(ListenUsage, IsRefusedWithStatusTwo) { expectRefused(runCommand("listen", GetParam().args)); }
//   INSTANTIATE_TEST_SUITE_P(Cases, ListenUsage, ::testing::Values(...), usageCaseName);
class UsageTable : public ::testing::TestWithParam<UsageCase> {
 protected:
  // Status 2, and the case's message on standard error.
  void expectRefused(const CommandResult& r) const {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  }
};

inline std::string usageCaseName(const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; }

}  // namespace kestrovalin::testing
