#include <kestrovalin/tracksim/inverse_pose.h>

#include <cmath>

namespace kestrovalin::tracksim {

using foundation::kPi;
using foundation::kRadiansPerDegree;

Vector3 rotationVectorFromMatrix(const Matrix3& m) {
  // Unit quaternion by the largest of the four diagonal combinations
  // (Shepperd), which keeps the division well away from zero.
  const double trace = m[0][0] + m[1][1] + m[2][2];
  double w = 0.0, x = 0.0, y = 0.0, z = 0.0;
  if (trace >= m[0][0] && trace >= m[1][1] && trace >= m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + trace);
    w = 0.25 * s;
    x = (m[2][1] - m[1][2]) / s;
    y = (m[0][2] - m[2][0]) / s;
    z = (m[1][0] - m[0][1]) / s;
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]);
    w = (m[2][1] - m[1][2]) / s;
    x = 0.25 * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] >= m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 - m[0][0] + m[1][1] - m[2][2]);
    w = (m[0][2] - m[2][0]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = 0.25 * s;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 - m[0][0] - m[1][1] + m[2][2]);
    w = (m[1][0] - m[0][1]) / s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = 0.25 * s;
  }
  // q and -q are the same rotation: take w >= 0 so the angle is in [0, π].
  // At w == 0 (a half turn) make the largest axis component positive.
  const double largest = std::fabs(x) >= std::fabs(y) && std::fabs(x) >= std::fabs(z) ? x
                         : std::fabs(y) >= std::fabs(z)                              ? y
                                                                                     : z;
  if (w < 0.0 || (w == 0.0 && largest < 0.0)) {
    w = -w;
    x = -x;
    y = -y;
    z = -z;
  }
  const double sine = std::sqrt(x * x + y * y + z * z);  // sin(angle / 2)
  if (sine == 0.0) return {0.0, 0.0, 0.0};
  const double angle = 2.0 * std::atan2(sine, w);
  const double scale = angle / sine;
  return {x * scale, y * scale, z * scale};
}

WirePose wirePoseFromHostCamera(const HostCamera& camera) {
  // R0ᵀ = F3 · M, so R0 = Mᵀ · F3: row i of R0 is column i of M with the
  // last two entries negated.
  const Matrix3 m = foundation::hostRotation({camera.pan, camera.tilt, camera.roll});
  Matrix3 r0{};
  for (int i = 0; i < 3; ++i) {
    r0[i][0] = m[0][i];
    r0[i][1] = -m[1][i];
    r0[i][2] = -m[2][i];
  }
  // t0 = -R0 · position / 100.
  const Vector3 position = {camera.posx, camera.posy, camera.posz};
  WirePose pose;
  for (int i = 0; i < 3; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += r0[i][k] * position[k];
    pose.translation[i] = -sum / 100.0;
  }
  pose.rotation = rotationVectorFromMatrix(r0);
  return pose;
}

HostAngles hostReportedAngles(const HostCamera& camera) {
  const Matrix3 q = foundation::hostRotation({camera.pan, camera.tilt, camera.roll});
  double e0 = std::atan2(q[0][2], q[2][2]);
  const double h = std::hypot(q[1][1], q[1][0]);
  double e1 = 0.0;
  if (e0 < 0.0) {
    e0 += kPi;
    e1 = std::atan2(-q[1][2], -h);
  } else {
    e1 = std::atan2(-q[1][2], h);
  }
  const double s1 = std::sin(e0), c1 = std::cos(e0);
  const double e2 = std::atan2(s1 * q[2][1] - c1 * q[0][1], c1 * q[0][0] - s1 * q[2][0]);
  return {-e0 / kRadiansPerDegree, e1 / kRadiansPerDegree, e2 / kRadiansPerDegree};
}

double focalFromFov(double fovDegrees) {
  return 1.0 / (2.0 * std::tan(0.5 * fovDegrees * kRadiansPerDegree));
}

double centerNormXFromOffset(double centerX) { return 0.5 + centerX / 2000.0; }
double centerNormYFromOffset(double centerY) { return 0.5 - centerY / 2000.0; }

}  // namespace kestrovalin::tracksim
