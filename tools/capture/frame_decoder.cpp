/*
 * Locates the UDP datagram in a captured frame and reports its ports, addresses and payload
 * position, or the kind of frame found instead. decodeFrame creates one DecodedFrame and passes it
 * by reference through the link, IP and UDP decoders. The Span covers the whole frame throughout,
 * and a growing offset marks the current layer, so payloadOffset is right as soon as decodeUdp
 * sets it. The IP decoders fill in the addresses last, and only if decodeUdp has set hasUdpHeader.
 */
#include <kestrovalin/capture/frame_decoder.h>

#include <cstring>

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

// The frame: `captured` bytes readable, `original` bytes on the wire.
struct Span {
  const std::uint8_t* data;
  std::size_t captured;
  std::size_t original;
};

// Each decoder below fills `frame`, which starts as a default DecodedFrame,
// in place: the frame's bytes from `offset` on are the layer it decodes.

void verdict(DecodedFrame& frame, FrameKind kind) { frame.kind = kind; }

// A header of `need` bytes (from `offset`) is missing: cut by the snap length
// when the wire frame had it, otherwise the frame itself is too short.
void missing(const Span& s, std::size_t need, DecodedFrame& frame) {
  // need is compared with the whole frame's length, so callers add their own offset: an IPv4
  // header behind plain Ethernet needs 14 + 20 = 34 bytes.
  frame.kind = s.original >= need ? FrameKind::Truncated : FrameKind::Malformed;
}

// The UDP header at `offset`; `declaredPayload`: the bytes the IP header
// gives it.
void decodeUdp(const Span& s, std::size_t offset, std::size_t declaredPayload, DecodedFrame& frame) {
  // The captured bytes may run past the declared payload (link padding); the
  // IP length bounds the datagram.
  const std::size_t captured = s.captured - offset;
  if (declaredPayload < kUdpHeader) return verdict(frame, FrameKind::Malformed);
  if (captured < kUdpHeader) return verdict(frame, FrameKind::Truncated);
  const std::uint8_t* udp = s.data + offset;
  const std::size_t udpLength = be16(udp + 4);
  // Nothing but kind has been written to the frame up to here, so a rejected datagram leaves no
  // ports behind.
  if (udpLength < kUdpHeader || udpLength > declaredPayload) return verdict(frame, FrameKind::Malformed);
  frame.hasUdpHeader = true;
  frame.srcPort = be16(udp);
  frame.dstPort = be16(udp + 2);
  frame.payloadOffset = offset + kUdpHeader;
  if (udpLength <= captured) {
    frame.kind = FrameKind::Udp;
    frame.payloadSize = udpLength - kUdpHeader;
  } else {
    frame.kind = FrameKind::Truncated;
    // At offset 34 with 100 bytes in the capture, 66 belong to UDP; a UDP length of 200 then gives
    // a payloadSize of 58.
    frame.payloadSize = captured - kUdpHeader;
  }
}

void decodeIpv4(const Span& s, std::size_t offset, DecodedFrame& frame) {
  // Callers have checked that offset lies within the captured bytes; otherwise this would wrap to
  // a huge count and defeat the checks below.
  const std::size_t captured = s.captured - offset;
  if (captured < kIpv4MinHeader) return missing(s, offset + kIpv4MinHeader, frame);
  const std::uint8_t* ip = s.data + offset;
  if ((ip[0] >> 4) != 4) return verdict(frame, FrameKind::Malformed);
  const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  const std::size_t totalLength = be16(ip + 2);
  // A total length smaller than the header would wrap the payload size handed to decodeUdp.
  if (headerLength < kIpv4MinHeader || totalLength < headerLength) return verdict(frame, FrameKind::Malformed);
  if (captured < headerLength) return missing(s, offset + headerLength, frame);
  const std::uint16_t fragment = be16(ip + 6);
  const bool moreFragments = (fragment & 0x2000) != 0;
  const bool laterFragment = (fragment & 0x1FFF) != 0;
  if (ip[9] != kProtoUdp) return verdict(frame, FrameKind::NonUdp);
  // First fragments are refused too, although they hold the UDP header, because the datagram is
  // not complete.
  if (moreFragments || laterFragment) return verdict(frame, FrameKind::Fragment);
  decodeUdp(s, offset + headerLength, totalLength - headerLength, frame);
  // A datagram cut in its payload still has hasUdpHeader set and so gets its addresses; other
  // failures leave them at their defaults.
  if (!frame.hasUdpHeader) return;
  std::memcpy(frame.srcAddress.bytes.data(), ip + 12, 4);
  std::memcpy(frame.dstAddress.bytes.data(), ip + 16, 4);
}

void decodeIpv6(const Span& s, std::size_t start, DecodedFrame& frame) {
  const std::size_t captured = s.captured - start;
  if (captured < kIpv6Header) return missing(s, start + kIpv6Header, frame);
  const std::uint8_t* ip = s.data + start;
  if ((ip[0] >> 4) != 6) return verdict(frame, FrameKind::Malformed);
  const std::size_t payloadLength = be16(ip + 4);

  // Walk the extension headers inside the declared payload.
  std::uint8_t next = ip[6];
  // Counts from the IPv6 header, not from the frame; start is added only when decodeUdp is called.
  std::size_t offset = kIpv6Header;
  const std::size_t end = kIpv6Header + payloadLength;
  for (;;) {
    std::size_t length = 0;
    switch (next) {
      case kProtoUdp: {
        // end - offset is what the extension headers leave for UDP: a payload length of 108 with
        // one 8-byte header leaves 148 - 48 = 100.
        decodeUdp(s, start + offset, end - offset, frame);
        if (!frame.hasUdpHeader) return;
        frame.srcAddress.v6 = frame.dstAddress.v6 = true;
        std::memcpy(frame.srcAddress.bytes.data(), ip + 8, 16);
        std::memcpy(frame.dstAddress.bytes.data(), ip + 24, 16);
        return;
      }
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60:   // destination options
      case 44:   // fragment
      case 51:   // authentication header
        break;
      default:
        frame.kind = FrameKind::NonUdp;
        return;
    }
    // The type and length bytes are needed first, and the full header is checked once its length
    // is known. In both steps the declared end is tested before the captured one, so Malformed
    // wins over Truncated.
    if (offset + 2 > end) return verdict(frame, FrameKind::Malformed);
    if (offset + 2 > captured) return verdict(frame, FrameKind::Truncated);
    const std::uint8_t* ext = ip + offset;
    if (next == 44) {
      length = 8;
    } else if (next == 51) {
      // A length byte of 4 means (4 + 2) * 4 = 24 bytes here, but (4 + 1) * 8 = 40 in the branch
      // below.
      length = (static_cast<std::size_t>(ext[1]) + 2) * 4;
    } else {
      length = (static_cast<std::size_t>(ext[1]) + 1) * 8;
    }
    if (offset + length > end) return verdict(frame, FrameKind::Malformed);
    if (offset + length > captured) return verdict(frame, FrameKind::Truncated);
    if (next == 44) {
      const std::uint16_t fragment = be16(ext + 2);
      // A fragment header that splits nothing, with offset 0 and no more fragments, is stepped
      // over like the others. A real fragment stops here, before the protocol behind it is known.
      if ((fragment & 0xFFF9) != 0) return verdict(frame, FrameKind::Fragment);
    }
    next = ext[0];
    // length is at least 8 in each branch, so the walk always moves forward.
    offset += length;
  }
}

void decodeIp(const Span& s, std::size_t offset, DecodedFrame& frame) {
  if (s.captured < offset + 1) return missing(s, offset + 1, frame);
  switch (s.data[offset] >> 4) {
    case 4: return decodeIpv4(s, offset, frame);
    case 6: return decodeIpv6(s, offset, frame);
    default: frame.kind = FrameKind::NonUdp;
  }
}

void decodeByEtherType(const Span& s, std::size_t offset, std::uint16_t type, DecodedFrame& frame) {
  // The type promises a version, and the decoder called here answers Malformed if the packet's
  // first nibble disagrees.
  if (type == kEtherIpv4) return decodeIpv4(s, offset, frame);
  if (type == kEtherIpv6) return decodeIpv6(s, offset, frame);
  frame.kind = FrameKind::NonUdp;
}

void decodeEthernet(const Span& s, DecodedFrame& frame) {
  // The type field follows two 6-byte MAC addresses. Each VLAN tag puts another type field 4 bytes
  // further on, so the loop reads at 12, 16, 20 and so on until it meets one that is not a tag.
  std::size_t offset = 12;
  for (;;) {
    if (s.captured < offset + 2) return missing(s, offset + 2, frame);
    const std::uint16_t type = be16(s.data + offset);
    offset += 2;
    if (type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld) {
      offset += 2;  // the tag's priority and VLAN id
      continue;
    }
    return decodeByEtherType(s, offset, type, frame);
  }
}

void decodeFamily(const Span& s, std::uint32_t family, DecodedFrame& frame) {
  // The IP packet starts behind the 4-byte family field, whose presence decodeFrame has checked.
  if (family == kFamilyInet) return decodeIpv4(s, 4, frame);
  if (isIpv6Family(family)) return decodeIpv6(s, 4, frame);
  frame.kind = FrameKind::NonUdp;
}

}  // namespace

DecodedFrame decodeFrame(LinkType link, const std::uint8_t* data, std::size_t captured,
                         std::size_t original) {
  // Keeps original at least as large as captured, so a frame with an understated wire length is
  // not judged shorter than its readable bytes.
  const Span s{data, captured, original < captured ? captured : original};
  DecodedFrame frame;
  switch (link) {
    case LinkType::Ethernet:
      decodeEthernet(s, frame);
      return frame;
    case LinkType::LinuxSll:
      if (s.captured < 16) {
        missing(s, 16, frame);
        return frame;
      }
      // SLL names the protocol in its last two bytes, SLL2 in its first two.
      decodeByEtherType(s, 16, be16(s.data + 14), frame);
      return frame;
    case LinkType::LinuxSll2:
      if (s.captured < 20) {
        missing(s, 20, frame);
        return frame;
      }
      decodeByEtherType(s, 20, be16(s.data), frame);
      return frame;
    case LinkType::Null: {
      if (s.captured < 4) {
        missing(s, 4, frame);
        return frame;
      }
      std::uint32_t family = static_cast<std::uint32_t>(s.data[0]) |
                             static_cast<std::uint32_t>(s.data[1]) << 8 |
                             static_cast<std::uint32_t>(s.data[2]) << 16 |
                             static_cast<std::uint32_t>(s.data[3]) << 24;
      // The writer's byte order is unknown, but valid families fit in the lower half. Bytes 00 00
      // 00 1e read as 0x1e000000, so they are swapped to 30, an IPv6 family.
      if ((family & 0xFFFF0000u) != 0) {
        family = (family >> 24) | ((family >> 8) & 0xFF00u) | ((family << 8) & 0xFF0000u) |
                 (family << 24);
      }
      decodeFamily(s, family, frame);
      return frame;
    }
    case LinkType::Loop: {
      if (s.captured < 4) {
        missing(s, 4, frame);
        return frame;
      }
      // Always big-endian, so unlike Null it needs no test for swapped bytes.
      const std::uint32_t family = static_cast<std::uint32_t>(s.data[0]) << 24 |
                                   static_cast<std::uint32_t>(s.data[1]) << 16 |
                                   static_cast<std::uint32_t>(s.data[2]) << 8 |
                                   static_cast<std::uint32_t>(s.data[3]);
      decodeFamily(s, family, frame);
      return frame;
    }
    case LinkType::Raw:
      decodeIp(s, 0, frame);
      return frame;
    case LinkType::Ipv4:
      decodeIpv4(s, 0, frame);
      return frame;
    case LinkType::Ipv6:
      decodeIpv6(s, 0, frame);
      return frame;
  }
  // Catches a link value that matches none of the cases.
  frame.kind = FrameKind::NonUdp;
  return frame;
}

}  // namespace kestrovalin::capture
