#pragma once
// rilohost inspect: shows single packets of a capture whole, the way the
// host sees each one. Its command line is inspect_options.cpp's.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrovalin::rilohost {

struct InspectOptions {
  std::string plugin;
  std::string capture;                // a path, or "-" for standard input
  std::optional<std::uint16_t> port;  // only UDP to this port; empty: every port
  std::string from;                   // only packets from this host; empty: every sender
  // The packets shown: the one of index `packet`, else the first `first`.
  std::optional<std::uint64_t> packet;
  std::uint64_t first = 0;
};

// Shows the packets asked for on standard output and returns the exit
// status (the help's "Exit status"). Throws foundation::UsageError for
// options it refuses, std::exception naming the file and the reason for a run
// that fails (the front writes it, status 1).
int inspect(const InspectOptions& options);

}  // namespace kestrovalin::rilohost
