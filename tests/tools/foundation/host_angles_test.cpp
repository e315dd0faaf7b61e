// The host's camera angles: the rotation between two orientations, angle
// differences modulo 360, the equivalent triple, and drawing a series of
// published triples continuously.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <kestrovalin/foundation/host_angles.h>

namespace kestrovalin::foundation {
namespace {

TEST(HostAngles, RotationAngleIsTheAngleBetweenOrientations) {
  const struct {
    AngleTriple a, b;
    double degrees;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0.0},
      {{30, 0, 0}, {40, 0, 0}, 10.0},
      {{30, 0, 0}, {30.5, 0, 0}, 0.5},
      {{30, 0, 0}, {30, 0, 0.02}, 0.02},
      {{0, 1e-4, 0}, {0, 0, 0}, 1e-4},
      {{0, 0, 0}, {0, 0, 180}, 180.0},
      {{-180, 0, 180}, {0, 180, 0}, 0.0},                 // the two triples of one orientation
      {{-179.28, -172.875, -180.0}, {0.72, -7.125, 0.0}, 0.0},
      {{10, 90, 0}, {0, 90, 10}, 0.0},                    // at 90° of tilt pan and roll turn about one axis
      {{10, 90, 0}, {0, 90, -10}, 20.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(rotationAngleBetween(c.a, c.b), c.degrees, 1e-9 + c.degrees * 1e-6)
        << c.a.pan << "," << c.a.tilt << "," << c.a.roll << " / " << c.b.pan << "," << c.b.tilt << "," << c.b.roll;
    EXPECT_NEAR(rotationAngleBetween(c.b, c.a), c.degrees, 1e-9 + c.degrees * 1e-6);
  }
  EXPECT_TRUE(std::isnan(rotationAngleBetween({NAN, 0, 0}, {0, 0, 0})));
  // Accurate near both ends of the range.
  EXPECT_NEAR(rotationAngleBetween({-170, -175, 180}, {-170, -175, -179.9999}), 1e-4, 1e-12);
  EXPECT_NEAR(rotationAngleBetween({-170, -175, 180}, {-170, -175, 0.0001}), 179.9999, 1e-9);
}

TEST(HostAngles, AngleDifferencesAreTakenModulo360) {
  const struct {
    double a, b, degrees;
  } cases[] = {
      {180, -180, 0},     {179, -179, 2},  {-0.5, 359.5, 0}, {10, 190, 180}, {10, 191, 179},
      {0, 720.25, 0.25},  {-90, 90, 180},  {1e-5, -1e-5, 2e-5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(angleDifference(c.a, c.b), c.degrees, 1e-9) << c.a << " " << c.b;
    EXPECT_NEAR(angleDifference(c.b, c.a), c.degrees, 1e-9) << c.a << " " << c.b;
  }
  EXPECT_TRUE(std::isnan(angleDifference(NAN, 0)));
}

TEST(HostAngles, NearestTurnMovesByWholeTurnsOnly) {
  const struct {
    double value, reference, expected;
  } cases[] = {
      {-180, 179, 180}, {180, -179, -180}, {10, 10, 10}, {-170, 900, 910}, {0, 180, 0}, {0, -180, 0},  // ties: the value itself
      {350, 0, -10},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(nearestTurn(c.value, c.reference), c.expected) << c.value << " " << c.reference;
  EXPECT_TRUE(std::isnan(nearestTurn(NAN, 0)));
}

TEST(HostAngles, TheNearestTripleIsTheSameOrientationAsThePublishedOne) {
  // Published triples and a reference near their equivalent or near
  // themselves: the nearest is always the same orientation, within 180° of
  // the reference in each angle.
  const struct {
    AngleTriple published, reference;
    bool switched;
  } cases[] = {
      {{-0.5, 10, 20}, {0.5, 10, 20}, false},               // pan across 0: within the published form
      {{-179.5, 170, -160}, {0.5, 10, 20}, true},           // the plugin's switch at the pan boundary
      {{-170, -175, 180}, {-170, -175, -180}, false},       // roll across ±180: a wrap
      {{-10, 175, 0}, {-190, 5, 180}, true},
      {{-90, 89.9, 0}, {-90, 89.8, 0}, false},
      {{-90, 90.1, 0}, {90, 89.9, 180}, true},              // tilt through 90 in the other form
  };
  for (const auto& c : cases) {
    const NearestTriple n = nearestTriple(c.published, c.reference);
    EXPECT_EQ(n.switched, c.switched) << c.published.pan;
    EXPECT_LT(rotationAngleBetween(n.angles, c.published), 1e-9) << c.published.pan;
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(n.angles[k] - c.reference[k]), 1.0) << c.published.pan << " " << k;
  }
}

// The triple the plugin publishes for a camera at `angles`: pan brought into
// [-180, 0] by the equivalent triple where needed, every angle in (-180, 180].
AngleTriple published(const AngleTriple& angles) {
  const auto wrap = [](double a) { return a - 360.0 * std::ceil((a - 180.0) / 360.0); };
  const AngleTriple a{wrap(angles.pan), wrap(angles.tilt), wrap(angles.roll)};
  if (a.pan <= 0.0) return a;
  const AngleTriple e = equivalentTriple(a);
  return {wrap(e.pan), wrap(e.tilt), wrap(e.roll)};
}

TEST(HostAngles, AnOrbitIsDrawnAsTheCameraTurnedWithEverySwitchMarked) {
  // Two turns of pan with a little tilt and roll: the plugin switches triples
  // at every pan of 0 and ±180 and wraps tilt and roll; the drawing follows
  // the camera itself.
  ContinuousAngles drawing;
  bool previousForm = false;
  int formChanges = 0, switches = 0;
  for (int i = 0; i <= 420; ++i) {
    const AngleTriple camera{-1.0 + 1.7 * i, -7.0 + 3.0 * std::sin(i * 0.05), 2.0 * std::cos(i * 0.03)};
    const AngleTriple p = published(camera);
    ASSERT_LE(p.pan, 0.0);
    ASSERT_GE(p.pan, -180.0);
    const bool form = std::fabs(p.tilt - camera.tilt) > 1.0;  // published as the equivalent triple
    if (i > 0 && form != previousForm) ++formChanges;
    previousForm = form;
    const ContinuousAngles::Step step = drawing.next(p);
    if (step.switched) ++switches;
    ASSERT_NEAR(step.drawn.pan, camera.pan, 1e-9) << i;
    ASSERT_NEAR(step.drawn.tilt, camera.tilt, 1e-9) << i;
    ASSERT_NEAR(step.drawn.roll, camera.roll, 1e-9) << i;
  }
  EXPECT_EQ(formChanges, 4);  // pan through 0, 180, 360 and 540
  EXPECT_EQ(switches, formChanges);
}

TEST(HostAngles, RoundingAroundTheEdgesOfTheRangesDrawsAFlatLine) {
  // A static camera published with roll alternating between 180 and -180 and
  // pan between -180 and -0 (both edges), with rounding noise of 1e-5°.
  ContinuousAngles drawing;
  const AngleTriple series[] = {{-170, -175, 180},        {-170.000015, -175, -180}, {-170, -174.999985, 180},
                                {-170.000015, -175, -180}, {-0.0, 90 - 1e-5, 180},   {-180, 90 + 1e-5, 0}};
  for (int i = 0; i < 4; ++i) {
    const ContinuousAngles::Step step = drawing.next(series[i]);
    EXPECT_FALSE(step.switched) << i;
    EXPECT_NEAR(step.drawn.pan, -170, 2e-5);
    EXPECT_NEAR(step.drawn.tilt, -175, 2e-5);
    EXPECT_NEAR(step.drawn.roll, 180, 1e-9);
  }
  ContinuousAngles nearUp;
  const ContinuousAngles::Step first = nearUp.next(series[4]);
  const ContinuousAngles::Step second = nearUp.next(series[5]);
  EXPECT_TRUE(second.switched);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(second.drawn[k], first.drawn[k], 3e-5) << k;
}

TEST(HostAngles, ARealJumpStaysAJump) {
  ContinuousAngles drawing;
  drawing.next({-20, -5, 0});
  const ContinuousAngles::Step step = drawing.next({-150, -5, 0});
  EXPECT_FALSE(step.switched);
  EXPECT_DOUBLE_EQ(step.drawn.pan, -150);
  EXPECT_DOUBLE_EQ(step.drawn.tilt, -5);
  EXPECT_DOUBLE_EQ(step.drawn.roll, 0);
}

}  // namespace
}  // namespace kestrovalin::foundation
