#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <kestrovalin/camera/pose.h>
#include "test_support.h"

namespace kestrovalin::camera {
namespace {

using namespace kestrovalin::testing;

constexpr const char* kOutputNames[6] = {"posx", "posy", "posz", "pan", "tilt", "roll"};

// An expected result: either an exact bit pattern, or the value's decimal
// text with as many decimals as it is printed with.
struct Expected {
  bool exact;
  std::uint32_t bits;
  const char* decimals;
};

constexpr Expected exact(std::uint32_t bits) { return Expected{true, bits, nullptr}; }
constexpr Expected rounded(const char* text) { return Expected{false, 0, text}; }

int decimalsIn(const char* text) {
  const char* point = std::strchr(text, '.');
  return point == nullptr ? 0 : static_cast<int>(std::strlen(point + 1));
}

std::string printed(float value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
  return buffer;
}

struct TableRow {
  PoseInput in;
  Expected out[6];
};

constexpr std::uint32_t kMinusZero = 0x80000000u;
constexpr std::uint32_t kZero = 0x00000000u;
constexpr std::uint32_t kMinus100 = 0xC2C80000u;
constexpr std::uint32_t kMinus200 = 0xC3480000u;
constexpr std::uint32_t kMinus300 = 0xC3960000u;
constexpr std::uint32_t kMinus180 = 0xC3340000u;
constexpr std::uint32_t k180 = 0x43340000u;
constexpr std::uint32_t k90 = 0x42B40000u;
constexpr std::uint32_t kMinus90 = 0xC2B40000u;

// Whole numbers are exact, zero signs included; other values are compared as
// printed with the given decimals.
const TableRow kTable[] = {
    // Six zeros: the pose of a packet without pose fields.
    {{{0, 0, 0, 0, 0, 0}},
     {exact(kMinusZero), exact(kZero), exact(kZero), exact(kMinus180), exact(kZero), exact(k180)}},
    {{{1, 2, 3, 0, 0, 0}},
     {exact(kMinus100), exact(kMinus200), exact(kMinus300), exact(kMinus180), exact(kZero),
      exact(k180)}},
    {{{0, 0, 2, 0, 0, 0}},
     {exact(kMinusZero), exact(kZero), exact(kMinus200), exact(kMinus180), exact(kZero),
      exact(k180)}},
    {{{1, 2, 3, 0, 0, 1.5707964f}},
     {rounded("-200.000"), rounded("100.000"), rounded("-300.000"), exact(kMinus180), exact(kZero),
      exact(k90)}},
    {{{0, -1, -1, 0, 0, 1.5707964f}},
     {rounded("100.000"), rounded("-0.000004"), rounded("100.000"), exact(kMinusZero),
      exact(kMinus180), exact(kMinus90)}},
    {{{0.5f, -1.2f, 3.0f, 0.1f, -0.2f, 0.3f}},
     {rounded("-75.865"), rounded("108.807"), rounded("-298.840"), rounded("-167.838"),
      rounded("3.901"), rounded("162.324")}},
    {{{2.0f, 0.5f, -1.0f, -0.3f, 0.5f, 0.2f}},
     {rounded("-227.452"), rounded("-18.098"), rounded("-20.932"), rounded("-30.802"),
      rounded("-166.531"), rounded("-15.521")}},
    {{{0, 0, 0, 0.05f, 0.5f, 0}},
     {exact(kMinusZero), exact(kMinusZero), exact(kZero), rounded("-28.671"), rounded("177.253"),
      rounded("0.702")}},
    {{{0, 0, 0, 0.05f, -0.5f, 0}},
     {exact(kMinusZero), exact(kZero), exact(kZero), rounded("-151.329"), rounded("2.747"),
      rounded("179.298")}},
};

TEST(CameraPose, ReproducesTheReferenceTable) {
  for (const TableRow& row : kTable) {
    const PoseOutput out = convert(row.in);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(kOutputNames[i]) + " of (" + std::to_string(row.in.v[0]) + ", " +
                   std::to_string(row.in.v[1]) + ", " + std::to_string(row.in.v[2]) + "), (" +
                   std::to_string(row.in.v[3]) + ", " + std::to_string(row.in.v[4]) + ", " +
                   std::to_string(row.in.v[5]) + ")");
      const Expected& want = row.out[i];
      if (want.exact) {
        EXPECT_EQ(bitsOf(out.v[i]), want.bits) << out.v[i];
      } else {
        EXPECT_EQ(printed(out.v[i], decimalsIn(want.decimals)), want.decimals);
      }
    }
  }
}

// glibc and the mingw-w64 runtime round some atan2f results differently in
// the last bit; where they do, both patterns are given and the build's own
// library picks its expectation.
constexpr std::uint32_t byMathLibrary(std::uint32_t glibc, std::uint32_t mingw) {
#ifdef _WIN32
  static_cast<void>(glibc);
  return mingw;
#else
  static_cast<void>(mingw);
  return glibc;
#endif
}

struct GoldenRow {
  PoseInput in;
  std::uint32_t out[6];
};

// Every bit of every result. Any change to the order or the precision of the
// float steps shows up here even where the decimals above do not move.
const GoldenRow kGolden[] = {
    {{{0, 0, 0, 0, 0, 0}},
     {0x80000000u, 0x00000000u, 0x00000000u, 0xC3340000u, 0x00000000u, 0x43340000u}},
    {{{1, 2, 3, 0, 0, 0}},
     {0xC2C80000u, 0xC3480000u, 0xC3960000u, 0xC3340000u, 0x00000000u, 0x43340000u}},
    {{{0, 0, 2, 0, 0, 0}},
     {0x80000000u, 0x00000000u, 0xC3480000u, 0xC3340000u, 0x00000000u, 0x43340000u}},
    {{{1, 2, 3, 0, 0, 1.5707964f}},
     {0xC3480001u, 0x42C80002u, 0xC3960001u, 0xC3340000u, 0x00000000u, 0x42B40000u}},
    // tilt is a negative zero here, the sign that the unrotated cases of
    // RotationVectorWhoseSquaredLengthUnderflowsIsNoRotation only compare.
    {{{0, -1, -1, 0, 0, 0}},
     {0x80000000u, 0x42C80000u, 0x42C80000u, 0xC3340000u, 0x80000000u, 0x43340000u}},
    {{{0, -1, -1, 0, 0, 1.5707964f}},
     {0x42C80001u, 0xB692ABCCu, 0x42C80002u, 0x80000000u, 0xC3340000u, 0xC2B40000u}},
    {{{0.5f, -1.2f, 3.0f, 0.1f, -0.2f, 0.3f}},
     {0xC297BB1Bu, 0x42D99D26u, 0xC3956B8Du, 0xC327D67Au, 0x4079A8ACu, 0x432252E9u}},
    // roll: -15.5206985 (printed -15.520699) with glibc, -15.5207005
    // (printed -15.520700) with mingw-w64, two units in the last place apart.
    {{{2.0f, 0.5f, -1.0f, -0.3f, 0.5f, 0.2f}},
     {0xC36373A7u, 0xC190C983u, 0xC1A77414u, 0xC1F66AE8u, 0xC32687E8u,
      byMathLibrary(0xC17854C8u, 0xC17854CAu)}},
    // roll: 0.702077806 with glibc, 0.702077866 with mingw-w64, one unit in
    // the last place apart.
    {{{0, 0, 0, 0.05f, 0.5f, 0}},
     {0x80000000u, 0x80000000u, 0x00000000u, 0xC1E55D6Fu, 0x433140D2u,
      byMathLibrary(0x3F33BB5Fu, 0x3F33BB60u)}},
    {{{0, 0, 0, 0.05f, -0.5f, 0}},
     {0x80000000u, 0x00000000u, 0x00000000u, 0xC3175453u, 0x402FCB7Au, 0x43334C44u}},
    // An angle for which mingw-w64's sincosf and sinf disagree in the last
    // bit: the conversion must use sinf. tilt: -20.341404 with glibc,
    // -20.3414021 with mingw-w64 (and -20.3414001 with sincosf there).
    {{{1, 2, 3, 9830.3984375f, 0, 0}},
     {0xC2C80000u, 0x4391E7E2u, 0x4353C4CCu, 0x80000000u, byMathLibrary(0xC1A2BB32u, 0xC1A2BB31u),
      0x00000000u}},
};

TEST(CameraPose, ReproducesEveryBitOfTheGoldenCases) {
  for (const GoldenRow& row : kGolden) {
    const PoseOutput out = convert(row.in);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(bitsOf(out.v[i]), row.out[i])
          << kOutputNames[i] << " = " << out.v[i] << " for rotation (" << row.in.v[3] << ", "
          << row.in.v[4] << ", " << row.in.v[5] << ")";
    }
  }
}

const PoseInput kOrdinaryPose = {{0.5f, -1.2f, 3.0f, 0.1f, -0.2f, 0.3f}};

void expectAllNan(const PoseInput& in, const std::string& what) {
  const PoseOutput out = convert(in);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isnan(out.v[i])) << kOutputNames[i] << " = " << out.v[i] << " for " << what;
  }
}

void expectAllFinite(const PoseInput& in, const std::string& what) {
  const PoseOutput out = convert(in);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(out.v[i])) << kOutputNames[i] << " = " << out.v[i] << " for " << what;
  }
}

TEST(CameraPose, NanOrInfinityInAnyInputGivesSixNans) {
  const float kNonFinite[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY};
  for (int position = 0; position < 6; ++position) {
    for (float bad : kNonFinite) {
      PoseInput in = kOrdinaryPose;
      in.v[position] = bad;
      expectAllNan(in, "input " + std::to_string(position) + " = " + std::to_string(bad));
    }
  }
}

TEST(CameraPose, OverflowingRotationVectorOrTranslationGivesSixNans) {
  // The squared length of the rotation vector overflows above about 1.8e19;
  // the translation in centimetres above about 3.4e36 m.
  struct Case {
    int first;
    float belowLimit;
    float aboveLimit;
  };
  const Case kCases[] = {{3, 1.8e19f, 1.85e19f}, {0, 3.3e36f, 3.5e36f}};
  for (const Case& c : kCases) {
    for (int position = c.first; position < c.first + 3; ++position) {
      for (float sign : {1.0f, -1.0f}) {
        PoseInput in = kOrdinaryPose;
        in.v[position] = sign * c.belowLimit;
        expectAllFinite(in, "input " + std::to_string(position) + " = " + std::to_string(in.v[position]));
        in.v[position] = sign * c.aboveLimit;
        expectAllNan(in, "input " + std::to_string(position) + " = " + std::to_string(in.v[position]));
      }
    }
  }
}

TEST(CameraPose, RotationVectorWhoseSquaredLengthUnderflowsIsNoRotation) {
  const float kTranslations[][3] = {{0, 0, 0}, {1, 2, 3}, {0, -1, -1}, {0.5f, -1.2f, 3.0f}};
  const float kTinyRotations[][3] = {
      {1e-30f, 0, 0}, {0, 1e-30f, 0}, {0, 0, 1e-30f}, {1e-23f, 1e-23f, 1e-23f}};
  for (const auto& t : kTranslations) {
    const PoseOutput unrotated = convert(PoseInput{{t[0], t[1], t[2], 0, 0, 0}});
    for (const auto& r : kTinyRotations) {
      const PoseOutput out = convert(PoseInput{{t[0], t[1], t[2], r[0], r[1], r[2]}});
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bitsOf(out.v[i]), bitsOf(unrotated.v[i]))
            << kOutputNames[i] << " for rotation (" << r[0] << ", " << r[1] << ", " << r[2]
            << "), translation (" << t[0] << ", " << t[1] << ", " << t[2] << ")";
      }
    }
  }
}

}  // namespace
}  // namespace kestrovalin::camera
