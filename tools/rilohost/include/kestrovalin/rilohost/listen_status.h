#pragma once
// Listen's status line: what it shows of the stream while it runs.
#include <string>

#include <kestrovalin/rilohost/session.h>

namespace kestrovalin::rilohost {

// The pose of the last accepted packet for a status line: "pos X Y Z cm,
// pan/tilt/roll P T R°, fov F°", or "no pose yet".
std::string livePose(const Session& session);

}  // namespace kestrovalin::rilohost
