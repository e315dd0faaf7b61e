// Verdict names in test failure messages.
#pragma once

#include <ostream>

#include <kestrovalin/packet/checksum.h>

namespace kestrovalin::packet {

inline void PrintTo(Verdict verdict, std::ostream* os) {
  static const char* const names[] = {"Valid", "ShorterThanStaticSection", "ShorterThanDeclared",
                                      "BadChecksum"};
  *os << names[static_cast<int>(verdict)];
}

}  // namespace kestrovalin::packet
