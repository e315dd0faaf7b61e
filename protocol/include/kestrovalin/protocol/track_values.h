#pragma once
// The 24 values a tracking packet is decoded into: their positions, which are
// the order in which the plugin declares and publishes them, and the
// parameter name the host knows each one by.
#include <array>
#include <cstddef>

namespace kestrovalin::protocol {

enum TrackValue : std::size_t {
  kVersionMajor,
  kVersionMinor,
  kVersionRevision,
  kPacketNumber,
  kTimecode,
  kPosX,
  kPosY,
  kPosZ,
  kPan,
  kTilt,
  kRoll,
  kFocus,
  kIris,
  kZoom,
  kFocusMapped,
  kIrisMapped,
  kZoomMapped,
  kFrontLensShift,
  kFovX,
  kFovY,
  kCenterX,
  kCenterY,
  kK1,
  kK2,
  kTrackValueCount
};

struct TrackValueName {
  TrackValue value;
  const char* name;  // a string literal: static storage
};

// Row i names value i; the static_asserts below refuse any other order.
inline constexpr std::array<TrackValueName, kTrackValueCount> kTrackValueNames = {{
    {kVersionMajor, "version_major"},
    {kVersionMinor, "version_minor"},
    {kVersionRevision, "version_revision"},
    {kPacketNumber, "packet_number"},
    {kTimecode, "timecode"},
    {kPosX, "posx"},
    {kPosY, "posy"},
    {kPosZ, "posz"},
    {kPan, "pan"},
    {kTilt, "tilt"},
    {kRoll, "roll"},
    {kFocus, "focus"},
    {kIris, "iris"},
    {kZoom, "zoom"},
    {kFocusMapped, "focus_mapped"},
    {kIrisMapped, "iris_mapped"},
    {kZoomMapped, "zoom_mapped"},
    {kFrontLensShift, "frontLensShift"},
    {kFovX, "fovX"},
    {kFovY, "fovY"},
    {kCenterX, "centerX"},
    {kCenterY, "centerY"},
    {kK1, "k1"},
    {kK2, "k2"},
}};

namespace detail {

constexpr bool sameText(const char* a, const char* b) noexcept {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool rowsInPublishOrder() noexcept {
  for (std::size_t i = 0; i < kTrackValueNames.size(); ++i)
    if (kTrackValueNames[i].value != i) return false;
  return true;
}

constexpr bool namesDistinctAndNonEmpty() noexcept {
  for (std::size_t i = 0; i < kTrackValueNames.size(); ++i) {
    if (kTrackValueNames[i].name[0] == '\0') return false;
    for (std::size_t j = 0; j < i; ++j)
      if (sameText(kTrackValueNames[i].name, kTrackValueNames[j].name)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::rowsInPublishOrder(), "each row of kTrackValueNames must name the value at its position");
static_assert(detail::namesDistinctAndNonEmpty(), "parameter names must be distinct and non-empty");

// The parameter name of `value`, which must be below kTrackValueCount.
constexpr const char* parameterName(TrackValue value) noexcept { return kTrackValueNames[value].name; }

}  // namespace kestrovalin::protocol
