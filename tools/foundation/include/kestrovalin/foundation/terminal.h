#pragma once
// Interaction with the user's terminal: whether a descriptor is one, Ctrl-C
// and termination requests, and a line that redraws itself in place.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrovalin::foundation {

// True when the C runtime's descriptor `fd` refers to a terminal.
bool isTerminal(int fd) noexcept;

// Turns every ending that can be caught into a stop request, for the
// lifetime of the object (one at a time), so that a take ends as cleanly as
// on Ctrl-C: on POSIX SIGINT, SIGTERM, SIGHUP (the terminal or ssh session
// closed) and SIGQUIT; on Windows the console's Ctrl-C, Ctrl-Break, close,
// log-off and shut-down events. For the last three Windows ends the process
// as soon as the handler returns, so the handler waits (up to the few
// seconds Windows allows) until this object is destroyed: create it before
// the take and destroy it once the outputs are finished. The previous
// handlers come back on destruction.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool requested() noexcept;
  // The signal that requested the stop, 0 for none: SIGINT (2) for Ctrl-C
  // and request(), SIGTERM (15), SIGHUP (1) also for the Windows console's
  // close, log-off and shut-down events, SIGQUIT (3) also for Ctrl-Break.
  static int signalNumber() noexcept;
  // The status a command stopped by a signal exits with, as shells report
  // it: 128 + signalNumber() (130 for Ctrl-C, 143 for SIGTERM, 129 for
  // SIGHUP or a closed console, 131 for SIGQUIT or Ctrl-Break).
  static int exitStatus() noexcept;
  // Sets the flag as SIGINT would, for callers that run a command on a thread
  // of their own and stop it from another. A request made before the object
  // exists is dropped by its construction.
  static void request() noexcept;
};

// How a run that watches StopSignals ends on each of them, for the help of
// the commands.
inline constexpr const char* kStopSignalsHelp =
    "Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal or the ssh session closed)\n"
    "and SIGQUIT stop the run cleanly, as do the Windows console's Ctrl-C,\n"
    "Ctrl-Break, close, log-off and shut-down events. The run then exits with 128\n"
    "+ the signal's number: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP or a\n"
    "closed console, 131 for SIGQUIT or Ctrl-Break (1 when a write failed as\n"
    "well). A closed standard output (| head) is a failed write, named once: the\n"
    "files are still finished, and the status is 1.";

// The width in columns of the terminal `to` writes to; 0 when it is none or
// the system does not tell.
std::size_t terminalColumns(std::FILE* to) noexcept;

// The columns `text` (UTF-8) takes: one per character.
std::size_t displayWidth(const std::string& text) noexcept;

// `text` cut to at most `columns` characters, at a character's boundary.
std::string cutToWidth(const std::string& text, std::size_t columns);

// A status or progress line redrawn with a carriage return, at most about
// once per `interval`. Disabled (every call does nothing) unless `enabled`,
// which callers set only when `to` is a terminal. The line is kept within
// room() so that the terminal never wraps it: a wrapped line would pile up,
// as the carriage return goes back to its last row only.
class StatusLine {
 public:
  StatusLine(std::FILE* to, bool enabled, std::chrono::milliseconds interval);
  ~StatusLine();  // clears the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // True when the line is enabled and `interval` has passed since the last
  // redraw; then the caller builds the text and calls show().
  bool due() const noexcept;
  // The columns a line may take: one fewer than the terminal's width (80
  // where it does not tell), as the last column would wrap on some terminals.
  std::size_t room() const noexcept;
  // Draws `text`, cut to room().
  void show(const std::string& text);
  // Erases the line so that ordinary messages start on a clean line.
  void clear();

 private:
  std::FILE* to_;
  bool enabled_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point shownAt_{};
  std::size_t width_ = 0;
};

// "[#########...........]  45%" for `done` of `total`, `barWidth` cells.
std::string progressBar(std::uint64_t done, std::uint64_t total, int barWidth);

}  // namespace kestrovalin::foundation
