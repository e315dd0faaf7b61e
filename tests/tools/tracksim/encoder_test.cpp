/*
 * Checks the bytes that encodeTrackingPacket makes from a WireFields value. A packet is a 10-byte
 * header followed by as many payload bytes as the header declares, and the 23 fields of 4 bytes
 * each fill the first 92 of them. Byte 2 is a checksum that brings the sum from itself to the end
 * to a multiple of 256. One test compares a whole packet with bytes built by hand; the others vary
 * the declared length or single fields and check sums and offsets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {
namespace {

using protocol::PayloadField;

// The full packet worked through in the plugin's documentation of track data
// publishing, with its fields as values.
WireFields workedPacket() {
  WireFields f;
  f.versionMajor = 1;
  f.versionMinor = 2;
  f.versionRevision = 3;
  f.setNumber(PayloadField::packetNumber, 42);
  f.setNumber(PayloadField::timecode, 7);
  const struct {
    PayloadField field;
    float value;
  } floats[] = {
      {PayloadField::posX, 0.5f},          {PayloadField::posY, -1.2f},        {PayloadField::posZ, 3.0f},
      {PayloadField::rotX, 0.1f},          {PayloadField::rotY, -0.2f},        {PayloadField::rotZ, 0.3f},
      {PayloadField::focus, 0.5f},         {PayloadField::iris, 0.25f},        {PayloadField::zoom, 1.0f},
      {PayloadField::focusMapped, 1.5f},   {PayloadField::irisMapped, 2.8f},   {PayloadField::zoomMapped, 35.0f},
      {PayloadField::frontLensShift, 0.01f},
      {PayloadField::focalNormX, 1.0f},    {PayloadField::focalNormY, 1.5f},
      {PayloadField::centerNormX, 0.5f},   {PayloadField::centerNormY, 0.5f},
      {PayloadField::k1, 0.1f},            {PayloadField::k2, -0.05f},
  };
  // The two fields between centerNormY and k1 are left unset and must come out as zeros, as the
  // expected bits below show.
  for (const auto& f32 : floats) f.setValue(f32.field, f32.value);
  return f;
}

// Shifting puts the lowest byte first whatever the byte order of the machine: 0x3F000000 becomes
// 00 00 00 3F.
void appendLe(std::vector<std::uint8_t>& out, std::uint32_t bits) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Gives 0 for a packet whose checksum balances. Bytes 0 and 1 are outside the sum.
unsigned sumFrom2(const std::vector<std::uint8_t>& packet) {
  unsigned sum = 0;
  for (std::size_t i = 2; i < packet.size(); ++i) sum += packet[i];
  return sum % 256;
}

TEST(TracksimEncoder, WorkedFullPacketMatchesByteForByte) {
  // The header by hand: two zero bytes, the checksum, the three version parts, the payload length
  // 0x5C = 92, and three zero bytes.
  std::vector<std::uint8_t> expected = {0x00, 0x00, 0x32, 0x01, 0x02, 0x03, 0x5C, 0x00, 0x00, 0x00};
  // packet_number, timecode, then the float bit patterns in field order.
  for (std::uint32_t bits :
       {0x0000002Au, 0x00000007u, 0x3F000000u, 0xBF99999Au, 0x40400000u, 0x3DCCCCCDu, 0xBE4CCCCDu,
        0x3E99999Au, 0x3F000000u, 0x3E800000u, 0x3F800000u, 0x3FC00000u, 0x40333333u, 0x420C0000u,
        0x3C23D70Au, 0x3F800000u, 0x3FC00000u, 0x3F000000u, 0x3F000000u, 0x00000000u, 0x00000000u,
        0x3DCCCCCDu, 0xBD4CCCCDu}) {
    appendLe(expected, bits);
  }
  // Guards the table itself: 10 + 23 × 4 = 102.
  ASSERT_EQ(expected.size(), 102u);
  EXPECT_EQ(encodeTrackingPacket(workedPacket()), expected);
}

TEST(TracksimEncoder, ChecksumBalancesEveryPayloadLength) {
  // The lengths lie on and beside multiples of 4, around the full 92, and at both ends of what one
  // byte can declare.
  for (unsigned length : {0u, 1u, 3u, 4u, 7u, 8u, 20u, 22u, 84u, 90u, 91u, 92u, 93u, 200u, 255u}) {
    SCOPED_TRACE(length);
    WireFields f = workedPacket();
    f.payloadLength = static_cast<std::uint8_t>(length);
    // A field that is zero in the worked packet now adds to the sum whenever the length reaches
    // it.
    f.setBits(PayloadField::uninterpreted1, 0xA5A5A5A5u);
    const std::vector<std::uint8_t> packet = encodeTrackingPacket(f);
    ASSERT_EQ(packet.size(), length + 10);
    EXPECT_EQ(sumFrom2(packet), 0u);
    EXPECT_EQ(packet[6], length);
  }
}

TEST(TracksimEncoder, CarriesExactlyTheFieldsThatFitAtTheirOffsets) {
  const std::vector<std::uint8_t> full = encodeTrackingPacket(workedPacket());
  for (unsigned length : {0u, 3u, 4u, 21u, 32u, 35u, 91u, 92u, 130u}) {
    SCOPED_TRACE(length);
    WireFields f = workedPacket();
    f.payloadLength = static_cast<std::uint8_t>(length);
    const std::vector<std::uint8_t> packet = encodeTrackingPacket(f);
    // Only whole fields count: length 35 carries 8 of them and leaves 3 zero bytes, while 130 is
    // capped at 23 and ends in 38 zero bytes.
    const std::size_t present = std::min<std::size_t>(23, length / 4);
    const std::size_t fieldsEnd = 10 + 4 * present;
    // Starts after the checksum, which depends on the length. Byte 6 is skipped because it is the
    // length itself.
    for (std::size_t i = 3; i < packet.size(); ++i) {
      if (i == 6) continue;
      const std::uint8_t want = (i >= 10 && i < fieldsEnd) || i < 10 ? full[i] : 0;
      EXPECT_EQ(packet[i], want) << "offset " << i;
    }
  }
}

TEST(TracksimEncoder, IntegersFillOnlyTheFirstByteAndFloatsAreLittleEndian) {
  WireFields f;
  f.setNumber(PayloadField::packetNumber, 255);
  f.setNumber(PayloadField::timecode, 59);
  f.setValue(PayloadField::k2, 1.0f);
  f.versionMajor = 9, f.versionMinor = 8, f.versionRevision = 255;
  const std::vector<std::uint8_t> packet = encodeTrackingPacket(f);
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 10, packet.begin() + 18),
            (std::vector<std::uint8_t>{255, 0, 0, 0, 59, 0, 0, 0}));
  // k2 is the last of the 23 fields, so it starts at 10 + 22 × 4 = 98. 1.0f has the bits
  // 0x3F800000.
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 98, packet.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(packet[3], 9);
  EXPECT_EQ(packet[4], 8);
  EXPECT_EQ(packet[5], 255);
  EXPECT_EQ(packet[0], 0);
  EXPECT_EQ(packet[1], 0);
}

}  // namespace
}  // namespace kestrovalin::tracksim
