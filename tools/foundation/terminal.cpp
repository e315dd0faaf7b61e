#include <kestrovalin/foundation/terminal.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <iterator>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {
namespace {

// The width taken for a terminal that does not tell its own.
constexpr std::size_t kAssumedColumns = 80;

// The number of the signal that asked for the stop, 0 for none. Set by the
// signal handler or by request() on any thread, read by the command's loop:
// a lock-free atomic serves both.
std::atomic<int> g_stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int number) { g_stopRequested.store(number); }

#if defined(_WIN32)
// raise() and the C runtime's own signals, as on POSIX.
using Handler = void (*)(int);
Handler g_previousInt = SIG_DFL;
Handler g_previousTerm = SIG_DFL;

// The numbers signalNumber() reports for the console's events.
constexpr int kInterrupt = 2;  // SIGINT
constexpr int kHangUp = 1;     // SIGHUP
constexpr int kQuit = 3;       // SIGQUIT

// Set once the StopSignals object is gone, that is, the outputs are finished.
HANDLE g_finished = nullptr;
// Windows ends the process about 5 s after a close, log-off or shut-down
// event; the handler gives the take most of that to finish.
constexpr DWORD kFinishWithinMs = 4500;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: g_stopRequested.store(kInterrupt); return TRUE;
    case CTRL_BREAK_EVENT: g_stopRequested.store(kQuit); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stopRequested.store(kHangUp);
      if (g_finished != nullptr) WaitForSingleObject(g_finished, kFinishWithinMs);
      return TRUE;
    default: return FALSE;
  }
}
#else
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kCaught)] {};
#endif

}  // namespace

bool isTerminal(int fd) noexcept {
#if defined(_WIN32)
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

StopSignals::StopSignals() {
  g_stopRequested.store(0);
#if defined(_WIN32)
  g_previousInt = std::signal(SIGINT, onStopSignal);
  g_previousTerm = std::signal(SIGTERM, onStopSignal);
  g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns early
  for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &action, &g_previous[i]);
#endif
}

StopSignals::~StopSignals() {
#if defined(_WIN32)
  // A handler waiting for the outputs lets Windows end the process now.
  if (g_finished != nullptr) SetEvent(g_finished);
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::signal(SIGINT, g_previousInt);
  std::signal(SIGTERM, g_previousTerm);
  // After a request the handler may still be waiting on the event: it stays.
  if (!requested() && g_finished != nullptr) {
    CloseHandle(g_finished);
    g_finished = nullptr;
  }
#else
  for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &g_previous[i], nullptr);
#endif
}

bool StopSignals::requested() noexcept { return g_stopRequested.load() != 0; }

int StopSignals::signalNumber() noexcept { return g_stopRequested.load(); }

int StopSignals::exitStatus() noexcept { return 128 + signalNumber(); }

void StopSignals::request() noexcept { g_stopRequested.store(SIGINT); }

std::size_t terminalColumns(std::FILE* to) noexcept {
#if defined(_WIN32)
  const intptr_t handle = _get_osfhandle(_fileno(to));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == -1 || !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
#else
  winsize size{};
  if (ioctl(fileno(to), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

std::size_t displayWidth(const std::string& text) noexcept {
  std::size_t columns = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xc0u) != 0x80u) ++columns;
  return columns;
}

std::string cutToWidth(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0u) == 0x80u) continue;
    if (seen++ == columns) return text.substr(0, i);
  }
  return text;
}

StatusLine::StatusLine(std::FILE* to, bool enabled, std::chrono::milliseconds interval)
    : to_(to), enabled_(enabled), interval_(interval) {}

StatusLine::~StatusLine() { clear(); }

bool StatusLine::due() const noexcept {
  return enabled_ && (width_ == 0 || std::chrono::steady_clock::now() - shownAt_ >= interval_);
}

std::size_t StatusLine::room() const noexcept {
  const std::size_t columns = terminalColumns(to_);
  return (columns > 1 ? columns : kAssumedColumns) - 1;
}

void StatusLine::show(const std::string& text) {
  if (!enabled_) return;
  const std::size_t room = this->room();
  const std::string fitted = cutToWidth(text, room);
  const std::size_t width = displayWidth(fitted);
  std::string line = "\r" + fitted;
  // Blanks over what is left of the longer line before, within the room.
  const std::size_t previous = (std::min)(width_, room);
  if (width < previous) line.append(previous - width, ' ');
  std::fputs(line.c_str(), to_);
  std::fflush(to_);
  width_ = width > 0 ? width : 1;
  shownAt_ = std::chrono::steady_clock::now();
}

void StatusLine::clear() {
  if (!enabled_ || width_ == 0) return;
  std::fputs(("\r" + std::string((std::min)(width_, room()), ' ') + "\r").c_str(), to_);
  std::fflush(to_);
  width_ = 0;
}

std::string progressBar(std::uint64_t done, std::uint64_t total, int barWidth) {
  const double fraction = total == 0 ? 0.0 : static_cast<double>(done > total ? total : done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * barWidth);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100.0));
  return bar + percent;
}

}  // namespace kestrovalin::foundation
