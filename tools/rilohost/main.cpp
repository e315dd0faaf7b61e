#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/foundation/standard_streams.h>
#include <kestrovalin/foundation/text_encoding.h>

namespace {

// `arguments`: the command line after the program name, UTF-8.
int runRilohost(const std::vector<std::string>& arguments) {
  if (!kestrovalin::foundation::ensureStandardDescriptors()) {
    std::fprintf(stderr, "rilohost: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  kestrovalin::foundation::useUtf8Console();
  const int status = kestrovalin::rilohost::run(arguments);
  return kestrovalin::foundation::checkedExitStatus("rilohost", status);
}

}  // namespace

#if defined(_WIN32)
// The command line as Windows holds it, UTF-16, so that every name arrives
// as the user typed it, in or outside the ANSI code page.
int wmain(int argc, wchar_t** argv) { return runRilohost(kestrovalin::foundation::utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return runRilohost(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
