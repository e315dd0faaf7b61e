#pragma once
// The text of replay's progress line, from what the run knows without a
// second pass through the capture: the packets played, the capture's bytes
// read (its file position) and its length.
#include <cstdint>
#include <string>

namespace kestrovalin::rilohost {

struct ReplayPosition {
  std::uint64_t packets = 0;   // played so far, over every pass
  std::uint64_t position = 0;  // bytes of the current pass's capture read
  std::uint64_t size = 0;      // the capture's length in bytes; 0: unknown (a pipe)
  std::uint64_t count = 0;     // --count; 0: none
  bool loop = false;           // --loop: the capture's end is not the run's
};

// "replaying [###.......]  30%  1234 packets" when the run's end can be
// told: by the bytes read of the capture's length, or by the packets of
// --count, whichever comes first; "replaying: 1234 packets" otherwise (a
// pipe, or --loop without --count).
std::string replayProgressText(const ReplayPosition& progress);

}  // namespace kestrovalin::rilohost
