#pragma once
// The 24 parameter names, in the order the plugin declares and publishes them.
//
// The strings have static storage and stay valid while the library is loaded;
// every declaration and publication of a parameter hands the host the same
// pointer from this table.
#include <cstddef>

namespace kestrovalin::plugin {

inline constexpr std::size_t kParameterCount = 24;

extern const char* const kParameterNames[kParameterCount];

}  // namespace kestrovalin::plugin
