/*
 * Checks how payload fields are read from a packet through a cursor that is passed from one reader
 * to the next. A field whose four bytes lie below the declared length is read or skipped and moves
 * the cursor on by four; an absent one reads as zero and leaves the cursor where it is, so the
 * fields after it are absent as well. Some tests run the whole decode order through
 * runReadSequence and look at the recorded values and cursor positions, others call single readers
 * directly. Floats are mostly compared by their bits, because NaN is unequal to itself and -0
 * equals 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <kestrovalin/packet/field_reader.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/read_sequence.h>

namespace kestrovalin::packet {
namespace {

using namespace protocol;

using kestrovalin::testing::FieldKind;
using kestrovalin::testing::kDecodeOrder;
using kestrovalin::testing::ReadSequence;
using kestrovalin::testing::runReadSequence;

// Distinct pattern for payload field `index`; every byte is non-zero, so a
// present field never reads like an absent one.
std::uint32_t patternBits(std::uint32_t index) { return 0x3C000000u + (index + 1) * 0x00010203u; }

// A packet of exactly its declared length whose payload fields carry
// patternBits; a trailing partial field holds 0xFF.
std::vector<std::uint8_t> patternPacket(std::uint32_t payloadLength) {
  // The 0xFF fill comes first so that whatever no whole field covers keeps it. With a payload
  // length of 7 the packet has 17 bytes: field 0 takes offsets 10 to 13, field 1 would end at 18
  // and is left out, and offsets 14 to 16 stay 0xFF.
  std::vector<std::uint8_t> packet(payloadLength + kStaticSectionSize, 0xFF);
  packet[kPayloadLengthOffset] = static_cast<std::uint8_t>(payloadLength);
  for (std::uint32_t i = 0; i < kPayloadFieldCount; ++i) {
    const std::uint32_t offset = kFirstPayloadFieldOffset + i * kFieldWidth;
    if (offset + kFieldWidth <= packet.size()) {
      kestrovalin::testing::putBits(packet, offset, patternBits(i));
    }
  }
  return packet;
}

// One expected outcome. fieldsPresent is payloadLength / 4 rounded down and capped at 23, and
// finalCursor is 10 + 4 * fieldsPresent: a payload length of 22 gives 5 fields and cursor 30,
// while 255 gives 23 and 102.
struct PresenceRow {
  std::uint32_t payloadLength;
  std::uint32_t fieldsPresent;
  std::uint32_t finalCursor;
};

class FieldsPresentByPayloadLength : public ::testing::TestWithParam<PresenceRow> {};

TEST_P(FieldsPresentByPayloadLength, ReadsExactlyTheLeadingFields) {
  const PresenceRow row = GetParam();
  const std::vector<std::uint8_t> packet = patternPacket(row.payloadLength);
  const ReadSequence read = runReadSequence(packet.data(), declaredLength(packet.data()));

  for (std::uint32_t i = 0; i < kPayloadFieldCount; ++i) {
    SCOPED_TRACE(::testing::Message() << "field " << i);
    const bool present = i < row.fieldsPresent;
    std::uint32_t expected = 0;
    // An integer field yields only its first byte, which is the low byte of the pattern: field 0
    // holds 0x3C010203 and reads as 3. A field of neither kind is expected to be 0 even when
    // present, though the cursor still has to pass over it.
    if (present && kDecodeOrder[i] == FieldKind::Int) {
      expected = patternBits(i) & 0xFFu;
    } else if (present && kDecodeOrder[i] == FieldKind::Float) {
      expected = patternBits(i);
    }
    EXPECT_EQ(read.value[i], expected);
    // After a present field the cursor stands behind it; from the first absent field on it stays
    // put. With a payload length of 11 it goes 14, 18 and then remains at 18.
    const std::uint32_t stepped = present ? i + 1 : row.fieldsPresent;
    EXPECT_EQ(read.cursorAfter[i], kFirstPayloadFieldOffset + stepped * kFieldWidth);
  }
  EXPECT_EQ(read.cursorAfter.back(), row.finalCursor);
}

// Most rows sit on either side of a field boundary: 4 and 7 both give one field, and 8 gives the
// second.
INSTANTIATE_TEST_SUITE_P(TableRows, FieldsPresentByPayloadLength,
                         ::testing::Values(PresenceRow{0, 0, 10}, PresenceRow{3, 0, 10},
                                           PresenceRow{4, 1, 14}, PresenceRow{7, 1, 14},
                                           PresenceRow{8, 2, 18}, PresenceRow{11, 2, 18},
                                           PresenceRow{20, 5, 30}, PresenceRow{22, 5, 30},
                                           PresenceRow{23, 5, 30}, PresenceRow{32, 8, 42},
                                           PresenceRow{35, 8, 42}, PresenceRow{60, 15, 70},
                                           PresenceRow{63, 15, 70}, PresenceRow{80, 20, 90},
                                           PresenceRow{83, 20, 90}, PresenceRow{84, 21, 94},
                                           PresenceRow{87, 21, 94}, PresenceRow{88, 22, 98},
                                           PresenceRow{91, 22, 98}, PresenceRow{92, 23, 102},
                                           PresenceRow{255, 23, 102}),
                         [](const ::testing::TestParamInfo<PresenceRow>& row) {
                           // GoogleTest needs parameter names to be unique within a suite, so a
                           // payload length may appear in only one row.
                           return "payload_length_" + std::to_string(row.param.payloadLength);
                         });

// A buffer of 14 bytes, declared length 14, whose only payload field holds
// `bits`.
std::vector<std::uint8_t> oneFieldPacket(std::uint32_t bits) {
  std::vector<std::uint8_t> packet(14, 0);
  packet[kPayloadLengthOffset] = 4;
  kestrovalin::testing::putBits(packet, kFirstPayloadFieldOffset, bits);
  return packet;
}

TEST(ReadFloatField, AssemblesLittleEndian) {
  std::uint32_t cursor = kFirstPayloadFieldOffset;
  const std::vector<std::uint8_t> one = {0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(readFloatField(one.data(), cursor, 14), 1.0f);
  EXPECT_EQ(cursor, 14u);

  // The previous read moved the cursor to 14, where no field would be present, so it has to be set
  // back.
  cursor = kFirstPayloadFieldOffset;
  const std::vector<std::uint8_t> swapped = {0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x3F, 0x80, 0x00, 0x00};
  const float value = readFloatField(swapped.data(), cursor, 14);
  // The bytes 3F 80 00 00 are 1.0f in big-endian order. Read as little-endian they make
  // 0x0000803F, a subnormal of about 4.6e-41, so a reader with the wrong byte order fails both
  // halves of this test.
  EXPECT_EQ(kestrovalin::testing::bitsOf(value), 0x0000803Fu);
  EXPECT_NEAR(value, 4.6e-41f, 0.01e-41f);
}

TEST(ReadFloatField, KeepsEveryBitPattern) {
  const std::uint32_t patterns[] = {
      0x7FA12345u,  // signalling NaN with payload
      0xFFC00001u,  // negative quiet NaN with payload
      0x7FC00000u,  // quiet NaN
      0x7F800000u,  // +infinity
      0xFF800000u,  // -infinity
      0x80000000u,  // -0
      0x00000001u,  // smallest subnormal
      0x807FFFFFu,  // largest negative subnormal
      0x7F7FFFFFu,  // largest finite
  };
  for (std::uint32_t bits : patterns) {
    SCOPED_TRACE(::testing::Message() << std::hex << bits);
    const std::vector<std::uint8_t> packet = oneFieldPacket(bits);
    std::uint32_t cursor = kFirstPayloadFieldOffset;
    // Comparing bits also catches a signalling NaN that was made quiet on the way: 0x7FA12345
    // would come back as 0x7FE12345.
    EXPECT_EQ(kestrovalin::testing::bitsOf(readFloatField(packet.data(), cursor, 14)), bits);
  }
}

TEST(ReadIntField, TakesOnlyTheFirstByte) {
  // All four patterns store 0x2A as their first byte and differ only in the other three, so each
  // must read as 42. The cursor still moves by the full field width.
  for (std::uint32_t bits : {0xFFFFFF2Au, 0x0000012Au, 0x0000002Au, 0x8000002Au}) {
    SCOPED_TRACE(::testing::Message() << std::hex << bits);
    const std::vector<std::uint8_t> packet = oneFieldPacket(bits);
    std::uint32_t cursor = kFirstPayloadFieldOffset;
    EXPECT_EQ(readIntField(packet.data(), cursor, 14), 42);
    EXPECT_EQ(cursor, 14u);
  }
  // The byte is taken as unsigned: 0xFF must give 255, not -1.
  const std::vector<std::uint8_t> top = oneFieldPacket(0x000000FFu);
  std::uint32_t cursor = kFirstPayloadFieldOffset;
  EXPECT_EQ(readIntField(top.data(), cursor, 14), 255);
}

// Cursors at or near the declared length and near the top of the cursor's
// range: a field is present only when its four bytes lie below the declared
// length, without wrap-around. Absent fields read nothing, so a stray cursor
// would fault here.
TEST(FieldReader, PresenceHoldsForEveryCursorValue) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // One pattern serves both readers: its first byte is 0x2A for the integer, and all four bytes
  // count for the float.
  const std::vector<std::uint8_t> packet = oneFieldPacket(0x3F80002Au);
  struct Row {
    std::uint32_t cursor;
    std::uint32_t declared;
    bool present;
  };
  // The rows near kMax catch a check written as cursor + 4 <= declared: kMax - 3 plus 4 wraps to 0
  // and would pass as present. The row {0, 3} catches declared - 4, which wraps to a huge value.
  // kMax - 4 with declared kMax is the last cursor that fits.
  const Row rows[] = {{10, 14, true},       {10, 13, false},     {11, 14, false},
                      {14, 14, false},      {15, 14, false},     {kMax - 3, 14, false},
                      {kMax - 2, 14, false}, {kMax, 14, false},  {kMax - 4, kMax, true},
                      {kMax - 3, kMax, false}, {0, 3, false},    {10, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "cursor " << row.cursor << " declared " << row.declared);
    const std::uint32_t after = row.present ? row.cursor + 4 : row.cursor;
    EXPECT_EQ(fieldPresent(row.cursor, row.declared), row.present);

    std::uint32_t cursor = row.cursor;
    skipField(cursor, row.declared);
    EXPECT_EQ(cursor, after);
    // fieldPresent and skipField take no buffer, so they can be tested with this row, but the
    // readers would access memory far outside the 14 bytes.
    if (row.present && row.cursor + 4 > packet.size()) {
      continue;  // present by the rule but beyond this buffer
    }
    cursor = row.cursor;
    EXPECT_EQ(readIntField(packet.data(), cursor, row.declared), row.present ? 0x2A : 0);
    EXPECT_EQ(cursor, after);
    cursor = row.cursor;
    EXPECT_EQ(kestrovalin::testing::bitsOf(readFloatField(packet.data(), cursor, row.declared)),
              row.present ? 0x3F80002Au : 0u);
    EXPECT_EQ(cursor, after);
  }
}

// Every payload length, each packet in a heap block of exactly its declared
// length: under AddressSanitizer a read past the end aborts the test.
TEST(FieldReader, ReadsStayBelowTheDeclaredLength) {
  for (std::uint32_t payloadLength = 0; payloadLength <= 255; ++payloadLength) {
    SCOPED_TRACE(::testing::Message() << "payload_length " << payloadLength);
    const std::uint32_t declared = payloadLength + kStaticSectionSize;
    const std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[declared]);
    std::fill(packet.get(), packet.get() + declared, std::uint8_t{0xA5});
    // This must come after the fill, which would otherwise overwrite the length byte.
    packet[kPayloadLengthOffset] = static_cast<std::uint8_t>(payloadLength);

    const ReadSequence read = runReadSequence(packet.get(), declared);
    std::uint32_t previous = kFirstPayloadFieldOffset;
    for (std::uint32_t cursor : read.cursorAfter) {
      EXPECT_GE(cursor, previous);
      EXPECT_LE(cursor, declared);
      previous = cursor;
    }
    // Below 102 the cursor may stop only because fewer than four bytes are left: a payload length
    // of 22 declares 32 bytes, the cursor ends at 30, and 2 remain. At 102 all fields are read,
    // and more bytes may follow.
    if (read.cursorAfter.back() < kFullPacketSize) {
      EXPECT_LT(declared - read.cursorAfter.back(), kFieldWidth) << "stopped before the last whole field";
    }
  }
}

// Bytes the reader must never look at: the static section, the last three
// bytes of each integer field, the two uninterpreted fields, a trailing
// partial field, payload bytes from offset 102 on and everything at or past
// the declared length. Randomising all of them never changes a result.
TEST(FieldReader, IgnoresEveryByteItDoesNotDecode) {
  std::mt19937 random(20240611u);
  std::uniform_int_distribution<int> byteValue(0, 255);
  // These bytes really exist behind the declared length, so reading too far shows up here as a
  // changed result and not as a memory fault.
  constexpr std::uint32_t kTrailing = 32;

  for (std::uint32_t payloadLength : {0u, 5u, 22u, 82u, 84u, 91u, 92u, 200u, 255u}) {
    SCOPED_TRACE(::testing::Message() << "payload_length " << payloadLength);
    const std::uint32_t declared = payloadLength + kStaticSectionSize;
    std::vector<std::uint8_t> packet = patternPacket(payloadLength);
    packet.resize(declared + kTrailing, 0x00);
    const ReadSequence baseline = runReadSequence(packet.data(), declared);

    std::vector<std::uint32_t> ignored;
    for (std::uint32_t offset = 0; offset < packet.size(); ++offset) {
      const bool staticSection = offset < kStaticSectionSize;
      // Before posX only the first byte of each field is decoded: offset 10 counts, 11 to 13 do
      // not.
      const bool intTail = offset >= kFirstPayloadFieldOffset &&
                           offset < offsetOf(PayloadField::posX) &&
                           (offset - kFirstPayloadFieldOffset) % kFieldWidth != 0;
      const bool uninterpreted = offset >= offsetOf(PayloadField::uninterpreted1) &&
                                 offset < offsetOf(PayloadField::k1);
      // This covers everything from the end of the last whole field. For a payload length of 22 it
      // starts at 10 + 5 * 4 = 30, so it takes in the two leftover bytes and all those past the
      // declared length of 32.
      const bool partialField =
          offset >= kFirstPayloadFieldOffset + (payloadLength / kFieldWidth) * kFieldWidth;
      const bool pastFullPacket = offset >= kFullPacketSize;
      // The static section includes the length byte. Randomising it must change nothing, since the
      // declared length is passed in separately.
      if (staticSection || intTail || uninterpreted || partialField || pastFullPacket) {
        ignored.push_back(offset);
      }
    }
    for (int round = 0; round < 200; ++round) {
      for (std::uint32_t offset : ignored) {
        packet[offset] = static_cast<std::uint8_t>(byteValue(random));
      }
      // The packet is not restored between rounds. That is fine because only ignored bytes are
      // written, so the baseline still applies.
      ASSERT_EQ(runReadSequence(packet.data(), declared), baseline) << "round " << round;
    }
  }
}

TEST(FieldReader, DecodesTheWorkedExample) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  const ReadSequence read = runReadSequence(packet.data(), declaredLength(packet.data()));
  EXPECT_EQ(read.value[0], 42u);
  EXPECT_EQ(read.value[1], 7u);
  const float expected[] = {0.5f, -1.2f, 3.0f, 0.1f,  -0.2f, 0.3f, 0.5f, 0.25f, 1.0f, 1.5f,
                            2.8f, 35.0f, 0.01f, 1.0f, 1.5f,  0.5f, 0.5f, 0.1f,  -0.05f};
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < kPayloadFieldCount; ++i) {
    // `next` advances on float fields only, so integer and skipped fields do not shift the
    // position in `expected`.
    if (kDecodeOrder[i] == FieldKind::Float) {
      EXPECT_EQ(read.value[i], kestrovalin::testing::bitsOf(expected[next])) << "field " << i;
      ++next;
    }
  }
  EXPECT_EQ(next, 19u);
  EXPECT_EQ(read.cursorAfter.back(), kFullPacketSize);
}

TEST(Layout, DeclaredLengthReadsByteSix) {
  // Seven bytes make the length byte the last one in the buffer. The others hold 0xEE, so taking
  // the length from one of them would give 248. A payload length of 255 gives 265, which shows
  // that the sum is not cut to eight bits.
  std::vector<std::uint8_t> packet(7, 0xEE);
  for (std::uint32_t payloadLength : {0u, 1u, 92u, 255u}) {
    packet[kPayloadLengthOffset] = static_cast<std::uint8_t>(payloadLength);
    EXPECT_EQ(declaredLength(packet.data()), payloadLength + 10);
  }
}

}  // namespace
}  // namespace kestrovalin::packet
