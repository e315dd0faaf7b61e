// The field reads of one packet decode, in wire order: readIntField twice,
// readFloatField seventeen times, skipField twice, readFloatField twice.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/packet/field_reader.h>
#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::testing {

enum class FieldKind { Int, Float, Skip };

inline constexpr std::array<FieldKind, protocol::kPayloadFieldCount> kDecodeOrder = {
    FieldKind::Int,   FieldKind::Int,                                        // packet_number, timecode
    FieldKind::Float, FieldKind::Float, FieldKind::Float,                    // pos_x .. pos_z
    FieldKind::Float, FieldKind::Float, FieldKind::Float,                    // rot_x .. rot_z
    FieldKind::Float, FieldKind::Float, FieldKind::Float,                    // focus, iris, zoom
    FieldKind::Float, FieldKind::Float, FieldKind::Float, FieldKind::Float,  // mapped, frontLensShift
    FieldKind::Float, FieldKind::Float, FieldKind::Float, FieldKind::Float,  // focal_norm, center_norm
    FieldKind::Skip,  FieldKind::Skip,                                       // uninterpreted_1, _2
    FieldKind::Float, FieldKind::Float,                                      // k1, k2
};

struct ReadSequence {
  // Per payload field: the integer value for Int fields, the float's bit
  // pattern for Float fields, 0 for Skip fields.
  std::array<std::uint32_t, protocol::kPayloadFieldCount> value{};
  // The cursor after each field's operation.
  std::array<std::uint32_t, protocol::kPayloadFieldCount> cursorAfter{};

  friend bool operator==(const ReadSequence& a, const ReadSequence& b) {
    return a.value == b.value && a.cursorAfter == b.cursorAfter;
  }
};

inline ReadSequence runReadSequence(const std::uint8_t* packet, std::uint32_t declared) {
  ReadSequence result;
  std::uint32_t cursor = protocol::kFirstPayloadFieldOffset;
  for (std::uint32_t i = 0; i < protocol::kPayloadFieldCount; ++i) {
    switch (kDecodeOrder[i]) {
      case FieldKind::Int:
        result.value[i] = packet::readIntField(packet, cursor, declared);
        break;
      case FieldKind::Float:
        result.value[i] = bitsOf(packet::readFloatField(packet, cursor, declared));
        break;
      case FieldKind::Skip:
        packet::skipField(cursor, declared);
        break;
    }
    result.cursorAfter[i] = cursor;
  }
  return result;
}

}  // namespace kestrovalin::testing
