#pragma once
// Listen's status line: what it shows of the stream while it runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include <kestrovalin/rilohost/session.h>

namespace kestrovalin::rilohost {

// The pose of the last accepted packet for a status line: "pos X Y Z cm,
// pan/tilt/roll P T R°, fov F°", or "no pose yet".
std::string livePose(const Session& session);

// What the status line shows.
struct ListenStatus {
  std::string where;  // the address listened on
  std::uint64_t packets = 0;
  double rate = 0.0;  // Hz since the last redraw
  std::uint64_t rejected = 0;
  std::uint64_t senders = 0;
  std::uint64_t otherSenders = 0;  // datagrams --from dropped
  bool havePose = false;
  double position[3] = {};  // cm
  double angles[3] = {};    // pan, tilt, roll in degrees
  double fov = 0.0;         // fovX in degrees
};

// The status of `session` now.
ListenStatus listenStatus(const std::string& where, const Session& session, double rate, std::uint64_t senders,
                          std::uint64_t otherSenders);

// "WHERE: N packets, R Hz, N rejected, N senders, N from other senders |
// pos X Y Z cm, pan/tilt/roll P T R°, fov F°" within `columns` characters:
// parts are left out in a fixed order until it fits (the datagrams from
// other senders, the field of view, the senders, the position, the address,
// the angles, the rejected count, the rate), and the packet count alone is
// cut at the end if need be.
std::string statusText(const ListenStatus& status, std::size_t columns);

}  // namespace kestrovalin::rilohost
