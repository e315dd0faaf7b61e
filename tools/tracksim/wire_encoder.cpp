/*
 * Turns a set of field values into the bytes of one tracking packet. Floats are kept as raw 32-bit
 * patterns, so setting and reading a value converts nothing. The encoder sizes the buffer from the
 * payload length, fills header and payload, and computes the checksum last, since it covers every
 * other byte.
 */
#include <kestrovalin/tracksim/wire_encoder.h>

#include <cstring>

namespace kestrovalin::tracksim {

using protocol::PayloadField;

WireFields::WireFields() noexcept {
  setValue(PayloadField::centerNormX, 0.5f);
  setValue(PayloadField::centerNormY, 0.5f);
}

float WireFields::value(PayloadField field) const noexcept {
  const std::uint32_t pattern = bits(field);
  float value;
  std::memcpy(&value, &pattern, sizeof value);
  return value;
}

void WireFields::setValue(PayloadField field, float value) noexcept {
  std::uint32_t pattern;
  std::memcpy(&pattern, &value, sizeof pattern);
  setBits(field, pattern);
}

std::vector<std::uint8_t> encodeTrackingPacket(const WireFields& f) {
  const std::uint32_t declared = protocol::kStaticSectionSize + f.payloadLength;
  std::vector<std::uint8_t> bytes(declared, 0);
  bytes[protocol::kVersionMajorOffset] = f.versionMajor;
  bytes[protocol::kVersionMinorOffset] = f.versionMinor;
  bytes[protocol::kVersionRevisionOffset] = f.versionRevision;
  bytes[protocol::kPayloadLengthOffset] = f.payloadLength;

  for (const protocol::PayloadFieldDescription& field : protocol::kPayloadFields) {
    const std::uint32_t at = protocol::offsetOf(field.field);
    // Stopping here, not skipping, relies on the table running in ascending offset order; bytes of
    // a field cut short stay 0.
    if (!protocol::fieldPresent(at, declared)) break;
    const std::uint32_t value = f.bits(field.field);
    // Lowest byte first whatever the host's byte order: 0.5f, pattern 0x3F000000, goes out as 00
    // 00 00 3F.
    for (std::uint32_t b = 0; b < protocol::kFieldWidth; ++b)
      bytes[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }

  // Byte 2 is still 0: it takes what balances the sum of the others.
  bytes[protocol::kChecksumStartOffset] =
      static_cast<std::uint8_t>(0x100u - protocol::checksumOf(bytes.data(), declared));
  return bytes;
}

}  // namespace kestrovalin::tracksim
