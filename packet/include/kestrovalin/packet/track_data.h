#pragma once
// Decoding one tracking packet into the 24 values the host receives.
#include <cstddef>
#include <cstdint>

#include <kestrovalin/protocol/track_values.h>

namespace kestrovalin::packet {

struct DecodedTrackPacket {
  std::uint8_t versionMajor;
  std::uint8_t versionMinor;
  std::uint8_t versionRevision;
  std::uint32_t declaredLength;  // payload_length + 10
  float rotX, rotY, rotZ;        // the rotation vector as read, before conversion
  float values[protocol::kTrackValueCount];  // host units, indexed by protocol::TrackValue
};

// Precondition: `packet` holds at least its declared length (what
// VerifyChecksum confirms). Reads only offsets 3 to 6 and payload fields below
// the declared length; a field the packet lacks is converted from 0.
DecodedTrackPacket decodeTrackPacket(const std::uint8_t* packet) noexcept;

}  // namespace kestrovalin::packet
