// The report's texts: numbers printed into strings, and text made safe to
// stand in HTML.
#pragma once

#include <string>

namespace kestrovalin::report {

// std::snprintf's text of `format` and its arguments, whole however long.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string formatted(const char* format, ...);

// `text` with &, <, >, " and ' replaced by their character references.
std::string escapeHtml(const std::string& text);

}  // namespace kestrovalin::report
