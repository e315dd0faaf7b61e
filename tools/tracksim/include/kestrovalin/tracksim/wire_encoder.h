// Encoding of one tracking packet in the wire layout the plugin reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::tracksim {

// The payload length of a packet that carries all 23 fields.
constexpr std::uint8_t kFullPayloadLength = protocol::kFullPacketSize - protocol::kStaticSectionSize;

// The values of one packet, exactly as they go on the wire. Floats are
// stored as little-endian IEEE 754 singles; packetNumber and timecode fill
// the first byte of their 4-byte fields (the other three are 0).
struct WireFields {
  std::uint8_t versionMajor = 1;
  std::uint8_t versionMinor = 2;
  std::uint8_t versionRevision = 3;
  // Payload bytes after the static section; the packet is payloadLength + 10
  // bytes long and carries the leading fields that fit (all 23 from 92 on;
  // bytes from offset 102 on are 0).
  std::uint8_t payloadLength = kFullPayloadLength;
  std::uint8_t packetNumber = 0;
  std::uint8_t timecode = 0;
  float posX = 0.0f;  // translation t0, metres
  float posY = 0.0f;
  float posZ = 0.0f;
  float rotX = 0.0f;  // rotation vector of R0 (axis times angle), radians
  float rotY = 0.0f;
  float rotZ = 0.0f;
  float focus = 0.0f;  // normalised, 0 to 1
  float iris = 0.0f;
  float zoom = 0.0f;
  float focusMapped = 0.0f;
  float irisMapped = 0.0f;
  float zoomMapped = 0.0f;
  float frontLensShift = 0.0f;
  float focalNormX = 0.0f;   // focal length as a fraction of the image width
  float focalNormY = 0.0f;   // ... of the image height
  float centerNormX = 0.5f;  // optical centre, normalised image coordinates
  float centerNormY = 0.5f;
  std::uint32_t uninterpreted1 = 0;  // raw bit patterns, little-endian
  std::uint32_t uninterpreted2 = 0;
  float k1 = 0.0f;
  float k2 = 0.0f;
};

// The packet's payloadLength + 10 bytes. Bytes 0, 1 and 7 to 9 are 0; byte 2,
// the first the checksum covers, is set so that the bytes from offset 2 up to
// the declared length sum to 0 modulo 256.
std::vector<std::uint8_t> encodeTrackingPacket(const WireFields& fields);

}  // namespace kestrovalin::tracksim
