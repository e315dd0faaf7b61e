#include "bench_host.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kestrovalin::bench {

void silencePluginConsole() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) throw std::runtime_error("cannot open /dev/null");
  close(null);
}

}  // namespace kestrovalin::bench
