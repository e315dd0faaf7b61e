// Pairs of pan, tilt, roll triples: the same orientation written two ways
// (across the pan boundary at 0 and -180, tilt through ±90, roll and tilt
// across ±180), and beside them real differences of the same look, which must
// not pass for equal.
#pragma once

namespace kestrovalin::testing {

struct TriplePair {
  const char* what;
  float a[3], b[3];
  double rotation;         // degrees between the two orientations
  double angleDifference;  // the largest real difference of one angle, degrees
  bool equivalent;         // some angle of B is an equivalent value of a different one
};

inline constexpr TriplePair kTriplePairs[] = {
    {"roll across ±180", {-170, -175, 180}, {-170, -175, -180}, 0, 0, true},
    {"roll 180 against 0", {-170, -175, 180}, {-170, -175, 0}, 180, 180, false},
    {"roll across ±180 with a real difference", {-170, -175, 180}, {-170, -175, -179.9999847f}, 1.52587890625e-5,
     1.52587890625e-5, true},
    {"pan -180 against 0: the other triple", {-180, 10, 20}, {0, 170, -160}, 0, 0, true},
    {"pan -180 against 0 alone", {-180, 10, 20}, {0, 10, 20}, 180, 180, false},
    {"pan near 0 and -180: the other triple", {-0.25f, 3.5f, 160}, {-180.25f, 176.5f, -20}, 0, 0, true},
    {"tilt through 90: the other triple", {-30, 89.75f, 10}, {-210, 90.25f, -170}, 0, 0, true},
    {"tilt 90 against -90", {-30, 90, 10}, {-30, -90, 10}, 180, 180, false},
    {"tilt -90: the other triple", {-30, -90, 10}, {-210, -90, -170}, 0, 0, true},
    {"tilt across ±180", {-180, 180, 0}, {-180, -180, 0}, 0, 0, true},
    {"the other triple across every edge", {-0.0f, 0, 180}, {-180, 180, 0}, 0, 0, true},
    {"a real half degree of tilt", {-30, 10, 20}, {-30, 10.5f, 20}, 0.5, 0.5, false},
};

}  // namespace kestrovalin::testing
