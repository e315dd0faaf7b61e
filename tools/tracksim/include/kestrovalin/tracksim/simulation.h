// One tracksim run: samples the scenario at the packet rate, encodes each
// packet, injects the faults and hands out the datagrams in send order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/tracksim/faults.h>
#include <kestrovalin/tracksim/scenario.h>
#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {

// The values the host receives for one packet, indexed by protocol::TrackValue.
using HostValues = std::array<float, protocol::kTrackValueCount>;

// Pose and lens fields of `header` (a template carrying the version bytes,
// payload length, packet number, timecode and uninterpreted fields) filled
// from the intended sample: pose through wirePoseFromHostCamera, focal
// lengths through focalFromFov, centre through centerNorm*FromOffset, all
// rounded once to float.
WireFields wireFieldsFromSample(const CameraSample& sample, const WireFields& header);

// The 24 values the host should receive for a packet:
// version bytes, packet number and timecode as the wire carries them; the
// position, angles (hostReportedAngles) and fields of view as intended,
// rounded to float (fields of view: 180 for a focal length the packet does
// not carry, NaN for a NaN one; a packet without its pose: position 0, pan
// -180, tilt 0, roll 180); the rest computed from the wire floats in single
// precision as the host does (focus, iris, zoom × 100000; mapped values and
// front lens shift as carried; (centre − 0.5) × 2000 and (0.5 − centre) ×
// 2000; k1 × 4; k2 × 16), a field the packet does not carry reading as 0.
HostValues expectedHostValues(const WireFields& wire, const CameraSample& sample);

struct SimulationConfig {
  ScenarioOptions scenario;
  double rate = 50.0;         // packets per second
  std::uint64_t count = 500;  // packets generated
  FaultOptions faults;
  // Version bytes, payload length, uninterpreted fields; packetNumber is the
  // first packet's number (it counts up by one and wraps after 255).
  WireFields header;
};

// Packets per `duration` seconds at `rate`: those at times i / rate < duration.
std::uint64_t packetCountFor(double duration, double rate);

struct GeneratedPacket {
  std::uint64_t index = 0;  // 0-based generation order
  double time = 0.0;        // index / rate, seconds from the start
  CameraSample intended;
  WireFields wire;
  std::vector<std::uint8_t> bytes;  // as encoded: with a short or nan fault, before corrupt or truncate
  AppliedFault fault;
  HostValues hostValues{};
};

struct Datagram {
  const std::vector<std::uint8_t>& bytes;
  std::uint64_t index;  // the generated packet it carries
  double time;          // seconds from the start at which it is sent
};

struct SimulationSummary {
  std::uint64_t generated = 0;
  std::uint64_t sent = 0;  // datagrams, duplicates counted twice
  FaultCounts faults;
};

// Runs the simulation. For each generated packet, in index order, calls
// onPacket; then calls onDatagram for what it sends at that point (nothing
// for a dropped packet or one held for a swap; two copies for a duplicate;
// the held packet after its partner). Exceptions from the callbacks stop the
// run and propagate.
SimulationSummary runSimulation(const SimulationConfig& config,
                                const std::function<void(const GeneratedPacket&)>& onPacket,
                                const std::function<void(const Datagram&)>& onDatagram);

}  // namespace kestrovalin::tracksim
