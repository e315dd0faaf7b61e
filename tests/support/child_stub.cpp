// A program for the child-process helper's tests to start. Its first
// argument says what it does:
//   stoppable MARKER  waits until it is asked to stop (SIGINT; on Windows
//                     Ctrl-Break), then writes MARKER and exits with 3
//   unstoppable       waits for ever, ignoring those requests
//   echo              copies standard input to standard output
//   streams           writes "out" to standard output, "err" to standard error
//   env NAME          writes the value of the variable NAME
//   exit N            exits with N
//   touch NAME        creates the file NAME, holding "touched\n"
// It says "ready" on standard output once a waiting mode waits.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
HANDLE g_stopped = nullptr;
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_BREAK_EVENT && event != CTRL_C_EVENT) return FALSE;
  SetEvent(g_stopped);
  return TRUE;
}
BOOL WINAPI ignoreConsoleEvent(DWORD) { return TRUE; }
#else
volatile std::sig_atomic_t g_stopped = 0;
void onInterrupt(int) { g_stopped = 1; }
#endif

void sayReady() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

int stoppable(const char* marker) {
#if defined(_WIN32)
  g_stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  sayReady();
  WaitForSingleObject(g_stopped, INFINITE);
#else
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sayReady();
  sigdelset(&waiting, SIGINT);
  while (!g_stopped) sigsuspend(&waiting);
#endif
  if (std::FILE* file = std::fopen(marker, "wb")) {
    std::fputs("stopped\n", file);
    std::fclose(file);
  }
  return 3;
}

int unstoppable() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
  sayReady();
  Sleep(INFINITE);
#else
  std::signal(SIGINT, SIG_IGN);
  sayReady();
  for (;;) pause();
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stoppable" && argc > 2) return stoppable(argv[2]);
  if (mode == "unstoppable") return unstoppable();
  if (mode == "echo") {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (mode == "streams") {
    std::fputs("out", stdout);
    std::fflush(stdout);
    std::fputs("err", stderr);
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::fputs(value != nullptr ? value : "(unset)", stdout);
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "touch" && argc > 2) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 1;
    std::fputs("touched\n", file);
    return std::fclose(file) == 0 ? 0 : 1;
  }
  std::fputs("child_stub: unknown mode\n", stderr);
  return 64;
}
