/*
 * Turns captured frames into decoded UDP datagrams, and payloads into frames. decodeFrame strips
 * the link header, then a Span narrowed at each layer passes through the IPv4 or IPv6 decoder to
 * decodeUdp; on the way back the layers add their header lengths to payloadOffset, which ends up
 * counted from the start of the frame. Bad or foreign input comes back as a FrameKind, not as an
 * exception. In the other direction buildUdpFrame puts a link header before the result of
 * buildIpUdpPacket, and both throw on input that does not fit.
 */
#include <kestrovalin/capture/frame.h>

#include <cstdio>
#include <stdexcept>

namespace kestrovalin::capture {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;

// Address families that captures of the Null/Loop link types use for IPv6:
// Linux, Windows, the BSDs, macOS.
bool isIpv6Family(std::uint32_t family) {
  return family == 10 || family == 23 || family == 24 || family == 28 || family == 30;
}
constexpr std::uint32_t kFamilyInet = 2;
// One of the values isIpv6Family accepts, so frames built with it decode as IPv6 again.
constexpr std::uint32_t kFamilyInet6Written = 24;

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Overwrites two existing bytes and never grows the vector, so at + 1 must be below its size. Bits
// of value above the low 16 are dropped.
void putBe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

// A view of the frame: `captured` bytes readable, `original` bytes on the wire.
struct Span {
  const std::uint8_t* data;
  std::size_t captured;
  std::size_t original;

  // The subtractions are unsigned, so n must not exceed captured; callers compare first.
  // decodeFrame keeps original at or above captured, so that one check covers both.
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
  // With 10 bytes captured and need 20, a 60-byte original gives Truncated and a 12-byte one
  // Malformed.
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
  // A UDP length below the declared payload is accepted; the bytes left over do not count towards
  // payloadSize.
  if (udpLength < kUdpHeader || udpLength > declaredPayload) return verdict(FrameKind::Malformed);

  DecodedFrame frame;
  frame.hasUdpHeader = true;
  frame.srcAddress = formatIpAddress(src);
  frame.dstAddress = formatIpAddress(dst);
  frame.srcPort = be16(udp);
  frame.dstPort = be16(udp + 2);
  frame.payloadOffset = kUdpHeader;
  // With a UDP length of 108 and 60 bytes captured, the frame is Truncated with a payloadSize of
  // 52, and keeps its ports and addresses.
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
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24, four of them
  // options.
  const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  const std::size_t totalLength = be16(ip + 2);
  // Also keeps totalLength - headerLength below from wrapping around.
  if (headerLength < kIpv4MinHeader || totalLength < headerLength) {
    return verdict(FrameKind::Malformed);
  }
  if (s.captured < headerLength) return missing(s, headerLength);
  const std::uint16_t fragment = be16(ip + 6);
  const bool moreFragments = (fragment & 0x2000) != 0;
  // The low 13 bits are the fragment offset. The don't-fragment bit, 0x4000, is in neither mask,
  // so it does not make a packet a fragment.
  const bool laterFragment = (fragment & 0x1FFF) != 0;
  // Tested before fragmentation, so a fragment of another protocol counts as NonUdp.
  if (ip[9] != kProtoUdp) return verdict(FrameKind::NonUdp);
  if (moreFragments || laterFragment) return verdict(FrameKind::Fragment);

  IpAddress src = IpAddress::ipv4(ip[12], ip[13], ip[14], ip[15]);
  IpAddress dst = IpAddress::ipv4(ip[16], ip[17], ip[18], ip[19]);
  DecodedFrame frame = decodeUdp(s.skip(headerLength), totalLength - headerLength, src, dst);
  // Moves the offset's origin from the UDP header to the IP header. This also runs when decodeUdp
  // gave up, so payloadOffset locates a payload only when hasUdpHeader is set.
  frame.payloadOffset += headerLength;
  return frame;
}

DecodedFrame decodeIpv6(const Span& s) {
  if (s.captured < kIpv6Header) return missing(s, kIpv6Header);
  const std::uint8_t* ip = s.data;
  if ((ip[0] >> 4) != 6) return verdict(FrameKind::Malformed);
  // Counts everything after the 40 fixed bytes, extension headers included.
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
  // Each pass steps over a header of at least 8 bytes, so the walk must end, at a bounds check at
  // the latest.
  for (;;) {
    std::size_t length = 0;
    switch (next) {
      case kProtoUdp: {
        // offset is within both end and s.captured here, by the checks of the previous pass or the
        // first length check, so neither subtraction wraps.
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
    // ext[0] and ext[1] must be present before they are read. Testing end first makes a header
    // outside the declared payload Malformed even if the capture is cut as well.
    if (offset + 2 > end) return verdict(FrameKind::Malformed);
    if (offset + 2 > s.captured) return verdict(FrameKind::Truncated);
    const std::uint8_t* ext = s.data + offset;
    if (next == 44) {
      length = 8;
    } else if (next == 51) {
      // This header counts 4-byte units less two, so 4 means 24 bytes; the ones in the last branch
      // count 8-byte units less one, so 0 means 8 bytes.
      length = (static_cast<std::size_t>(ext[1]) + 2) * 4;
    } else {
      length = (static_cast<std::size_t>(ext[1]) + 1) * 8;
    }
    if (offset + length > end) return verdict(FrameKind::Malformed);
    if (offset + length > s.captured) return verdict(FrameKind::Truncated);
    if (next == 44) {
      const std::uint16_t fragment = be16(ext + 2);
      // The mask holds the 13 offset bits and the more-fragments bit, not the two reserved ones.
      // Offset 0 with no more fragments is a whole datagram, so the walk continues behind it.
      if ((fragment & 0xFFF9) != 0) return verdict(FrameKind::Fragment);
    }
    next = ext[0];
    offset += length;
  }
}

// No link header names the version here, so the first nibble decides. An unknown version is
// NonUdp, whereas decodeIpv4 and decodeIpv6 call a nibble other than their own Malformed.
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
  // Starts behind the two 6-byte MAC addresses. Without a tag the IP packet begins at 14, one tag
  // moves it to 18 and two to 22; the loop takes stacked tags as long as bytes are captured.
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
  // Both callers have checked that the 4-byte family field is captured, which skip(4) relies on.
  if (family == kFamilyInet) return withOffset(decodeIpv4(s.skip(4)), 4);
  if (isIpv6Family(family)) return withOffset(decodeIpv6(s.skip(4)), 4);
  return verdict(FrameKind::NonUdp);
}

}  // namespace

DecodedFrame decodeFrame(LinkType link, const std::uint8_t* data, std::size_t captured,
                         std::size_t original) {
  // An original below captured is raised to it, since Span::skip would otherwise wrap and missing
  // would judge by the wrong length.
  const Span s{data, captured, original < captured ? captured : original};
  switch (link) {
    case LinkType::Ethernet:
      return decodeEthernet(s);
    case LinkType::LinuxSll:
      if (s.captured < 16) return missing(s, 16);
      // The protocol field ends the 16-byte SLL header, at 14, while the 20-byte SLL2 header
      // begins with it.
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
      // The field is in the capturing machine's byte order. Known families are small, so a bit in
      // the upper half shows the opposite order: bytes 00 00 00 02 read as 0x02000000 and swap to
      // 2.
      if ((family & 0xFFFF0000u) != 0) {
        family = (family >> 24) | ((family >> 8) & 0xFF00u) | ((family << 8) & 0xFF0000u) |
                 (family << 24);
      }
      return decodeFamily(s, family);
    }
    case LinkType::Loop: {
      if (s.captured < 4) return missing(s, 4);
      // Loop stores the family big-endian on every machine, so no order has to be inferred.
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

// The address takes the first four bytes, where formatIpAddress and buildIpUdpPacket read it; the
// others keep their default.
IpAddress IpAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress IpAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.v6 = true;
  address.bytes = bytes;
  return address;
}

std::string formatIpAddress(const IpAddress& address) {
  char buffer[48];
  if (!address.v6) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address.bytes[0], address.bytes[1],
                  address.bytes[2], address.bytes[3]);
    return buffer;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = be16(address.bytes.data() + 2 * i);
  // Longest run of at least two zero groups, the first of equal runs.
  int bestStart = -1;
  // Starting at 1 makes the strict comparison pass over a lone zero group, which is printed as 0.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own ++i makes the last step. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with
      // length 5, so i becomes 6, then 7, and the text is 2001:db8::1.
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    text += buffer;
  }
  return text;
}

// Writes address only on success. Leading zeros are read as decimal, so 010 is 10.
bool parseIpv4Address(const std::string& text, IpAddress& address) {
  std::uint8_t parts[4];
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // At most three digits are taken, so value stays below 1000; a fourth one fails the test for
    // '.' or for the end of the text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return false;
    parts[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return false;
  address = IpAddress::ipv4(parts[0], parts[1], parts[2], parts[3]);
  return true;
}

namespace {

// One's-complement sum of 16-bit big-endian words, odd byte padded with 0.
std::uint32_t onesSum(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  // Carries gather in the upper 16 bits, which have room for a full packet. As an odd end is
  // padded, only the last block of a chained sum may have an odd size.
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += be16(data + i);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  return sum;
}

// One fold can carry again: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE.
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
  // The IPv4 length field includes its header and the IPv6 one does not, so the largest payloads
  // are 65507 and 65527 bytes.
  if (udpLength + (flow.src.v6 ? 0 : ipHeader) > 0xFFFF) {
    throw std::length_error("UDP payload too large for one IP packet");
  }
  // The zero fill matters: both checksum fields must be 0 while their sums are taken.
  std::vector<std::uint8_t> packet(ipHeader + udpLength, 0);
  std::uint8_t* ip = packet.data();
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
    ip[0] = 0x45;
    putBe16(packet, 2, static_cast<std::uint32_t>(packet.size()));
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;    // time to live
    ip[9] = kProtoUdp;
    // Has to follow the other IPv4 header writes, the addresses included, because it covers them.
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
  // The payload must be in place by now, since this sum covers the UDP header and all data.
  sum = onesSum(sum, udp, udpLength);
  std::uint16_t checksum = foldChecksum(sum);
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
      // Low byte first, as a little-endian machine writes it; family is 2 or 24, so one byte holds
      // it.
      header = {static_cast<std::uint8_t>(family), 0, 0, 0};
      break;
    case LinkType::Loop:
      header = {0, 0, 0, static_cast<std::uint8_t>(family)};
      break;
    case LinkType::Raw:
      break;
    case LinkType::Ipv4:
    case LinkType::Ipv6:
      // These two types fix the IP version, while Raw takes either one.
      if ((link == LinkType::Ipv6) != flow.src.v6) {
        throw std::invalid_argument("link type does not match the flow's IP version");
      }
      break;
  }
  header.insert(header.end(), ip.begin(), ip.end());
  return header;
}

}  // namespace kestrovalin::capture
