// InsertTrackdata: decodes one accepted packet and publishes its 24 values.
//
// Each group of values is published first, then its console line is written,
// so a host whose callback prints sees the lines in their place. Nothing is
// allocated and nothing is kept between calls.
#include <iostream>

#include <kestrovalin/log/console_lines.h>
#include <kestrovalin/packet/track_data.h>
#include <kestrovalin/rilo_plugin.h>
#include "parameter_catalogue.h"

namespace {

namespace kp = kestrovalin::packet;
namespace klog = kestrovalin::log;

}  // namespace

extern "C" KV_PLUGIN_API int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void* /*unused*/,
                                                 float passThroughA, double passThroughB) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::InsertTrackdata);
  const kp::DecodedTrackPacket decoded = kp::decodeTrackPacket(packet);
  const float* values = decoded.values;

  const auto publish = [&](kp::TrackValue first, kp::TrackValue end) noexcept {
    for (std::size_t i = first; i < end; ++i)
      SetParameterValue(hostHandle, kestrovalin::plugin::kParameterNames[i], values[i], passThroughA, passThroughB);
  };

  std::ostream& out = std::cout;
  // Read once: every line of this call shows the point of the calling thread.
  const klog::DecimalPoint point = klog::currentDecimalPoint();
  publish(kp::kVersionMajor, kp::kPacketNumber);
  klog::writeVersionLine(out, decoded.versionMajor, decoded.versionMinor, decoded.versionRevision);
  klog::writeDeclaredLengthLine(out, decoded.declaredLength);

  publish(kp::kPacketNumber, kp::kPosX);
  klog::writePacketNumberLine(out, point, values[kp::kPacketNumber]);
  klog::writeTimecodeLine(out, point, values[kp::kTimecode]);

  publish(kp::kPosX, kp::kPan);
  klog::writePositionLine(out, point, values[kp::kPosX], values[kp::kPosY], values[kp::kPosZ]);

  publish(kp::kPan, kp::kFocus);
  klog::writeRotationVectorLine(out, point, decoded.rotX, decoded.rotY, decoded.rotZ);
  klog::writePanTiltRollLine(out, point, values[kp::kPan], values[kp::kTilt], values[kp::kRoll]);

  publish(kp::kFocus, kp::kFocusMapped);
  klog::writeNormalisedFizLine(out, point, values[kp::kFocus], values[kp::kIris], values[kp::kZoom]);

  publish(kp::kFocusMapped, kp::kFrontLensShift);
  klog::writeMappedFizLine(out, point, values[kp::kFocusMapped], values[kp::kIrisMapped], values[kp::kZoomMapped]);

  publish(kp::kFrontLensShift, kp::kFovX);
  klog::writeFrontLensShiftLine(out, point, values[kp::kFrontLensShift]);

  publish(kp::kFovX, kp::kCenterX);
  klog::writeFieldOfViewLine(out, point, values[kp::kFovX], values[kp::kFovY]);

  publish(kp::kCenterX, kp::kK1);
  klog::writeOpticalCentreLine(out, point, values[kp::kCenterX], values[kp::kCenterY]);

  publish(kp::kK1, kp::kTrackValueCount);
  klog::writeDistortionLine(out, point, values[kp::kK1], values[kp::kK2]);
  return 0;
}
