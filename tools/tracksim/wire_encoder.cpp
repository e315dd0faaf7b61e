#include <kestrovalin/tracksim/wire_encoder.h>

#include <array>
#include <cstring>

namespace kestrovalin::tracksim {
namespace {

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

std::vector<std::uint8_t> encodeTrackingPacket(const WireFields& f) {
  const std::size_t declared = kStaticSectionSize + f.payloadLength;
  std::vector<std::uint8_t> packet(declared, 0);
  packet[3] = f.versionMajor;
  packet[4] = f.versionMinor;
  packet[5] = f.versionRevision;
  packet[kPayloadLengthOffset] = f.payloadLength;

  const std::array<std::uint32_t, 23> fields = {
      f.packetNumber,       f.timecode,           bitsOf(f.posX),        bitsOf(f.posY),
      bitsOf(f.posZ),       bitsOf(f.rotX),       bitsOf(f.rotY),        bitsOf(f.rotZ),
      bitsOf(f.focus),      bitsOf(f.iris),       bitsOf(f.zoom),        bitsOf(f.focusMapped),
      bitsOf(f.irisMapped), bitsOf(f.zoomMapped), bitsOf(f.frontLensShift),
      bitsOf(f.focalNormX), bitsOf(f.focalNormY), bitsOf(f.centerNormX), bitsOf(f.centerNormY),
      f.uninterpreted1,     f.uninterpreted2,     bitsOf(f.k1),          bitsOf(f.k2)};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t at = kStaticSectionSize + 4 * i;
    if (at + 4 > declared) break;
    for (std::size_t b = 0; b < 4; ++b) {
      packet[at + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
    }
  }

  unsigned sum = 0;
  for (std::size_t i = kChecksumOffset; i < declared; ++i) sum += packet[i];
  packet[kChecksumOffset] = static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
  return packet;
}

}  // namespace kestrovalin::tracksim
