/*
 * Exercises the text capture format from both ends: scratch files are opened with openCapture and
 * drained, and payloads, line numbers and error texts are compared, while the writer's output is
 * read back by the same reader. Format detection and the errors of openCapture itself are checked
 * from leading bytes and file names. The part left out on Windows feeds standard input through a
 * pipe, and measures peak memory in a second process of this executable, which readInChild starts
 * and kReadsStandardInputOnly answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)

#include <chrono>
#include <cstdio>
#include <cstdlib>

#endif

#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/testing/child_process.h>
#include "failing_allocation.h"
#include <kestrovalin/capture/capture.h>

namespace kestrovalin::capture {
namespace {

using kestrovalin::testing::ScratchFolder;
using kestrovalin::testing::writeBytes;
using kestrovalin::testing::writeFile;

// Entry i of frames belongs to entry i of payloads. For a text capture the frame number is the
// line number, counted from 1.
struct Read {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::uint64_t> frames;
};

// Copies each payload because the one packet is filled again by the next call. A CaptureError
// passes through and loses what was read, so tests expecting one call next() themselves.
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
  ScratchFolder dir;
  const std::string path = dir.file("mixed.txt");
  writeFile(path,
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
  ScratchFolder dir;
  writeFile(dir.file("one.txt"), "01 02\n");
  auto reader = openCapture(dir.file("one.txt"));
  CapturedPacket packet;
  ASSERT_TRUE(reader->next(packet));
  // NaN stands for no time; it compares unequal even to itself, so isnan is the test that works.
  EXPECT_TRUE(std::isnan(packet.timestamp));
  EXPECT_EQ(packet.srcAddress, IpAddress{});
  EXPECT_EQ(packet.dstPort, 0);
  EXPECT_FALSE(packet.truncated);
  EXPECT_FALSE(reader->next(packet));
}

TEST(CaptureText, ErrorsNameFileLineAndColumnAfterEarlierPacketsWereRead) {
  // Lines and columns count from 1. A bad digit is located at itself, so 0g fails in column 2; an
  // odd group is located at its start, so abc after two spaces fails in column 3.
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
    ScratchFolder dir;
    const std::string path = dir.file("bad.txt");
    writeFile(path, c.text);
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

TEST(CaptureText, RunningOutOfMemoryIsReportedAsSuch) {
  ScratchFolder dir;
  const std::string path = dir.file("take.txt");
  writeFile(path, "00\n# two\n22 33 44 55\n");  // the second packet needs more room
  EXPECT_EQ(kestrovalin::testing::errorOfSecondReadOutOfMemory(path), path + ":3: out of memory");
}

TEST(CaptureText, WriterOutputReadsBackWithLineNumbers) {
  ScratchFolder dir;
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

TEST(CaptureText, WriterTakesWhatTheReaderTakesAndRefusesTheRest) {
  // A packet of n bytes takes 3n - 1 characters: two digits each and a space between. With a limit
  // of 100 this gives 33 bytes, taking 98 characters, where 34 would take 101.
  const std::size_t largest = (kMaxTextLineLength + 1) / 3;
  ScratchFolder dir;
  const std::string path = dir.file("out.txt");
  const std::vector<std::uint8_t> fits(largest, 0x5a);
  const std::vector<std::uint8_t> tooLong(largest + 1, 0x5a);
  {
    auto writer = openTextWriter(path);
    // An empty packet would be a blank line, which the reader skips, so it could not be read back.
    EXPECT_THROW(writer->write(nullptr, 0, 0.0), CaptureError);
    // A refused write must leave nothing behind and the writer usable: the file read back below
    // holds the one packet that fits and no part of this one.
    EXPECT_THROW(writer->write(tooLong.data(), tooLong.size(), 0.0), CaptureError);
    writer->write(fits.data(), fits.size(), 0.0);
    writer->close();
  }
  auto reader = openCapture(path);
  EXPECT_EQ(readAll(*reader).payloads, std::vector<std::vector<std::uint8_t>>{fits});
}

TEST(CaptureFormatDetection, GoesByTheMagicNumber) {
  // Each pcap magic number is listed in both byte orders. Four bytes are needed for a match: the
  // first three alone, or a wrong fourth, give Text, as does an empty head.
  const struct {
    std::vector<std::uint8_t> head;
    CaptureFormat format;
  } cases[] = {
      {{}, CaptureFormat::Text},
      {{'0', '0', ' ', '1'}, CaptureFormat::Text},
      {{0xd4, 0xc3, 0xb2}, CaptureFormat::Text},
      {{0xd4, 0xc3, 0xb2, 0xa1}, CaptureFormat::Pcap},
      {{0xa1, 0xb2, 0xc3, 0xd4}, CaptureFormat::Pcap},
      {{0x4d, 0x3c, 0xb2, 0xa1}, CaptureFormat::Pcap},
      {{0xa1, 0xb2, 0x3c, 0x4d}, CaptureFormat::Pcap},
      {{0x34, 0xcd, 0xb2, 0xa1}, CaptureFormat::Pcap},
      {{0xa1, 0xb2, 0xcd, 0x34}, CaptureFormat::Pcap},
      {{0x0a, 0x0d, 0x0d, 0x0a}, CaptureFormat::Pcapng},
      {{0xd4, 0xc3, 0xb2, 0xa2}, CaptureFormat::Text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFromHead(c.head.data(), c.head.size()), c.format)
        << ::testing::PrintToString(c.head);
  }
}

TEST(CaptureText, MissingFileIsNamed) {
  ScratchFolder dir;
  const std::string path = dir.file("absent.txt");
  try {
    openCapture(path);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot open", 0), 0u) << e.what();
  }
}

TEST(CaptureText, ByteOrderMarkAndEveryLineEndAreAccepted) {
  const struct {
    const char* text;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::uint64_t> lines;
  } cases[] = {
      {"\xEF\xBB\xBF" "00 11\n22\n", {{0x00, 0x11}, {0x22}}, {1, 2}},
      {"\xEF\xBB\xBF# a comment first\n33\n", {{0x33}}, {2}},
      {"00 11\r22 33\r", {{0x00, 0x11}, {0x22, 0x33}}, {1, 2}},
      {"00\r\n\r\n11\r\r22", {{0x00}, {0x11}, {0x22}}, {1, 3, 5}},
      {"# cr-only comment\r44\n\n55\r\n", {{0x44}, {0x55}}, {2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder dir;
    writeFile(dir.file("capture.txt"), c.text);
    auto reader = openCapture(dir.file("capture.txt"));
    const Read read = readAll(*reader);
    EXPECT_EQ(read.payloads, c.payloads);
    EXPECT_EQ(read.frames, c.lines);
  }
}

// A mark cut to two bytes, or a whole one on a later line, is ordinary bad text, reported at its
// first byte 0xEF.
TEST(CaptureText, ByteOrderMarkIsOnlyAcceptedWholeAndFirst) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"\xEF\xBB" "00\n", ":1:1: not a hex digit: byte 0xEF"},
      {"00\n\xEF\xBB\xBF" "11\n", ":2:1: not a hex digit: byte 0xEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScratchFolder dir;
    const std::string path = dir.file("capture.txt");
    writeFile(path, c.text);
    auto reader = openCapture(path);
    CapturedPacket packet;
    try {
      while (reader->next(packet)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
      EXPECT_EQ(std::string(e.what()), path + c.error);
    }
  }
}

// Here openCapture itself throws, before any next(). A capture extension, in upper or lower case,
// makes an empty file or one without a magic number a damaged capture. The start of a magic number
// outweighs the name: short.bin and short2.txt are reported as pcap.
TEST(CaptureOpen, WhatIsNotACaptureIsNamedForWhatItIs) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;  // after "PATH: "
  } cases[] = {
      {"empty.pcap", {}, "damaged pcap capture: the file is empty"},
      {"TAKE.PCAPNG", {}, "damaged pcapng capture: the file is empty"},
      {"looks.pcap", {'0', '0', ' ', '1', '1', '\n'},
       "damaged pcap capture: no pcap or pcapng header (the file starts with 30 30 20 31)"},
      {"short.bin", {0xd4, 0xc3, 0xb2}, "damaged pcap capture: the file header is cut short after 3 bytes"},
      {"short2.txt", {0xa1, 0xb2}, "damaged pcap capture: the file header is cut short after 2 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string path = dir.file(c.name);
    writeBytes(path, c.bytes);
    try {
      openCapture(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.error);
    }
  }
}

TEST(CaptureOpen, DirectoryIsReportedAsADirectory) {
  ScratchFolder dir;
  const std::string path = dir.file("takes");
  std::filesystem::create_directory(path);
  try {
    openCapture(path);
    ADD_FAILURE() << "no error";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": is a directory, not a capture file");
  }
}

#if !defined(_WIN32)
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(CaptureText, PipeOnStandardInputReadsLikeTheFile) {
  std::string text = "# a take\n";
  for (int i = 0; i < 400; ++i) text += "00 0a " + std::to_string(10 + i % 90) + " ff\n";
  ScratchFolder dir;
  writeFile(dir.file("take.txt"), text);
  auto fromFile = openCapture(dir.file("take.txt"));
  const Read expected = readAll(*fromFile);
  ASSERT_EQ(expected.payloads.size(), 400u);

  for (const char* path : {"-", "/dev/stdin"}) {
    // Finding the format takes the first bytes, and a pipe cannot be rewound, so they must still
    // reach the parser. One byte is less than a magic number, four are exactly one.
    for (std::size_t firstChunk : {std::size_t{1}, std::size_t{4}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(path) + " first chunk " + std::to_string(firstChunk));
      kestrovalin::testing::StdinPipe input(bytesOf(text), firstChunk);
      Read read;
      {
        auto reader = openCapture(path);
        EXPECT_EQ(reader->format(), CaptureFormat::Text);
        read = readAll(*reader);
      }
      EXPECT_EQ(input.finish(), text.size());
      EXPECT_EQ(read.payloads, expected.payloads);
      EXPECT_EQ(read.frames, expected.frames);
    }
  }
}

// The reader stops at the first byte it cannot use, so a huge bad input costs
// no more than a read buffer: the writer gets at most that plus what the pipe
// holds into the pipe before the reader gives up.
TEST(CaptureText, StopsAtTheFirstBadByteOrAtTheLineLimitOfAHugeStream) {
  constexpr std::size_t kHuge = 64u << 20;
  const auto repeated = [](const std::string& head, char fill) {
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(head.size() + kHuge, static_cast<std::uint8_t>(fill));
    return bytes;
  };
  // In both overlong cases the column is the first one past the limit. Comment text counts towards
  // the length, and the 00 before the # is not delivered.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t packetsBefore;
    std::string error;
  } cases[] = {
      {"zero bytes", repeated("", '\0'), 0, ":1:1: not a hex digit: byte 0x00"},
      {"zero bytes after a packet", repeated("00 11\n", '\0'), 1, ":2:1: not a hex digit: byte 0x00"},
      {"hex digits without a line end", repeated("", '0'), 0,
       ":1:" + std::to_string(kMaxTextLineLength + 1) + ": line is longer than " +
           std::to_string(kMaxTextLineLength) + " bytes"},
      {"a comment without a line end", repeated("00 #", 'x'), 0,
       ":1:" + std::to_string(kMaxTextLineLength + 1) + ": line is longer than " +
           std::to_string(kMaxTextLineLength) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kestrovalin::testing::StdinPipe input(c.bytes);
    std::size_t packets = 0;
    std::string error;
    {
      auto reader = openCapture("-");
      CapturedPacket packet;
      try {
        while (reader->next(packet)) ++packets;
      } catch (const CaptureError& e) {
        error = e.what();
      }
    }
    // Under 1 MiB of the 64 MiB offered may have gone into the pipe; a reader that drained the
    // input first would exceed this.
    EXPECT_LT(input.finish(), std::size_t{1} << 20);
    EXPECT_EQ(packets, c.packetsBefore);
    EXPECT_EQ(error, "standard input" + c.error);
  }
}

// The peak resident memory of this process so far (VmHWM), in KiB; -1 when
// it cannot be read.
long peakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

// Started again by readInChild with KV_CAPTURE_READ_STDIN set, this test
// executable reads its standard input as a capture, prints its peak memory
// and what the reading came to ("N packets" or the error), and exits before
// any test runs.
const bool kReadsStandardInputOnly = [] {
  if (std::getenv("KV_CAPTURE_READ_STDIN") == nullptr) return false;
  std::string outcome;
  try {
    auto reader = openCapture("-");
    CapturedPacket packet;
    std::size_t packets = 0;
    while (reader->next(packet)) ++packets;
    outcome = std::to_string(packets) + " packets";
  } catch (const std::exception& e) {
    // An exception leaving a static initialiser would end the process through std::terminate, so
    // it is turned into text for the parent to compare.
    outcome = e.what();
  }
  // The peak goes first because readInChild splits at the first space, and the outcome has spaces
  // of its own.
  std::printf("%ld %s", peakResidentKiB(), outcome.c_str());
  // std::_Exit need not flush stdio buffers, so without this the parent could find an empty file.
  std::fflush(stdout);
  std::_Exit(0);
}();

// What a fresh process of this executable made of `size` bytes of
// `pattern`, repeated, on its standard input, and its peak resident memory
// as it measured it.
// Gives up after 60 s.
struct ChildRead {
  std::string outcome;
  long peakKiB = -1;
};

// A separate process is needed because the peak never falls: measured here, it would include the
// 64 MiB inputs built by the test above.
ChildRead readInChild(const std::string& pattern, std::size_t size) {
  ScratchFolder scratch;
  testing::ChildSetup setup;
  setup.environment = {"KV_CAPTURE_READ_STDIN=1"};
  setup.inputPipe = true;
  testing::Child child({"/proc/self/exe"}, {scratch.file("read.out"), scratch.file("read.err")}, setup);
  if (!child.spawned()) return {child.error()};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Whole patterns are packed into at least 1 MiB, so sending the block again keeps the repetition
  // unbroken. For the 12-byte packet line it is 87382 copies, 1048584 bytes.
  std::string block;
  while (block.size() < (1u << 20)) block += pattern;
  for (std::size_t sent = 0; sent < size && std::chrono::steady_clock::now() < deadline;) {
    const std::size_t n = std::min(block.size(), size - sent);
    // A failed write is expected when the child gives up early on bad input; its output is still
    // collected below.
    if (!child.writeInput(n == block.size() ? block : block.substr(0, n))) break;  // the reader has stopped
    sent += n;
  }
  // Has to come before the wait: a child still reading sees the end of its input just when the
  // pipe is closed.
  child.closeInput();
  if (child.wait(std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())) ==
      -1)
    return {"timed out"};
  ChildRead read;
  read.outcome = testing::readFile(scratch.file("read.out"));
  const std::size_t space = read.outcome.find(' ');
  if (space == std::string::npos) return read;
  // For the output "3500 1000000 packets" this gives a peak of 3500, as atol stops at the space,
  // and leaves "1000000 packets" as the outcome.
  read.peakKiB = std::atol(read.outcome.c_str());
  read.outcome.erase(0, space + 1);
  return read;
}

TEST(CaptureText, PeakMemoryStaysSmallWhateverTheInput) {
  constexpr long kLimitKiB = 64 * 1024;
  const std::string line = "00 0a ff 10\n";
  const struct {
    const char* what;
    // Must not be empty, since readInChild appends it until the block reaches 1 MiB. The zero byte
    // therefore needs the constructor with a length.
    std::string pattern;
    std::size_t size;
    std::string outcome;
  } cases[] = {
      {"1 GiB of zero bytes", std::string(1, '\0'), std::size_t{1} << 30,
       "standard input:1:1: not a hex digit: byte 0x00"},
      {"256 MiB of hex digits on one line", "00", std::size_t{256} << 20,
       "standard input:1:" + std::to_string(kMaxTextLineLength + 1) + ": line is longer than " +
           std::to_string(kMaxTextLineLength) + " bytes"},
      {"a million packet lines", line, line.size() * 1000000, "1000000 packets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRead read = readInChild(c.pattern, c.size);
    EXPECT_EQ(read.outcome, c.outcome);
    // Without this, the -1 of a peak that was not read would pass the limit below.
    EXPECT_GT(read.peakKiB, 0);
    EXPECT_LT(read.peakKiB, kLimitKiB);
    std::printf("%s: peak %ld KiB\n", c.what, read.peakKiB);
  }
}
#endif

}  // namespace
}  // namespace kestrovalin::capture
