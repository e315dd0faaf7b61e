#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/tools/standard_streams.h>

int main(int argc, char** argv) {
  if (!kestrovalin::tools::ensureStandardDescriptors()) {
    std::fprintf(stderr, "rilohost: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  const int status = kestrovalin::rilohost::run(std::vector<std::string>(argv + 1, argv + argc));
  return kestrovalin::tools::checkedExitStatus("rilohost", status);
}
