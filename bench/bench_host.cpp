#include "bench_host.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#if defined(_WIN32)
#include <io.h>

#include <thread>
#else
#include <unistd.h>
#endif

namespace kestrovalin::bench {

void silencePluginConsole() {
  std::fflush(stdout);
#if defined(_WIN32)
  int ends[2];
  if (_pipe(ends, 1 << 16, _O_BINARY) != 0 || _dup2(ends[1], 1) != 0) throw std::runtime_error("cannot open a pipe");
  _close(ends[1]);
  // A large buffer, so that Wine's costly pipe writes are rare.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  // Drains the pipe until the process ends.
  std::thread([reader = ends[0]] {
    char bytes[1 << 16];
    while (_read(reader, bytes, sizeof bytes) > 0) {
    }
  }).detach();
#else
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) throw std::runtime_error("cannot open /dev/null");
  close(null);
#endif
}

}  // namespace kestrovalin::bench
