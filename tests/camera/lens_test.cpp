/*
 * Pins the lens conversions to exact results. A table pairs a conversion with the bits of its
 * input and of the expected float, and one test runs each row through a function pointer. The
 * table sees the field of view after narrowing to float, so a second test calls fovFromFocal
 * directly and checks the double it returns.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include <kestrovalin/camera/lens.h>
#include "test_support.h"

namespace kestrovalin::camera {
namespace {

using namespace kestrovalin::testing;

// The field of view as published: narrowed to float once.
float publishedFov(float focalNorm) { return static_cast<float>(fovFromFocal(focalNorm)); }

// Gives the conversions one float-to-float signature so that a single table can hold them;
// fovFromFocal returns a double and goes in through publishedFov. The name appears in failure
// messages.
struct Conversion {
  const char* name;
  float (*apply)(float);
};

constexpr Conversion kFov{"fovFromFocal", publishedFov};
constexpr Conversion kLens{"scaleNormalisedLens", scaleNormalisedLens};
constexpr Conversion kCenterX{"centerXFromNormalised", centerXFromNormalised};
constexpr Conversion kCenterY{"centerYFromNormalised", centerYFromNormalised};
constexpr Conversion kK1{"scaleK1", scaleK1};
constexpr Conversion kK2{"scaleK2", scaleK2};

constexpr std::uint32_t kPlusInf = 0x7F800000u;
constexpr std::uint32_t kMinusInf = 0xFF800000u;
constexpr std::uint32_t kQuietNan = 0x7FC00000u;
// The largest finite float; setting the top bit as well gives its negative.
constexpr std::uint32_t kFltMax = 0x7F7FFFFFu;

struct Case {
  // A reference, so the conversion must outlive the table; the constants above have static
  // storage.
  const Conversion& conversion;
  std::uint32_t input;
  std::uint32_t expected;  // any NaN matches kQuietNan
};

// Patterns are used because decimals would hide a last-bit error and the sign of zero. For
// example, 0x3F000000 is 0.5 and 0x42B40000 is 90. The middle of the image must give +0.0 for
// centerY too, so negating the result of centerX would fail there with 0x80000000, whereas a lens
// value of -0.0 must keep its sign.
const Case kCases[] = {
    // Field of view: 0.5 -> 90, 2.0 -> 28.072487, 0.25 -> 126.86990 (a float
    // evaluation would end in ...64), -0.5 -> 270, zeros -> 180,
    // 1.0 -> 53.130104064941406, infinities -> 0 and 360.
    {kFov, 0x3F000000u, 0x42B40000u},
    {kFov, 0x40000000u, 0x41E09474u},
    {kFov, 0x3E800000u, 0x42FDBD63u},
    {kFov, 0xBF000000u, 0x43870000u},
    {kFov, 0x80000000u, 0x43340000u},
    {kFov, 0x00000000u, 0x43340000u},
    {kFov, 0x3F800000u, 0x4254853Au},
    {kFov, kPlusInf, 0x00000000u},
    {kFov, kMinusInf, 0x43B40000u},
    // The doubling overflows in float: the largest finite focal lengths act
    // as infinities.
    {kFov, kFltMax, 0x00000000u},
    {kFov, 0x80000000u | kFltMax, 0x43B40000u},
    {kFov, kQuietNan, kQuietNan},

    // Optical centre: 0.75 -> 500 / -500; 0.6 -> +-200.0000457763671875;
    // 0.17 -> -+659.99993896484375 (not 660); edges 0 and 1; the middle.
    {kCenterX, 0x3F400000u, 0x43FA0000u},
    {kCenterY, 0x3F400000u, 0xC3FA0000u},
    {kCenterX, 0x3F19999Au, 0x43480003u},
    {kCenterY, 0x3F19999Au, 0xC3480003u},
    {kCenterX, 0x3E2E147Bu, 0xC424FFFFu},
    {kCenterY, 0x3E2E147Bu, 0x4424FFFFu},
    {kCenterX, 0x00000000u, 0xC47A0000u},
    {kCenterY, 0x00000000u, 0x447A0000u},
    {kCenterX, 0x3F800000u, 0x447A0000u},
    {kCenterY, 0x3F800000u, 0xC47A0000u},
    {kCenterX, 0x3F000000u, 0x00000000u},
    {kCenterY, 0x3F000000u, 0x00000000u},
    {kCenterX, kPlusInf, kPlusInf},
    {kCenterY, kPlusInf, kMinusInf},
    {kCenterX, kQuietNan, kQuietNan},
    {kCenterY, kQuietNan, kQuietNan},

    // Focus, iris, zoom: 0.5 -> 50000, 1.0 -> 100000, 0 -> 0.
    {kLens, 0x3F000000u, 0x47435000u},
    {kLens, 0x3F800000u, 0x47C35000u},
    {kLens, 0x00000000u, 0x00000000u},
    {kLens, 0x80000000u, 0x80000000u},
    {kLens, kMinusInf, kMinusInf},
    {kLens, kQuietNan, kQuietNan},

    // Distortion: 0.1 * 4 = 0.4000000059604645, -0.05 * 16 = -0.800000011920929.
    {kK1, 0x3DCCCCCDu, 0x3ECCCCCDu},
    {kK2, 0xBD4CCCCDu, 0xBF4CCCCDu},
    {kK1, 0x00000000u, 0x00000000u},
    {kK2, 0x00000000u, 0x00000000u},
    {kK1, kFltMax, kPlusInf},
    {kK2, kPlusInf, kPlusInf},
    {kK1, kQuietNan, kQuietNan},
    {kK2, kQuietNan, kQuietNan},
};

TEST(LensConversion, MapsInputBitsToExpectedBits) {
  for (const Case& c : kCases) {
    const float result = c.conversion.apply(floatFromBits(c.input));
    // NaN is matched as a class because its sign and payload are not part of the expectation.
    if (std::isnan(floatFromBits(c.expected))) {
      EXPECT_TRUE(std::isnan(result)) << c.conversion.name << "(0x" << std::hex << c.input << ")";
    } else {
      // Comparing bits tells -0.0 from 0.0, which a float comparison would treat as equal.
      EXPECT_EQ(bitsOf(result), c.expected)
          << c.conversion.name << "(0x" << std::hex << c.input << ") = " << std::dec << result;
    }
  }
}

// Guards the precision that the table cannot see. For 1.0 the table's float is 53.130104064941406
// while the double is 53.13010235415598; they part in the sixth decimal, so a result rounded to
// float on the way would fail here.
TEST(LensConversion, FieldOfViewIsComputedInDoublePrecision) {
  struct FovCase {
    float focalNorm;
    double degrees;
  };
  // The right angles and their multiples can come out exact even in float, so the inputs 2.0, 0.25
  // and 1.0 are the ones that expose lost precision.
  const FovCase kFovCases[] = {{0.5f, 90.0},
                               {2.0f, 28.072486935852957},
                               {0.25f, 126.86989764584402},
                               {-0.5f, 270.0},
                               {-0.0f, 180.0},
                               {1.0f, 53.13010235415598}};
  for (const FovCase& c : kFovCases) {
    // Within four units in the last place of the double: the platform's
    // atan2 is free in its last bit, a float evaluation is off by far more.
    EXPECT_DOUBLE_EQ(fovFromFocal(c.focalNorm), c.degrees) << c.focalNorm;
  }
}

}  // namespace
}  // namespace kestrovalin::camera
