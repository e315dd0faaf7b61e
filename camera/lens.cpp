/*
 * Turns normalised lens values into host units with stateless formulas whose intermediate float
 * rounding is part of the result, so regrouping them can change the last bits.
 */
#include <kestrovalin/camera/lens.h>

#include <cfloat>
#include <cmath>

static_assert(FLT_EVAL_METHOD == 0,
              "every float operation must be rounded to float, not kept wider");

namespace kestrovalin::camera {
namespace {

// 360 / pi, the double nearest to it: degrees of full field per radian of
// the half angle.
constexpr double kFullFieldDegreesPerRadian = 114.59155902616465;
constexpr float kImageMiddle = 0.5f;
constexpr float kCenterScale = 2000.0f;

}  // namespace

double fovFromFocal(float focalNorm) noexcept {
  const float doubled = focalNorm + focalNorm;
  // With atan2 there is no division by the focal length: 0 gives 180 degrees, and 0.5 gives
  // atan2(1, 1), hence 90.
  return std::atan2(1.0, static_cast<double>(doubled)) * kFullFieldDegreesPerRadian;
}

float scaleNormalisedLens(float normalised) noexcept { return normalised * kLensScale; }

float centerXFromNormalised(float centerNormX) noexcept {
  const float offset = centerNormX - kImageMiddle;
  return offset * kCenterScale;
}

float centerYFromNormalised(float centerNormY) noexcept {
  // Swapped operands keep the exact middle at +0, where negating the X formula would give -0; 0.75
  // yields -500.
  const float offset = kImageMiddle - centerNormY;
  return offset * kCenterScale;
}

float scaleK1(float k1) noexcept { return k1 * kK1Scale; }

float scaleK2(float k2) noexcept { return k2 * kK2Scale; }

}  // namespace kestrovalin::camera
