#ifndef KESTROVALIN_CAMERA_POSE_H
#define KESTROVALIN_CAMERA_POSE_H

namespace kestrovalin::camera {

// The host's camera pose: position in centimetres, angles in degrees.
struct CameraPose {
  float posx, posy, posz;
  float pan, tilt, roll;
};

// Converts the tracking system's pose (translation pos_* in metres, rotation
// vector rot_* in radians, i.e. axis times angle) into the host's pose.
// Every step is single precision and rounded to float; NaN or infinite inputs
// yield six NaN results. Pure: safe to call from any thread.
CameraPose computeCameraPose(float pos_x, float pos_y, float pos_z,
                             float rot_x, float rot_y, float rot_z) noexcept;

}  // namespace kestrovalin::camera

#endif  // KESTROVALIN_CAMERA_POSE_H
