// Decoding a captured frame down to its UDP payload: link-layer, IP and UDP
// headers.
//
// Works on caller-owned byte buffers and needs no capture library, so it is
// available in every build. Multi-byte header fields are in network byte
// order, except the address family of the Null link type, which is in the
// capturing machine's order and is accepted in either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <kestrovalin/capture/ip_address.h>

namespace kestrovalin::capture {

// The link types a capture may use. The pcap reader maps libpcap's DLT_*
// values onto these.
enum class LinkType {
  Ethernet,   // DLT_EN10MB, with any number of 802.1Q / 802.1ad tags
  LinuxSll,   // DLT_LINUX_SLL, Linux cooked capture v1 (16-byte header)
  LinuxSll2,  // DLT_LINUX_SLL2, Linux cooked capture v2 (20-byte header)
  Null,       // DLT_NULL, 4-byte address family in the capturing host's order
  Loop,       // DLT_LOOP, 4-byte address family in network order
  Raw,        // DLT_RAW, an IPv4 or IPv6 packet with no link header
  Ipv4,       // DLT_IPV4
  Ipv6,       // DLT_IPV6
};

// What a captured frame turned out to be.
enum class FrameKind {
  Udp,        // a whole UDP datagram: payload complete
  Truncated,  // a declared length runs past the captured bytes
  NonUdp,     // not IPv4/IPv6, or not UDP
  Fragment,   // an IP fragment (no reassembly is done)
  Malformed,  // headers contradict each other or the frame
};

struct DecodedFrame {
  FrameKind kind = FrameKind::Malformed;
  // Set when the UDP header was captured whole (kind Udp, and Truncated
  // frames whose cut lies after the UDP header).
  bool hasUdpHeader = false;
  IpAddress srcAddress;  // formatIpAddress gives its text
  IpAddress dstAddress;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  // The UDP payload inside the captured bytes: for Truncated frames only the
  // part that was captured; 0 and 0 without a UDP header.
  std::size_t payloadOffset = 0;
  std::size_t payloadSize = 0;
};

// Decodes one frame. `captured` bytes are readable at `data`; `original` is
// the frame's length on the wire (>= captured when the snap length cut it).
// Never reads at or past data + captured.
DecodedFrame decodeFrame(LinkType link, const std::uint8_t* data, std::size_t captured,
                         std::size_t original);

}  // namespace kestrovalin::capture
