// pcap and pcapng captures through libpcap.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/testing/capture_test_files.h>
#include "failing_allocation.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::capture {
namespace {

using kestrovalin::testing::ScratchFolder;

// One frame of a fixture. The two sizes end up as the record's original and captured lengths, so a
// frame with captured below bytes.size() reads back as cut by the snap length. captured must not
// exceed bytes.size(), because writeFixture() and pcapng() copy that many bytes out of the vector.
struct Frame {
  std::vector<std::uint8_t> bytes;  // what the wire carried
  std::size_t captured;             // bytes kept in the file
};

// A pcap fixture written through libpcap, with chosen capture lengths.
void writeFixture(const std::string& path, int dlt, const std::vector<Frame>& frames) {
  // A dead handle captures nothing; it only carries the link type and snap length that the dumper
  // writes into the file header. The ASSERT lines end this helper alone, so a test that calls it
  // carries on after a failure here.
  pcap_t* handle = pcap_open_dead(dlt, 65535);
  ASSERT_NE(handle, nullptr);
  pcap_dumper_t* dumper = pcap_dump_open(handle, path.c_str());
  ASSERT_NE(dumper, nullptr) << pcap_geterr(handle);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    pcap_pkthdr header{};
    // Each frame gets a time of its own, 1000.25 s plus its zero-based index: the sixth frame is
    // stamped 1005.25, which the mixed capture test checks.
    header.ts.tv_sec = 1000 + static_cast<long>(i);
    header.ts.tv_usec = 250000;
    header.caplen = static_cast<bpf_u_int32>(frames[i].captured);
    header.len = static_cast<bpf_u_int32>(frames[i].bytes.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frames[i].bytes.data());
  }
  // Closing the dumper flushes the buffered records, so the file is complete before a test opens
  // it. The dumper goes first and the handle it was opened from after it.
  pcap_dump_close(dumper);
  pcap_close(handle);
}

// Bytes count up from the tag and wrap at 256: tag 0x10 gives 0x10 to 0x27 at the default size.
// Neighbouring bytes differ, so a payload read from a shifted offset or with a wrong length does
// not compare equal, and a different tag tells frames apart.
std::vector<std::uint8_t> payloadBytes(std::uint8_t tag, std::size_t size = 24) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(tag + i);
  return payload;
}

Frame udpFrame(std::uint16_t dstPort, std::uint8_t tag) {
  UdpFlow flow;
  flow.srcPort = 6300;
  flow.dstPort = dstPort;
  const std::vector<std::uint8_t> payload = payloadBytes(tag);
  std::vector<std::uint8_t> bytes = buildUdpFrame(LinkType::Ethernet, flow, payload.data(), payload.size());
  // The size is taken before the move, since the braces below are evaluated left to right and
  // would otherwise ask an already emptied vector for its length.
  const std::size_t size = bytes.size();
  return {std::move(bytes), size};
}

std::vector<CapturedPacket> readAll(CaptureReader& reader) {
  std::vector<CapturedPacket> packets;
  CapturedPacket packet;
  while (reader.next(packet)) packets.push_back(packet);
  return packets;
}

// One link layer and IP version for the round trip. The name becomes the test's suffix, so it has
// to be unique and made of letters and digits, which is why it does not reuse the format names of
// the library.
struct WriterCase {
  LinkType link;
  bool v6;
  const char* name;
};

class PcapWriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

// Writes four datagrams and reads them back, once per file format for each link type. The reader
// filters on port 6301 and must still count every frame as delivered, which shows that the
// addresses, ports and lengths in the built headers are parsed the same way they were written.
TEST_P(PcapWriterRoundTrip, ReadsBackPayloadsTimesAndEndpoints) {
  for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
    SCOPED_TRACE(captureFormatName(format));
    const WriterCase c = GetParam();
    ScratchFolder dir;
    const std::string path = dir.file(format == CaptureFormat::Pcap ? "out.pcap" : "out.pcapng");
    PcapWriterOptions options;
    options.linkType = c.link;
    options.format = format;
    if (c.v6) {
      std::array<std::uint8_t, 16> loopback{};
      loopback[15] = 1;
      options.flow.src = options.flow.dst = IpAddress::ipv6(loopback);
    }
    // The last two times lie less than half a microsecond from a whole second. 1700000001.0000004
    // has to round down to .0, and 1700000001.9999996 has to round up and carry into the seconds,
    // giving 1700000002.0 and not a fraction of 1000000 microseconds.
    const std::vector<double> times = {1700000000.0, 1700000000.02, 1700000001.0000004,
                                       1700000001.9999996};
    const std::vector<double> expectedTimes = {1700000000.0, 1700000000.02, 1700000001.0,
                                               1700000002.0};
    {
      auto writer = openPcapWriter(path, options);
      for (std::size_t i = 0; i < times.size(); ++i) {
        // Lengths run from 10 to 13 bytes, odd ones included, so padding that leaks into a payload
        // shows as a wrong size.
        const std::vector<std::uint8_t> payload = payloadBytes(static_cast<std::uint8_t>(i), 10 + i);
        writer->write(payload.data(), payload.size(), times[i]);
      }
      writer->close();
    }
    CaptureOptions read;
    read.port = 6301;
    auto reader = openCapture(path, read);
    EXPECT_EQ(reader->format(), format);
    const std::vector<CapturedPacket> packets = readAll(*reader);
    ASSERT_EQ(packets.size(), times.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].payload, payloadBytes(static_cast<std::uint8_t>(i), 10 + i));
      // Doubles near 1.7e9 are about 2.4e-7 apart, so this tolerance in effect asks for the exact
      // expected value.
      EXPECT_NEAR(packets[i].timestamp, expectedTimes[i], 1e-7);
      EXPECT_EQ(packets[i].frameNumber, i + 1);
      EXPECT_EQ(formatIpAddress(packets[i].srcAddress), c.v6 ? "::1" : "127.0.0.1");
      EXPECT_EQ(formatIpAddress(packets[i].dstAddress), c.v6 ? "::1" : "127.0.0.1");
      EXPECT_EQ(packets[i].srcPort, 6300);
      EXPECT_EQ(packets[i].dstPort, 6301);
      EXPECT_FALSE(packets[i].truncated);
    }
    EXPECT_EQ(reader->stats().frames, times.size());
    EXPECT_EQ(reader->stats().delivered, times.size());
  }
}

// writeDatagram() puts each datagram's own addresses and ports in its frame,
// IPv4 and IPv6 in one file, in both formats; flush() hands whole frames to
// the file before close(), also through a background writer, once it has
// caught up.
TEST(PcapWriter, EachDatagramCarriesItsOwnFlow) {
  std::array<std::uint8_t, 16> v6{};
  v6[0] = 0xfd;
  v6[15] = 7;
  // Compared with the first flow, the third changes only the sender's address and the fourth only
  // its port, with an IPv6 datagram in between. A writer that kept header fields from an earlier
  // datagram would fail on one of them.
  const std::vector<UdpFlow> flows = {
      {IpAddress::ipv4(10, 0, 0, 1), IpAddress::ipv4(10, 0, 0, 9), 40000, 6301},
      {IpAddress::ipv6(v6), IpAddress::ipv6(v6), 40001, 6301},
      {IpAddress::ipv4(10, 0, 0, 2), IpAddress::ipv4(10, 0, 0, 9), 40000, 6301},
      {IpAddress::ipv4(10, 0, 0, 1), IpAddress::ipv4(10, 0, 0, 9), 40002, 6301},
  };
  const std::vector<std::pair<std::string, std::uint16_t>> expected = {
      {"10.0.0.1", 40000}, {"fd00::7", 40001}, {"10.0.0.2", 40000}, {"10.0.0.1", 40002}};
  for (const bool inBackground : {false, true}) {
    for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
      SCOPED_TRACE(std::string(captureFormatName(format)) + (inBackground ? ", background writer" : ""));
      ScratchFolder dir;
      // The name has no extension: the format comes from the options when writing and is
      // recognised from the content when reading.
      const std::string path = dir.file("take");
      // Declared before the writer, so it is destroyed after it; the writer may hold a pointer to
      // it until then.
      foundation::BackgroundWriter background;
      PcapWriterOptions options;
      options.format = format;
      options.background = inBackground ? &background : nullptr;
      auto writer = openPcapWriter(path, options);
      for (std::size_t i = 0; i < flows.size(); ++i) {
        const std::vector<std::uint8_t> payload = payloadBytes(static_cast<std::uint8_t>(i));
        writer->writeDatagram(flows[i], payload.data(), payload.size(), 1700000000.5 + static_cast<double>(i));
      }
      writer->flush();
      // With a background writer, flush() may return before the bytes have reached the file, so
      // the count and the reading below have to wait for drain(). In the foreground round nothing
      // was handed to it.
      background.drain();
      EXPECT_EQ(writer->recordsOnDisk(), flows.size());
      // Read while the writer is still open: flush() left every frame whole.
      auto reader = openCapture(path);
      EXPECT_EQ(reader->format(), format);
      std::vector<std::pair<std::string, std::uint16_t>> senders;
      CapturedPacket packet;
      while (reader->next(packet)) {
        senders.emplace_back(formatIpAddress(packet.srcAddress), packet.srcPort);
        // The sender was appended just above, so size() - 1 is this packet's index and with it the
        // tag and the second it was written with.
        EXPECT_EQ(packet.payload, payloadBytes(static_cast<std::uint8_t>(senders.size() - 1)));
        EXPECT_DOUBLE_EQ(packet.timestamp, 1700000000.5 + static_cast<double>(senders.size() - 1));
      }
      EXPECT_EQ(senders, expected);
      writer->close();
    }
  }
}

#if !defined(_WIN32)
// A device that takes no byte: the failure names the file and the reason,
// by the close at the latest also when a background writer met it, no
// record counts as written, and the writer takes no more.
TEST(PcapWriter, AFullDeviceIsReportedWithTheReasonAlsoFromTheBackground) {
  const std::string expected = "/dev/full: cannot write: " + std::string(std::strerror(ENOSPC));
  for (const bool inBackground : {false, true}) {
    for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
      SCOPED_TRACE(std::string(captureFormatName(format)) + (inBackground ? ", background writer" : ""));
      foundation::BackgroundWriter background;
      PcapWriterOptions options;
      options.format = format;
      options.background = inBackground ? &background : nullptr;
      // Lives outside the try block so that the writer survives the exception and can be
      // questioned afterwards.
      std::unique_ptr<PacketWriter> writer;
      try {
        writer = openPcapWriter("/dev/full", options);
        const std::vector<std::uint8_t> payload = payloadBytes(1);
        // With IPv4 and UDP headers each frame is at least 52 bytes, so 2000 of them come to more
        // than 100 kB. The error may therefore surface in one of these writes or only in close();
        // both end in the same catch.
        for (int i = 0; i < 2000; ++i) writer->write(payload.data(), payload.size(), 1700000000.0 + i);
        writer->close();
        ADD_FAILURE() << "no write error reported";
      } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      // Opening must succeed even on a full device: had openPcapWriter() thrown, the writer would
      // still be null and the checks below would have nothing to look at.
      ASSERT_NE(writer, nullptr);
      EXPECT_EQ(writer->recordsOnDisk(), 0u);
      // A failed writer stays failed. A further write has to throw and not queue a record that can
      // never reach the file.
      const std::vector<std::uint8_t> payload = payloadBytes(2);
      EXPECT_THROW(writer->write(payload.data(), payload.size(), 1700000001.0), CaptureError);
    }
  }
}
#endif

// Upper and lower case count as the same, and only the last extension of the file name decides:
// "dir.pcap/take.PcapNG" is pcapng although its folder ends in .pcap, while "take.pcap.txt" and a
// bare "pcap" give no format.
TEST(PcapWriter, FormatComesFromTheNameAndOnlyPcapFormatsAreWritten) {
  EXPECT_EQ(pcapFormatOfName("take.pcap"), CaptureFormat::Pcap);
  EXPECT_EQ(pcapFormatOfName("TAKE.PCAP"), CaptureFormat::Pcap);
  EXPECT_EQ(pcapFormatOfName("take.pcapng"), CaptureFormat::Pcapng);
  EXPECT_EQ(pcapFormatOfName("dir.pcap/take.PcapNG"), CaptureFormat::Pcapng);
  for (const char* other : {"take", "take.csv", "take.pcap.txt", "take.pcapngx", "pcap", ""})
    EXPECT_EQ(pcapFormatOfName(other), std::nullopt) << other;
  ScratchFolder dir;
  PcapWriterOptions text;
  text.format = CaptureFormat::Text;
  EXPECT_THROW(openPcapWriter(dir.file("x.txt"), text), CaptureError);
}

// Ethernet runs with both IP versions; each other link type runs with one. The lambda names each
// case after its own name field, where the default would be a plain index.
INSTANTIATE_TEST_SUITE_P(
    Links, PcapWriterRoundTrip,
    ::testing::Values(WriterCase{LinkType::Ethernet, false, "Ethernet"},
                      WriterCase{LinkType::Ethernet, true, "EthernetIpv6"},
                      WriterCase{LinkType::Raw, false, "Raw"},
                      WriterCase{LinkType::LinuxSll, false, "LinuxCooked"},
                      WriterCase{LinkType::LinuxSll2, true, "LinuxCooked2Ipv6"},
                      WriterCase{LinkType::Null, false, "Null"},
                      WriterCase{LinkType::Loop, true, "LoopIpv6"}),
    [](const ::testing::TestParamInfo<WriterCase>& param) { return std::string(param.param.name); });

// Frames 1..9 of a mixed capture: what each is, and what reading it gives.
std::vector<Frame> mixedFrames() {
  // Every frame starts as a valid datagram from udpFrame() or buildUdpFrame() and then has one
  // property changed. The tests rely on the order, since they check frame numbers, and on the
  // distinct tags, which tell the payloads apart. A new frame belongs at the end, with the
  // expected counts adjusted.
  std::vector<Frame> frames;
  frames.push_back(udpFrame(6301, 0x10));          // 1: tracking
  Frame tcp = udpFrame(6301, 0x20);                // 2: TCP
  // 14 bytes of Ethernet header, then byte 9 of the IPv4 header, which holds the protocol; 6 is
  // TCP.
  tcp.bytes[14 + 9] = 6;
  frames.push_back(tcp);
  frames.push_back(udpFrame(9999, 0x30));          // 3: other port
  Frame arp = udpFrame(6301, 0x40);                // 4: ARP
  // Bytes 12 and 13 hold the EtherType; 0x0806 is ARP. Together with the TCP frame this makes the
  // two counted as nonUdp.
  arp.bytes[12] = 0x08;
  arp.bytes[13] = 0x06;
  frames.push_back(arp);
  Frame cut = udpFrame(6301, 0x50);                // 5: snap length cut inside the payload
  // 14 of the 24 payload bytes remain and the headers are whole, so the ports can still be read
  // and the datagram can be delivered when truncated ones are kept.
  cut.captured = cut.bytes.size() - 10;
  frames.push_back(cut);
  Frame vlan = udpFrame(6301, 0x60);               // 6: VLAN-tagged tracking
  // The tag goes in after the two 6-byte MAC addresses, ahead of the original EtherType: 0x8100,
  // then VLAN 42. The frame grows by 4 bytes, so captured has to be set again or the frame would
  // read as cut.
  vlan.bytes.insert(vlan.bytes.begin() + 12, {0x81, 0x00, 0x00, 0x2A});
  vlan.captured = vlan.bytes.size();
  frames.push_back(vlan);
  UdpFlow v6;                                      // 7: IPv6 tracking
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  v6.src = v6.dst = IpAddress::ipv6(loopback);
  v6.dstPort = 6301;
  const std::vector<std::uint8_t> payload = payloadBytes(0x70);
  // The 0 is replaced on the next line, once the frame is in place and its length can be asked
  // for.
  Frame ipv6{buildUdpFrame(LinkType::Ethernet, v6, payload.data(), payload.size()), 0};
  ipv6.captured = ipv6.bytes.size();
  frames.push_back(ipv6);
  Frame fragment = udpFrame(6301, 0x80);           // 8: later IPv4 fragment
  // The low byte of the fragment offset, which counts in units of 8 bytes: 0x20 means byte 256 of
  // the datagram. Such a fragment has no UDP header at its start, so its first bytes must not be
  // taken for ports.
  fragment.bytes[14 + 7] = 0x20;
  frames.push_back(fragment);
  Frame headerCut = udpFrame(6301, 0x90);          // 9: cut inside the IPv4 header
  // Twelve of the 20 header bytes remain, so the protocol is there but the addresses are not. This
  // frame cannot be delivered even when truncated datagrams are kept.
  headerCut.captured = 14 + 12;
  frames.push_back(headerCut);
  return frames;
}

// Frames 1, 6 and 7 come through. Each of the nine frames falls under exactly one counter: 3
// delivered, 2 not UDP, 1 other port, 2 truncated and 1 fragment.
TEST(CapturePcap, MixedCaptureIsFilteredByPortAndEverySkipIsCounted) {
  ScratchFolder dir;
  const std::string path = dir.file("mixed.pcap");
  writeFixture(path, DLT_EN10MB, mixedFrames());
  CaptureOptions options;
  options.port = 6301;
  auto reader = openCapture(path, options);
  const std::vector<CapturedPacket> packets = readAll(*reader);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].frameNumber, 1u);
  EXPECT_EQ(packets[0].payload, payloadBytes(0x10));
  EXPECT_EQ(packets[1].frameNumber, 6u);
  EXPECT_EQ(packets[1].payload, payloadBytes(0x60));
  EXPECT_EQ(packets[2].frameNumber, 7u);
  EXPECT_EQ(packets[2].payload, payloadBytes(0x70));
  EXPECT_EQ(formatIpAddress(packets[2].srcAddress), "::1");
  EXPECT_NEAR(packets[1].timestamp, 1005.25, 1e-9);

  const CaptureStats& s = reader->stats();
  EXPECT_EQ(s.frames, 9u);
  EXPECT_EQ(s.delivered, 3u);
  EXPECT_EQ(s.nonUdp, 2u);
  EXPECT_EQ(s.otherPort, 1u);
  EXPECT_EQ(s.truncated, 2u);
  EXPECT_EQ(s.fragments, 1u);
  EXPECT_EQ(s.malformed, 0u);
}

// Without a port filter frame 3 joins frames 1, 6 and 7. The cut frame 5 still stays out, since
// keeping truncated datagrams has to be asked for.
TEST(CapturePcap, WithoutAPortEveryWholeUdpDatagramIsDelivered) {
  ScratchFolder dir;
  const std::string path = dir.file("mixed.pcap");
  writeFixture(path, DLT_EN10MB, mixedFrames());
  auto reader = openCapture(path);
  const std::vector<CapturedPacket> packets = readAll(*reader);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[1].frameNumber, 3u);
  EXPECT_EQ(packets[1].dstPort, 9999);
  EXPECT_EQ(reader->stats().otherPort, 0u);
}

// For progress: the size is the file's length, the position grows with
// every frame read and reaches the size at the end; a capture read from a
// pipe has neither.
TEST(CaptureProgress, PositionRunsFromTheStartToTheFileLength) {
  ScratchFolder dir;
  const std::string pcap = dir.file("mixed.pcap");
  writeFixture(pcap, DLT_EN10MB, mixedFrames());
  std::string text = "# a comment\n";
  // Each line is 33 bytes, so the text comes to about 66 kB.
  for (int i = 0; i < 2000; ++i) text += "00 0a ff 10 20 30 40 50 60 70 80\n";  // beyond one read block
  const std::string textPath = dir.file("lines.txt");
  kestrovalin::testing::writeFile(textPath, text);
  for (const std::string& path : {pcap, textPath}) {
    SCOPED_TRACE(path);
    // The length is measured through plain stdio, independently of the reader under test.
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    const auto length = static_cast<std::uint64_t>(std::ftell(file));
    std::fclose(file);
    auto reader = openCapture(path);
    EXPECT_EQ(reader->size(), length);
    EXPECT_LE(reader->position(), length);
    CapturedPacket packet;
    std::uint64_t previous = 0;
    std::size_t packets = 0;
    while (reader->next(packet)) {
      // Not falling is enough here: a reader that fetches whole blocks may hand out several
      // packets at the same position. The last check, after next() has returned false, requires
      // the position to reach the full length.
      EXPECT_GE(reader->position(), previous);
      EXPECT_GT(reader->position(), 0u);
      previous = reader->position();
      ++packets;
    }
    EXPECT_GT(packets, 0u);
    EXPECT_EQ(reader->position(), length);
  }
}

// The endpoints seen are kept as the first kMaxSeenEndpoints distinct ones,
// however the senders alternate and repeat, with "more" once others came.
TEST(CapturePcap, SeenEndpointsKeepTheFirstDistinctSendersAndPorts) {
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 5;
  // Builds a whole frame for one sender and port. The destination has to be of the sender's IP
  // version, as one IP header cannot mix the two.
  const auto frame = [](IpAddress src, std::uint16_t srcPort, std::uint16_t dstPort) {
    UdpFlow flow;
    flow.src = src;
    flow.dst = src.v6 ? src : IpAddress::ipv4(10, 0, 0, 1);
    flow.srcPort = srcPort;
    flow.dstPort = dstPort;
    const std::vector<std::uint8_t> payload = payloadBytes(1);
    std::vector<std::uint8_t> bytes = buildUdpFrame(LinkType::Ethernet, flow, payload.data(), payload.size());
    const std::size_t size = bytes.size();
    return Frame{std::move(bytes), size};
  };
  // senders and ports are sets, so the expected values do not depend on the order in which they
  // were seen. The flags tell whether further distinct ones came after the limit was reached.
  const struct {
    const char* name;
    std::vector<Frame> frames;
    std::set<std::string> senders;
    bool moreSenders;
    std::set<std::uint16_t> ports;
    bool morePorts;
  } cases[] = {
      {"one sender repeated",
       {frame(IpAddress::ipv4(192, 168, 1, 20), 6300, 6301), frame(IpAddress::ipv4(192, 168, 1, 20), 6300, 6301)},
       {"192.168.1.20:6300"}, false, {6301}, false},
      {"same address, other port; IPv6 in brackets; alternating",
       {frame(IpAddress::ipv4(192, 168, 1, 20), 6300, 6301), frame(IpAddress::ipv6(v6), 6300, 6301),
        frame(IpAddress::ipv4(192, 168, 1, 20), 6300, 6301), frame(IpAddress::ipv4(192, 168, 1, 20), 6302, 6400),
        frame(IpAddress::ipv6(v6), 6300, 6301)},
       {"192.168.1.20:6300", "192.168.1.20:6302", "[2001:db8::5]:6300"}, false, {6301, 6400}, false},
      {"more than the limit",
       [&] {
         std::vector<Frame> frames;
         for (std::uint8_t i = 1; i <= 10; ++i) {
           frames.push_back(frame(IpAddress::ipv4(10, 0, 0, i), 6300, static_cast<std::uint16_t>(7000 + i)));
           frames.push_back(frame(IpAddress::ipv4(10, 0, 0, 1), 6300, 7001));
         }
         return frames;
       }(),
       {"10.0.0.1:6300", "10.0.0.2:6300", "10.0.0.3:6300", "10.0.0.4:6300", "10.0.0.5:6300", "10.0.0.6:6300",
        "10.0.0.7:6300", "10.0.0.8:6300"},
       true, {7001, 7002, 7003, 7004, 7005, 7006, 7007, 7008}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string path = dir.file("senders.pcap");
    writeFixture(path, DLT_EN10MB, c.frames);
    auto reader = openCapture(path);
    // The capture is read to its end first, because the endpoints are gathered as frames pass. The
    // count also shows that endpoints beyond the limit are left out of the list only, and their
    // packets are still delivered.
    EXPECT_EQ(readAll(*reader).size(), c.frames.size());
    EXPECT_EQ(reader->seen().senders, c.senders);
    EXPECT_EQ(reader->seen().moreSenders, c.moreSenders);
    EXPECT_EQ(reader->seen().ports, c.ports);
    EXPECT_EQ(reader->seen().morePorts, c.morePorts);
  }
}

// Frame 5 now comes out with the 14 payload bytes that were captured. It counts as truncated and
// not as delivered, so four packets are handed out while delivered stays at 3. Frame 9 lacks its
// addresses and is still skipped, which keeps truncated at 2.
TEST(CapturePcap, KeptTruncatedDatagramHoldsOnlyTheCapturedBytes) {
  ScratchFolder dir;
  const std::string path = dir.file("mixed.pcap");
  writeFixture(path, DLT_EN10MB, mixedFrames());
  CaptureOptions options;
  options.port = 6301;
  options.keepTruncated = true;
  auto reader = openCapture(path, options);
  const std::vector<CapturedPacket> packets = readAll(*reader);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[1].frameNumber, 5u);
  EXPECT_TRUE(packets[1].truncated);
  const std::vector<std::uint8_t> full = payloadBytes(0x50);
  EXPECT_EQ(packets[1].payload, std::vector<std::uint8_t>(full.begin(), full.end() - 10));
  EXPECT_EQ(reader->stats().truncated, 2u);
  EXPECT_EQ(reader->stats().delivered, 3u);
}

TEST(CapturePcap, ACaptureCutInsideItsLastRecordIsReportedAsCutShortAfterItsWholeRecords) {
  ScratchFolder dir;
  const std::string path = dir.file("damaged.pcap");
  writeFixture(path, DLT_EN10MB, {udpFrame(6301, 1), udpFrame(6301, 2), udpFrame(6301, 3)});
  std::vector<std::uint8_t> bytes = kestrovalin::testing::readBytes(path);
  // Takes the last five bytes of the third record's data. Its record header is whole and promises
  // more than the file holds, so the error has to come on the third read, after two good packets.
  bytes.resize(bytes.size() - 5);
  kestrovalin::testing::writeBytes(path, bytes);

  auto reader = openCapture(path);
  CapturedPacket packet;
  ASSERT_TRUE(reader->next(packet));
  ASSERT_TRUE(reader->next(packet));
  EXPECT_EQ(packet.payload, payloadBytes(2));
  try {
    reader->next(packet);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message, path + ": the capture ends inside a record after 2 frames: the recording was cut short; frame 3 "
                              "is incomplete");
  }
}

// A pcap record header takes 16 bytes and only 6 are present. The end of the file inside a header
// must be an error, and must not pass for the normal end of the capture.
TEST(CapturePcap, DamagedRecordHeaderIsReported) {
  ScratchFolder dir;
  const std::string path = dir.file("cut-header.pcap");
  writeFixture(path, DLT_EN10MB, {udpFrame(6301, 1)});
  std::vector<std::uint8_t> bytes = kestrovalin::testing::readBytes(path);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6});  // part of a second record header
  kestrovalin::testing::writeBytes(path, bytes);
  auto reader = openCapture(path);
  CapturedPacket packet;
  ASSERT_TRUE(reader->next(packet));
  EXPECT_THROW(reader->next(packet), CaptureError);
}

// The message has to name the frame and the lack of memory, so that a failed allocation is not
// mistaken for a damaged file. The second frame's payload is 200 bytes against 24 in the first, so
// room made for frame 1 is not enough for it.
TEST(CapturePcap, RunningOutOfMemoryIsReportedAsSuch) {
  ScratchFolder dir;
  const std::string path = dir.file("take.pcap");
  UdpFlow flow;
  const std::vector<std::uint8_t> large = payloadBytes(2, 200);  // more room than the first
  const std::vector<std::uint8_t> second = buildUdpFrame(LinkType::Ethernet, flow, large.data(), large.size());
  writeFixture(path, DLT_EN10MB, {udpFrame(6301, 1), {second, second.size()}});
  EXPECT_EQ(kestrovalin::testing::errorOfSecondReadOutOfMemory(path), path + ": frame 2: out of memory");
}

TEST(CapturePcap, UnsupportedLinkTypeIsNamed) {
  ScratchFolder dir;
  const std::string path = dir.file("wifi.pcap");
  // The link type in the file header alone decides, at opening, before a frame is looked at; it
  // does not matter that the frame inside is an Ethernet one.
  writeFixture(path, DLT_IEEE802_11, {udpFrame(6301, 1)});
  try {
    openCapture(path);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    const std::string message = e.what();
    // rfind() with position 0 tests for a prefix and leaves the rest of the message free to
    // change.
    EXPECT_EQ(message.rfind(path + ": link type IEEE802_11 (105) is not supported", 0), 0u)
        << message;
  }
}

TEST(CapturePcap, BrokenFileHeaderIsNamed) {
  ScratchFolder dir;
  const std::string path = dir.file("broken.pcap");
  // Six of the 24 bytes of a pcap file header: enough to recognise the format, too few to open it.
  kestrovalin::testing::writeBytes(path, {0xd4, 0xc3, 0xb2, 0xa1, 2, 0});
  try {
    openCapture(path);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": damaged pcap capture: ", 0), 0u)
        << e.what();
  }
}

// Appends the lowest byte first: the value 28 in 4 bytes becomes 1C 00 00 00. At most 8 bytes can
// be asked for, as a larger shift would exceed the value's 64 bits.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A little-endian pcapng: section header, one Ethernet interface
// (microsecond times), one enhanced packet block per frame.
std::vector<std::uint8_t> pcapng(const std::vector<Frame>& frames, std::uint64_t firstMicros) {
  std::vector<std::uint8_t> out;
  // Every block begins with its type and its total length and repeats that length at its end. Here
  // it is 28: type 4, length 4, byte order mark 4, version 2 + 2, section length 8 and the closing
  // length 4.
  putLe(out, 0x0A0D0D0A, 4);
  putLe(out, 28, 4);
  putLe(out, 0x1A2B3C4D, 4);
  putLe(out, 1, 2);
  putLe(out, 0, 2);
  // All bits set means that the section's length is not given, so it need not be known before the
  // packets are written.
  putLe(out, ~0ull, 8);
  putLe(out, 28, 4);

  // The interface block carries no options, so its 20 bytes are all fixed fields and times default
  // to microseconds. It has to precede the packet blocks, which refer to it as interface 0.
  putLe(out, 1, 4);
  putLe(out, 20, 4);
  putLe(out, 1, 2);  // LINKTYPE_ETHERNET
  putLe(out, 0, 2);
  putLe(out, 65535, 4);
  putLe(out, 20, 4);

  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Packet data is filled up to a multiple of 4. A frame cut to 63 bytes takes 64, and its block
    // is 32 + 64 = 96 bytes long. The captured length below stays 63, so a reader can tell data
    // from padding.
    const std::size_t padded = (frames[i].captured + 3) / 4 * 4;
    const std::uint64_t micros = firstMicros + 20000 * i;
    putLe(out, 6, 4);
    putLe(out, 32 + padded, 4);
    putLe(out, 0, 4);
    // The 64-bit time is stored as two halves, the upper one first, although each half is itself
    // little-endian.
    putLe(out, micros >> 32, 4);
    putLe(out, micros & 0xFFFFFFFFu, 4);
    putLe(out, frames[i].captured, 4);
    putLe(out, frames[i].bytes.size(), 4);
    out.insert(out.end(), frames[i].bytes.begin(),
               frames[i].bytes.begin() + static_cast<std::ptrdiff_t>(frames[i].captured));
    // Growing the vector appends the zero bytes of the padding; nothing is added when the length
    // is already a multiple of 4.
    out.resize(out.size() + padded - frames[i].captured, 0);
    putLe(out, 32 + padded, 4);
  }
  return out;
}

// The name's extension says nothing about the format, so it has to be recognised from the content.
// Of the three frames, one is delivered, one goes to port 6400 and one lacks its last 3 bytes,
// each showing up in its own counter.
TEST(CapturePcapng, IsReadThroughLibpcapWithTimesAndTruncation) {
  ScratchFolder dir;
  const std::string path = dir.file("capture.ng");
  Frame cut = udpFrame(6301, 0x33);
  cut.captured -= 3;
  kestrovalin::testing::writeBytes(
      path, pcapng({udpFrame(6301, 0x11), udpFrame(6400, 0x22), cut}, 1700000000000000ull));
  CaptureOptions options;
  options.port = 6301;
  auto reader = openCapture(path, options);
  EXPECT_EQ(reader->format(), CaptureFormat::Pcapng);
  const std::vector<CapturedPacket> packets = readAll(*reader);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload, payloadBytes(0x11));
  EXPECT_NEAR(packets[0].timestamp, 1700000000.0, 1e-6);
  EXPECT_EQ(reader->stats().otherPort, 1u);
  EXPECT_EQ(reader->stats().truncated, 1u);
}

// Files whose header libpcap itself refuses (our own check passes them on).
// A refused open leaves nothing open: many refusals in one process exhaust
// no descriptor or stream, and the file can be removed right after, which
// Windows refuses while a handle on it is open.
TEST(CapturePcap, ARefusedCaptureLeavesNothingOpen) {
  // A file to refuse, with the format word that its error message must contain.
  struct Refused {
    const char* name;
    const char* format;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> onlySectionHeader = pcapng({}, 0);
  // Cuts the interface block off again, leaving the 28 bytes of the section header.
  onlySectionHeader.resize(28);
  // A complete 24-byte header whose major version is 3. Its file name holds UTF-8 letters beyond
  // ASCII, so the path handling is covered on refusal too, and the removal below has to go through
  // u8path().
  const std::vector<std::uint8_t> version3 = {0xd4, 0xc3, 0xb2, 0xa1, 3, 0, 4, 0, 0, 0, 0, 0,
                                               0,    0,    0,    0,    0, 0, 1, 0, 1, 0, 0, 0};
  const std::vector<Refused> cases = {
      {"cut-header.pcap", "pcap", {0xd4, 0xc3, 0xb2, 0xa1, 2, 0}},
      {"version-3-\xc3\xa9t\xc3\xa9.pcap", "pcap", version3},
      {"no-interface.pcapng", "pcapng", onlySectionHeader},
  };
  ScratchFolder dir;
  const std::string good = dir.file("good.pcap");
  writeFixture(good, DLT_EN10MB, {udpFrame(6301, 1)});
  for (const Refused& refused : cases) kestrovalin::testing::writeBytes(dir.file(refused.name), refused.bytes);

  // Three files opened 300 times each make 900 refusals.
  constexpr int kOpensEach = 300;  // more than a C runtime's 512 streams in all
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.name);
    const std::string path = dir.file(refused.name);
    const std::string prefix = path + ": damaged " + refused.format + " capture: ";
    for (int i = 0; i < kOpensEach; ++i) {
      std::string message;
      try {
        openCapture(path);
      } catch (const CaptureError& e) {
        message = e.what();
      }
      ASSERT_EQ(message.rfind(prefix, 0), 0u) << "open " << i + 1 << ": " << message;
      // Something must follow the prefix: the reason has to be carried into the message before the
      // failed handle is closed.
      ASSERT_GT(message.size(), prefix.size()) << "no reason from libpcap";
    }
  }
  // A good capture still opens after all the refusals, so they have not used up the process's
  // streams.
  auto reader = openCapture(good);
  EXPECT_EQ(readAll(*reader).size(), 1u);
  for (const Refused& refused : cases) {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(std::filesystem::u8path(dir.file(refused.name)), error))
        << refused.name << ": " << error.message();
  }
}

// What a reader hands out, in a form that compares whole.
std::vector<std::string> describe(CaptureReader& reader) {
  std::vector<std::string> lines;
  for (const CapturedPacket& p : readAll(reader)) {
    std::string line = std::to_string(p.frameNumber) + " " + std::to_string(p.timestamp) + " " +
                       formatIpAddress(p.srcAddress) + ":" + std::to_string(p.srcPort) + " > " + formatIpAddress(p.dstAddress) + ":" +
                       std::to_string(p.dstPort) + (p.truncated ? " cut" : "") + " |";
    for (std::uint8_t b : p.payload) line += " " + std::to_string(b);
    lines.push_back(line);
  }
  const CaptureStats& s = reader.stats();
  lines.push_back("stats " + std::to_string(s.frames) + " " + std::to_string(s.delivered) + " " +
                  std::to_string(s.truncated) + " " + std::to_string(s.nonUdp) + " " +
                  std::to_string(s.otherPort) + " " + std::to_string(s.fragments) + " " +
                  std::to_string(s.malformed));
  return lines;
}

TEST(CapturePipe, PcapAndPcapngOnStandardInputReadLikeTheFile) {
  ScratchFolder dir;
  writeFixture(dir.file("mixed.pcap"), DLT_EN10MB, mixedFrames());
  std::vector<Frame> many;
  // The tag wraps after 255, so frame 257 carries the same payload as frame 1; the frame number in
  // each line of describe() still tells them apart.
  for (int i = 0; i < 300; ++i) many.push_back(udpFrame(6301, static_cast<std::uint8_t>(i)));
  writeFixture(dir.file("long.pcap"), DLT_EN10MB, many);
  kestrovalin::testing::writeBytes(dir.file("long.pcapng"), pcapng(many, 1700000000000000ull));
  CaptureOptions options;
  options.port = 6301;
  options.keepTruncated = true;

  for (const char* name : {"mixed.pcap", "long.pcap", "long.pcapng"}) {
    const std::vector<std::uint8_t> bytes = kestrovalin::testing::readBytes(dir.file(name));
    // The same capture read from the file supplies the expected lines, so the pipe is held to
    // whatever the file gives, including truncated datagrams and counters.
    auto fromFile = openCapture(dir.file(name), options);
    const CaptureFormat format = fromFile->format();
    const std::vector<std::string> expected = describe(*fromFile);
    ASSERT_GT(expected.size(), 3u);
#if defined(_WIN32)
    const std::vector<const char*> paths = {"-"};
#else
    const std::vector<const char*> paths = {"-", "/dev/stdin"};
#endif
    for (const char* path : paths) {
      // A first chunk of 2 bytes splits the four-byte mark that identifies the format, and one of
      // 4 ends right behind it. Recognition must cope with a short first read and must not lose
      // the bytes it looked at, since a pipe cannot be rewound.
      for (std::size_t firstChunk : {std::size_t{2}, std::size_t{4}, SIZE_MAX}) {
        SCOPED_TRACE(std::string(name) + " as " + path + ", first chunk " + std::to_string(firstChunk));
        kestrovalin::testing::StdinPipe input(bytes, firstChunk);
        {
          auto reader = openCapture(path, options);
          EXPECT_EQ(reader->format(), format);
          EXPECT_EQ(describe(*reader), expected);
          EXPECT_EQ(reader->size(), 0u);  // a pipe: no length for progress
          EXPECT_EQ(reader->position(), 0u);
        }
        // Asked only after the reader's scope has ended. The count has to be the whole input, so
        // nothing was left unread in the pipe.
        EXPECT_EQ(input.finish(), bytes.size());
      }
    }
  }
}

// The flow keeps its IPv4 default addresses while the link type carries IPv6 only. The mismatch is
// refused when opening, before a datagram is written.
TEST(CapturePcap, WriterRejectsAFlowItsLinkCannotCarry) {
  ScratchFolder dir;
  PcapWriterOptions options;
  options.linkType = LinkType::Ipv6;
  EXPECT_THROW(openPcapWriter(dir.file("x.pcap"), options), CaptureError);
}

// An unbuffered stream on the write end of a pipe whose read end is closed:
// every write to it fails. `fd` is its descriptor.
std::FILE* streamWithoutReader(int& fd) {
  int ends[2] = {-1, -1};
#if defined(_WIN32)
  if (_pipe(ends, 4096, _O_BINARY) != 0) return nullptr;
  _close(ends[0]);
  std::FILE* stream = _fdopen(ends[1], "wb");
#else
  if (pipe(ends) != 0) return nullptr;
  close(ends[0]);
  std::FILE* stream = fdopen(ends[1], "wb");
#endif
  // Without a buffer the very first write reaches the pipe and fails there; otherwise the error
  // would wait for a flush or the close.
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  fd = ends[1];
  return stream;
}

// What the system says to a write on streamWithoutReader(): EPIPE on Linux,
// EINVAL from the C runtime on Windows.
std::string reasonOfAWriteWithoutReader() {
  int fd = -1;
  std::FILE* stream = streamWithoutReader(fd);
  if (stream == nullptr) return "no stream: " + std::string(std::strerror(errno));
  errno = 0;
  const bool written = std::fputc('x', stream) != EOF;
  // Kept at once, because fclose() may change errno. On POSIX systems SIGPIPE has to be ignored
  // before this function is called, or the failing write would end the process.
  const int error = errno;
  std::fclose(stream);
  return written ? "the write succeeded" : std::strerror(error);
}

// A writer whose file header the stream refuses closes the stream exactly
// once: a second close would free it twice, which the C library (or the
// address sanitizer) aborts on, and a missing one leaks a descriptor and a
// stream, which more refusals than a C runtime's 512 streams show.
TEST(PcapWriter, AStreamThatRefusesTheFileHeaderIsClosedOnceWithTheReason) {
#if !defined(_WIN32)
  // Must come before the first write to a pipe without a reader, which would otherwise raise
  // SIGPIPE and end the test program. The previous handler is put back at the end.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::string reason = reasonOfAWriteWithoutReader();
  for (CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
    SCOPED_TRACE(captureFormatName(format));
    PcapWriterOptions options;
    options.format = format;
    // 600 refusals per format exceed the 512 streams, so a stream leaked each time would make a
    // later streamWithoutReader() return null.
    for (int i = 0; i < 600; ++i) {
      int fd = -1;
      std::FILE* stream = streamWithoutReader(fd);
      ASSERT_NE(stream, nullptr) << "stream " << i + 1 << ": " << std::strerror(errno);
      std::string message;
      try {
        // The call takes over the stream even when it throws, so the test does not close it in any
        // branch.
        openPcapWriterOnStream(stream, "the pipe", options);
      } catch (const CaptureError& e) {
        message = e.what();
      }
      const std::string prefix = "the pipe: cannot write: ";
      // The beginning and the end of the message are checked separately, which leaves room for
      // wording between the prefix and the system's reason.
      ASSERT_EQ(message.rfind(prefix, 0), 0u) << "open " << i + 1 << ": " << message;
      ASSERT_GE(message.size(), prefix.size() + reason.size()) << message;
      ASSERT_EQ(message.substr(message.size() - reason.size()), reason) << message;
#if !defined(_WIN32)
      // fcntl() gives -1 for a descriptor that is not open. This finds a leak at its first
      // occurrence, where the count of 600 would show it only late. Nothing may open a file
      // between the refusal and this check, as it could be given the same number.
      ASSERT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " left open";
#endif
    }
  }
#if !defined(_WIN32)
  std::signal(SIGPIPE, previous);
#endif
}

// Whatever allocation fails while a capture or a recording is opened, the
// file it opened is closed: an owner holds each handle from the moment it
// exists.
TEST(CaptureOpen, AnAllocationThatFailsLeavesNoDescriptorOpen) {
  ScratchFolder dir;
  const std::string pcapPath = dir.file("take.pcap");
  writeFixture(pcapPath, DLT_EN10MB, {udpFrame(6301, 1)});
  const std::string pcapngPath = dir.file("take.pcapng");
  kestrovalin::testing::writeBytes(pcapngPath, pcapng({udpFrame(6301, 1)}, 1700000000000000ull));
  const std::string textPath = dir.file("take.txt");
  kestrovalin::testing::writeFile(textPath, "00 0a ff\n");
  // Each way of opening is held as a function so that the shared check can run it itself and make
  // allocations inside it fail. The three readers cover both libpcap formats and the text format.
  const struct {
    const char* what;
    std::function<std::unique_ptr<CaptureReader>()> open;
  } readers[] = {
      {"pcap reader", [&] { return openCapture(pcapPath); }},
      {"pcapng reader", [&] { return openCapture(pcapngPath); }},
      {"text reader", [&] { return openCapture(textPath); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.what);
    kestrovalin::testing::expectNoDescriptorLeftByAFailingAllocation(pcapPath, reader.open);
  }

  PcapWriterOptions pcapOptions;
  PcapWriterOptions pcapngOptions;
  pcapngOptions.format = CaptureFormat::Pcapng;
  // All three writers use the same path, since only the descriptors matter here and not what ends
  // up in the file.
  const std::string recording = dir.file("recording.out");
  const struct {
    const char* what;
    std::function<std::unique_ptr<PacketWriter>()> open;
  } writers[] = {
      {"pcap writer", [&] { return openPcapWriter(recording, pcapOptions); }},
      {"pcapng writer", [&] { return openPcapWriter(recording, pcapngOptions); }},
      {"text writer", [&] { return openTextWriter(recording, "a comment"); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.what);
    kestrovalin::testing::expectNoDescriptorLeftByAFailingAllocation(pcapPath, writer.open);
  }
}

}  // namespace
}  // namespace kestrovalin::capture
