// What a run of a command left.
#pragma once

#include <string>

namespace kestrovalin::testing {

struct CommandResult {
  int status = -1;  // its exit status; -1 when it did not exit by itself
  std::string out;  // standard output
  std::string err;  // standard error
};

}  // namespace kestrovalin::testing
