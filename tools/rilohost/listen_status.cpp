#include <kestrovalin/rilohost/listen_status.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <kestrovalin/packet/track_values.h>

namespace kestrovalin::rilohost {

std::string livePose(const Session& session) {
  if (session.counts().accepted == 0) return "no pose yet";
  const std::vector<std::string>& names = session.names();
  const std::vector<float>& values = session.lastValues();
  const auto value = [&](packet::TrackValue parameter) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == packet::parameterName(parameter)) return static_cast<double>(values[i]);
    return static_cast<double>(NAN);
  };
  using namespace packet;
  char text[160];
  std::snprintf(text, sizeof text, "pos %.1f %.1f %.1f cm, pan/tilt/roll %.2f %.2f %.2f°, fov %.2f°", value(kPosX),
                value(kPosY), value(kPosZ), value(kPan), value(kTilt), value(kRoll), value(kFovX));
  return text;
}

}  // namespace kestrovalin::rilohost
