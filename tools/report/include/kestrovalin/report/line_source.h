// Where the report's readers take their lines from.
#pragma once

#include <functional>
#include <string>

namespace kestrovalin::report {

// Reads the next line (without its end) into the string; false at the end.
using LineSource = std::function<bool(std::string&)>;

}  // namespace kestrovalin::report
