#ifndef KESTROVALIN_CAMERA_LENS_H
#define KESTROVALIN_CAMERA_LENS_H

// Lens value conversions from the tracking system's normalised terms into the
// host's units. Pure functions: safe to call from any thread. Nothing is
// clamped; NaN in gives NaN out.
namespace kestrovalin::camera {

// The factors of the scaling conversions below: the host's unit per unit of
// the normalised lens value, and of the two distortion coefficients.
inline constexpr float kLensScale = 100000.0f;
inline constexpr float kK1Scale = 4.0f;
inline constexpr float kK2Scale = 16.0f;

// Field of view in degrees across an image extent of 1 at focal length
// focalNorm (in such extents): 2 * atan(1 / (2 * focalNorm)). The doubling is
// one float addition; the arc tangent and the scaling are double precision.
// The caller narrows the result to float once, when publishing.
double fovFromFocal(float focalNorm) noexcept;

// Normalised focus, iris or zoom times kLensScale, one float multiplication.
float scaleNormalisedLens(float normalised) noexcept;

// Optical centre as an offset from the image middle, edges at -1000 and 1000:
// (x - 0.5) * 2000, the difference rounded to float before the product.
float centerXFromNormalised(float centerNormX) noexcept;

// As centerXFromNormalised with the sign reversed: (0.5 - y) * 2000.
float centerYFromNormalised(float centerNormY) noexcept;

// First distortion coefficient times kK1Scale, one float multiplication.
float scaleK1(float k1) noexcept;

// Second distortion coefficient times kK2Scale, one float multiplication.
float scaleK2(float k2) noexcept;

}  // namespace kestrovalin::camera

#endif  // KESTROVALIN_CAMERA_LENS_H
