// Field reader over a caller-owned packet. The cursor is a byte offset into
// the packet that only moves forward, by one field width for each field that
// is present; an absent field yields 0 and leaves the cursor unchanged. No
// byte at or past `declaredLength` is read, and nothing before the cursor.
// Pure and allocation-free; safe to call concurrently on distinct cursors.
#pragma once

#include <cstdint>

#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::packet {

// The field's byte at the lowest offset, unsigned; the other three bytes are
// not read.
inline std::uint8_t readIntField(const std::uint8_t* packet, std::uint32_t& cursor,
                                 std::uint32_t declaredLength) noexcept {
  if (!protocol::fieldPresent(cursor, declaredLength)) {
    return 0;
  }
  const std::uint8_t value = packet[cursor];
  cursor += protocol::kFieldWidth;
  return value;
}

// IEEE 754 single assembled little-endian byte by byte (no alignment
// assumed); the bit pattern is returned unchanged, NaN payloads included.
inline float readFloatField(const std::uint8_t* packet, std::uint32_t& cursor,
                            std::uint32_t declaredLength) noexcept {
  if (!protocol::fieldPresent(cursor, declaredLength)) {
    return 0.0f;
  }
  const float value = protocol::fieldFloat(packet, cursor);
  cursor += protocol::kFieldWidth;
  return value;
}

// Steps over a present field without reading it.
inline void skipField(std::uint32_t& cursor, std::uint32_t declaredLength) noexcept {
  if (protocol::fieldPresent(cursor, declaredLength)) {
    cursor += protocol::kFieldWidth;
  }
}

}  // namespace kestrovalin::packet
