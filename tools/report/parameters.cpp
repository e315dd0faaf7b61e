/*
 * Tells which published parameters a packet of a given declared length leaves unsent, and which
 * unit a parameter is shown in. Both lookups walk a fixed table and turn its protocol values into
 * names through parameterName.
 */
#include <kestrovalin/report/parameters.h>

#include <algorithm>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/text.h>

namespace kestrovalin::report {

using namespace protocol;

// Names come in the wire order of the first missing field that feeds them; the list is empty when
// every field in the table is present.
std::vector<std::string> parametersNotSent(std::uint32_t declaredLength) {
  struct Feeds {
    PayloadField field;
    std::vector<TrackValue> parameters;
  };
  // The wire fields in order and the published parameters each one feeds; a
  // missing pose field changes the whole converted pose.
  static const Feeds kFeeds[] = {
      {PayloadField::packetNumber, {kPacketNumber}},
      {PayloadField::timecode, {kTimecode}},
      {PayloadField::posX, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::posY, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::posZ, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotX, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotY, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotZ, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::focus, {kFocus}},
      {PayloadField::iris, {kIris}},
      {PayloadField::zoom, {kZoom}},
      {PayloadField::focusMapped, {kFocusMapped}},
      {PayloadField::irisMapped, {kIrisMapped}},
      {PayloadField::zoomMapped, {kZoomMapped}},
      {PayloadField::frontLensShift, {kFrontLensShift}},
      {PayloadField::focalNormX, {kFovX}},
      {PayloadField::focalNormY, {kFovY}},
      {PayloadField::centerNormX, {kCenterX}},
      {PayloadField::centerNormY, {kCenterY}},
      {PayloadField::k1, {kK1}},
      {PayloadField::k2, {kK2}},
  };
  std::vector<std::string> names;
  for (const Feeds& feeds : kFeeds) {
    // One missing pose field is enough: with only rotZ absent, all six of kPosX to kRoll are
    // listed.
    if (fieldPresent(offsetOf(feeds.field), declaredLength)) continue;
    for (TrackValue value : feeds.parameters) {
      const char* name = parameterName(value);
      // Several missing pose fields feed the same six parameters, so a name already listed is
      // passed over.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
  }
  return names;
}

const char* parameterUnit(const std::string& name) noexcept {
  struct Unit {
    TrackValue value;
    const char* unit;
  };
  static const Unit kUnits[] = {{kPosX, "cm"}, {kPosY, "cm"}, {kPosZ, "cm"},
                                {kPan, "°"},   {kTilt, "°"},  {kRoll, "°"},
                                {kFovX, "°"},  {kFovY, "°"},  {kZoom, "normalised × 100000"},
                                {kFocus, "normalised × 100000"}, {kIris, "normalised × 100000"}};
  for (const Unit& u : kUnits)
    if (name == parameterName(u.value)) return u.unit;
  // A parameter without a unit gives an empty string, not null; valueWithUnit reads its first
  // character unchecked.
  return "";
}

std::string valueWithUnit(double value, const std::string& name) {
  const char* unit = parameterUnit(name);
  // Nine significant digits tell any two 32-bit floats apart. The space goes with the unit: "12.5
  // cm", or just "12.5".
  return formatted("%.9g%s%s", value, *unit != '\0' ? " " : "", unit);
}

}  // namespace kestrovalin::report
