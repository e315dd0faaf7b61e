// From the camera the host should see back to the pose the tracking system
// sends, and the lens values the same way. All double precision.
//
// Relations (t0: translation in metres, R0: rotation of the rotation vector,
// F3 = diag(1, -1, -1)):
//   position (cm)  = -100 · R0ᵀ · t0
//   F3 · R0ᵀ       = Ry(-pan) · Rx(tilt) · Rz(roll)
// Rx, Ry, Rz are right-handed rotations about the x, y, z axes.
#pragma once

#include <array>

#include <kestrovalin/foundation/host_angles.h>

namespace kestrovalin::tracksim {

using Vector3 = std::array<double, 3>;
using foundation::Matrix3;

// A camera as the host receives it.
struct HostCamera {
  double posx = 0.0;  // centimetres, on the tracking system's world axes
  double posy = 0.0;
  double posz = 0.0;
  double pan = 0.0;   // degrees
  double tilt = 0.0;
  double roll = 0.0;
};

// The pose as the tracking system sends it.
struct WirePose {
  Vector3 translation{};  // t0, metres
  Vector3 rotation{};     // rotation vector of R0: unit axis times angle, radians, angle in [0, π]
};

struct HostAngles {
  double pan = 0.0;  // degrees
  double tilt = 0.0;
  double roll = 0.0;
};

// The rotation vector of a rotation matrix: angle in [0, π], accurate for
// every angle, near a half turn too (through the quaternion, taken from the
// matrix's largest diagonal combination). Of the two equal axes of an exact
// half turn, the one whose largest component is positive.
Vector3 rotationVectorFromMatrix(const Matrix3& rotation);

WirePose wirePoseFromHostCamera(const HostCamera& camera);

// The angle triple that describes the camera's rotation in the form the host
// reports it: the Euler decomposition about y, x, z with the first angle
// moved into [0, π], so pan in [-180, 0] and tilt, roll in [-180, 180].
// Equal as a rotation to (camera.pan, camera.tilt, camera.roll).
HostAngles hostReportedAngles(const HostCamera& camera);

// Normalised focal length for a field of view in degrees, in (0, 180):
// 1 / (2 · tan(fov / 2)).
double focalFromFov(double fovDegrees);

// Normalised optical centre for the host's centre offsets (thousandths of the
// half image, the vertical one with its sign reversed).
double centerNormXFromOffset(double centerX);
double centerNormYFromOffset(double centerY);

}  // namespace kestrovalin::tracksim
