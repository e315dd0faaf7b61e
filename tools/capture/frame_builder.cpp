/*
 * Wraps a UDP payload in IP and link headers to make a complete frame. buildUdpFrame first gets
 * the IP packet from buildIpUdpPacket, then puts the header for the chosen LinkType in front of
 * it. Headers are written into zeroed buffers, and a checksum is taken once the bytes it covers
 * are in place. Mixed IP versions, a link type of the wrong version or an oversized payload end in
 * an exception, so no partial frame is returned.
 */
#include <kestrovalin/capture/frame_builder.h>

#include <stdexcept>

#include "protocol.h"

namespace kestrovalin::capture {

using namespace detail;

namespace {

// One's-complement sum of 16-bit big-endian words, odd byte padded with 0.
std::uint32_t onesSum(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  // The bound i + 1 < size also copes with size 0, where size - 1 would wrap.
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += be16(data + i);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  return sum;
}

// Folds the carries back in until none is left, then inverts: 0x2FFFE becomes 0x10000, then 1, and
// gives 0xFFFE.
std::uint16_t foldChecksum(std::uint32_t sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

std::vector<std::uint8_t> buildIpUdpPacket(const UdpFlow& flow, const std::uint8_t* payload,
                                           std::size_t size) {
  if (flow.src.v6 != flow.dst.v6) {
    throw std::invalid_argument("source and destination addresses differ in IP version");
  }
  const std::size_t udpLength = kUdpHeader + size;
  const std::size_t ipHeader = flow.src.v6 ? kIpv6Header : kIpv4MinHeader;
  const std::size_t addressSize = flow.src.v6 ? 16 : 4;
  // The header counts towards the 16-bit limit only for IPv4, as the length fields written below
  // do.
  if (udpLength + (flow.src.v6 ? 0 : ipHeader) > 0xFFFF) {
    throw std::length_error("UDP payload too large for one IP packet");
  }
  std::vector<std::uint8_t> packet(ipHeader + udpLength, 0);
  std::uint8_t* ip = packet.data();
  // Source and destination lie side by side, at 12 and 16 for IPv4 or 8 and 24 for IPv6, so one
  // onesSum call can cover both.
  const std::size_t srcAt = flow.src.v6 ? 8 : 12;
  const std::size_t dstAt = srcAt + addressSize;
  for (std::size_t i = 0; i < addressSize; ++i) {
    ip[srcAt + i] = flow.src.bytes[i];
    ip[dstAt + i] = flow.dst.bytes[i];
  }
  if (flow.src.v6) {
    ip[0] = 0x60;
    putBe16(packet, 4, static_cast<std::uint32_t>(udpLength));
    ip[6] = kProtoUdp;
    ip[7] = 64;  // hop limit
  } else {
    // Version 4 and a header of five 32-bit words, which matches the 20 bytes reserved; options
    // would need both changed.
    ip[0] = 0x45;
    putBe16(packet, 2, static_cast<std::uint32_t>(packet.size()));
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;    // time to live
    ip[9] = kProtoUdp;
    putBe16(packet, 10, foldChecksum(onesSum(0, ip, kIpv4MinHeader)));
  }

  std::uint8_t* udp = ip + ipHeader;
  putBe16(packet, ipHeader, flow.srcPort);
  putBe16(packet, ipHeader + 2, flow.dstPort);
  putBe16(packet, ipHeader + 4, static_cast<std::uint32_t>(udpLength));
  for (std::size_t i = 0; i < size; ++i) udp[kUdpHeader + i] = payload[i];

  // Pseudo-header: addresses, protocol, UDP length.
  std::uint32_t sum = onesSum(0, ip + srcAt, 2 * addressSize);
  sum += kProtoUdp;
  sum += static_cast<std::uint32_t>(udpLength & 0xFFFF) + static_cast<std::uint32_t>(udpLength >> 16);
  sum = onesSum(sum, udp, udpLength);
  std::uint16_t checksum = foldChecksum(sum);
  // In one's-complement arithmetic 0xFFFF equals 0, so the receiver's check still comes out right.
  if (checksum == 0) checksum = 0xFFFF;  // 0 means "no checksum"
  putBe16(packet, ipHeader + 6, checksum);
  return packet;
}

std::vector<std::uint8_t> buildUdpFrame(LinkType link, const UdpFlow& flow,
                                        const std::uint8_t* payload, std::size_t size) {
  const std::vector<std::uint8_t> ip = buildIpUdpPacket(flow, payload, size);
  std::vector<std::uint8_t> header;
  const std::uint16_t etherType = flow.src.v6 ? kEtherIpv6 : kEtherIpv4;
  const std::uint32_t family = flow.src.v6 ? kFamilyInet6Written : kFamilyInet;
  switch (link) {
    case LinkType::Ethernet:
      // The last two bytes are room for the EtherType written next.
      header = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0, 0};
      putBe16(header, 12, etherType);
      break;
    case LinkType::LinuxSll:
      header.assign(16, 0);
      putBe16(header, 0, 4);  // packet type: sent by us
      putBe16(header, 2, 1);  // ARPHRD_ETHER
      putBe16(header, 4, 6);
      header[6] = 0x02;
      header[11] = 0x01;
      putBe16(header, 14, etherType);
      break;
    case LinkType::LinuxSll2:
      header.assign(20, 0);
      putBe16(header, 0, etherType);
      header[7] = 1;  // interface index
      putBe16(header, 8, 1);  // ARPHRD_ETHER
      header[10] = 4;  // sent by us
      header[11] = 6;
      header[12] = 0x02;
      header[17] = 0x01;
      break;
    case LinkType::Null:
      // Null and Loop hold the same family number with opposite byte orders.
      header = {static_cast<std::uint8_t>(family), 0, 0, 0};
      break;
    case LinkType::Loop:
      header = {0, 0, 0, static_cast<std::uint8_t>(family)};
      break;
    case LinkType::Raw:
      break;
    case LinkType::Ipv4:
    case LinkType::Ipv6:
      if ((link == LinkType::Ipv6) != flow.src.v6) {
        throw std::invalid_argument("link type does not match the flow's IP version");
      }
      break;
  }
  // For Raw, Ipv4 and Ipv6 the header is empty and the frame is the bare IP packet.
  header.insert(header.end(), ip.begin(), ip.end());
  return header;
}

}  // namespace kestrovalin::capture
