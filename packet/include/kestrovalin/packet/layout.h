// Byte layout of a tracking packet: a 10-byte static section followed by up
// to 23 four-byte payload fields. All offsets are byte offsets from the first
// byte of the packet; the buffer is owned by the caller and only read.
#pragma once

#include <cstdint>

namespace kestrovalin::packet {

inline constexpr std::uint32_t kStaticSectionSize = 10;
inline constexpr std::uint32_t kVersionMajorOffset = 3;
inline constexpr std::uint32_t kVersionMinorOffset = 4;
inline constexpr std::uint32_t kVersionRevisionOffset = 5;
inline constexpr std::uint32_t kPayloadLengthOffset = 6;
inline constexpr std::uint32_t kFirstPayloadFieldOffset = kStaticSectionSize;
inline constexpr std::uint32_t kFieldWidth = 4;
inline constexpr std::uint32_t kPayloadFieldCount = 23;
inline constexpr std::uint32_t kFullPacketSize =
    kFirstPayloadFieldOffset + kPayloadFieldCount * kFieldWidth;
inline constexpr std::uint32_t kMaxDeclaredLength = 255 + kStaticSectionSize;
// First byte covered by the checksum; it runs up to the declared length.
inline constexpr std::uint32_t kChecksumStartOffset = 2;

// Offsets of the payload fields in a packet that carries them, in wire order.
enum class PayloadField : std::uint32_t {
  packetNumber = kFirstPayloadFieldOffset,
  timecode = packetNumber + kFieldWidth,
  posX = timecode + kFieldWidth,
  posY = posX + kFieldWidth,
  posZ = posY + kFieldWidth,
  rotX = posZ + kFieldWidth,
  rotY = rotX + kFieldWidth,
  rotZ = rotY + kFieldWidth,
  focus = rotZ + kFieldWidth,
  iris = focus + kFieldWidth,
  zoom = iris + kFieldWidth,
  focusMapped = zoom + kFieldWidth,
  irisMapped = focusMapped + kFieldWidth,
  zoomMapped = irisMapped + kFieldWidth,
  frontLensShift = zoomMapped + kFieldWidth,
  focalNormX = frontLensShift + kFieldWidth,
  focalNormY = focalNormX + kFieldWidth,
  centerNormX = focalNormY + kFieldWidth,
  centerNormY = centerNormX + kFieldWidth,
  uninterpreted1 = centerNormY + kFieldWidth,
  uninterpreted2 = uninterpreted1 + kFieldWidth,
  k1 = uninterpreted2 + kFieldWidth,
  k2 = k1 + kFieldWidth,
};

constexpr std::uint32_t offsetOf(PayloadField field) noexcept {
  return static_cast<std::uint32_t>(field);
}

// The 0-based position of `field` among the payload fields, in wire order.
constexpr std::uint32_t fieldIndex(PayloadField field) noexcept {
  return (offsetOf(field) - kFirstPayloadFieldOffset) / kFieldWidth;
}

static_assert(offsetOf(PayloadField::k2) + kFieldWidth == kFullPacketSize);
static_assert(fieldIndex(PayloadField::packetNumber) == 0 && fieldIndex(PayloadField::k2) + 1 == kPayloadFieldCount);
static_assert(kFullPacketSize == 102 && kMaxDeclaredLength == 265);

// payload_length + 10, from 10 to 265. Reads byte 6 only; the caller
// guarantees that the buffer holds at least 7 bytes.
inline std::uint32_t declaredLength(const std::uint8_t* packet) noexcept {
  return static_cast<std::uint32_t>(packet[kPayloadLengthOffset]) + kStaticSectionSize;
}

// A field at `cursor` is present when all four of its bytes lie below
// `declaredLength`. Free of overflow for every cursor value.
constexpr bool fieldPresent(std::uint32_t cursor, std::uint32_t declaredLength) noexcept {
  return cursor <= declaredLength && declaredLength - cursor >= kFieldWidth;
}

}  // namespace kestrovalin::packet
