#pragma once
// rilohost replay: plays the packets of a capture through a plugin the way
// the host does, with a summary and optional CSV and report. Its command
// line is replay_options.cpp's.
#include <cstdint>
#include <optional>
#include <string>

#include <kestrovalin/rilohost/report_recorder.h>

namespace kestrovalin::rilohost {

struct ReplayOptions {
  std::string plugin;
  std::string capture;                 // a path, or "-" for standard input
  std::optional<std::uint16_t> port;   // only UDP to this port; empty: every port
  std::string from;                    // only packets from this host; empty: every sender
  std::string csv;
  std::string pluginConsole;
  ReportTarget report;
  double speed = 0.0;  // times the capture's pace; 0: as fast as possible
  bool loop = false;
  std::uint64_t count = 0;  // 0: no limit
};

// Runs one replay and returns the exit status (the help's "Exit status").
// Throws foundation::UsageError for options it refuses before the replay,
// std::exception naming the file and the reason for a replay that cannot
// start (the front writes it, status 1).
int replay(const ReplayOptions& options);

}  // namespace kestrovalin::rilohost
