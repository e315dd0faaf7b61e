// The encoded pose through the plugin's own pose conversion: it must give
// back the intended camera within 0.01 cm and 0.01° (compared as rotations).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <kestrovalin/camera/pose.h>
#include "forward.h"
#include <kestrovalin/tracksim/scenario.h>
#include <kestrovalin/tracksim/simulation.h>

namespace kestrovalin::tracksim {
namespace {

using protocol::PayloadField;

// The sample is built with default header fields, because only the six pose values are read back.
// Orientations are compared as rotations because different pan, tilt and roll triples can describe
// the same one, so a check angle by angle would reject correct results.
void expectPluginSees(const HostCamera& camera) {
  CameraSample sample;
  sample.camera = camera;
  const WireFields w = wireFieldsFromSample(sample, WireFields{});
  const camera::CameraPose got =
      camera::computeCameraPose(w.value(PayloadField::posX), w.value(PayloadField::posY), w.value(PayloadField::posZ),
                                w.value(PayloadField::rotX), w.value(PayloadField::rotY), w.value(PayloadField::rotZ));
  EXPECT_NEAR(got.posx, camera.posx, 0.01);
  EXPECT_NEAR(got.posy, camera.posy, 0.01);
  EXPECT_NEAR(got.posz, camera.posz, 0.01);
  EXPECT_LT(kestrovalin::testing::rotationAngleBetween(
                foundation::hostRotation({got.pan, got.tilt, got.roll}),
                foundation::hostRotation({camera.pan, camera.tilt, camera.roll})),
            0.01);
  // The conversion must give pan at or below zero. A camera intended at pan 90 therefore comes
  // back as another triple with the same rotation.
  EXPECT_LE(got.pan, 0.0f);
}

TEST(TracksimThroughCameraPose, RandomCamerasComeBackWithinTolerance) {
  // The fixed seed makes a failure repeatable, and the trace below prints the camera that caused
  // it.
  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> position(-2000.0, 2000.0);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  for (int i = 0; i < 3000; ++i) {
    const HostCamera c{position(random), position(random), position(random),
                       angle(random),    angle(random),    angle(random)};
    SCOPED_TRACE(::testing::Message() << c.posx << "," << c.posy << "," << c.posz << " / " << c.pan
                                      << "," << c.tilt << "," << c.roll);
    expectPluginSees(c);
  }
}

TEST(TracksimThroughCameraPose, EdgesOfTheAngleRanges) {
  // At tilt 90 and -90, pan and roll turn about the same axis, so only their combination is
  // defined. Tilt 180 lies beyond the upright range and must still give the same rotation.
  const HostCamera cases[] = {{0, 0, 0, 0, 0, 0},          {0, 150, 500, -180, 0, 180},
                              {10, 20, 30, 0, 90, 0},      {10, 20, 30, -45, -90, 30},
                              {-300, 80, 20, -90, 180, 0}, {1, 1, 1, 0, 0, 180}};
  for (const HostCamera& c : cases) expectPluginSees(c);
}

TEST(TracksimThroughCameraPose, EveryMoveComesBackWithinTolerance) {
  for (Move move : {Move::Static, Move::PanSweep, Move::Orbit, Move::DollyZoom}) {
    ScenarioOptions options;
    options.move = move;
    options.shake = 3.0;
    const Scenario scenario(options, 10.0);
    // Samples 0.02 s apart run from 0 to 9.98 s, just inside the 10.0 given to the scenario.
    for (int i = 0; i < 500; ++i) {
      SCOPED_TRACE(moveName(move));
      expectPluginSees(scenario.at(i * 0.02).camera);
    }
  }
}

}  // namespace
}  // namespace kestrovalin::tracksim
