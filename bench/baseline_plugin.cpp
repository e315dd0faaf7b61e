// The packet path of the plugin written the straightforward way, as the
// yardstick of the benchmarks: the same exports, callbacks and console
// bytes, but every number formatted with snprintf("%f") or the stream's own
// integer output, every piece of a line written with <<, and the checksum
// summed byte by byte. Not shipped.
#include <cstdio>
#include <iostream>

#include <kestrovalin/rilo_plugin.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/packet/track_data.h>
#include "parameter_catalogue.h"

namespace {

namespace kp = kestrovalin::packet;
namespace protocol = kestrovalin::protocol;

// The array reference keeps sizeof text at 512, where a pointer would give the pointer's size. The
// longest finite "%f" text of a float is 47 characters: sign, 39 digits, point and 6 decimals. The
// result is the caller's own buffer, valid until the next call with it.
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

// The verdict travels through *flag, 1 for a good packet and 0 for a rejected one; the return
// value is 0 on every path.
extern "C" KV_PLUGIN_API int32_t VerifyChecksum(const uint8_t* packet, uint64_t length, int32_t* flag) noexcept {
  try {
    std::cout << "Kest Plugin: " << "verifying checksum \n";
    std::cout << "Kest Plugin: " << "packet length = " << length << "\n";
    // Must come before declaredLength, which reads its number out of the packet itself.
    if (length < protocol::kStaticSectionSize) {
      std::cerr << "Kest Plugin: " << "packet size is less than size of the static section \n";
      *flag = 0;
      return 0;
    }
    const std::uint32_t declared = protocol::declaredLength(packet);
    // The declared length bounds the loop below, so it may not exceed the bytes received. Bytes
    // beyond it are accepted but not summed.
    if (length < declared) {
      std::cerr << "Kest Plugin: " << "packet size " << length << " is less than " << declared << "\n";
      *flag = 0;
      return 0;
    }
    unsigned sum = 0;
    // The sum is kept modulo 256, and a good packet comes to 0: 0xF0 + 0x20 = 0x110 is kept as
    // 0x10.
    for (std::uint32_t offset = protocol::kChecksumStartOffset; offset < declared; ++offset) {
      sum = (sum + packet[offset]) & 0xFFu;
    }
    if (sum != 0) {
      // Shown as a signed byte, so a sum of 0xFF prints as -1. The outer cast to int makes the
      // stream print a number and not a character.
      std::cerr << "Kest Plugin: " << "checksum is incorrect, " << static_cast<int>(static_cast<std::int8_t>(sum))
                << " != 0\n";
    }
    *flag = sum == 0 ? 1 : 0;
  } catch (...) {
  }
  return 0;
}

// No length is passed in, so the packet's size cannot be checked here; VerifyChecksum has to
// accept the packet first. Callbacks and console lines alternate in a fixed order, which is part
// of what is compared.
extern "C" KV_PLUGIN_API int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void* /*unused*/,
                                                 float passThroughA, double passThroughB) noexcept {
  try {
    std::ostream& out = std::cout;
    out << "Kest Plugin: " << "inserting track data \n";
    const kp::DecodedTrackPacket d = kp::decodeTrackPacket(packet);
    const float* v = d.values;
    // Publishes the half-open range [first, end). One index picks both name and value, and each
    // call below starts where the previous one ended, so no value is skipped or sent twice.
    const auto publish = [&](std::size_t first, std::size_t end) {
      for (std::size_t i = first; i < end; ++i)
        SetParameterValue(hostHandle, kestrovalin::plugin::kParameterNames[i], v[i], passThroughA, passThroughB);
    };
    char text[512];
    publish(protocol::kVersionMajor, protocol::kPacketNumber);
    out << "version: " << unsigned{d.versionMajor} << "." << unsigned{d.versionMinor} << "."
        << unsigned{d.versionRevision} << "\n";
    out << "maxLen: " << d.declaredLength << "\n";
    publish(protocol::kPacketNumber, protocol::kPosX);
    out << "packet_number: " << floatText(text, v[protocol::kPacketNumber]) << "\n";
    out << "timecode: " << floatText(text, v[protocol::kTimecode]) << "\n";
    publish(protocol::kPosX, protocol::kPan);
    writeFloats(out, "pos[x,y,z] (cm): [", v + protocol::kPosX, 3);
    publish(protocol::kPan, protocol::kFocus);
    // These three come from their own decoded fields, not from the published values that the pan,
    // tilt and roll line uses.
    const float rotation[] = {d.rotX, d.rotY, d.rotZ};
    writeFloats(out, "rot[x,y,z]: [", rotation, 3);
    writeFloats(out, "[pan,tilt,roll]: [", v + protocol::kPan, 3);
    publish(protocol::kFocus, protocol::kFocusMapped);
    writeFloats(out, "FIZ (norm): [", v + protocol::kFocus, 3);
    publish(protocol::kFocusMapped, protocol::kFrontLensShift);
    writeFloats(out, "FIZ (mapped): [", v + protocol::kFocusMapped, 3);
    publish(protocol::kFrontLensShift, protocol::kFovX);
    out << "frontLensShift: " << floatText(text, v[protocol::kFrontLensShift]) << "\n";
    publish(protocol::kFovX, protocol::kCenterX);
    writeFloats(out, "[fovX, fovY]: [", v + protocol::kFovX, 2);
    publish(protocol::kCenterX, protocol::kK1);
    writeFloats(out, "[centerX, centerY]: [", v + protocol::kCenterX, 2);
    publish(protocol::kK1, protocol::kTrackValueCount);
    writeFloats(out, "[k1, k2]: [", v + protocol::kK1, 2);
  } catch (...) {
  }
  return 0;
}
