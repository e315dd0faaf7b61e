// Captures for the tests of tracksim play: a stream mixed with datagrams that
// play must skip, written as a microsecond pcap of Ethernet frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/capture/frame_builder.h>

#include "test_support.h"

namespace kestrovalin::testing {

struct TimedFrame {
  capture::UdpFlow flow;
  std::vector<std::uint8_t> payload;
  double time = 0.0;  // seconds since the Unix epoch
};

// The frames as a microsecond pcap (pcapBytes).
inline std::vector<std::uint8_t> pcapBytes(const std::vector<TimedFrame>& frames) {
  std::vector<PcapRecord> records;
  for (const TimedFrame& f : frames) {
    PcapRecord r;
    r.bytes = capture::buildUdpFrame(capture::LinkType::Ethernet, f.flow, f.payload.data(), f.payload.size());
    r.originalLength = static_cast<std::uint32_t>(r.bytes.size());
    const double seconds = std::floor(f.time);
    r.seconds = static_cast<std::uint32_t>(seconds);
    r.micros = static_cast<std::uint32_t>(std::llround((f.time - seconds) * 1e6));
    records.push_back(std::move(r));
  }
  return pcapBytes(records);
}

// The stream (sent 127.0.0.1:6300 -> 127.0.0.1:6301, at the packets' times)
// with two strangers after every fourth datagram, at the same time: one from
// the stream's sender to port 6400, and one from 10.1.2.3 to port 6301.
// Each stranger carries a payload that no stream datagram has.
struct MixedCapture {
  std::vector<TimedFrame> frames;
  std::uint64_t otherPort = 0;
  std::uint64_t otherSender = 0;
};

// The start of play's frames row for the mixed capture with `sent` datagrams
// sent, up to its count of frames that are not UDP.
inline std::string framesRowOf(const MixedCapture& mixed, std::size_t sent) {
  return "  frames:        " + std::to_string(mixed.frames.size()) + " read: " + std::to_string(sent) + " sent, " +
         std::to_string(mixed.otherPort + mixed.otherSender) + " skipped (" + std::to_string(mixed.otherPort) +
         " to other ports, " + std::to_string(mixed.otherSender) + " from other senders, 0 not UDP";
}

inline MixedCapture mixedCapture(const std::vector<capture::CapturedPacket>& stream) {
  MixedCapture mixed;
  const capture::UdpFlow ours{capture::IpAddress::ipv4(127, 0, 0, 1), capture::IpAddress::ipv4(127, 0, 0, 1), 6300,
                              6301};
  capture::UdpFlow otherPort = ours;
  otherPort.dstPort = 6400;
  capture::UdpFlow otherSender = ours;
  otherSender.src = capture::IpAddress::ipv4(10, 1, 2, 3);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    mixed.frames.push_back({ours, stream[i].payload, stream[i].timestamp});
    if (i % 4 != 3) continue;
    const std::vector<std::uint8_t> stranger = {0xee, static_cast<std::uint8_t>(i), 0xee};
    mixed.frames.push_back({otherPort, stranger, stream[i].timestamp});
    mixed.frames.push_back({otherSender, stranger, stream[i].timestamp});
    ++mixed.otherPort;
    ++mixed.otherSender;
  }
  return mixed;
}

}  // namespace kestrovalin::testing
