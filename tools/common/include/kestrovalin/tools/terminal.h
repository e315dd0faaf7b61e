#pragma once
// Interaction with the user's terminal: whether a descriptor is one, Ctrl-C
// and termination requests, and a line that redraws itself in place.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrovalin::tools {

// True when the C runtime's descriptor `fd` refers to a terminal.
bool isTerminal(int fd) noexcept;

// Turns SIGINT and SIGTERM into a flag for the lifetime of the object (one
// at a time); the previous handlers come back on destruction.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool requested() noexcept;
  // The signal that requested the stop (SIGINT for request()), 0 for none.
  static int signalNumber() noexcept;
  // The status a command stopped by a signal exits with, as shells report
  // it: 128 + the signal's number (130 for SIGINT).
  static int exitStatus() noexcept;
  // Sets the flag as SIGINT would, for callers that run a command on a thread
  // of their own and stop it from another. A request made before the object
  // exists is dropped by its construction.
  static void request() noexcept;
};

// A status or progress line redrawn with a carriage return, at most about
// once per `interval`. Disabled (every call does nothing) unless `enabled`,
// which callers set only when `to` is a terminal.
class StatusLine {
 public:
  StatusLine(std::FILE* to, bool enabled, std::chrono::milliseconds interval);
  ~StatusLine();  // clears the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // True when the line is enabled and `interval` has passed since the last
  // redraw; then the caller builds the text and calls show().
  bool due() const noexcept;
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

}  // namespace kestrovalin::tools
