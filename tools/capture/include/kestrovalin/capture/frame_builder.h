// Building captured frames around a UDP payload: IPv4 or IPv6 and UDP
// headers with valid checksums, in the link header of a chosen link type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kestrovalin/capture/frame_decoder.h>
#include <kestrovalin/capture/ip_address.h>

namespace kestrovalin::capture {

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
