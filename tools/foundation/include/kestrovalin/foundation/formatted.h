#pragma once
// Numbers printed into strings.
#include <string>

namespace kestrovalin::foundation {

// std::snprintf's text of `format` and its arguments, whole however long.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string formatted(const char* format, ...);

}  // namespace kestrovalin::foundation
