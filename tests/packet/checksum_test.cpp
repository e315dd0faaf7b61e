#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/testing/verdict_printer.h>
#include <kestrovalin/testing/packet_builder.h>

namespace kestrovalin::packet {
namespace {

using namespace protocol;

// Copies `bytes` into a heap block of exactly `bytes.size()` bytes, so that
// AddressSanitizer catches any read past the buffer.
std::unique_ptr<std::uint8_t[]> exactCopy(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

ChecksumJudgement judge(const std::vector<std::uint8_t>& bytes) {
  return judgePacket(exactCopy(bytes).get(), bytes.size());
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t offset,
                                   std::uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

// Balanced packet of exactly its declared length, random contents.
std::vector<std::uint8_t> randomValidPacket(std::uint32_t payloadLength, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> packet(payloadLength + kStaticSectionSize);
  for (auto& byte : packet) {
    byte = static_cast<std::uint8_t>(random() & 0xFFu);
  }
  packet[kPayloadLengthOffset] = static_cast<std::uint8_t>(payloadLength);
  kestrovalin::testing::fixChecksum(packet);
  return packet;
}

struct JudgementRow {
  const char* name;
  std::vector<std::uint8_t> bytes;
  Verdict verdict;
  std::uint32_t declaredLength;
  std::int8_t sum;
};

TEST(JudgePacket, ChecksLengthsThenSum) {
  const std::vector<std::uint8_t> full = kestrovalin::testing::workedExamplePacket();
  std::vector<std::uint8_t> longerThanDeclared = full;
  longerThanDeclared.insert(longerThanDeclared.end(), {0x01, 0x02, 0x03});
  const JudgementRow rows[] = {
      {"9 bytes, byte 6 = 255", withByte(std::vector<std::uint8_t>(9), 6, 255),
       Verdict::ShorterThanStaticSection, 0, 0},
      {"1 byte", {0x01}, Verdict::ShorterThanStaticSection, 0, 0},
      {"10 zero bytes", std::vector<std::uint8_t>(10), Verdict::Accepted, 10, 0},
      {"declared 11, 10 bytes", withByte(std::vector<std::uint8_t>(10), 6, 1),
       Verdict::ShorterThanDeclared, 11, 0},
      {"declared 265, 264 bytes", withByte(std::vector<std::uint8_t>(264), 6, 255),
       Verdict::ShorterThanDeclared, 265, 0},
      {"declared 265, 265 bytes", randomValidPacket(255, 1), Verdict::Accepted, 265, 0},
      {"declared 102, 101 bytes", std::vector<std::uint8_t>(full.begin(), full.end() - 1),
       Verdict::ShorterThanDeclared, 102, 0},
      {"worked example", full, Verdict::Accepted, 102, 0},
      {"worked example, byte 2 = 0x33", withByte(full, 2, 0x33), Verdict::BadChecksum, 102, 1},
      {"worked example and 3 more bytes", longerThanDeclared, Verdict::Accepted, 102, 0},
      {"sum 1", withByte(std::vector<std::uint8_t>(10), 9, 1), Verdict::BadChecksum, 10, 1},
      {"sum 127", withByte(std::vector<std::uint8_t>(10), 2, 127), Verdict::BadChecksum, 10, 127},
      {"sum 128", withByte(std::vector<std::uint8_t>(10), 7, 128), Verdict::BadChecksum, 10, -128},
      {"sum 255", withByte(std::vector<std::uint8_t>(10), 8, 255), Verdict::BadChecksum, 10, -1},
      // payload_length (byte 6) is summed like any other byte.
      {"byte 6 = 1 counted", withByte(std::vector<std::uint8_t>(11), 6, 1), Verdict::BadChecksum,
       11, 1},
      // Bytes 0 and 1 are never summed.
      {"bytes 0 and 1 set", withByte(withByte(std::vector<std::uint8_t>(10), 0, 9), 1, 200),
       Verdict::Accepted, 10, 0},
  };
  for (const JudgementRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ChecksumJudgement judgement = judge(row.bytes);
    EXPECT_EQ(judgement.verdict, row.verdict);
    EXPECT_EQ(judgement.declaredLength, row.declaredLength);
    EXPECT_EQ(judgement.sum, row.sum);
  }
}

TEST(JudgePacket, EmptyBufferReadsNothing) {
  const ChecksumJudgement judgement = judgePacket(nullptr, 0);
  EXPECT_EQ(judgement.verdict, Verdict::ShorterThanStaticSection);
  EXPECT_EQ(judgement.declaredLength, 0u);
}

TEST(JudgePacket, LengthsBeyond32BitsAreNotTruncated) {
  // A length of 2^32 + 5 must not be taken as 5: the buffer holds the
  // declared length, so the packet is judged by its sum.
  const std::vector<std::uint8_t> full = kestrovalin::testing::workedExamplePacket();
  const auto copy = exactCopy(full);
  EXPECT_EQ(judgePacket(copy.get(), (std::uint64_t{1} << 32) + 5).verdict, Verdict::Accepted);
}

// Whatever lies behind the declared length is neither read as part of the
// packet nor summed.
TEST(JudgePacket, IgnoresBytesPastTheDeclaredLength) {
  std::mt19937 random(7u);
  for (std::uint32_t payloadLength : {0u, 3u, 92u, 200u}) {
    const std::vector<std::uint8_t> valid = randomValidPacket(payloadLength, payloadLength);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::uint8_t> bytes = valid;
      const std::size_t extra = 1 + random() % 300;
      for (std::size_t i = 0; i < extra; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(random() & 0xFFu));
      }
      const ChecksumJudgement judgement = judge(bytes);
      ASSERT_EQ(judgement.verdict, Verdict::Accepted) << payloadLength << " round " << round;
      ASSERT_EQ(judgement.declaredLength, payloadLength + 10);
    }
  }
}

// A lowered payload_length is judged on the shorter range alone: here the
// payload byte 0xFC balanced the sum of the longer packet, and without it the
// static section balances on its own.
TEST(JudgePacket, JudgesOnlyTheDeclaredRange) {
  const std::vector<std::uint8_t> declared14 = {0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFC, 0, 0, 0};
  EXPECT_EQ(judge(declared14).verdict, Verdict::Accepted);
  const ChecksumJudgement lowered = judge(withByte(declared14, 6, 0));
  EXPECT_EQ(lowered.verdict, Verdict::Accepted);
  EXPECT_EQ(lowered.declaredLength, 10u);
}

// Every single-byte change from offset 2 to the declared length turns a valid
// packet invalid; bytes 0 and 1 never change the verdict. A lowered byte 6
// moves the summed range itself and may by chance balance a shorter packet
// (see JudgesOnlyTheDeclaredRange), so it is swept only where it is known
// not to.
TEST(JudgePacket, EverySummedByteCounts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool sweepPayloadLength;
  };
  const Case cases[] = {{"worked example", kestrovalin::testing::workedExamplePacket(), true},
                        {"payload_length 255", randomValidPacket(255, 2), false},
                        {"payload_length 0", randomValidPacket(0, 3), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto declared = static_cast<std::uint32_t>(c.packet.size());
    ASSERT_EQ(judge(c.packet).verdict, Verdict::Accepted);
    const auto copy = exactCopy(c.packet);
    for (std::uint32_t offset = 0; offset < declared; ++offset) {
      if (offset == kPayloadLengthOffset && !c.sweepPayloadLength) {
        continue;
      }
      const std::uint8_t original = c.packet[offset];
      for (int delta = 1; delta < 256; ++delta) {
        copy[offset] = static_cast<std::uint8_t>(original + delta);
        const Verdict verdict = judgePacket(copy.get(), declared).verdict;
        if (offset < kChecksumStartOffset) {
          ASSERT_EQ(verdict, Verdict::Accepted) << "offset " << offset << " delta " << delta;
        } else {
          ASSERT_NE(verdict, Verdict::Accepted) << "offset " << offset << " delta " << delta;
        }
      }
      copy[offset] = original;
    }
  }
}

// The sum is taken in wide steps with a byte tail: every declared length
// (every tail size) with bytes of 0xFF (the largest partial sums) and random
// bytes must give the byte-by-byte sum.
TEST(JudgePacket, SumMatchesByteByByteForEveryLength) {
  std::mt19937 random(41u);
  for (std::uint32_t payloadLength = 0; payloadLength <= 255; ++payloadLength) {
    for (const bool allOnes : {true, false}) {
      std::vector<std::uint8_t> packet(payloadLength + kStaticSectionSize);
      for (auto& byte : packet) {
        byte = allOnes ? 0xFFu : static_cast<std::uint8_t>(random() & 0xFFu);
      }
      packet[kPayloadLengthOffset] = static_cast<std::uint8_t>(payloadLength);
      unsigned expected = 0;
      for (std::size_t offset = kChecksumStartOffset; offset < packet.size(); ++offset) {
        expected = (expected + packet[offset]) & 0xFFu;
      }
      const ChecksumJudgement judgement = judge(packet);
      EXPECT_EQ(judgement.verdict, expected == 0 ? Verdict::Accepted : Verdict::BadChecksum)
          << "payload_length " << payloadLength;
      EXPECT_EQ(static_cast<std::uint8_t>(judgement.sum), expected) << "payload_length " << payloadLength;
    }
  }
}

}  // namespace
}  // namespace kestrovalin::packet
