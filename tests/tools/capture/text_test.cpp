#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/testing/capture_test_files.h>

namespace kestrovalin::capture {
namespace {

using kestrovalin::testing::ScratchDir;
using kestrovalin::testing::writeBytes;
using kestrovalin::testing::writeText;

struct Read {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::uint64_t> frames;
};

Read readAll(CaptureReader& reader) {
  Read read;
  CapturedPacket packet;
  while (reader.next(packet)) {
    read.payloads.push_back(packet.payload);
    read.frames.push_back(packet.frameNumber);
  }
  return read;
}

TEST(CaptureText, AcceptsSpacedAndPackedHexCommentsAndBlankLines) {
  ScratchDir dir;
  const std::string path = dir.file("mixed.txt");
  writeText(path,
            "# a hand-made fixture\n"
            "00 0a ff\n"
            "\n"
            "000AFF   # the same bytes, packed and upper case\r\n"
            "   \t  \n"
            "  De aD\tbE eF#no space before the comment\n"
            "# the end\n"
            "01");
  auto reader = openCapture(path);
  EXPECT_EQ(reader->format(), CaptureFormat::Text);
  const Read read = readAll(*reader);
  const std::vector<std::vector<std::uint8_t>> expected = {
      {0x00, 0x0a, 0xff}, {0x00, 0x0a, 0xff}, {0xde, 0xad, 0xbe, 0xef}, {0x01}};
  EXPECT_EQ(read.payloads, expected);
  EXPECT_EQ(read.frames, (std::vector<std::uint64_t>{2, 4, 6, 8}));
  EXPECT_EQ(reader->stats().frames, 4u);
  EXPECT_EQ(reader->stats().delivered, 4u);
}

TEST(CaptureText, PacketHasNoTimeAndNoEndpoints) {
  ScratchDir dir;
  writeText(dir.file("one.txt"), "01 02\n");
  auto reader = openCapture(dir.file("one.txt"));
  CapturedPacket packet;
  ASSERT_TRUE(reader->next(packet));
  EXPECT_TRUE(std::isnan(packet.timestamp));
  EXPECT_TRUE(packet.srcAddress.empty());
  EXPECT_EQ(packet.dstPort, 0);
  EXPECT_FALSE(packet.truncated);
  EXPECT_FALSE(reader->next(packet));
}

TEST(CaptureText, ErrorsNameFileLineAndColumnAfterEarlierPacketsWereRead) {
  const struct {
    const char* text;
    const char* where;  // ":line:column: "
    const char* what;
  } cases[] = {
      {"00 11\n0g\n", ":2:2: ", "not a hex digit: 'g'"},
      {"00 11\n# ok\n  abc 00\n", ":3:3: ", "odd number of hex digits (3)"},
      {"00 11\n00 1\n", ":2:4: ", "odd number of hex digits (1)"},
      {"00 11\n00,11\n", ":2:3: ", "not a hex digit: ','"},
      {"00 11\n0x41\n", ":2:2: ", "not a hex digit: 'x'"},
      {"00 11\n\x01\x02\n", ":2:1: ", "not a hex digit: byte 0x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    const std::string path = dir.file("bad.txt");
    writeText(path, c.text);
    auto reader = openCapture(path);
    CapturedPacket packet;
    ASSERT_TRUE(reader->next(packet));
    EXPECT_EQ(packet.payload, (std::vector<std::uint8_t>{0x00, 0x11}));
    try {
      reader->next(packet);
      ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path + c.where, 0), 0u) << message;
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
  }
}

TEST(CaptureText, WriterOutputReadsBackWithLineNumbers) {
  ScratchDir dir;
  const std::string path = dir.file("written.txt");
  const std::vector<std::vector<std::uint8_t>> packets = {
      {0x00}, {0xff, 0x10, 0x0a}, std::vector<std::uint8_t>(265, 0xa5)};
  {
    auto writer = openTextWriter(path, "two lines\nof header");
    for (const auto& p : packets) writer->write(p.data(), p.size(), 1.5);
    writer->close();
  }
  const std::vector<std::uint8_t> bytes = kestrovalin::testing::readBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 47), "# two lines\n# of header\n00\nff 10 0a\na5 a5 a5 a5");
  EXPECT_EQ(text.back(), '\n');

  auto reader = openCapture(path);
  const Read read = readAll(*reader);
  EXPECT_EQ(read.payloads, packets);
  EXPECT_EQ(read.frames, (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST(CaptureText, WriterRefusesAnEmptyPacket) {
  ScratchDir dir;
  auto writer = openTextWriter(dir.file("empty.txt"));
  EXPECT_THROW(writer->write(nullptr, 0, 0.0), CaptureError);
}

TEST(CaptureText, MissingFileIsNamed) {
  ScratchDir dir;
  const std::string path = dir.file("absent.txt");
  try {
    openCapture(path);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot open", 0), 0u) << e.what();
  }
}

TEST(CaptureFormatDetection, GoesByContentNotByName) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    CaptureFormat format;
  } cases[] = {
      {"looks.pcap", {'0', '0', ' ', '1', '1', '\n'}, CaptureFormat::Text},
      {"empty.pcapng", {}, CaptureFormat::Text},
      {"short.bin", {0xd4, 0xc3, 0xb2}, CaptureFormat::Text},
      {"le.txt", {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0}, CaptureFormat::Pcap},
      {"be.txt", {0xa1, 0xb2, 0xc3, 0xd4, 0, 2, 0, 4}, CaptureFormat::Pcap},
      {"nano.txt", {0x4d, 0x3c, 0xb2, 0xa1, 2, 0, 4, 0}, CaptureFormat::Pcap},
      {"nano-be.txt", {0xa1, 0xb2, 0x3c, 0x4d, 0, 2, 0, 4}, CaptureFormat::Pcap},
      {"modified.txt", {0x34, 0xcd, 0xb2, 0xa1, 2, 0, 4, 0}, CaptureFormat::Pcap},
      {"ng.txt", {0x0a, 0x0d, 0x0d, 0x0a, 0x1c, 0, 0, 0}, CaptureFormat::Pcapng},
  };
  for (const auto& c : cases) {
    writeBytes(dir.file(c.name), c.bytes);
    EXPECT_EQ(detectCaptureFormat(dir.file(c.name)), c.format) << c.name;
  }
}

#if !KV_HAVE_PCAP
TEST(CaptureWithoutPcap, PcapFilesGetTheConversionMessage) {
  ScratchDir dir;
  for (const std::vector<std::uint8_t>& magic :
       {std::vector<std::uint8_t>{0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0},
        std::vector<std::uint8_t>{0x0a, 0x0d, 0x0d, 0x0a, 0x1c, 0, 0, 0}}) {
    const std::string path = dir.file("capture.txt");
    writeBytes(path, magic);
    try {
      openCapture(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path + ": pcap captures are not supported in the Windows build", 0), 0u)
          << message;
      EXPECT_NE(message.find("tracksim convert"), std::string::npos) << message;
    }
  }
  EXPECT_FALSE(pcapSupported());
  EXPECT_THROW(openPcapWriter(dir.file("out.pcap")), CaptureError);
}
#endif

}  // namespace
}  // namespace kestrovalin::capture
