// A verdict in a test's failure message: its words.
#pragma once

#include <ostream>

#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::protocol {

inline void PrintTo(Verdict verdict, std::ostream* os) { *os << '"' << verdictText(verdict) << '"'; }

}  // namespace kestrovalin::protocol
