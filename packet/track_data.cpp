/*
 * Turns the payload into host values in one pass: a single cursor starts at byte 10 and each read
 * or skip takes the next field, so these calls must stay in wire order. Raw numbers go through the
 * camera conversions before they land in the value array, while the rotation vector is also kept
 * unconverted for the caller to log.
 */
#include <kestrovalin/packet/track_data.h>

#include <kestrovalin/camera/lens.h>
#include <kestrovalin/camera/pose.h>
#include <kestrovalin/packet/field_reader.h>
#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::packet {

using namespace protocol;

DecodedTrackPacket decodeTrackPacket(const std::uint8_t* packet) noexcept {
  namespace cam = kestrovalin::camera;

  DecodedTrackPacket d{};
  d.versionMajor = packet[kVersionMajorOffset];
  d.versionMinor = packet[kVersionMinorOffset];
  d.versionRevision = packet[kVersionRevisionOffset];
  d.declaredLength = declaredLength(packet);
  float* v = d.values;
  v[kVersionMajor] = d.versionMajor;
  v[kVersionMinor] = d.versionMinor;
  v[kVersionRevision] = d.versionRevision;

  // The limit is the length the packet declares. With a payload_length of 40 it is 50, so ten
  // fields fit, up to iris; the rest convert from 0, which need not give 0: a field of view
  // becomes 180.
  const std::uint32_t end = d.declaredLength;
  std::uint32_t cursor = kFirstPayloadFieldOffset;
  v[kPacketNumber] = readIntField(packet, cursor, end);
  v[kTimecode] = readIntField(packet, cursor, end);

  // Read into named locals because C++ leaves the evaluation order of function arguments open.
  const float posX = readFloatField(packet, cursor, end);
  const float posY = readFloatField(packet, cursor, end);
  const float posZ = readFloatField(packet, cursor, end);
  d.rotX = readFloatField(packet, cursor, end);
  d.rotY = readFloatField(packet, cursor, end);
  d.rotZ = readFloatField(packet, cursor, end);
  const cam::CameraPose pose = cam::computeCameraPose(posX, posY, posZ, d.rotX, d.rotY, d.rotZ);
  v[kPosX] = pose.posx;
  v[kPosY] = pose.posy;
  v[kPosZ] = pose.posz;
  v[kPan] = pose.pan;
  v[kTilt] = pose.tilt;
  v[kRoll] = pose.roll;

  v[kFocus] = cam::scaleNormalisedLens(readFloatField(packet, cursor, end));
  v[kIris] = cam::scaleNormalisedLens(readFloatField(packet, cursor, end));
  v[kZoom] = cam::scaleNormalisedLens(readFloatField(packet, cursor, end));
  v[kFocusMapped] = readFloatField(packet, cursor, end);
  v[kIrisMapped] = readFloatField(packet, cursor, end);
  v[kZoomMapped] = readFloatField(packet, cursor, end);
  v[kFrontLensShift] = readFloatField(packet, cursor, end);
  v[kFovX] = static_cast<float>(cam::fovFromFocal(readFloatField(packet, cursor, end)));
  v[kFovY] = static_cast<float>(cam::fovFromFocal(readFloatField(packet, cursor, end)));
  v[kCenterX] = cam::centerXFromNormalised(readFloatField(packet, cursor, end));
  v[kCenterY] = cam::centerYFromNormalised(readFloatField(packet, cursor, end));
  // Steps over bytes 86 to 93, so that k1 is read at 94.
  skipField(cursor, end);
  skipField(cursor, end);
  v[kK1] = cam::scaleK1(readFloatField(packet, cursor, end));
  v[kK2] = cam::scaleK2(readFloatField(packet, cursor, end));
  return d;
}

}  // namespace kestrovalin::packet
