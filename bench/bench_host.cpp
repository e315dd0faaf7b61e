/*
 * Redirects descriptor 1 for the rest of the process, with one branch for Windows and one for the
 * other systems; the old target is not saved, and a failed step throws std::runtime_error.
 */
#include "bench_host.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cstdint>
#else
#include <unistd.h>
#endif

namespace kestrovalin::bench {

void silencePluginConsole() {
  // Text still buffered has to leave before the switch, or it would end up in the new target.
  std::fflush(stdout);
#if defined(_WIN32)
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"kvc", 0, path) == 0)
    throw std::runtime_error("cannot name a temporary file for the plugin's console");
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a temporary file for the plugin's console");
  // The new descriptor takes over the handle, so _close below releases both, while descriptor 1
  // keeps the file open.
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0 || _dup2(descriptor, 1) != 0) throw std::runtime_error("cannot point the plugin's console at a file");
  _close(descriptor);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
#else
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) throw std::runtime_error("cannot open /dev/null");
  close(null);
#endif
}

}  // namespace kestrovalin::bench
