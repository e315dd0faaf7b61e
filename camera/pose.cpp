#include <kestrovalin/camera/pose.h>

#include <cfloat>
#include <cmath>

#include <Eigen/Geometry>

static_assert(FLT_EVAL_METHOD == 0,
              "every float operation must be rounded to float, not kept wider");

namespace kestrovalin::camera {
namespace {

constexpr float kAxisSign = -1.0f;
constexpr float kCentimetresPerMetre = 100.0f;
// The float nearest 180 / pi, bit pattern 0x42652EE1.
constexpr float kDegreesPerRadian = 57.29578f;

}  // namespace

CameraPose computeCameraPose(float pos_x, float pos_y, float pos_z,
                             float rot_x, float rot_y, float rot_z) noexcept {
  // The tracking system's second and third axes point the other way.
  const Eigen::Vector3f t(pos_x, -pos_y, -pos_z);
  const Eigen::Vector3f r(rot_x, rot_y, rot_z);
  const float s = rot_x * rot_x + (rot_y * rot_y + rot_z * rot_z);
  const float theta = std::sqrt(s);
  Eigen::Vector3f a = r;
  if (s > 0.0f) {
    a = r / theta;
  }
  a.y() = kAxisSign * a.y();
  a.z() = kAxisSign * a.z();

  const Eigen::Vector3f c = kCentimetresPerMetre * t;
  // The axis is used as it is: AngleAxisf does not renormalise it.
  const Eigen::Matrix3f R = Eigen::AngleAxisf(theta, a).toRotationMatrix();

  Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
  T.topLeftCorner<3, 3>() = R;
  T.topRightCorner<3, 1>() = c;

  Eigen::Matrix4f F = Eigen::Matrix4f::Identity();
  F(1, 1) = -1.0f;
  F(2, 2) = -1.0f;

  const Eigen::Matrix4f P = F * T;
  const Eigen::Matrix4f Q = P.inverse();
  const Eigen::Matrix3f Rq = Q.topLeftCorner<3, 3>();
  const Eigen::Vector3f q = Q.topRightCorner<3, 1>();

  // The product with the origin only decides the signs of zero components.
  const Eigen::Vector3f p = Rq * Eigen::Vector3f::Zero() - q;
  // Rq = Ry(e0) * Rx(e1) * Rz(e2), e0 in [0, pi], e1 and e2 in [-pi, pi].
  const Eigen::Vector3f e = Rq.eulerAngles(1, 0, 2);
  const Eigen::Vector3f d = kDegreesPerRadian * e;

  return CameraPose{-p.x(), p.y(), p.z(), -d.x(), d.y(), d.z()};
}

}  // namespace kestrovalin::camera
