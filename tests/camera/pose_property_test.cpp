#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include <kestrovalin/camera/pose.h>
#include "test_support.h"

// Checks the float conversion against the exact-arithmetic meaning of the
// pose, worked out here in double precision without Eigen:
//   position = -100 * R0^T * t0
//   Ry(-pan) * Rx(tilt) * Rz(roll) = F3 * R0^T, F3 = diag(1, -1, -1)
namespace kestrovalin::camera {
namespace {

using namespace kestrovalin::testing;

using Mat3 = double[3][3];
constexpr double kPi = 3.14159265358979323846;

// Right-handed rotation by |r| about r / |r|.
void rotationFromVector(const double r[3], Mat3 out) {
  const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double x = r[0] / angle, y = r[1] / angle, z = r[2] / angle;
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  const double m[3][3] = {{x * x * v + c, x * y * v - z * s, x * z * v + y * s},
                          {x * y * v + z * s, y * y * v + c, y * z * v - x * s},
                          {x * z * v - y * s, y * z * v + x * s, z * z * v + c}};
  std::copy(&m[0][0], &m[0][0] + 9, &out[0][0]);
}

void multiply(const Mat3 a, const Mat3 b, Mat3 out) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
}

// Ry(-pan) * Rx(tilt) * Rz(roll), angles in degrees.
void rotationFromAngles(double pan, double tilt, double roll, Mat3 out) {
  const double toRadians = kPi / 180.0;
  const double y = -pan * toRadians, x = tilt * toRadians, z = roll * toRadians;
  const Mat3 ry = {{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}};
  const Mat3 rx = {{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}};
  const Mat3 rz = {{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}};
  Mat3 ryx;
  multiply(ry, rx, ryx);
  multiply(ryx, rz, out);
}

// Deterministic on every platform: only the engine's raw output is used.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(engine_()) / 4294967296.0);
  }

 private:
  std::mt19937 engine_;
};

constexpr double kFloatEpsilon = 1.1920928955078125e-7;  // 2^-23

TEST(CameraPoseProperty, AgreesWithTheExactPoseForRandomPoses) {
  Random random(20240611u);
  for (int n = 0; n < 20000; ++n) {
    // Translations from millimetres to kilometres, rotations up to two turns.
    const double scale = std::pow(10.0, random.uniform(-3.0, 3.0));
    float in[6];
    for (int i = 0; i < 3; ++i) in[i] = static_cast<float>(scale * random.uniform(-1.0, 1.0));
    const double turn = random.uniform(1e-3, 4.0 * kPi);
    const double polar = std::acos(random.uniform(-1.0, 1.0));
    const double azimuth = random.uniform(-kPi, kPi);
    in[3] = static_cast<float>(turn * std::sin(polar) * std::cos(azimuth));
    in[4] = static_cast<float>(turn * std::sin(polar) * std::sin(azimuth));
    in[5] = static_cast<float>(turn * std::cos(polar));

    const CameraPose pose = computeCameraPose(in[0], in[1], in[2], in[3], in[4], in[5]);
    SCOPED_TRACE(::testing::Message() << "pose " << n << ": (" << in[0] << ", " << in[1] << ", "
                                      << in[2] << "), (" << in[3] << ", " << in[4] << ", " << in[5]
                                      << ")");

    const double r[3] = {in[3], in[4], in[5]};
    Mat3 r0;
    rotationFromVector(r, r0);

    // Relative error of the float steps, in units of the largest magnitude
    // involved: a few units in the last place per step, plus the rounding of
    // the rotation angle itself, an absolute angle error that grows with the
    // angle (radians).
    const double relativeTolerance = 3.0 * kFloatEpsilon * (4.0 + turn);
    const double extent = 100.0 * std::max({std::fabs(in[0]), std::fabs(in[1]), std::fabs(in[2])});
    const float position[3] = {pose.posx, pose.posy, pose.posz};
    for (int i = 0; i < 3; ++i) {
      const double expected = -100.0 * (r0[0][i] * in[0] + r0[1][i] * in[1] + r0[2][i] * in[2]);
      EXPECT_NEAR(position[i], expected, relativeTolerance * extent) << "position " << i;
    }

    // Entries of a rotation are at most 1 in magnitude.
    Mat3 fromAngles;
    rotationFromAngles(pose.pan, pose.tilt, pose.roll, fromAngles);
    const double flip[3] = {1.0, -1.0, -1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double expected = flip[i] * r0[j][i];
        EXPECT_NEAR(fromAngles[i][j], expected, relativeTolerance) << "entry " << i << j;
      }
    }

    EXPECT_LE(pose.pan, 0.0f);
    EXPECT_GE(pose.pan, -180.0f);
    EXPECT_GE(pose.tilt, -180.0f);
    EXPECT_LE(pose.tilt, 180.0f);
    EXPECT_GE(pose.roll, -180.0f);
    EXPECT_LE(pose.roll, 180.0f);
  }
}

// Away from the edges of the angle ranges the angles depend on the rotation
// vector only: the same rotation under different translations gives the same
// bits.
TEST(CameraPoseProperty, AnglesDoNotDependOnTheTranslationAwayFromTheEdges) {
  Random random(7u);
  for (int n = 0; n < 2000; ++n) {
    float r[3];
    for (float& component : r) component = static_cast<float>(random.uniform(-2.0, 2.0));
    const CameraPose reference = computeCameraPose(0.25f, -0.5f, 1.0f, r[0], r[1], r[2]);
    const bool nearEdge = reference.pan > -0.01f || reference.pan < -179.99f ||
                          std::fabs(std::fabs(reference.tilt) - 90.0f) < 0.01f ||
                          std::fabs(reference.tilt) > 179.99f || std::fabs(reference.roll) > 179.99f;
    if (nearEdge) continue;
    const float t[3] = {static_cast<float>(random.uniform(-50.0, 50.0)),
                        static_cast<float>(random.uniform(-50.0, 50.0)),
                        static_cast<float>(random.uniform(-50.0, 50.0))};
    const CameraPose moved = computeCameraPose(t[0], t[1], t[2], r[0], r[1], r[2]);
    EXPECT_EQ(bitsOf(moved.pan), bitsOf(reference.pan)) << n;
    EXPECT_EQ(bitsOf(moved.tilt), bitsOf(reference.tilt)) << n;
    EXPECT_EQ(bitsOf(moved.roll), bitsOf(reference.roll)) << n;
  }
}

}  // namespace
}  // namespace kestrovalin::camera
