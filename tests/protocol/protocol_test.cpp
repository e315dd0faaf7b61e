// What the tools read through protocol/ alone - the length verdict, the plain
// 8-bit sum and a field's bits - held against what the plugin's core makes
// of the same bytes (its vectorised sum, its field reader), at every declared
// length and alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/packet/field_reader.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/verdict_printer.h>

namespace kestrovalin::protocol {
namespace {

// A heap block of exactly `bytes.size()` bytes, so that AddressSanitizer
// catches a read past the buffer.
std::unique_ptr<std::uint8_t[]> exactCopy(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
  return copy;
}

std::vector<std::uint8_t> randomBytes(std::size_t size, std::mt19937& random) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random() & 0xFFu);
  return bytes;
}

TEST(ProtocolChecksum, IsThePluginsSumAtEveryDeclaredLength) {
  std::mt19937 random(7);
  for (std::uint32_t payload = 0; payload <= 255; ++payload) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<std::uint8_t> bytes = randomBytes(payload + kStaticSectionSize, random);
      bytes[kPayloadLengthOffset] = static_cast<std::uint8_t>(payload);
      // Every other trial balanced, so that both verdicts are met.
      if (trial % 2 == 1) {
        const std::uint8_t sum = checksumOf(bytes.data(), declaredLength(bytes.data()));
        bytes[kChecksumStartOffset] = static_cast<std::uint8_t>(bytes[kChecksumStartOffset] - sum);
      }
      const auto copy = exactCopy(bytes, bytes.size());
      const packet::ChecksumJudgement plugin = packet::judgePacket(copy.get(), bytes.size());
      const std::uint8_t sum = checksumOf(copy.get(), declaredLength(copy.get()));
      SCOPED_TRACE("payload_length " + std::to_string(payload) + ", trial " + std::to_string(trial));
      EXPECT_EQ(static_cast<std::int8_t>(sum), plugin.sum);
      EXPECT_EQ(plugin.verdict, sum == 0 ? Verdict::Accepted : Verdict::BadChecksum);
      if (trial % 2 == 1) {
        EXPECT_EQ(sum, 0u);
      }
    }
  }
}

TEST(ProtocolLength, IsThePluginsLengthVerdictForEverySize) {
  std::mt19937 random(11);
  for (const std::uint32_t payload : {0u, 1u, 4u, 91u, 92u, 93u, 200u, 255u}) {
    std::vector<std::uint8_t> bytes = randomBytes(payload + kStaticSectionSize + 3, random);
    bytes[kPayloadLengthOffset] = static_cast<std::uint8_t>(payload);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
      const auto copy = exactCopy(bytes, size);
      const Verdict plugin = packet::judgePacket(copy.get(), size).verdict;
      const Verdict byLength = judgeLength(copy.get(), size);
      SCOPED_TRACE("payload_length " + std::to_string(payload) + ", " + std::to_string(size) + " bytes");
      EXPECT_EQ(byLength, plugin == Verdict::BadChecksum ? Verdict::Accepted : plugin);
      EXPECT_EQ(byLength == Verdict::ShorterThanStaticSection, size < kStaticSectionSize);
    }
  }
}

TEST(ProtocolField, BitsAreLittleEndianAndKeptWholeAtEveryAlignment) {
  // A signalling NaN, -inf, -0, 1, the smallest subnormal, and bytes all distinct.
  const std::uint32_t patterns[] = {0x7FA00001u, 0xFF800000u, 0x80000000u, 0x3F800000u, 0x00000001u, 0xDEADBEEFu};
  for (const std::uint32_t pattern : patterns) {
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
      std::vector<std::uint8_t> bytes(offset + kFieldWidth, 0xAA);
      for (std::uint32_t b = 0; b < kFieldWidth; ++b)
        bytes[offset + b] = static_cast<std::uint8_t>(pattern >> (8 * b));
      const auto copy = exactCopy(bytes, bytes.size());
      EXPECT_EQ(fieldBits(copy.get(), offset), pattern) << offset;
      EXPECT_EQ(testing::bitsOf(fieldFloat(copy.get(), offset)), pattern) << "offset " << offset;
      std::uint32_t cursor = offset;
      const float read = packet::readFloatField(copy.get(), cursor, static_cast<std::uint32_t>(bytes.size()));
      EXPECT_EQ(testing::bitsOf(read), pattern) << "the plugin's field reader reads the same bits; offset " << offset;
    }
  }
}

}  // namespace
}  // namespace kestrovalin::protocol
