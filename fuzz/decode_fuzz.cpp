// Fuzz target for decoding a whole accepted packet into the 24 published
// values. The input sits in a heap block of exactly its size, so that
// AddressSanitizer sees any read past the declared length. A broken invariant
// aborts.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <kestrovalin/packet/track_data.h>
#include <kestrovalin/protocol/layout.h>

#include "invariant.h"

namespace {

using namespace kestrovalin::packet;
using namespace kestrovalin::protocol;

constexpr kestrovalin::fuzzing::Invariants require("decode_fuzz");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kStaticSectionSize) return 0;
  // Decode what a host would hand over: the buffer cut to its declared length.
  const std::size_t declared = declaredLength(data);
  if (size < declared) return 0;
  const std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[declared]);
  std::memcpy(packet.get(), data, declared);
  const DecodedTrackPacket first = decodeTrackPacket(packet.get());
  const DecodedTrackPacket again = decodeTrackPacket(packet.get());
  require(std::memcmp(first.values, again.values, sizeof first.values) == 0, "decoding is deterministic");
  require(first.declaredLength == declared, "declared length");
  const std::uint32_t numberAt = offsetOf(PayloadField::packetNumber);
  require(first.values[kPacketNumber] == (fieldPresent(numberAt, first.declaredLength) ? packet[numberAt] : 0),
          "packet number is the first byte");
  const float pan = first.values[kPan];
  require(std::isnan(pan) || pan <= 0.0f, "pan is never above 0");
  for (TrackValue fov : {kFovX, kFovY}) {
    const float v = first.values[fov];
    require(std::isnan(v) || (v >= 0.0f && v <= 360.0f), "field of view within [0, 360]");
  }
  return 0;
}
