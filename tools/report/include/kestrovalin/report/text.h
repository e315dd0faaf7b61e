// The report's texts: numbers printed into strings (foundation's
// formatted()), and text made safe to stand in HTML.
#pragma once

#include <string>

#include <kestrovalin/foundation/formatted.h>

namespace kestrovalin::report {

using foundation::formatted;

// `text` with &, <, >, " and ' replaced by their character references.
std::string escapeHtml(const std::string& text);

}  // namespace kestrovalin::report
