// Scripted camera moves and lens ramps: the camera and lens the host should
// see at each moment.
//
// World axes are the tracking system's, as the host receives positions: y is
// up. At pan = tilt = 0 the camera looks along -z; it looks along
// (-sin pan · cos tilt, sin tilt, -cos pan · cos tilt) in general, which is
// the optical axis (camera +z) of the pose the wire carries.
#pragma once

#include <cstdint>
#include <string>

#include <kestrovalin/tracksim/inverse_pose.h>

namespace kestrovalin::tracksim {

enum class Move {
  Static,     // fixed position and angles
  PanSweep,   // pan swings sinusoidally about `pan` by ±panRange
  Orbit,      // camera circles `subject` at `radius`, `height` above it, looking at it
  DollyZoom,  // camera moves towards/away from `subject` along its line of sight while the
              // field of view keeps `subjectWidth` filling the frame
};

// "static", "pan", "orbit", "dolly-zoom".
const char* moveName(Move move) noexcept;
bool parseMove(const std::string& text, Move& move);

// A value that goes linearly from `from` (start) to `to` (end of the run).
struct Ramp {
  double from = 0.0;
  double to = 0.0;
  double at(double fraction) const { return from + (to - from) * fraction; }
};

struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

struct ScenarioOptions {
  Move move = Move::Static;
  Point3 position{0.0, 150.0, 500.0};  // cm: static and pan-sweep camera
  double pan = -20.0;   // degrees: static angles, pan-sweep centre
  double tilt = -5.0;
  double roll = 0.0;
  double panRange = 45.0;   // degrees either side of `pan`
  double period = 10.0;     // seconds per pan swing cycle / per orbit
  Point3 subject{0.0, 150.0, 0.0};  // cm: orbit centre, dolly-zoom target
  double radius = 400.0;    // cm: orbit radius
  double height = 50.0;     // cm: orbit camera height above the subject
  Ramp dollyDistance{800.0, 300.0};  // cm from the subject
  double subjectWidth = 200.0;  // cm of subject width that the dolly-zoom frame spans
  Ramp fovX{40.0, 40.0};    // horizontal field of view, degrees (all moves but dolly-zoom)
  double aspect = 16.0 / 9.0;  // image width / height, square pixels
  Ramp focus{0.3, 0.3};     // normalised 0 to 1
  Ramp iris{0.5, 0.5};      // normalised 0 to 1
  double centerX = 4.0;     // host optical centre offsets (thousandths of the half image)
  double centerY = -3.0;
  double shake = 0.0;       // cm of smooth random wobble; the angles wobble 0.1° per cm
  std::uint64_t seed = 1;   // drives the wobble
};

// Everything the host should receive for one moment, in host units, before
// rounding to 32-bit floats.
struct CameraSample {
  HostCamera camera;
  double fovX = 0.0;  // degrees
  double fovY = 0.0;
  double focus = 0.0;  // normalised 0 to 1
  double iris = 0.0;
  double zoom = 0.0;
  double focusMapped = 0.0;     // focus distance, metres
  double irisMapped = 0.0;      // f-number
  double zoomMapped = 0.0;      // focal length, millimetres
  double frontLensShift = 0.0;  // metres
  double centerX = 0.0;  // host units
  double centerY = 0.0;
  double k1 = 0.0;  // as carried on the wire
  double k2 = 0.0;
};

class Scenario {
 public:
  // `duration` (seconds, > 0) is the time over which ramps run from `from` to
  // `to`.
  Scenario(const ScenarioOptions& options, double duration);

  // The sample at `time` seconds from the start; continuous in time and a
  // function of the options (seed included) and time alone.
  CameraSample at(double time) const;

 private:
  double wobble(int axis, double time) const;

  ScenarioOptions options_;
  double duration_;
  // Per axis (x, y, z, pan, tilt, roll), three sinusoids: frequency in Hz
  // and phase in radians.
  double frequency_[6][3] = {};
  double phase_[6][3] = {};
};

}  // namespace kestrovalin::tracksim
