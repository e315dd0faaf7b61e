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
namespace protocol = kestrovalin::protocol;
namespace klog = kestrovalin::log;

}  // namespace

extern "C" KV_PLUGIN_API int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void* /*unused*/,
                                                 float passThroughA, double passThroughB) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::InsertTrackdata);
  const kp::DecodedTrackPacket decoded = kp::decodeTrackPacket(packet);
  const float* values = decoded.values;

  const auto publish = [&](protocol::TrackValue first, protocol::TrackValue end) noexcept {
    for (std::size_t i = first; i < end; ++i)
      SetParameterValue(hostHandle, kestrovalin::plugin::kParameterNames[i], values[i], passThroughA, passThroughB);
  };

  std::ostream& out = std::cout;
  // Read once: every line of this call shows the point of the calling thread.
  const klog::DecimalPoint point = klog::currentDecimalPoint();
  publish(protocol::kVersionMajor, protocol::kPacketNumber);
  klog::writeVersionLine(out, decoded.versionMajor, decoded.versionMinor, decoded.versionRevision);
  klog::writeDeclaredLengthLine(out, decoded.declaredLength);

  publish(protocol::kPacketNumber, protocol::kPosX);
  klog::writePacketNumberLine(out, point, values[protocol::kPacketNumber]);
  klog::writeTimecodeLine(out, point, values[protocol::kTimecode]);

  publish(protocol::kPosX, protocol::kPan);
  klog::writePositionLine(out, point, values[protocol::kPosX], values[protocol::kPosY], values[protocol::kPosZ]);

  publish(protocol::kPan, protocol::kFocus);
  klog::writeRotationVectorLine(out, point, decoded.rotX, decoded.rotY, decoded.rotZ);
  klog::writePanTiltRollLine(out, point, values[protocol::kPan], values[protocol::kTilt], values[protocol::kRoll]);

  publish(protocol::kFocus, protocol::kFocusMapped);
  klog::writeNormalisedFizLine(out, point, values[protocol::kFocus], values[protocol::kIris], values[protocol::kZoom]);

  publish(protocol::kFocusMapped, protocol::kFrontLensShift);
  klog::writeMappedFizLine(out, point, values[protocol::kFocusMapped], values[protocol::kIrisMapped],
                          values[protocol::kZoomMapped]);

  publish(protocol::kFrontLensShift, protocol::kFovX);
  klog::writeFrontLensShiftLine(out, point, values[protocol::kFrontLensShift]);

  publish(protocol::kFovX, protocol::kCenterX);
  klog::writeFieldOfViewLine(out, point, values[protocol::kFovX], values[protocol::kFovY]);

  publish(protocol::kCenterX, protocol::kK1);
  klog::writeOpticalCentreLine(out, point, values[protocol::kCenterX], values[protocol::kCenterY]);

  publish(protocol::kK1, protocol::kTrackValueCount);
  klog::writeDistortionLine(out, point, values[protocol::kK1], values[protocol::kK2]);
  return 0;
}
