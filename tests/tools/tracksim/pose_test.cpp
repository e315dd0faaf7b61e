// The inverse pose against the independent forward computation of
// tracksim_forward.h.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "forward.h"
#include <kestrovalin/tracksim/inverse_pose.h>

namespace kestrovalin::tracksim {
namespace {

using kestrovalin::testing::forwardPose;
using kestrovalin::testing::kPi;
using kestrovalin::testing::maxDifference;
using kestrovalin::testing::rodrigues;

// Takes one camera through the inverse pose and back through the forward computation. Rotations
// are compared as matrices, not as angles, because different pan, tilt and roll triples can name
// the same rotation.
void expectForwardGivesBack(const HostCamera& camera) {
  const WirePose pose = wirePoseFromHostCamera(camera);
  const kestrovalin::testing::ForwardPose forward = forwardPose(pose.translation, pose.rotation);
  EXPECT_LT(maxDifference(forward.rotation, foundation::hostRotation({camera.pan, camera.tilt, camera.roll})), 1e-12);
  EXPECT_NEAR(forward.position[0], camera.posx, 1e-9);
  EXPECT_NEAR(forward.position[1], camera.posy, 1e-9);
  EXPECT_NEAR(forward.position[2], camera.posz, 1e-9);
  // The length of a rotation vector is its angle. A turn of 200 degrees about an axis is also 160
  // degrees about the opposite one, so the shortest vector never needs more than half a turn. The
  // slack is for rounding at exactly π.
  const double angle = std::sqrt(pose.rotation[0] * pose.rotation[0] +
                                 pose.rotation[1] * pose.rotation[1] +
                                 pose.rotation[2] * pose.rotation[2]);
  EXPECT_LE(angle, kPi + 1e-12);
}

TEST(TracksimInversePose, TableOfCamerasIncludingHalfTurns) {
  const HostCamera cases[] = {
      {0, 0, 0, 0, 0, 0},          // R0 = F3, a half turn about x
      {0, 150, 500, -20, -5, 0},   // the default static camera
      {-75.86, 108.8, -298.84, -167.8378, 3.90092, 162.32387},
      {120, -40, 900, 90, 0, 0},
      {0, 0, 0, -180, 0, 180},     // identity R0
      {0, 0, 0, 180, 0, 180},
      {1, 2, 3, 0, 180, 0},
      {10, 20, 30, 0, 90, 0},      // gimbal lock
      {10, 20, 30, 45, -90, 30},
      {-500, 0, 0, 179.9999999, 0.0000001, 179.9999999},
      {0, 0, 0, 0, 0, 179.9999999},
  };
  for (const HostCamera& c : cases) {
    // The helper's failures point at the same few lines for each camera, so the trace has to say
    // which row of the table failed.
    SCOPED_TRACE(::testing::Message() << c.posx << "," << c.posy << "," << c.posz << " / " << c.pan
                                      << "," << c.tilt << "," << c.roll);
    expectForwardGivesBack(c);
  }
}

TEST(TracksimInversePose, RandomCamerasRoundTrip) {
  // The fixed seed gives the same engine sequence on each run, so a failing camera can be met
  // again.
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> position(-2000.0, 2000.0);
  std::uniform_real_distribution<double> angle(-360.0, 360.0);
  for (int i = 0; i < 2000; ++i) {
    // Braces evaluate their elements from left to right, so the order of the draws is defined; as
    // function arguments it would not be.
    const HostCamera c{position(random), position(random), position(random),
                       angle(random),    angle(random),    angle(random)};
    expectForwardGivesBack(c);
  }
}

// The antisymmetric part of a rotation matrix scales with the sine of the angle and vanishes at
// both zero and a half turn. The angles therefore crowd against both ends, where the axis is
// hardest to recover.
TEST(TracksimInversePose, RotationVectorOfEveryAngleUpToAHalfTurn) {
  const Vector3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, -0.8, 0}, {-1, 2, -2}, {-3, -1, 0.5}};
  for (double angle : {0.0, 1e-12, 1e-6, 0.3, 1.0, 3.0, kPi - 1e-6, kPi - 1e-12, kPi}) {
    for (Vector3 axis : axes) {
      // The axes are not all unit vectors: {-1, 2, -2} has length 3. Dividing by n makes the
      // length of r equal to the angle.
      const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      const Vector3 r = {axis[0] / n * angle, axis[1] / n * angle, axis[2] / n * angle};
      const Vector3 back = rotationVectorFromMatrix(rodrigues(r));
      SCOPED_TRACE(::testing::Message() << angle << " about " << axis[0] << "," << axis[1] << ","
                                        << axis[2]);
      // At a half turn r and -r are the same rotation, so the matrices are compared and not the
      // vectors; the angle is checked separately below.
      EXPECT_LT(maxDifference(rodrigues(back), rodrigues(r)), 1e-12);
      const double backAngle = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
      EXPECT_NEAR(backAngle, angle, 1e-9);
    }
  }
}

// A half turn about an axis equals one about its opposite, so the matrix leaves the sign open. The
// rows fix it: the first component that is not zero comes out positive, as in (1, -1, 0) for the
// last matrix.
TEST(TracksimInversePose, ExactHalfTurnsTakeThePositiveAxis) {
  const struct {
    Matrix3 m;
    Vector3 r;
  } cases[] = {{{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {kPi, 0, 0}},
               {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, kPi, 0}},
               {{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, kPi}},
               {{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}, {kPi / std::sqrt(2.0), kPi / std::sqrt(2.0), 0}},
               {{{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}}, {kPi / std::sqrt(2.0), -kPi / std::sqrt(2.0), 0}}};
  for (const auto& c : cases) {
    const Vector3 r = rotationVectorFromMatrix(c.m);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.r[i], 1e-12) << i;
  }
  // The camera at the origin with angles (0, 0, 0) is such a half turn.
  const WirePose pose = wirePoseFromHostCamera({0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(pose.rotation[0], kPi, 1e-12);
  // The extra parentheses keep the commas in the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(pose.translation, (Vector3{0, 0, 0}));
}

TEST(TracksimInversePose, ReportedAnglesAreInTheHostRangesAndTheSameRotation) {
  std::mt19937_64 random(77);
  // Draws reach beyond a full turn in both directions, so the reported angles must be wrapped as
  // well as folded into the half range of pan.
  std::uniform_real_distribution<double> angle(-400.0, 400.0);
  for (int i = 0; i < 2000; ++i) {
    const HostCamera c{0, 0, 0, angle(random), angle(random), angle(random)};
    const HostAngles a = hostReportedAngles(c);
    EXPECT_LE(a.pan, 0.0);
    EXPECT_GE(a.pan, -180.0);
    EXPECT_LE(std::fabs(a.tilt), 180.0);
    EXPECT_LE(std::fabs(a.roll), 180.0);
    EXPECT_LT(maxDifference(foundation::hostRotation({a.pan, a.tilt, a.roll}), foundation::hostRotation({c.pan, c.tilt, c.roll})), 1e-12);
  }
}

TEST(TracksimInversePose, ReportedAnglesKeepAnglesAlreadyInRange) {
  const HostAngles a = hostReportedAngles({0, 0, 0, -30, 10, -5});
  EXPECT_NEAR(a.pan, -30, 1e-12);
  EXPECT_NEAR(a.tilt, 10, 1e-12);
  EXPECT_NEAR(a.roll, -5, 1e-12);
  // Positive pan comes out as the equivalent triple.
  const HostAngles b = hostReportedAngles({0, 0, 0, 30, 10, -5});
  // Pan and roll each move by a half turn and tilt is mirrored: 30 - 180 = -150, 180 - 10 = 170
  // and -5 + 180 = 175.
  EXPECT_NEAR(b.pan, -150, 1e-12);
  EXPECT_NEAR(b.tilt, 170, 1e-12);
  EXPECT_NEAR(b.roll, 175, 1e-12);
}

TEST(TracksimLens, FocalFromFovInvertsTheHostsFieldOfView) {
  // The host's field of view: atan2(1, 2f) · 360 / π.
  for (double fov : {0.5, 4.0, 28.072486935852957, 40.0, 53.13010235415598, 90.0, 126.86989764584402, 179.0}) {
    const double f = focalFromFov(fov);
    EXPECT_GT(f, 0.0);
    EXPECT_NEAR(std::atan2(1.0, 2.0 * f) * 360.0 / kPi, fov, 1e-12) << fov;
  }
  // The focal length is in units of the frame width, 0.5 / tan(fov / 2): a 90 degree view has a
  // half-angle tangent of 1 and gives 0.5, while tangents of 0.5 and 0.25 give 1 and 2.
  EXPECT_NEAR(focalFromFov(90.0), 0.5, 1e-15);
  EXPECT_NEAR(focalFromFov(53.13010235415598), 1.0, 1e-14);
  EXPECT_NEAR(focalFromFov(28.072486935852957), 2.0, 1e-13);
}

TEST(TracksimLens, CentreOffsetsMapToNormalisedCentre) {
  EXPECT_EQ(centerNormXFromOffset(0.0), 0.5);
  EXPECT_EQ(centerNormYFromOffset(0.0), 0.5);
  // An offset of 2000 spans the whole frame, and the two axes run in opposite senses: 0.5 + 500 /
  // 2000 = 0.75 across, 0.5 - (-500) / 2000 = 0.75 down. These are exact binary fractions, so
  // exact equality is used.
  EXPECT_EQ(centerNormXFromOffset(500.0), 0.75);
  EXPECT_EQ(centerNormYFromOffset(-500.0), 0.75);
  EXPECT_EQ(centerNormXFromOffset(-1000.0), 0.0);
  EXPECT_EQ(centerNormYFromOffset(-1000.0), 1.0);
}

}  // namespace
}  // namespace kestrovalin::tracksim
