// An independent forward computation, in double, of what the host derives
// from a wire pose: Rodrigues' formula for the rotation vector, then
// position = -100 · R0ᵀ · t0 and the rotation F3 · R0ᵀ, which equals
// Ry(-pan) · Rx(tilt) · Rz(roll) (foundation::hostRotation).
#pragma once

#include <array>
#include <cmath>

#include <kestrovalin/foundation/host_angles.h>

namespace kestrovalin::testing {

using Vec3 = std::array<double, 3>;
using Mat3 = foundation::Matrix3;  // [row][column]

using foundation::kPi;
using foundation::kRadiansPerDegree;

inline Mat3 rodrigues(const Vec3& r) {
  const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (angle == 0.0) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const double x = r[0] / angle, y = r[1] / angle, z = r[2] / angle;
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
           {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
           {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

inline Mat3 product(const Mat3& a, const Mat3& b) {
  Mat3 p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
  return p;
}

inline Mat3 transpose(const Mat3& a) {
  Mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

inline double maxDifference(const Mat3& a, const Mat3& b) {
  double d = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::fmax(d, std::fabs(a[i][j] - b[i][j]));
  return d;
}

// Degrees turned by the rotation from a to b.
inline double rotationAngleBetween(const Mat3& a, const Mat3& b) {
  const Mat3 relative = product(transpose(a), b);
  const double c = (relative[0][0] + relative[1][1] + relative[2][2] - 1.0) / 2.0;
  return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) / kRadiansPerDegree;
}

struct ForwardPose {
  Vec3 position;  // cm
  Mat3 rotation;  // F3 · R0ᵀ
};

inline ForwardPose forwardPose(const Vec3& t0, const Vec3& rotationVector) {
  const Mat3 r0t = transpose(rodrigues(rotationVector));
  ForwardPose pose{};
  for (int i = 0; i < 3; ++i) {
    pose.position[i] = -100.0 * (r0t[i][0] * t0[0] + r0t[i][1] * t0[1] + r0t[i][2] * t0[2]);
    pose.rotation[0][i] = r0t[0][i];
    pose.rotation[1][i] = -r0t[1][i];
    pose.rotation[2][i] = -r0t[2][i];
  }
  return pose;
}

}  // namespace kestrovalin::testing
