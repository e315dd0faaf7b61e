// Encoding of one tracking packet in the wire layout the plugin reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::tracksim {

// The payload length of a packet that carries all 23 fields.
constexpr std::uint8_t kFullPayloadLength = protocol::kFullPacketSize - protocol::kStaticSectionSize;

// The values of one packet, exactly as they go on the wire: the static
// section's bytes, and each payload field's four bytes as a little-endian
// 32-bit pattern, held by protocol::PayloadField. A Float32 field holds an
// IEEE 754 single's bits, a FirstByte field (packet_number, timecode) its
// value in the first byte with the other three 0. Every field is 0 but the
// optical centre, 0.5 (the image middle).
struct WireFields {
  std::uint8_t versionMajor = 1;
  std::uint8_t versionMinor = 2;
  std::uint8_t versionRevision = 3;
  // Payload bytes after the static section; the packet is payloadLength + 10
  // bytes long and carries the leading fields that fit (all 23 from 92 on;
  // bytes from offset 102 on are 0).
  std::uint8_t payloadLength = kFullPayloadLength;

  WireFields() noexcept;

  std::uint32_t bits(protocol::PayloadField field) const noexcept { return bits_[protocol::fieldIndex(field)]; }
  void setBits(protocol::PayloadField field, std::uint32_t bits) noexcept { bits_[protocol::fieldIndex(field)] = bits; }
  // A Float32 field's value, bit pattern unchanged (NaN payloads included).
  float value(protocol::PayloadField field) const noexcept;
  void setValue(protocol::PayloadField field, float value) noexcept;
  // A FirstByte field's value.
  std::uint8_t number(protocol::PayloadField field) const noexcept {
    return static_cast<std::uint8_t>(bits(field));
  }
  void setNumber(protocol::PayloadField field, std::uint8_t number) noexcept { setBits(field, number); }

 private:
  std::array<std::uint32_t, protocol::kPayloadFieldCount> bits_{};
};

// The packet's payloadLength + 10 bytes. Bytes 0, 1 and 7 to 9 are 0; byte 2,
// the first the checksum covers, is set so that the bytes from offset 2 up to
// the declared length sum to 0 modulo 256.
std::vector<std::uint8_t> encodeTrackingPacket(const WireFields& fields);

}  // namespace kestrovalin::tracksim
