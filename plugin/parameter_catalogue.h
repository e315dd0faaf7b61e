#pragma once
// The parameter names the plugin declares and publishes, in publish order.
//
// The one array every declaration and publication reads, so that the host is
// handed the same pointer for a parameter each time. The strings have static
// storage and stay valid while the library is loaded.
#include <array>

#include <kestrovalin/protocol/track_values.h>

namespace kestrovalin::plugin {

extern const std::array<const char*, protocol::kTrackValueCount> kParameterNames;

}  // namespace kestrovalin::plugin
