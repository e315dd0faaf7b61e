#pragma once
// rilohost listen: receives the tracking stream on a UDP socket and hands
// each datagram to a plugin the way the host does, with optional CSV,
// recording and report. Its command line is listen_options.cpp's; the
// socket's set-up is listen_socket.h's, the recording listen_recording.h's,
// and the loop with its summary listen_loop.h's.
#include <cstdint>
#include <string>

#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/rilohost/report_recorder.h>

namespace kestrovalin::rilohost {

// --record's name for standard output (a pcap stream).
inline constexpr const char* kRecordToStandardOutput = "-";

struct ListenOptions {
  std::string plugin;
  foundation::HostPort udp;
  std::string from;           // empty: every sender
  std::string interfaceName;  // empty: the system's choice
  std::string record;         // empty: none; kRecordToStandardOutput, or FILE.pcap or FILE.pcapng
  std::string csv;
  std::string pluginConsole;
  ReportTarget report;
  std::uint64_t count = 0;  // 0: no limit
  double duration = 0.0;    // seconds; 0: no limit
  double silenceSeconds = kSilenceSeconds;
};

// Runs one take and returns the exit status (the help's "Exit status").
// Throws foundation::UsageError for options it refuses before the take,
// std::exception naming the file or address and the reason for a take that
// cannot start (the front writes it, status 1).
int listen(const ListenOptions& options);

// What listen refuses after parsing, for the front to report as a usage
// error of "rilohost listen".
foundation::UsageError listenUsageError(const std::string& why);

}  // namespace kestrovalin::rilohost
