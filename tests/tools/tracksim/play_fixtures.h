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

namespace kestrovalin::testing {

struct TimedFrame {
  capture::UdpFlow flow;
  std::vector<std::uint8_t> payload;
  double time = 0.0;  // seconds since the Unix epoch
};

inline void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A little-endian microsecond pcap (Ethernet, snap length 65535).
inline std::vector<std::uint8_t> pcapBytes(const std::vector<TimedFrame>& frames) {
  std::vector<std::uint8_t> out = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00};
  for (std::uint32_t v : {0u, 0u, 65535u, 1u}) putLe32(out, v);
  for (const TimedFrame& f : frames) {
    const std::vector<std::uint8_t> bytes =
        capture::buildUdpFrame(capture::LinkType::Ethernet, f.flow, f.payload.data(), f.payload.size());
    const double seconds = std::floor(f.time);
    putLe32(out, static_cast<std::uint32_t>(seconds));
    putLe32(out, static_cast<std::uint32_t>(std::llround((f.time - seconds) * 1e6)));
    putLe32(out, static_cast<std::uint32_t>(bytes.size()));
    putLe32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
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
