/*
 * Samples simulated camera moves at chosen times and holds them to the geometry and lens values
 * their options call for. Small helpers work out the optical axis, the aim and the distance from a
 * sample's camera, so the checks do not lean on the scenario's own calculations. One parameterised
 * test steps through each move with shake and lens ramps on, comparing two scenarios of the same
 * seed and one of another. The remaining scenario tests leave shake and seed at their defaults and
 * compare with values that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/tracksim/scenario.h>

namespace kestrovalin::tracksim {
namespace {

constexpr double kDeg = foundation::kRadiansPerDegree;

// The optical axis as the scenario's header defines it.
Point3 opticalAxis(const HostCamera& c) {
  const double p = c.pan * kDeg, t = c.tilt * kDeg;
  // With both angles at zero the camera looks along -z. A pan of 90 degrees turns the axis to -x,
  // and positive tilt raises it towards +y.
  return {-std::sin(p) * std::cos(t), std::sin(t), -std::cos(p) * std::cos(t)};
}

// Cosine of the angle between the optical axis and the line to `target`.
double aimCosine(const HostCamera& c, const Point3& target) {
  const Point3 axis = opticalAxis(c);
  const double dx = target.x - c.posx, dy = target.y - c.posy, dz = target.z - c.posz;
  // The axis already has unit length, so only the offset is divided out. A target at the camera
  // itself would give 0 / 0, a NaN, and the closeness checks would fail.
  const double n = std::sqrt(dx * dx + dy * dy + dz * dz);
  return (axis.x * dx + axis.y * dy + axis.z * dz) / n;
}

double distance(const HostCamera& c, const Point3& p) {
  return std::sqrt((c.posx - p.x) * (c.posx - p.x) + (c.posy - p.y) * (c.posy - p.y) +
                   (c.posz - p.z) * (c.posz - p.z));
}

// Degrees between two angles, across the wrap at ±180.
double angleStep(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Compares exactly, with no tolerance, because equal seeds must give equal numbers. A NaN anywhere
// makes a sample differ even from itself.
bool sameSample(const CameraSample& a, const CameraSample& b) {
  // Both lists must name the same values in the same order; the loop takes its length from this
  // one alone. A value left out of them is not compared.
  const double av[] = {a.camera.posx, a.camera.posy, a.camera.posz, a.camera.pan, a.camera.tilt,
                       a.camera.roll, a.fovX, a.fovY, a.focus, a.iris, a.zoom, a.focusMapped,
                       a.irisMapped, a.zoomMapped, a.frontLensShift, a.centerX, a.centerY, a.k1, a.k2};
  const double bv[] = {b.camera.posx, b.camera.posy, b.camera.posz, b.camera.pan, b.camera.tilt,
                       b.camera.roll, b.fovX, b.fovY, b.focus, b.iris, b.zoom, b.focusMapped,
                       b.irisMapped, b.zoomMapped, b.frontLensShift, b.centerX, b.centerY, b.k1, b.k2};
  for (std::size_t i = 0; i < std::size(av); ++i) {
    if (av[i] != bv[i]) return false;
  }
  return true;
}

class EveryMove : public ::testing::TestWithParam<Move> {};

TEST_P(EveryMove, IsContinuousRepeatableAndSeedDriven) {
  ScenarioOptions options;
  options.move = GetParam();
  // With default options the static move returns one fixed camera, so shake is turned on to give
  // the seed something to change.
  options.shake = 2.0;
  options.seed = 42;
  options.fovX = {60.0, 20.0};
  options.focus = {0.0, 1.0};
  const double duration = 20.0, step = 1.0 / 59.94;
  const Scenario first(options, duration);
  const Scenario second(options, duration);
  ScenarioOptions reseeded = options;
  reseeded.seed = 43;
  const Scenario other(reseeded, duration);

  bool seedMatters = false;
  CameraSample previous = first.at(0.0);
  // Time is i * step rather than a running sum, so rounding does not build up. 20 * 59.94 is
  // 1198.8, so the last step is 1198.
  for (int i = 1; i * step <= duration; ++i) {
    const double t = i * step;
    const CameraSample s = first.at(t);
    ASSERT_TRUE(sameSample(s, second.at(t))) << "t = " << t;
    // A single differing sample is enough, since two seeds may agree at some instants. Once one is
    // found the other scenario is no longer sampled.
    seedMatters = seedMatters || !sameSample(s, other.at(t));
    // Bounded change per packet: nothing jumps.
    EXPECT_LT(std::fabs(s.camera.posx - previous.camera.posx), 5.0) << t;
    EXPECT_LT(std::fabs(s.camera.posy - previous.camera.posy), 5.0) << t;
    EXPECT_LT(std::fabs(s.camera.posz - previous.camera.posz), 5.0) << t;
    // Plain subtraction would see a leap of 359.6 between 179.8 and -179.8 degrees; angleStep
    // makes it 0.4.
    EXPECT_LT(angleStep(s.camera.pan, previous.camera.pan), 1.0) << t;
    EXPECT_LT(angleStep(s.camera.tilt, previous.camera.tilt), 1.0) << t;
    EXPECT_LT(angleStep(s.camera.roll, previous.camera.roll), 1.0) << t;
    EXPECT_LT(std::fabs(s.fovX - previous.fovX), 0.5) << t;
    EXPECT_LT(std::fabs(s.zoom - previous.zoom), 0.01) << t;
    EXPECT_GE(s.zoom, 0.0);
    EXPECT_LE(s.zoom, 1.0);
    EXPECT_GT(s.fovX, s.fovY);
    previous = s;
  }
  EXPECT_TRUE(seedMatters);
}

INSTANTIATE_TEST_SUITE_P(Moves, EveryMove,
                         ::testing::Values(Move::Static, Move::PanSweep, Move::Orbit, Move::DollyZoom),
                         [](const ::testing::TestParamInfo<Move>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the hyphen of dolly-zoom is replaced. Another move with a
                           // hyphen would need the same.
                           std::string name = moveName(param.param);
                           return name == "dolly-zoom" ? std::string("dolly_zoom") : name;
                         });

TEST(TracksimScenario, StaticHoldsItsCamera) {
  ScenarioOptions options;
  const Scenario scenario(options, 10.0);
  for (double t : {0.0, 3.3, 10.0}) {
    const HostCamera c = scenario.at(t).camera;
    EXPECT_EQ(c.posx, 0.0);
    EXPECT_EQ(c.posy, 150.0);
    EXPECT_EQ(c.posz, 500.0);
    EXPECT_EQ(c.pan, -20.0);
    EXPECT_EQ(c.tilt, -5.0);
    EXPECT_EQ(c.roll, 0.0);
  }
}

TEST(TracksimScenario, PanSweepSwingsAcrossItsRange) {
  ScenarioOptions options;
  options.move = Move::PanSweep;
  options.pan = -60.0;
  options.panRange = 30.0;
  options.period = 4.0;
  const Scenario scenario(options, 8.0);
  // The sweep is a sine about the pan option: a quarter period, 1 s, reaches -60 + 30 = -30, three
  // quarters reach -90, and a full period is back at the centre.
  EXPECT_NEAR(scenario.at(1.0).camera.pan, -30.0, 1e-9);
  EXPECT_NEAR(scenario.at(3.0).camera.pan, -90.0, 1e-9);
  EXPECT_NEAR(scenario.at(4.0).camera.pan, -60.0, 1e-9);
  for (int i = 0; i < 400; ++i) {
    const HostCamera c = scenario.at(i * 0.02).camera;
    EXPECT_LE(std::fabs(c.pan + 60.0), 30.0 + 1e-9);
    EXPECT_EQ(c.posz, 500.0);
    EXPECT_EQ(c.tilt, -5.0);
  }
}

TEST(TracksimScenario, OrbitCirclesTheSubjectLookingAtIt) {
  ScenarioOptions options;
  options.move = Move::Orbit;
  options.subject = {100.0, 120.0, -50.0};
  options.radius = 350.0;
  options.height = 80.0;
  options.period = 6.0;
  const Scenario scenario(options, 12.0);
  for (int i = 0; i < 600; ++i) {
    const HostCamera c = scenario.at(i * 0.02).camera;
    EXPECT_NEAR(aimCosine(c, options.subject), 1.0, 1e-12);
    // The radius is horizontal, so the height is left out here. The camera's own height is the
    // subject's plus the option: 120 + 80 = 200.
    EXPECT_NEAR(std::hypot(c.posx - 100.0, c.posz + 50.0), 350.0, 1e-9);
    EXPECT_NEAR(c.posy, 200.0, 1e-9);
  }
  // A quarter period goes a quarter round.
  const HostCamera a = scenario.at(0.0).camera, b = scenario.at(1.5).camera;
  // A zero dot product of the two horizontal arms means a right angle, in either direction. The
  // arms are 350 long and the products can reach about 122500, hence the wider tolerance.
  EXPECT_NEAR((a.posx - 100.0) * (b.posx - 100.0) + (a.posz + 50.0) * (b.posz + 50.0), 0.0, 1e-6);
}

TEST(TracksimScenario, DollyZoomKeepsTheSubjectWidthInFrame) {
  ScenarioOptions options;
  options.move = Move::DollyZoom;
  options.dollyDistance = {900.0, 250.0};
  options.subjectWidth = 180.0;
  const Scenario scenario(options, 5.0);
  EXPECT_NEAR(distance(scenario.at(0.0).camera, options.subject), 900.0, 1e-9);
  EXPECT_NEAR(distance(scenario.at(5.0).camera, options.subject), 250.0, 1e-9);
  double previousFov = 0.0;
  for (int i = 0; i <= 250; ++i) {
    const CameraSample s = scenario.at(i * 0.02);
    const double d = distance(s.camera, options.subject);
    // The width in view at distance d is 2 d tan(fov / 2). To hold 180 the view is about 11.4
    // degrees at 900 and 39.6 at 250.
    EXPECT_NEAR(2.0 * d * std::tan(s.fovX * kDeg / 2.0), 180.0, 1e-9);
    EXPECT_NEAR(aimCosine(s.camera, options.subject), 1.0, 1e-12);
    EXPECT_GT(s.fovX, previousFov);  // closer in, wider
    previousFov = s.fovX;
  }
}

TEST(TracksimScenario, LensRampsRunFromStartToEnd) {
  ScenarioOptions options;
  options.fovX = {50.0, 10.0};
  options.focus = {0.2, 0.8};
  options.iris = {1.0, 0.0};
  options.aspect = 2.0;
  const Scenario scenario(options, 4.0);
  const CameraSample start = scenario.at(0.0), middle = scenario.at(2.0), end = scenario.at(4.0);
  EXPECT_DOUBLE_EQ(start.fovX, 50.0);
  // The ramp is linear in degrees, not in focal length: halfway from 50 to 10 is 30.
  EXPECT_DOUBLE_EQ(middle.fovX, 30.0);
  EXPECT_DOUBLE_EQ(end.fovX, 10.0);
  EXPECT_DOUBLE_EQ(start.focus, 0.2);
  EXPECT_DOUBLE_EQ(middle.focus, 0.5);
  EXPECT_DOUBLE_EQ(end.iris, 0.0);
  EXPECT_DOUBLE_EQ(scenario.at(9.0).focus, 0.8);  // held after the end
  // The aspect relates the tangents of the half angles, not the angles: a width view of 30 degrees
  // at aspect 2 gives a height view of about 15.3, not 15.
  EXPECT_NEAR(std::tan(middle.fovY * kDeg / 2.0) * 2.0, std::tan(middle.fovX * kDeg / 2.0), 1e-12);
  EXPECT_LT(start.zoom, end.zoom);  // narrower is more zoomed in
  EXPECT_LT(start.zoomMapped, end.zoomMapped);
}

TEST(TracksimScenario, ParsesMoveNames) {
  for (Move move : {Move::Static, Move::PanSweep, Move::Orbit, Move::DollyZoom}) {
    Move parsed = Move::Static;
    ASSERT_TRUE(parseMove(moveName(move), parsed));
    EXPECT_EQ(parsed, move);
  }
  Move parsed = Move::Orbit;
  // Names match by case, and an empty name is refused rather than read as a default move.
  EXPECT_FALSE(parseMove("Orbit", parsed));
  EXPECT_FALSE(parseMove("", parsed));
}

}  // namespace
}  // namespace kestrovalin::tracksim
