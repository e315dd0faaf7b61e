#pragma once
// The file version a Windows module carries in its version resource.
#include <optional>
#include <string>

namespace kestrovalin::rilohost {

// The fixed file version of the module at `path` (UTF-8) as
// "MAJOR.MINOR.BUILD.REVISION", as Windows reads it; nullopt when the file
// cannot be read or has no version resource.
std::optional<std::string> fileVersionOf(const std::string& path);

}  // namespace kestrovalin::rilohost
