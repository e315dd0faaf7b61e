/*
 * Converts text between UTF-8 and the UTF-16 of Windows calls, and switches a Windows console to
 * UTF-8 output until the process exits; on other systems the switch does nothing.
 */
#include <kestrovalin/foundation/text_encoding.h>

#if defined(_WIN32)
#include <cstdlib>

#include <io.h>
#include <windows.h>
#endif

namespace kestrovalin::foundation {

#if defined(_WIN32)

std::wstring wideText(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only measures, the second fills. With an explicit size no terminator is
  // counted: the two bytes of "é" give n = 1. Empty text returns earlier because the call rejects
  // size 0.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string utf8Text(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8Text(argv[i]));
  return arguments;
}

namespace {

UINT consolePageBefore = 0;

void giveBackConsolePage() { SetConsoleOutputCP(consolePageBefore); }

bool isConsole(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

}  // namespace

void useUtf8Console() noexcept {
  if (!isConsole(1) && !isConsole(2)) return;
  const UINT before = GetConsoleOutputCP();
  // The exit handler is registered only after a successful change, so consolePageBefore holds a
  // real page whenever it runs.
  if (before == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  consolePageBefore = before;
  std::atexit(giveBackConsolePage);
}

#else

void useUtf8Console() noexcept {}

#endif

}  // namespace kestrovalin::foundation
