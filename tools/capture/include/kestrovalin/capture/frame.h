// Link-layer, IP and UDP framing of captured datagrams: decoding a captured
// frame down to its UDP payload, and building frames around a payload.
//
// Everything here works on caller-owned byte buffers, needs no capture
// library and is available in every build. Multi-byte header fields are in
// network byte order, except the address family of the Null link type, which
// is in the capturing machine's order and is accepted in either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  std::string srcAddress;  // textual IPv4 or IPv6 address
  std::string dstAddress;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  // The UDP payload inside the captured bytes: for Truncated frames only the
  // part that was captured.
  std::size_t payloadOffset = 0;
  std::size_t payloadSize = 0;
};

// Decodes one frame. `captured` bytes are readable at `data`; `original` is
// the frame's length on the wire (>= captured when the snap length cut it).
// Never reads at or past data + captured.
DecodedFrame decodeFrame(LinkType link, const std::uint8_t* data, std::size_t captured,
                         std::size_t original);

// An IPv4 (4 bytes used) or IPv6 (16 bytes) address in network order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress ipv6(const std::array<std::uint8_t, 16>& bytes);
};

// Dotted quad for IPv4; RFC 5952 text (lower case, longest zero run as "::")
// for IPv6.
std::string formatIpAddress(const IpAddress& address);

// Parses a dotted-quad IPv4 address; false when `text` is not one.
bool parseIpv4Address(const std::string& text, IpAddress& address);

struct UdpFlow {
  IpAddress src = IpAddress::ipv4(127, 0, 0, 1);
  IpAddress dst = IpAddress::ipv4(127, 0, 0, 1);
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
};

// An IPv4 (header checksum set, TTL 64, no options, DF) or IPv6 packet, as the
// flow's addresses say (both must be of one family), carrying one UDP
// datagram with its checksum set. Throws std::length_error when the payload
// does not fit the IP length fields.
std::vector<std::uint8_t> buildIpUdpPacket(const UdpFlow& flow, const std::uint8_t* payload,
                                           std::size_t size);

// buildIpUdpPacket wrapped in the link header of `link`. Ethernet frames use
// the locally administered MAC addresses 02:00:00:00:00:01 (source) and
// 02:00:00:00:00:02 and carry no padding; cooked headers say "sent by us";
// Null writes the address family (2, or 24 for IPv6) in little-endian order,
// Loop in network order.
std::vector<std::uint8_t> buildUdpFrame(LinkType link, const UdpFlow& flow,
                                        const std::uint8_t* payload, std::size_t size);

}  // namespace kestrovalin::capture
