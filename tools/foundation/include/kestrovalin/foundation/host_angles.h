#pragma once
// The host's camera angles: pan, tilt and roll in degrees, the orientation
// Ry(-pan) · Rx(tilt) · Rz(roll) (right-handed rotations about the x, y and z
// axes). The plugin publishes pan in [-180, 0] and tilt, roll in
// [-180, 180]; every orientation has a second triple, since
// Ry(-pan) · Rx(tilt) · Rz(roll) = Ry(-(pan + 180)) · Rx(180 - tilt) · Rz(roll + 180),
// and each angle is the same modulo 360. The plugin moves to the second
// triple where pan would leave its range.
//
// All double precision; pure functions.
#include <array>

namespace kestrovalin::foundation {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRadiansPerDegree = kPi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / kPi;

using Matrix3 = std::array<std::array<double, 3>, 3>;  // [row][column]

// pan, tilt, roll in degrees.
struct AngleTriple {
  double pan = 0.0;
  double tilt = 0.0;
  double roll = 0.0;

  double operator[](int k) const noexcept { return k == 0 ? pan : k == 1 ? tilt : roll; }
};

// Ry(-pan) · Rx(tilt) · Rz(roll).
Matrix3 hostRotation(const AngleTriple& angles);

// The angle in degrees, in [0, 180], of the rotation between two
// orientations, accurate over the whole range. NaN when an angle is not
// finite.
double rotationAngleBetween(const AngleTriple& a, const AngleTriple& b);

// The smaller angle in degrees, in [0, 180], between two directions given in
// degrees: their difference modulo 360. NaN when either is not finite.
double angleDifference(double a, double b);

// `value` plus the multiple of 360 that brings it nearest `reference`:
// `value` itself when it lies within 180 of it. Not finite in, `value` out.
double nearestTurn(double value, double reference);

// The other triple of the same orientation: (pan + 180, 180 - tilt,
// roll + 180), not brought back into any range.
AngleTriple equivalentTriple(const AngleTriple& angles);

// Of the two triples of the orientation `angles` (itself and
// equivalentTriple), each angle moved by whole turns nearest `reference`, the
// one whose three angles lie nearest `reference` in sum; the published form
// on a tie. `switched` tells that it is equivalentTriple's. Its angles differ
// from `reference`'s by at most 180 each.
struct NearestTriple {
  AngleTriple angles;
  bool switched = false;
};
NearestTriple nearestTriple(const AngleTriple& angles, const AngleTriple& reference);

// Draws a series of published triples continuously: each triple as the one of
// its orientation nearest the previous one drawn (nearestTriple), so that
// neither the plugin's switch to the equivalent triple nor a wrap across
// ±180 makes a jump. The first triple is drawn as published.
class ContinuousAngles {
 public:
  struct Step {
    AngleTriple drawn;
    // The drawn triple is in the other form than the previous one: the
    // plugin switched to the equivalent triple (or back) here.
    bool switched = false;
  };

  // `published` must be finite in all three angles.
  Step next(const AngleTriple& published);

  // The last drawn triple; only meaningful after next().
  const AngleTriple& last() const noexcept { return last_; }
  bool started() const noexcept { return started_; }

 private:
  AngleTriple last_;
  bool started_ = false;
  bool otherForm_ = false;  // the last drawn triple is its published one's equivalentTriple
};

}  // namespace kestrovalin::foundation
