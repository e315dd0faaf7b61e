// The packet path of the plugin written the straightforward way, as the
// yardstick of the benchmarks: the same exports, callbacks and console
// bytes, but every number formatted with snprintf("%f") or the stream's own
// integer output, every piece of a line written with <<, and the checksum
// summed byte by byte. Not shipped.
#include <cstdio>
#include <iostream>

#include <kestrovalin/rilo_plugin.h>
#include <kestrovalin/packet/layout.h>
#include <kestrovalin/packet/track_data.h>
#include "parameter_catalogue.h"

namespace {

namespace kp = kestrovalin::packet;

const char* floatText(char (&text)[512], float value) {
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

void writeFloats(std::ostream& out, const char* label, const float* values, std::size_t count) {
  char text[512];
  out << label;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out << ", ";
    out << floatText(text, values[i]);
  }
  out << "]\n";
}

}  // namespace

extern "C" KV_PLUGIN_API int32_t VerifyChecksum(const uint8_t* packet, uint64_t length, int32_t* flag) noexcept {
  try {
    std::cout << "Kest Plugin: " << "verifying checksum \n";
    std::cout << "Kest Plugin: " << "packet length = " << length << "\n";
    if (length < kp::kStaticSectionSize) {
      std::cerr << "Kest Plugin: " << "packet size is less than size of the static section \n";
      *flag = 0;
      return 0;
    }
    const std::uint32_t declared = kp::declaredLength(packet);
    if (length < declared) {
      std::cerr << "Kest Plugin: " << "packet size " << length << " is less than " << declared << "\n";
      *flag = 0;
      return 0;
    }
    unsigned sum = 0;
    for (std::uint32_t offset = kp::kChecksumStartOffset; offset < declared; ++offset) {
      sum = (sum + packet[offset]) & 0xFFu;
    }
    if (sum != 0) {
      std::cerr << "Kest Plugin: " << "checksum is incorrect, " << static_cast<int>(static_cast<std::int8_t>(sum))
                << " != 0\n";
    }
    *flag = sum == 0 ? 1 : 0;
  } catch (...) {
  }
  return 0;
}

extern "C" KV_PLUGIN_API int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void* /*unused*/,
                                                 float passThroughA, double passThroughB) noexcept {
  try {
    std::ostream& out = std::cout;
    out << "Kest Plugin: " << "inserting track data \n";
    const kp::DecodedTrackPacket d = kp::decodeTrackPacket(packet);
    const float* v = d.values;
    const auto publish = [&](std::size_t first, std::size_t end) {
      for (std::size_t i = first; i < end; ++i)
        SetParameterValue(hostHandle, kestrovalin::plugin::kParameterNames[i], v[i], passThroughA, passThroughB);
    };
    char text[512];
    publish(kp::kVersionMajor, kp::kPacketNumber);
    out << "version: " << unsigned{d.versionMajor} << "." << unsigned{d.versionMinor} << "."
        << unsigned{d.versionRevision} << "\n";
    out << "maxLen: " << d.declaredLength << "\n";
    publish(kp::kPacketNumber, kp::kPosX);
    out << "packet_number: " << floatText(text, v[kp::kPacketNumber]) << "\n";
    out << "timecode: " << floatText(text, v[kp::kTimecode]) << "\n";
    publish(kp::kPosX, kp::kPan);
    writeFloats(out, "pos[x,y,z] (cm): [", v + kp::kPosX, 3);
    publish(kp::kPan, kp::kFocus);
    const float rotation[] = {d.rotX, d.rotY, d.rotZ};
    writeFloats(out, "rot[x,y,z]: [", rotation, 3);
    writeFloats(out, "[pan,tilt,roll]: [", v + kp::kPan, 3);
    publish(kp::kFocus, kp::kFocusMapped);
    writeFloats(out, "FIZ (norm): [", v + kp::kFocus, 3);
    publish(kp::kFocusMapped, kp::kFrontLensShift);
    writeFloats(out, "FIZ (mapped): [", v + kp::kFocusMapped, 3);
    publish(kp::kFrontLensShift, kp::kFovX);
    out << "frontLensShift: " << floatText(text, v[kp::kFrontLensShift]) << "\n";
    publish(kp::kFovX, kp::kCenterX);
    writeFloats(out, "[fovX, fovY]: [", v + kp::kFovX, 2);
    publish(kp::kCenterX, kp::kK1);
    writeFloats(out, "[centerX, centerY]: [", v + kp::kCenterX, 2);
    publish(kp::kK1, kp::kTrackValueCount);
    writeFloats(out, "[k1, k2]: [", v + kp::kK1, 2);
  } catch (...) {
  }
  return 0;
}
