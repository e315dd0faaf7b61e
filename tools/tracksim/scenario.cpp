/*
 * Computes the state of a simulated camera and its lens at a given time from the options alone.
 * The constructor draws the frequencies and phases of the shake from the seed; at then picks the
 * base pose for the move, adds the shake and derives the lens values from the field of view. Calls
 * to at change nothing, so times may be asked for in any order.
 */
#include <kestrovalin/tracksim/scenario.h>

#include <algorithm>
#include <cmath>

#include <kestrovalin/foundation/host_angles.h>

#include "random.h"

namespace kestrovalin::tracksim {
namespace {

using foundation::kPi;
constexpr double kDegrees = foundation::kDegreesPerRadian;
constexpr std::uint64_t kWobbleStream = 0x5743;

// Lens model: a 2/3-inch 16:9 broadcast zoom, wide 70°, tele 4°.
constexpr double kSensorWidthMm = 9.59;
constexpr double kWideFov = 70.0;
constexpr double kTeleFov = 4.0;

struct Direction {
  double pan;   // degrees
  double tilt;
};

// Pan and tilt that point the optical axis from `from` to `to`.
Direction lookAt(const Point3& from, const Point3& to) {
  const double dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Pan 0 looks along -z and grows towards -x: from the origin, a target at (-1, 0, 0) gives 90
  // degrees. The points must differ, or the division by length gives NaN.
  return {std::atan2(-dx, -dz) * kDegrees, std::asin(dy / length) * kDegrees};
}

// The inverse of lookAt, as a unit vector: pan 90 and tilt 0 give (-1, 0, 0).
Point3 forward(double pan, double tilt) {
  const double p = pan / kDegrees, t = tilt / kDegrees;
  return {-std::sin(p) * std::cos(t), std::sin(t), -std::cos(p) * std::cos(t)};
}

}  // namespace

const char* moveName(Move move) noexcept {
  switch (move) {
    case Move::Static: return "static";
    case Move::PanSweep: return "pan";
    case Move::Orbit: return "orbit";
    case Move::DollyZoom: return "dolly-zoom";
  }
  return "unknown";
}

// move is left alone when nothing matches. A new move has to join this list as well as moveName.
bool parseMove(const std::string& text, Move& move) {
  for (Move candidate : {Move::Static, Move::PanSweep, Move::Orbit, Move::DollyZoom}) {
    if (text == moveName(candidate)) {
      move = candidate;
      return true;
    }
  }
  return false;
}

Scenario::Scenario(const ScenarioOptions& options, double duration)
    : options_(options), duration_(duration) {
  for (int axis = 0; axis < 6; ++axis) {
    for (int k = 0; k < 3; ++k) {
      // Each sine has two draws of its own: axis 1 with k 2 has index 5 and uses draws 10 and 11.
      const auto index = static_cast<std::uint64_t>(axis * 3 + k);
      frequency_[axis][k] = 0.2 + 1.3 * randomUnit(options.seed, kWobbleStream, 2 * index);
      phase_[axis][k] = 2.0 * kPi * randomUnit(options.seed, kWobbleStream, 2 * index + 1);
    }
  }
}

// The mean of three sines stays within -1 and 1, so the factor a caller puts on it is the largest
// possible offset.
double Scenario::wobble(int axis, double time) const {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    sum += std::sin(2.0 * kPi * frequency_[axis][k] * time + phase_[axis][k]);
  }
  return sum / 3.0;
}

CameraSample Scenario::at(double time) const {
  const ScenarioOptions& o = options_;
  const double fraction = std::clamp(time / duration_, 0.0, 1.0);
  const double cycle = 2.0 * kPi * time / o.period;

  CameraSample s;
  Point3 position = o.position;
  double pan = o.pan, tilt = o.tilt;
  s.fovX = o.fovX.at(fraction);
  switch (o.move) {
    case Move::Static:
      break;
    case Move::PanSweep:
      pan += o.panRange * std::sin(cycle);
      break;
    case Move::Orbit: {
      position = {o.subject.x + o.radius * std::sin(cycle), o.subject.y + o.height,
                  o.subject.z + o.radius * std::cos(cycle)};
      const Direction d = lookAt(position, o.subject);
      pan = d.pan;
      tilt = d.tilt;
      break;
    }
    case Move::DollyZoom: {
      const double distance = o.dollyDistance.at(fraction);
      const Point3 axis = forward(pan, tilt);
      position = {o.subject.x - axis.x * distance, o.subject.y - axis.y * distance,
                  o.subject.z - axis.z * distance};
      // Widens the view as the camera comes closer, so the subject keeps its width in the frame:
      // width 2 gives about 53 degrees at distance 2 and 90 at distance 1.
      s.fovX = 2.0 * std::atan(o.subjectWidth / (2.0 * distance)) * kDegrees;
      break;
    }
  }

  const double angleWobble = 0.1 * o.shake;
  s.camera.posx = position.x + o.shake * wobble(0, time);
  s.camera.posy = position.y + o.shake * wobble(1, time);
  s.camera.posz = position.z + o.shake * wobble(2, time);
  s.camera.pan = pan + angleWobble * wobble(3, time);
  s.camera.tilt = tilt + angleWobble * wobble(4, time);
  s.camera.roll = o.roll + angleWobble * wobble(5, time);

  // The aspect ratio divides the tangent, not the angle: 90 degrees at 16:9 gives about 58.7, not
  // 50.6.
  s.fovY = 2.0 * std::atan(std::tan(0.5 * s.fovX / kDegrees) / o.aspect) * kDegrees;
  const double focal = focalFromFov(s.fovX);
  const double wide = focalFromFov(kWideFov), tele = focalFromFov(kTeleFov);
  s.zoom = std::clamp((focal - wide) / (tele - wide), 0.0, 1.0);
  s.focus = o.focus.at(fraction);
  s.iris = o.iris.at(fraction);
  // The factor 0.99 keeps the divisor above 0: focus 0 gives 0.5 and focus 1 gives 50.
  s.focusMapped = 0.5 / (1.0 - 0.99 * s.focus);
  s.irisMapped = 22.0 * std::pow(1.4 / 22.0, s.iris);
  s.zoomMapped = focal * kSensorWidthMm;
  s.frontLensShift = 0.01 + 0.1 * s.zoom;
  s.centerX = o.centerX;
  s.centerY = o.centerY;
  s.k1 = -0.02 * (1.0 - s.zoom);
  s.k2 = 0.004 * (1.0 - s.zoom);
  return s;
}

}  // namespace kestrovalin::tracksim
