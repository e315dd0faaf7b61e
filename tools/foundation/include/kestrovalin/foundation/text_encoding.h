#pragma once
// Text crossing into and out of the tools: UTF-8 inside, UTF-16 at the
// Windows API, and the console.
#include <string>
#include <vector>

namespace kestrovalin::foundation {

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring wideText(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);

// The arguments wmain() receives, without the program name, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

// Call first in main(). The tools write UTF-8 to standard output and
// standard error. On Windows a console shows them as such only when its
// output code page is UTF-8: a console's page is set to UTF-8 for the run
// and given back at exit; a pipe or a file receives the same UTF-8 bytes.
// Elsewhere, nothing to do.
void useUtf8Console() noexcept;

}  // namespace kestrovalin::foundation
