/*
 * Checks the frame builder and decoder against each other and against bytes altered by hand. A
 * test builds a frame or bare IP packet from kPayload and one of two flows, may change it in
 * place, decodes it through decodeWhole or decodeCut, and compares kind, payload range and
 * endpoints. The alterations rely on fixed sizes: 20 bytes of IPv4 header, 40 of IPv6, 8 of UDP.
 * They leave checksums as they were, so these tests pass only with a decoder that does not verify
 * them. The last tests cover address text and mixed families.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/capture/frame_builder.h>

namespace kestrovalin::capture {
namespace {

// Seven different bytes: a payload range off by one shows up, and the odd length makes the
// checksum tests cover a half-filled last word.
const std::vector<std::uint8_t> kPayload = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};

UdpFlow ipv4Flow() {
  // Port 40000 does not fit a signed 16-bit number, so sign trouble would show in the round trip.
  return {IpAddress::ipv4(192, 168, 1, 20), IpAddress::ipv4(10, 0, 0, 7), 40000, 6301};
}

UdpFlow ipv6Flow() {
  std::array<std::uint8_t, 16> src{};
  std::array<std::uint8_t, 16> dst{};
  // Gives 2001:db8::5 as source and ::1 as destination; bytes not set here stay zero.
  src[0] = 0x20, src[1] = 0x01, src[2] = 0x0d, src[3] = 0xb8, src[15] = 0x05;
  dst[15] = 0x01;
  return {IpAddress::ipv6(src), IpAddress::ipv6(dst), 5000, 6301};
}

// Decodes with exactly `captured` bytes in a buffer of that size, so that an
// address sanitizer build catches any read past the captured bytes.
DecodedFrame decodeCut(LinkType link, const std::vector<std::uint8_t>& frame, std::size_t captured,
                       std::size_t original) {
  // `captured` must not exceed the frame's size. `original` is the length on the wire, which lets
  // the decoder tell a cut capture from a frame that was short to begin with.
  const std::vector<std::uint8_t> exact(frame.begin(),
                                        frame.begin() + static_cast<std::ptrdiff_t>(captured));
  return decodeFrame(link, exact.data(), exact.size(), original);
}

DecodedFrame decodeWhole(LinkType link, const std::vector<std::uint8_t>& frame) {
  // Equal sizes say that the capture lost nothing.
  return decodeCut(link, frame, frame.size(), frame.size());
}

std::vector<std::uint8_t> payloadOf(const std::vector<std::uint8_t>& frame, const DecodedFrame& d) {
  // The offsets count from the start of the link header, so `frame` must begin with the same bytes
  // that were decoded.
  return {frame.begin() + static_cast<std::ptrdiff_t>(d.payloadOffset),
          frame.begin() + static_cast<std::ptrdiff_t>(d.payloadOffset + d.payloadSize)};
}

// RFC 1071 sum over 16-bit words; a valid header or datagram sums to 0xFFFF.
std::uint32_t foldedSum(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                        std::uint32_t sum = 0) {
  // Words start at `from`. An odd last byte is the high half of a word: 0x03 counts as 0x0300.
  // Carries are folded back at the end, as in 0x2FFFD, which becomes 0xFFFD + 2 = 0xFFFF.
  for (std::size_t i = from; i < to; i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    // Keeps the read inside the range when its length is odd.
    if (i + 1 < to) sum += bytes[i + 1];
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// Writes network byte order, high byte first: 39 becomes 0x00 0x27. Bits above the low 16 are
// dropped.
void setBe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

struct LinkCase {
  LinkType link;
  bool v6;
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
};

class FrameRoundTrip : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FrameRoundTrip, BuiltFrameDecodesToItsPayloadAndEndpoints) {
  const LinkCase c = GetParam();
  const UdpFlow flow = c.v6 ? ipv6Flow() : ipv4Flow();
  const std::vector<std::uint8_t> frame = buildUdpFrame(c.link, flow, kPayload.data(), kPayload.size());
  const DecodedFrame d = decodeWhole(c.link, frame);
  // Stops here on a wrong kind, because the payload range below is then not worth reading.
  ASSERT_EQ(d.kind, FrameKind::Udp);
  EXPECT_TRUE(d.hasUdpHeader);
  EXPECT_EQ(payloadOf(frame, d), kPayload);
  // The builder adds no padding: over Ethernet with IPv4 the frame is 14 + 20 + 8 + 7 = 49 bytes,
  // though the usual minimum is 60.
  EXPECT_EQ(d.payloadOffset + d.payloadSize, frame.size());
  EXPECT_EQ(formatIpAddress(d.srcAddress), c.v6 ? "2001:db8::5" : "192.168.1.20");
  EXPECT_EQ(formatIpAddress(d.dstAddress), c.v6 ? "::1" : "10.0.0.7");
  EXPECT_EQ(d.srcPort, flow.srcPort);
  EXPECT_EQ(d.dstPort, 6301);
}

// The Ipv4 and Ipv6 links stand here once each because the link type itself fixes the address
// family.
INSTANTIATE_TEST_SUITE_P(
    Links, FrameRoundTrip,
    ::testing::Values(LinkCase{LinkType::Ethernet, false, "Ethernet4"},
                      LinkCase{LinkType::Ethernet, true, "Ethernet6"},
                      LinkCase{LinkType::LinuxSll, false, "Sll4"},
                      LinkCase{LinkType::LinuxSll, true, "Sll6"},
                      LinkCase{LinkType::LinuxSll2, false, "Sll2v4"},
                      LinkCase{LinkType::LinuxSll2, true, "Sll2v6"},
                      LinkCase{LinkType::Null, false, "Null4"},
                      LinkCase{LinkType::Null, true, "Null6"},
                      LinkCase{LinkType::Loop, false, "Loop4"},
                      LinkCase{LinkType::Loop, true, "Loop6"},
                      LinkCase{LinkType::Raw, false, "Raw4"},
                      LinkCase{LinkType::Raw, true, "Raw6"},
                      LinkCase{LinkType::Ipv4, false, "Ipv4"},
                      LinkCase{LinkType::Ipv6, true, "Ipv6"}),
    [](const ::testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

TEST_P(FrameRoundTrip, EveryCutOfTheFrameIsCountedAndNeverReadPast) {
  const LinkCase c = GetParam();
  const std::vector<std::uint8_t> frame =
      buildUdpFrame(c.link, c.v6 ? ipv6Flow() : ipv4Flow(), kPayload.data(), kPayload.size());
  // The offset just after the UDP header. For a raw IPv4 packet of 35 bytes it is 28: a cut at 27
  // has no UDP header, one at 28 has it with an empty payload, one at 30 has two payload bytes.
  const std::size_t udpEnd = frame.size() - kPayload.size();
  // Stops before the full size, where the frame would be whole and its kind Udp.
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    SCOPED_TRACE("captured " + std::to_string(cut) + " of " + std::to_string(frame.size()));
    const DecodedFrame d = decodeCut(c.link, frame, cut, frame.size());
    EXPECT_EQ(d.kind, FrameKind::Truncated);
    EXPECT_EQ(d.hasUdpHeader, cut >= udpEnd);
    if (d.hasUdpHeader) {
      EXPECT_EQ(d.payloadOffset + d.payloadSize, cut);
      EXPECT_EQ(payloadOf(frame, d),
                std::vector<std::uint8_t>(kPayload.begin(),
                                          kPayload.begin() + static_cast<std::ptrdiff_t>(cut - udpEnd)));
    }
  }
}

TEST(CaptureFrame, Ipv4HeaderAndUdpChecksumsAreValid) {
  const UdpFlow flow = ipv4Flow();
  const std::vector<std::uint8_t> ip = buildIpUdpPacket(flow, kPayload.data(), kPayload.size());
  // The stored checksum is part of the sum, which is why a valid header gives 0xFFFF and not 0.
  EXPECT_EQ(foldedSum(ip, 0, 20), 0xFFFFu);
  // Pseudo-header: addresses, zero + protocol, UDP length.
  std::uint32_t pseudo = foldedSum(ip, 12, 20);
  // 17 is UDP's protocol number and 35 - 20 = 15 the UDP length. Bytes 12 to 19, summed above, are
  // the two addresses.
  pseudo += 17 + static_cast<std::uint32_t>(ip.size() - 20);
  EXPECT_EQ(foldedSum(ip, 20, ip.size(), pseudo), 0xFFFFu);
  EXPECT_EQ(ip[9], 17);
  // The total length field covers header and data, here 35.
  EXPECT_EQ((ip[2] << 8) | ip[3], static_cast<int>(ip.size()));
}

TEST(CaptureFrame, Ipv6UdpChecksumIsValid) {
  const std::vector<std::uint8_t> ip = buildIpUdpPacket(ipv6Flow(), kPayload.data(), kPayload.size());
  const std::size_t udpLength = ip.size() - 40;
  // Bytes 8 to 39 hold both addresses. IPv6 has no header checksum, so only the UDP sum is
  // checked.
  std::uint32_t pseudo = foldedSum(ip, 8, 40);
  pseudo += 17 + static_cast<std::uint32_t>(udpLength);
  EXPECT_EQ(foldedSum(ip, 40, ip.size(), pseudo), 0xFFFFu);
}

TEST(CaptureFrame, VlanTagsAreSkipped) {
  // First a single 802.1Q tag for VLAN 100, then an outer 0x88A8 tag for VLAN 10 with an inner
  // 0x8100 tag, so the decoder has to skip tags repeatedly.
  for (const std::vector<std::uint8_t>& tags :
       {std::vector<std::uint8_t>{0x81, 0x00, 0x00, 0x64},
        std::vector<std::uint8_t>{0x88, 0xA8, 0x00, 0x0A, 0x81, 0x00, 0x00, 0x64}}) {
    std::vector<std::uint8_t> frame =
        buildUdpFrame(LinkType::Ethernet, ipv4Flow(), kPayload.data(), kPayload.size());
    // Byte 12 follows the two MAC addresses; the original EtherType moves behind the tags.
    frame.insert(frame.begin() + 12, tags.begin(), tags.end());
    const DecodedFrame d = decodeWhole(LinkType::Ethernet, frame);
    ASSERT_EQ(d.kind, FrameKind::Udp);
    EXPECT_EQ(payloadOf(frame, d), kPayload);
  }
}

TEST(CaptureFrame, EthernetPaddingAfterTheDatagramIsNotPayload) {
  std::vector<std::uint8_t> frame =
      buildUdpFrame(LinkType::Ethernet, ipv4Flow(), kPayload.data(), kPayload.size());
  // Pads the 49 bytes to the 60 of a minimal Ethernet frame. The payload's end must therefore come
  // from the length fields, not from the frame's size.
  frame.resize(frame.size() + 11, 0);
  const DecodedFrame d = decodeWhole(LinkType::Ethernet, frame);
  ASSERT_EQ(d.kind, FrameKind::Udp);
  EXPECT_EQ(payloadOf(frame, d), kPayload);
}

TEST(CaptureFrame, Ipv4OptionsAreSkipped) {
  std::vector<std::uint8_t> ip = buildIpUdpPacket(ipv4Flow(), kPayload.data(), kPayload.size());
  ip.insert(ip.begin() + 20, {0x01, 0x01, 0x01, 0x00});  // NOP NOP NOP EOL
  // Version 4 with a header of 6 words, 24 bytes, to take in the four option bytes.
  ip[0] = 0x46;
  // The total length grows with the options, from 35 to 39; left at 35 it would cut the datagram
  // short.
  setBe16(ip, 2, ip.size());
  const DecodedFrame d = decodeWhole(LinkType::Raw, ip);
  ASSERT_EQ(d.kind, FrameKind::Udp);
  // 24 bytes of IP header and 8 of UDP.
  EXPECT_EQ(d.payloadOffset, 32u);
  EXPECT_EQ(payloadOf(ip, d), kPayload);
}

TEST(CaptureFrame, Ipv6ExtensionHeadersAreWalked) {
  std::vector<std::uint8_t> ip = buildIpUdpPacket(ipv6Flow(), kPayload.data(), kPayload.size());
  // Hop-by-hop (8 bytes) then destination options (16 bytes), then UDP.
  const std::vector<std::uint8_t> extensions = {60, 0, 1, 4, 0, 0, 0, 0,
                                                17, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ip.insert(ip.begin() + 40, extensions.begin(), extensions.end());
  // Next header 0 announces the hop-by-hop header.
  ip[6] = 0;
  // The IPv6 length leaves out the fixed 40 bytes but counts extensions: 24 + 15 = 39.
  setBe16(ip, 4, ip.size() - 40);
  const DecodedFrame d = decodeWhole(LinkType::Raw, ip);
  ASSERT_EQ(d.kind, FrameKind::Udp);
  EXPECT_EQ(d.payloadOffset, 40u + 24u + 8u);
  EXPECT_EQ(payloadOf(ip, d), kPayload);
}

struct Mutation {
  const char* name;
  bool v6;
  // Gets a bare IP packet, so offsets count from the IP header. A plain function pointer suffices
  // because the lambdas capture nothing.
  void (*apply)(std::vector<std::uint8_t>& ip);
  FrameKind expected;
};

class FrameClassification : public ::testing::TestWithParam<Mutation> {};

TEST_P(FrameClassification, ClassifiesTheFrame) {
  const Mutation& m = GetParam();
  std::vector<std::uint8_t> ip =
      buildIpUdpPacket(m.v6 ? ipv6Flow() : ipv4Flow(), kPayload.data(), kPayload.size());
  m.apply(ip);
  EXPECT_EQ(decodeWhole(LinkType::Raw, ip).kind, m.expected);
}

// Byte 9 is the IPv4 protocol, byte 6 the IPv6 next header. In the IPv4 fragment field 0x0010 is
// an offset of 16 units of 8 bytes, and 0x2000 is "more fragments" at offset 0: even the first
// fragment, which holds the UDP header, counts as Fragment. A header length of 4 words is below
// the minimum of 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameClassification,
    ::testing::Values(
        Mutation{"Tcp", false, [](std::vector<std::uint8_t>& ip) { ip[9] = 6; }, FrameKind::NonUdp},
        Mutation{"Icmp6", true, [](std::vector<std::uint8_t>& ip) { ip[6] = 58; }, FrameKind::NonUdp},
        Mutation{"Ipv4LaterFragment", false,
                 [](std::vector<std::uint8_t>& ip) { setBe16(ip, 6, 0x0010); }, FrameKind::Fragment},
        Mutation{"Ipv4FirstFragment", false,
                 [](std::vector<std::uint8_t>& ip) { setBe16(ip, 6, 0x2000); }, FrameKind::Fragment},
        Mutation{"Ipv6Fragment", true,
                 [](std::vector<std::uint8_t>& ip) {
                   // A fragment header: UDP follows, and 0x0008 holds the offset in its upper 13
                   // bits, so 1 unit or 8 bytes. The last byte belongs to the identification.
                   ip.insert(ip.begin() + 40, {17, 0, 0x00, 0x08, 0, 0, 0, 1});
                   // 44 is the fragment header's type.
                   ip[6] = 44;
                   setBe16(ip, 4, ip.size() - 40);
                 },
                 FrameKind::Fragment},
        Mutation{"Ipv6AtomicFragment", true,
                 [](std::vector<std::uint8_t>& ip) {
                   // Offset 0 with no more fragments is a whole datagram despite the header, so it
                   // is decoded as Udp.
                   ip.insert(ip.begin() + 40, {17, 0, 0, 0, 0, 0, 0, 1});
                   ip[6] = 44;
                   setBe16(ip, 4, ip.size() - 40);
                 },
                 FrameKind::Udp},
        Mutation{"HeaderLengthBelowFive", false, [](std::vector<std::uint8_t>& ip) { ip[0] = 0x44; },
                 FrameKind::Malformed},
        Mutation{"UdpLengthBelowHeader", false,
                 [](std::vector<std::uint8_t>& ip) { setBe16(ip, 24, 7); }, FrameKind::Malformed},
        Mutation{"UdpLengthBeyondIpPayload", false,
                 [](std::vector<std::uint8_t>& ip) { setBe16(ip, 24, ip.size() - 20 + 1); },
                 FrameKind::Malformed},
        Mutation{"DeclaredLengthsBeyondTheFrame", false,
                 [](std::vector<std::uint8_t>& ip) {
                   // Both lengths grow by 40, to 75 and 55, and still agree, so the 35 bytes
                   // present count as Truncated. In the case before, a UDP length of 16
                   // contradicts the 15 bytes the IP header leaves, which is Malformed.
                   setBe16(ip, 2, ip.size() + 40);
                   setBe16(ip, 24, ip.size() - 20 + 40);
                 },
                 FrameKind::Truncated},
        Mutation{"Ipv6UdpBeyondTheFrame", true,
                 [](std::vector<std::uint8_t>& ip) {
                   setBe16(ip, 4, ip.size() - 40 + 30);
                   // The UDP length field is 4 bytes into the UDP header, at 40 + 4; both lengths
                   // become 45.
                   setBe16(ip, 44, ip.size() - 40 + 30);
                 },
                 FrameKind::Truncated},
        Mutation{"VersionNibbleNotIp", false, [](std::vector<std::uint8_t>& ip) { ip[0] = 0x55; },
                 FrameKind::NonUdp}),
    [](const ::testing::TestParamInfo<Mutation>& param) { return std::string(param.param.name); });

TEST(CaptureFrame, NonIpLinkPayloadsAreNotUdp) {
  std::vector<std::uint8_t> arp =
      buildUdpFrame(LinkType::Ethernet, ipv4Flow(), kPayload.data(), kPayload.size());
  // EtherType 0x0806 is ARP; the IPv4 bytes behind it must not be looked at.
  arp[12] = 0x08;
  arp[13] = 0x06;
  EXPECT_EQ(decodeWhole(LinkType::Ethernet, arp).kind, FrameKind::NonUdp);

  std::vector<std::uint8_t> family =
      buildUdpFrame(LinkType::Null, ipv4Flow(), kPayload.data(), kPayload.size());
  // In either byte order the family is then neither 2 nor one of the IPv6 values in the next test.
  family[0] = 7;
  EXPECT_EQ(decodeWhole(LinkType::Null, family).kind, FrameKind::NonUdp);
}

TEST(CaptureFrame, NullLinkAcceptsEitherByteOrderAndEveryIpv6Family) {
  const std::vector<std::uint8_t> ip4 = buildIpUdpPacket(ipv4Flow(), kPayload.data(), kPayload.size());
  const std::vector<std::uint8_t> ip6 = buildIpUdpPacket(ipv6Flow(), kPayload.data(), kPayload.size());
  // The family is in the capturing machine's byte order, so 2 appears at either end. IPv4 is 2
  // throughout, but IPv6 has a different number on different systems, hence 10, 24, 28 and 30.
  const struct {
    std::array<std::uint8_t, 4> header;
    const std::vector<std::uint8_t>* ip;
  } cases[] = {{{2, 0, 0, 0}, &ip4},  {{0, 0, 0, 2}, &ip4},  {{10, 0, 0, 0}, &ip6},
               {{0, 0, 0, 24}, &ip6}, {{28, 0, 0, 0}, &ip6}, {{30, 0, 0, 0}, &ip6}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> frame(c.header.begin(), c.header.end());
    frame.insert(frame.end(), c.ip->begin(), c.ip->end());
    const DecodedFrame d = decodeWhole(LinkType::Null, frame);
    ASSERT_EQ(d.kind, FrameKind::Udp) << int(c.header[0]) << "," << int(c.header[3]);
    EXPECT_EQ(payloadOf(frame, d), kPayload);
  }
}

TEST(CaptureFrame, ShortFrameOnTheWireIsMalformedNotTruncated) {
  const std::vector<std::uint8_t> frame =
      buildUdpFrame(LinkType::Ethernet, ipv4Flow(), kPayload.data(), kPayload.size());
  // The wire frame itself ended inside the IPv4 header.
  EXPECT_EQ(decodeCut(LinkType::Ethernet, frame, 20, 20).kind, FrameKind::Malformed);
  // The same 20 bytes, 14 of Ethernet and 6 of IPv4, with only the wire length changed to 49: now
  // the capture is what ended early.
  EXPECT_EQ(decodeCut(LinkType::Ethernet, frame, 20, frame.size()).kind, FrameKind::Truncated);
}

TEST(CaptureFrame, FormatsAddresses) {
  // The longest run of zero groups becomes "::", as in 1:0:0:1::1 where three beat two. On a tie
  // the first run wins, a single zero group stays 0, and groups are lower case without leading
  // zeros.
  const struct {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      {{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "1:0:0:1::1"},
      {{0xAB, 0xCD, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0}, "abcd:f::1234:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIpAddress(IpAddress::ipv6(c.bytes)), c.text);
  EXPECT_EQ(formatIpAddress(IpAddress::ipv4(255, 0, 10, 1)), "255.0.10.1");
}

TEST(CaptureFrame, ParsesDottedQuadsOnly) {
  IpAddress address;
  ASSERT_TRUE(parseIpv4Address("127.0.0.1", address));
  EXPECT_EQ(formatIpAddress(address), "127.0.0.1");
  // Four numbers up to 255 must use up the whole string: a trailing space is refused, and so is
  // the four-digit 0001, although its value would fit.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ",
                          "0001.2.3.4"}) {
    EXPECT_FALSE(parseIpv4Address(bad, address)) << bad;
  }
}

TEST(CaptureFrame, RefusesMixedAddressFamilies) {
  UdpFlow flow = ipv4Flow();
  // Only the destination changes, leaving an IPv4 source with an IPv6 destination.
  flow.dst = ipv6Flow().dst;
  EXPECT_THROW(buildIpUdpPacket(flow, kPayload.data(), kPayload.size()), std::invalid_argument);
  // Here the flow agrees with itself but not with a link type that carries only IPv6.
  EXPECT_THROW(buildUdpFrame(LinkType::Ipv6, ipv4Flow(), kPayload.data(), kPayload.size()),
               std::invalid_argument);
}

}  // namespace
}  // namespace kestrovalin::capture
