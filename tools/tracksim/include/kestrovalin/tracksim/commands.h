// The work behind tracksim's commands, callable without the executable.
#pragma once

#include <string>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/simulation.h>

namespace kestrovalin::tracksim {

// Capture time of the first packet in pcap output: seconds since the Unix
// epoch (2023-11-14 22:13:20 UTC), so that repeated runs give equal files.
constexpr double kCaptureEpoch = 1700000000.0;

// Generates the stream into every output of `command`. Throws (CaptureError,
// std::runtime_error) when an output cannot be opened or written; outputs
// are complete up to the packet where that happened.
SimulationSummary runGenerate(const GenerateCommand& command);

// "generated N packets, sent M datagrams; faults: drop a, corrupt b,
// truncate c, duplicate d, reorder e".
std::string describeSummary(const SimulationSummary& summary);

struct ConvertResult {
  capture::CaptureStats stats;
  std::uint64_t written = 0;  // packets written to the text file
};

// Copies every packet openCapture delivers into a text-format file. Throws
// CaptureError naming the input and frame at a damaged frame, after writing
// and closing what came before it.
ConvertResult runConvert(const ConvertCommand& command);

// "N frames: M written, T truncated, U not UDP, O other port, F fragments,
// X malformed".
std::string describeConvert(const ConvertResult& result);

}  // namespace kestrovalin::tracksim
