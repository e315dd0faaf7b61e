#include <kestrovalin/capture/frame_decoder.h>

#include <kestrovalin/capture/ip_address.h>
#include "protocol.h"

namespace kestrovalin::capture {
namespace {

using namespace detail;

constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;

// Address families that captures of the Null/Loop link types use for IPv6:
// Linux, Windows, the BSDs, macOS.
bool isIpv6Family(std::uint32_t family) {
  return family == 10 || family == 23 || family == 24 || family == 28 || family == 30;
}

// A view of the frame: `captured` bytes readable, `original` bytes on the wire.
struct Span {
  const std::uint8_t* data;
  std::size_t captured;
  std::size_t original;

  Span skip(std::size_t n) const { return {data + n, captured - n, original - n}; }
};

DecodedFrame verdict(FrameKind kind) {
  DecodedFrame frame;
  frame.kind = kind;
  return frame;
}

// A header of `need` bytes is missing: cut by the snap length when the wire
// frame had it, otherwise the frame itself is too short.
DecodedFrame missing(const Span& s, std::size_t need) {
  return verdict(s.original >= need ? FrameKind::Truncated : FrameKind::Malformed);
}

DecodedFrame decodeUdp(const Span& ipPayload, std::size_t declaredPayload, IpAddress src,
                       IpAddress dst) {
  // ipPayload.captured may exceed declaredPayload (link padding); the IP
  // length bounds the datagram.
  if (declaredPayload < kUdpHeader) return verdict(FrameKind::Malformed);
  if (ipPayload.captured < kUdpHeader) return verdict(FrameKind::Truncated);
  const std::uint8_t* udp = ipPayload.data;
  const std::size_t udpLength = be16(udp + 4);
  if (udpLength < kUdpHeader || udpLength > declaredPayload) return verdict(FrameKind::Malformed);

  DecodedFrame frame;
  frame.hasUdpHeader = true;
  frame.srcAddress = src;
  frame.dstAddress = dst;
  frame.srcPort = be16(udp);
  frame.dstPort = be16(udp + 2);
  frame.payloadOffset = kUdpHeader;
  if (udpLength <= ipPayload.captured) {
    frame.kind = FrameKind::Udp;
    frame.payloadSize = udpLength - kUdpHeader;
  } else {
    frame.kind = FrameKind::Truncated;
    frame.payloadSize = ipPayload.captured - kUdpHeader;
  }
  return frame;
}

DecodedFrame decodeIpv4(const Span& s) {
  if (s.captured < kIpv4MinHeader) return missing(s, kIpv4MinHeader);
  const std::uint8_t* ip = s.data;
  if ((ip[0] >> 4) != 4) return verdict(FrameKind::Malformed);
  const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  const std::size_t totalLength = be16(ip + 2);
  if (headerLength < kIpv4MinHeader || totalLength < headerLength) {
    return verdict(FrameKind::Malformed);
  }
  if (s.captured < headerLength) return missing(s, headerLength);
  const std::uint16_t fragment = be16(ip + 6);
  const bool moreFragments = (fragment & 0x2000) != 0;
  const bool laterFragment = (fragment & 0x1FFF) != 0;
  if (ip[9] != kProtoUdp) return verdict(FrameKind::NonUdp);
  if (moreFragments || laterFragment) return verdict(FrameKind::Fragment);

  IpAddress src = IpAddress::ipv4(ip[12], ip[13], ip[14], ip[15]);
  IpAddress dst = IpAddress::ipv4(ip[16], ip[17], ip[18], ip[19]);
  DecodedFrame frame = decodeUdp(s.skip(headerLength), totalLength - headerLength, src, dst);
  frame.payloadOffset += headerLength;
  return frame;
}

DecodedFrame decodeIpv6(const Span& s) {
  if (s.captured < kIpv6Header) return missing(s, kIpv6Header);
  const std::uint8_t* ip = s.data;
  if ((ip[0] >> 4) != 6) return verdict(FrameKind::Malformed);
  const std::size_t payloadLength = be16(ip + 4);
  IpAddress src;
  IpAddress dst;
  src.v6 = dst.v6 = true;
  for (std::size_t i = 0; i < 16; ++i) {
    src.bytes[i] = ip[8 + i];
    dst.bytes[i] = ip[24 + i];
  }

  // Walk the extension headers inside the declared payload.
  std::uint8_t next = ip[6];
  std::size_t offset = kIpv6Header;
  const std::size_t end = kIpv6Header + payloadLength;
  for (;;) {
    std::size_t length = 0;
    switch (next) {
      case kProtoUdp: {
        DecodedFrame frame = decodeUdp(s.skip(offset), end - offset, src, dst);
        frame.payloadOffset += offset;
        return frame;
      }
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60:   // destination options
      case 44:   // fragment
      case 51:   // authentication header
        break;
      default:
        return verdict(FrameKind::NonUdp);
    }
    if (offset + 2 > end) return verdict(FrameKind::Malformed);
    if (offset + 2 > s.captured) return verdict(FrameKind::Truncated);
    const std::uint8_t* ext = s.data + offset;
    if (next == 44) {
      length = 8;
    } else if (next == 51) {
      length = (static_cast<std::size_t>(ext[1]) + 2) * 4;
    } else {
      length = (static_cast<std::size_t>(ext[1]) + 1) * 8;
    }
    if (offset + length > end) return verdict(FrameKind::Malformed);
    if (offset + length > s.captured) return verdict(FrameKind::Truncated);
    if (next == 44) {
      const std::uint16_t fragment = be16(ext + 2);
      if ((fragment & 0xFFF9) != 0) return verdict(FrameKind::Fragment);
    }
    next = ext[0];
    offset += length;
  }
}

DecodedFrame decodeIp(const Span& s) {
  if (s.captured < 1) return missing(s, 1);
  switch (s.data[0] >> 4) {
    case 4: return decodeIpv4(s);
    case 6: return decodeIpv6(s);
    default: return verdict(FrameKind::NonUdp);
  }
}

DecodedFrame decodeByEtherType(const Span& s, std::uint16_t type) {
  if (type == kEtherIpv4) return decodeIpv4(s);
  if (type == kEtherIpv6) return decodeIpv6(s);
  return verdict(FrameKind::NonUdp);
}

DecodedFrame withOffset(DecodedFrame frame, std::size_t linkHeader) {
  frame.payloadOffset += linkHeader;
  return frame;
}

DecodedFrame decodeEthernet(const Span& s) {
  std::size_t offset = 12;
  for (;;) {
    if (s.captured < offset + 2) return missing(s, offset + 2);
    const std::uint16_t type = be16(s.data + offset);
    offset += 2;
    if (type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld) {
      offset += 2;  // the tag's priority and VLAN id
      continue;
    }
    return withOffset(decodeByEtherType(s.skip(offset), type), offset);
  }
}

DecodedFrame decodeFamily(const Span& s, std::uint32_t family) {
  if (family == kFamilyInet) return withOffset(decodeIpv4(s.skip(4)), 4);
  if (isIpv6Family(family)) return withOffset(decodeIpv6(s.skip(4)), 4);
  return verdict(FrameKind::NonUdp);
}

}  // namespace

DecodedFrame decodeFrame(LinkType link, const std::uint8_t* data, std::size_t captured,
                         std::size_t original) {
  const Span s{data, captured, original < captured ? captured : original};
  switch (link) {
    case LinkType::Ethernet:
      return decodeEthernet(s);
    case LinkType::LinuxSll:
      if (s.captured < 16) return missing(s, 16);
      return withOffset(decodeByEtherType(s.skip(16), be16(s.data + 14)), 16);
    case LinkType::LinuxSll2:
      if (s.captured < 20) return missing(s, 20);
      return withOffset(decodeByEtherType(s.skip(20), be16(s.data)), 20);
    case LinkType::Null: {
      if (s.captured < 4) return missing(s, 4);
      std::uint32_t family = static_cast<std::uint32_t>(s.data[0]) |
                             static_cast<std::uint32_t>(s.data[1]) << 8 |
                             static_cast<std::uint32_t>(s.data[2]) << 16 |
                             static_cast<std::uint32_t>(s.data[3]) << 24;
      if ((family & 0xFFFF0000u) != 0) {
        family = (family >> 24) | ((family >> 8) & 0xFF00u) | ((family << 8) & 0xFF0000u) |
                 (family << 24);
      }
      return decodeFamily(s, family);
    }
    case LinkType::Loop: {
      if (s.captured < 4) return missing(s, 4);
      const std::uint32_t family = static_cast<std::uint32_t>(s.data[0]) << 24 |
                                   static_cast<std::uint32_t>(s.data[1]) << 16 |
                                   static_cast<std::uint32_t>(s.data[2]) << 8 |
                                   static_cast<std::uint32_t>(s.data[3]);
      return decodeFamily(s, family);
    }
    case LinkType::Raw:
      return decodeIp(s);
    case LinkType::Ipv4:
      return decodeIpv4(s);
    case LinkType::Ipv6:
      return decodeIpv6(s);
  }
  return verdict(FrameKind::NonUdp);
}

}  // namespace kestrovalin::capture
