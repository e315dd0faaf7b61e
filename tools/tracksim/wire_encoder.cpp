#include <kestrovalin/tracksim/wire_encoder.h>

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
  using protocol::PayloadField;
  const std::uint32_t declared = protocol::kStaticSectionSize + f.payloadLength;
  std::vector<std::uint8_t> bytes(declared, 0);
  bytes[protocol::kVersionMajorOffset] = f.versionMajor;
  bytes[protocol::kVersionMinorOffset] = f.versionMinor;
  bytes[protocol::kVersionRevisionOffset] = f.versionRevision;
  bytes[protocol::kPayloadLengthOffset] = f.payloadLength;

  const auto put = [&](PayloadField field, std::uint32_t value) {
    const std::uint32_t at = protocol::offsetOf(field);
    if (!protocol::fieldPresent(at, declared)) return;
    for (std::uint32_t b = 0; b < protocol::kFieldWidth; ++b) bytes[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
  };
  put(PayloadField::packetNumber, f.packetNumber);
  put(PayloadField::timecode, f.timecode);
  put(PayloadField::posX, bitsOf(f.posX));
  put(PayloadField::posY, bitsOf(f.posY));
  put(PayloadField::posZ, bitsOf(f.posZ));
  put(PayloadField::rotX, bitsOf(f.rotX));
  put(PayloadField::rotY, bitsOf(f.rotY));
  put(PayloadField::rotZ, bitsOf(f.rotZ));
  put(PayloadField::focus, bitsOf(f.focus));
  put(PayloadField::iris, bitsOf(f.iris));
  put(PayloadField::zoom, bitsOf(f.zoom));
  put(PayloadField::focusMapped, bitsOf(f.focusMapped));
  put(PayloadField::irisMapped, bitsOf(f.irisMapped));
  put(PayloadField::zoomMapped, bitsOf(f.zoomMapped));
  put(PayloadField::frontLensShift, bitsOf(f.frontLensShift));
  put(PayloadField::focalNormX, bitsOf(f.focalNormX));
  put(PayloadField::focalNormY, bitsOf(f.focalNormY));
  put(PayloadField::centerNormX, bitsOf(f.centerNormX));
  put(PayloadField::centerNormY, bitsOf(f.centerNormY));
  put(PayloadField::uninterpreted1, f.uninterpreted1);
  put(PayloadField::uninterpreted2, f.uninterpreted2);
  put(PayloadField::k1, bitsOf(f.k1));
  put(PayloadField::k2, bitsOf(f.k2));

  unsigned sum = 0;
  for (std::uint32_t i = protocol::kChecksumStartOffset; i < declared; ++i) sum += bytes[i];
  bytes[protocol::kChecksumStartOffset] = static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
  return bytes;
}

}  // namespace kestrovalin::tracksim
