// The UDP ports of a tracking stream when nothing else is given: the
// destination, where the host listens, and the source the tools send from in
// the captures they write.
#pragma once

#include <cstdint>

namespace kestrovalin::capture {

inline constexpr std::uint16_t kTrackingPort = 6301;
inline constexpr std::uint16_t kTrackingSourcePort = 6300;

}  // namespace kestrovalin::capture
