// Verdict names in test failure messages.
#pragma once

#include <ostream>

#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::protocol {

inline void PrintTo(Verdict verdict, std::ostream* os) { *os << '"' << verdictText(verdict) << '"'; }

}  // namespace kestrovalin::protocol
