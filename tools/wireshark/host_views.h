// The payload fields whose value the host receives from that field alone,
// unchanged or multiplied by a constant in one single-precision step, with
// the parameter the plugin publishes it as. The dissector shows these values
// as the host gets them. Constexpr only: the generator that includes it is
// built for the build machine without linking anything of ours.
#pragma once

#include <kestrovalin/camera/lens.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>

namespace kestrovalin::wireshark {

struct HostView {
  protocol::PayloadField field;
  protocol::TrackValue parameter;
  float scale;  // 1: unchanged; a whole number
};

inline constexpr HostView kHostViews[] = {
    {protocol::PayloadField::packetNumber, protocol::kPacketNumber, 1.0f},
    {protocol::PayloadField::timecode, protocol::kTimecode, 1.0f},
    {protocol::PayloadField::focus, protocol::kFocus, camera::kLensScale},
    {protocol::PayloadField::iris, protocol::kIris, camera::kLensScale},
    {protocol::PayloadField::zoom, protocol::kZoom, camera::kLensScale},
    {protocol::PayloadField::focusMapped, protocol::kFocusMapped, 1.0f},
    {protocol::PayloadField::irisMapped, protocol::kIrisMapped, 1.0f},
    {protocol::PayloadField::zoomMapped, protocol::kZoomMapped, 1.0f},
    {protocol::PayloadField::frontLensShift, protocol::kFrontLensShift, 1.0f},
    {protocol::PayloadField::k1, protocol::kK1, camera::kK1Scale},
    {protocol::PayloadField::k2, protocol::kK2, camera::kK2Scale},
};

// The view of `field`, or null when the host gets nothing from it alone.
constexpr const HostView* hostViewOf(protocol::PayloadField field) noexcept {
  for (const HostView& view : kHostViews)
    if (view.field == field) return &view;
  return nullptr;
}

}  // namespace kestrovalin::wireshark
