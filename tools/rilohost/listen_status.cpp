/*
 * Turns the state of a session into the text of a status line. listenStatus() takes a snapshot of
 * the counts and the last pose, statusText() lays it out within a given width, and livePose() uses
 * the same snapshot for the pose alone.
 */
#include <kestrovalin/rilohost/listen_status.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/foundation/formatted.h>
#include <kestrovalin/foundation/terminal.h>

namespace kestrovalin::rilohost {

namespace {

// The parts of the status line, in the order they are left out.
enum Part { kOtherSenders, kFov, kSenders, kPosition, kWhere, kAngles, kRejected, kRate, kPartCount };

}  // namespace

// The position, angles and fov are filled in only when havePose is set, that is, once a packet has
// been accepted; readers must test it first.
ListenStatus listenStatus(const std::string& where, const Session& session, double rate, std::uint64_t senders,
                          std::uint64_t otherSenders) {
  ListenStatus status;
  status.where = where;
  status.packets = session.counts().read;
  status.rate = rate;
  status.rejected = session.counts().rejected();
  status.senders = senders;
  status.otherSenders = otherSenders;
  status.havePose = session.counts().accepted > 0;
  if (!status.havePose) return status;
  const std::vector<std::string>& names = session.names();
  const std::vector<float>& values = session.lastValues();
  // names and values run in parallel, so the index of a matching name is also that of its value. A
  // parameter the session lacks gives NaN, which cannot be mistaken for a real 0.
  const auto value = [&](protocol::TrackValue parameter) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == protocol::parameterName(parameter)) return static_cast<double>(values[i]);
    return static_cast<double>(NAN);
  };
  using namespace protocol;
  const TrackValue position[3] = {kPosX, kPosY, kPosZ}, angles[3] = {kPan, kTilt, kRoll};
  for (int i = 0; i < 3; ++i) {
    status.position[i] = value(position[i]);
    status.angles[i] = value(angles[i]);
  }
  status.fov = value(kFovX);
  return status;
}

std::string statusText(const ListenStatus& s, std::size_t columns) {
  std::string parts[kPartCount];
  char text[64];
  std::snprintf(text, sizeof text, "%.1f Hz", s.rate);
  parts[kRate] = text;
  parts[kRejected] = std::to_string(s.rejected) + " rejected";
  parts[kSenders] = std::to_string(s.senders) + (s.senders == 1 ? " sender" : " senders");
  parts[kOtherSenders] = std::to_string(s.otherSenders) + " from other senders";
  parts[kWhere] = s.where;
  if (s.havePose) {
    parts[kPosition] = foundation::formatted("pos %.1f %.1f %.1f cm", s.position[0], s.position[1], s.position[2]);
    parts[kAngles] = foundation::formatted("pan/tilt/roll %.2f %.2f %.2f°", s.angles[0], s.angles[1], s.angles[2]);
    parts[kFov] = foundation::formatted("fov %.2f°", s.fov);
  } else {
    parts[kAngles] = "no pose yet";
  }
  const std::string packets = std::to_string(s.packets) + " packets";
  bool shown[kPartCount];
  for (bool& b : shown) b = true;
  const auto compose = [&] {
    std::string line = shown[kWhere] ? parts[kWhere] + ": " : "";
    line += packets;
    for (Part p : {kRate, kRejected, kSenders, kOtherSenders})
      if (shown[p]) line += ", " + parts[p];
    std::string pose;
    // Before the first pose the position and fov parts are empty and are skipped here, leaving "no
    // pose yet" alone after the bar.
    for (Part p : {kPosition, kAngles, kFov})
      if (shown[p] && !parts[p].empty()) pose += (pose.empty() ? "" : ", ") + parts[p];
    if (!pose.empty()) line += " | " + pose;
    return line;
  };
  std::string line = compose();
  // Parts go one at a time in the order of enum Part, so reordering the enum changes what survives
  // on a narrow terminal: the count from other senders goes first, then fov, and the rate last.
  // Width is measured in columns because the degree sign takes two bytes in UTF-8 but one column.
  for (int p = 0; p < kPartCount && foundation::displayWidth(line) > columns; ++p) {
    shown[p] = false;
    line = compose();
  }
  // The packet count is never left out by the loop, so a terminal narrower than that needs this
  // cut.
  return foundation::cutToWidth(line, columns);
}

std::string livePose(const Session& session) {
  // The rate and sender counts are placeholders, as only the pose fields are read below.
  const ListenStatus status = listenStatus("", session, 0.0, 0, 0);
  if (!status.havePose) return "no pose yet";
  return foundation::formatted("pos %.1f %.1f %.1f cm, ", status.position[0], status.position[1], status.position[2]) +
         foundation::formatted("pan/tilt/roll %.2f %.2f %.2f°, ", status.angles[0], status.angles[1],
                               status.angles[2]) +
         foundation::formatted("fov %.2f°", status.fov);
}

}  // namespace kestrovalin::rilohost
