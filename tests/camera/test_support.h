#ifndef KESTROVALIN_TESTS_CAMERA_TEST_SUPPORT_H
#define KESTROVALIN_TESTS_CAMERA_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/camera/pose.h>

namespace kestrovalin::testing {

// The six pose inputs in packet order: pos_x, pos_y, pos_z, rot_x, rot_y, rot_z.
struct PoseInput {
  float v[6];
};

// The six results in publishing order: posx, posy, posz, pan, tilt, roll.
struct PoseOutput {
  float v[6];
};

inline PoseOutput convert(const PoseInput& in) {
  const camera::CameraPose p = camera::computeCameraPose(in.v[0], in.v[1], in.v[2], in.v[3], in.v[4], in.v[5]);
  return PoseOutput{{p.posx, p.posy, p.posz, p.pan, p.tilt, p.roll}};
}

}  // namespace kestrovalin::testing

#endif  // KESTROVALIN_TESTS_CAMERA_TEST_SUPPORT_H
