#pragma once
// Times of the wall clock as the tools show them.
#include <string>

namespace kestrovalin::foundation {

// The current time as "YYYY-MM-DD hh:mm:ss UTC".
std::string utcNow();

// Local time of day with milliseconds, "17:32:18.123", of a time in seconds
// since the Unix epoch.
std::string timeOfDay(double secondsSinceEpoch);

}  // namespace kestrovalin::foundation
