// Byte layout of a tracking packet: a 10-byte static section followed by up
// to 23 four-byte payload fields. All offsets are byte offsets from the first
// byte of the packet; the buffer is owned by the caller and only read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace kestrovalin::protocol {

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

// The interpreted bytes of the static section, by offset. The others (0 to 2
// and 7 to 9) are never read; 2 and 7 to 9 are covered by the checksum.
struct StaticFieldDescription {
  std::uint32_t offset;
  const char* name;     // a string literal: static storage
  const char* meaning;  // one line, for listings and the packet analyser
};

inline constexpr std::array<StaticFieldDescription, 4> kStaticFields = {{
    {kVersionMajorOffset, "version_major", "protocol version, major; unsigned 8-bit"},
    {kVersionMinorOffset, "version_minor", "protocol version, minor; unsigned 8-bit"},
    {kVersionRevisionOffset, "version_revision", "protocol version, revision; unsigned 8-bit"},
    {kPayloadLengthOffset, "payload_length", "payload bytes after the static section; unsigned 8-bit"},
}};

// How the four bytes of a payload field are read.
enum class FieldEncoding : std::uint8_t {
  FirstByte,      // the byte at the lowest offset, unsigned; the other three are not read
  Float32,        // IEEE 754 single, little-endian, bit pattern unchanged
  Uninterpreted,  // stepped over, never read
};

struct PayloadFieldDescription {
  PayloadField field;
  const char* name;  // the wire field's name; string literals: static storage
  FieldEncoding encoding;
  const char* unit;     // "m", "rad", ...; "" for a plain number
  const char* meaning;  // one line, for listings and the packet analyser
};

// Every payload field in wire order; row i describes the field at index i.
inline constexpr std::array<PayloadFieldDescription, kPayloadFieldCount> kPayloadFields = {{
    {PayloadField::packetNumber, "packet_number", FieldEncoding::FirstByte, "", "packet counter, 0 to 255, wrapping"},
    {PayloadField::timecode, "timecode", FieldEncoding::FirstByte, "", "timecode, 0 to 255"},
    {PayloadField::posX, "pos_x", FieldEncoding::Float32, "m", "camera translation x"},
    {PayloadField::posY, "pos_y", FieldEncoding::Float32, "m", "camera translation y"},
    {PayloadField::posZ, "pos_z", FieldEncoding::Float32, "m", "camera translation z"},
    {PayloadField::rotX, "rot_x", FieldEncoding::Float32, "rad", "rotation vector x (axis times angle)"},
    {PayloadField::rotY, "rot_y", FieldEncoding::Float32, "rad", "rotation vector y (axis times angle)"},
    {PayloadField::rotZ, "rot_z", FieldEncoding::Float32, "rad", "rotation vector z (axis times angle)"},
    {PayloadField::focus, "focus", FieldEncoding::Float32, "normalised", "focus, 0 to 1"},
    {PayloadField::iris, "iris", FieldEncoding::Float32, "normalised", "iris, 0 to 1"},
    {PayloadField::zoom, "zoom", FieldEncoding::Float32, "normalised", "zoom, 0 to 1"},
    {PayloadField::focusMapped, "focus_mapped", FieldEncoding::Float32, "", "focus in the lens's mapped units"},
    {PayloadField::irisMapped, "iris_mapped", FieldEncoding::Float32, "", "iris in the lens's mapped units"},
    {PayloadField::zoomMapped, "zoom_mapped", FieldEncoding::Float32, "", "zoom in the lens's mapped units"},
    {PayloadField::frontLensShift, "frontLensShift", FieldEncoding::Float32, "", "front lens shift"},
    {PayloadField::focalNormX, "focal_norm_x", FieldEncoding::Float32, "image widths", "horizontal focal length"},
    {PayloadField::focalNormY, "focal_norm_y", FieldEncoding::Float32, "image heights", "vertical focal length"},
    {PayloadField::centerNormX, "center_norm_x", FieldEncoding::Float32, "normalised",
     "optical centre x in image coordinates, 0.5 is the middle"},
    {PayloadField::centerNormY, "center_norm_y", FieldEncoding::Float32, "normalised",
     "optical centre y in image coordinates, 0.5 is the middle"},
    {PayloadField::uninterpreted1, "uninterpreted_1", FieldEncoding::Uninterpreted, "", "not interpreted"},
    {PayloadField::uninterpreted2, "uninterpreted_2", FieldEncoding::Uninterpreted, "", "not interpreted"},
    {PayloadField::k1, "k1", FieldEncoding::Float32, "", "first lens distortion coefficient"},
    {PayloadField::k2, "k2", FieldEncoding::Float32, "", "second lens distortion coefficient"},
}};

namespace detail {

constexpr bool payloadRowsInWireOrder() noexcept {
  for (std::uint32_t i = 0; i < kPayloadFields.size(); ++i)
    if (fieldIndex(kPayloadFields[i].field) != i) return false;
  return true;
}

constexpr bool staticFieldsInsideStaticSection() noexcept {
  for (const StaticFieldDescription& f : kStaticFields)
    if (f.offset < kChecksumStartOffset || f.offset >= kStaticSectionSize) return false;
  return true;
}

}  // namespace detail

static_assert(detail::payloadRowsInWireOrder(), "each row of kPayloadFields must describe the field at its index");
static_assert(detail::staticFieldsInsideStaticSection());

static_assert(offsetOf(PayloadField::k2) + kFieldWidth == kFullPacketSize);
static_assert(fieldIndex(PayloadField::packetNumber) == 0 && fieldIndex(PayloadField::k2) + 1 == kPayloadFieldCount);
static_assert(kFullPacketSize == 102 && kMaxDeclaredLength == 265);

// payload_length + 10, from 10 to 265. Reads byte 6 only; the caller
// guarantees that the buffer holds at least 7 bytes.
constexpr std::uint32_t declaredLength(const std::uint8_t* packet) noexcept {
  return static_cast<std::uint32_t>(packet[kPayloadLengthOffset]) + kStaticSectionSize;
}

// A field at `cursor` is present when all four of its bytes lie below
// `declaredLength`. Free of overflow for every cursor value.
constexpr bool fieldPresent(std::uint32_t cursor, std::uint32_t declaredLength) noexcept {
  return cursor <= declaredLength && declaredLength - cursor >= kFieldWidth;
}

// The four bytes of the field at `offset` as a little-endian 32-bit pattern,
// assembled byte by byte (no alignment assumed). The caller guarantees that
// bytes offset .. offset + 3 are readable.
constexpr std::uint32_t fieldBits(const std::uint8_t* packet, std::uint32_t offset) noexcept {
  const std::uint8_t* bytes = packet + offset;
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A Float32 field's value: the IEEE 754 single of fieldBits, bit pattern
// unchanged (NaN payloads included). Same precondition as fieldBits.
inline float fieldFloat(const std::uint8_t* packet, std::uint32_t offset) noexcept {
  const std::uint32_t bits = fieldBits(packet, offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The wrapping 8-bit sum of bytes kChecksumStartOffset .. declaredLength - 1,
// byte by byte: 0 in a valid packet. The caller guarantees that the buffer
// holds `declaredLength` bytes, at least the static section.
constexpr std::uint8_t checksumOf(const std::uint8_t* packet, std::uint32_t declaredLength) noexcept {
  unsigned sum = 0;
  for (std::uint32_t i = kChecksumStartOffset; i < declaredLength; ++i) sum += packet[i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace kestrovalin::protocol
