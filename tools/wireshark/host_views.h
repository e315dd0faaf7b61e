// The payload fields whose value the host receives from that field alone,
// unchanged or multiplied by a constant in one single-precision step, with
// the parameter the plugin publishes it as. The dissector shows these values
// as the host gets them. Constexpr only: the generator that includes it is
// built for the build machine without linking anything of ours.
#pragma once

#include <kestrovalin/camera/lens.h>
#include <kestrovalin/packet/layout.h>
#include <kestrovalin/packet/track_values.h>

namespace kestrovalin::wireshark {

struct HostView {
  packet::PayloadField field;
  packet::TrackValue parameter;
  float scale;  // 1: unchanged; a whole number
};

inline constexpr HostView kHostViews[] = {
    {packet::PayloadField::packetNumber, packet::kPacketNumber, 1.0f},
    {packet::PayloadField::timecode, packet::kTimecode, 1.0f},
    {packet::PayloadField::focus, packet::kFocus, camera::kLensScale},
    {packet::PayloadField::iris, packet::kIris, camera::kLensScale},
    {packet::PayloadField::zoom, packet::kZoom, camera::kLensScale},
    {packet::PayloadField::focusMapped, packet::kFocusMapped, 1.0f},
    {packet::PayloadField::irisMapped, packet::kIrisMapped, 1.0f},
    {packet::PayloadField::zoomMapped, packet::kZoomMapped, 1.0f},
    {packet::PayloadField::frontLensShift, packet::kFrontLensShift, 1.0f},
    {packet::PayloadField::k1, packet::kK1, camera::kK1Scale},
    {packet::PayloadField::k2, packet::kK2, camera::kK2Scale},
};

// The view of `field`, or null when the host gets nothing from it alone.
constexpr const HostView* hostViewOf(packet::PayloadField field) noexcept {
  for (const HostView& view : kHostViews)
    if (view.field == field) return &view;
  return nullptr;
}

}  // namespace kestrovalin::wireshark
