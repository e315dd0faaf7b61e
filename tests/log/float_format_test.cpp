/*
 * Checks the log's number formatting against the standard libraries: floats against snprintf with
 * %f, integers against std::to_chars. The float tests gather values, many of them built from raw
 * bit patterns, and most pass them to expectSameAsPrintf, which formats each one both ways and
 * compares the texts. The overloads of formatted end in the one that takes a DecimalPoint; the
 * shortest asks for the current one, so its output has to follow the locale just as snprintf does.
 * Random generators have fixed seeds, so a failing value turns up again on the next run.
 */
#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/log/float_format.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <kestrovalin/testing/float_patterns.h>

#include <kestrovalin/testing/comma_locale.h>

namespace kestrovalin::log {
namespace {

using testing::bitsOf;
using testing::floatFromBits;

// An exactly sized heap buffer, so that a sanitizer build catches overruns.
std::string formatted(float value, const DecimalPoint& point) {
  std::vector<char> buffer(kMaxFloatText);
  const std::size_t size = formatFloat(value, buffer.data(), point);
  EXPECT_LE(size, kMaxFloatText);
  return std::string(buffer.data(), size);
}

std::string formatted(float value, const char* point) { return formatted(value, decimalPointOf(point)); }

std::string formatted(float value) { return formatted(value, currentDecimalPoint()); }

std::string textOf(const DecimalPoint& point) { return std::string(point.bytes, point.size); }

std::string printed(float value) {
  // The longest finite text with a one-byte decimal point is 47 characters: a sign, 39 digits, the
  // point and six decimals. snprintf returns the length it needed, not the length it stored, so
  // the string below relies on the text fitting.
  char text[512];
  const int size = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return std::string(text, static_cast<std::size_t>(size));
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, because an empty string is found at every position
  // and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Compares formatFloat with snprintf for every value and reports the first
// few differences.
void expectSameAsPrintf(const std::vector<float>& values) {
  std::size_t mismatches = 0;
  for (const float value : values) {
    const std::string expected = printed(value);
    const std::string actual = formatted(value);
    // The counter goes up only when the texts differ, and it keeps counting after the tenth
    // message, so the final check still reports the full total.
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "bits 0x" << std::hex << bitsOf(value) << ": printf gives \"" << expected
                    << "\", formatFloat gives \"" << actual << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << values.size() << " values";
}

std::vector<float> withNeighbours(std::initializer_list<float> centres) {
  std::vector<float> values;
  for (const float centre : centres) {
    // Each centre gives six values: itself, its negation and the two floats next to each. Around
    // 0.0f this yields both zeros and the smallest subnormals of both signs; around the largest
    // finite float it also yields both infinities.
    for (const float value : {centre, -centre}) {
      values.push_back(std::nextafter(value, -std::numeric_limits<float>::infinity()));
      values.push_back(value);
      values.push_back(std::nextafter(value, std::numeric_limits<float>::infinity()));
    }
  }
  return values;
}

std::vector<float> awkwardValues() {
  return withNeighbours({
      0.0f, std::numeric_limits<float>::denorm_min(), floatFromBits(0x007FFFFFu), std::numeric_limits<float>::min(),
      // Around half of the last printed digit.
      0.0000005f, 0.0000015f, 0.0000025f, 0.0000045f, 0.000001f, 0.0000001f,
      // Exact ties at the seventh decimal: half to even.
      0.0078125f, 0.0234375f, 0.0390625f, 1.0078125f, 2.9921875f, 1000.0078125f, 12345.0078125f,
      0.5f, 1.5f, 2.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f,
      // Rounding that carries into the integer part.
      0.9999996f, 0.9999995f, 0.99999994f, 9.9999995f, 99.9999995f, 999.9999995f, 9999.9999995f,
      99999.9999995f, 999999.9999995f, 8388607.5f,
      // Everyday values.
      0.1f, 0.2f, 0.3f, 1.0f / 3.0f, 2.0f / 3.0f, 3.14159265f, 123456.789f, 180.0f, 1000.0f,
      // Large integers, around the 64-bit boundary of the integer part.
      16777216.0f, 9007199254740992.0f, 1e19f, 9223372036854775808.0f, 18446744073709551616.0f,
      1e20f, 1e30f, 1e38f, 170141183460469231731687303715884105728.0f, std::numeric_limits<float>::max()});
}

TEST(FormatFloat, AwkwardValuesMatchPrintf) { expectSameAsPrintf(awkwardValues()); }

TEST(FormatFloat, KnownTexts) {
  struct Case {
    float value;
    const char* text;
  };
  // These texts are fixed here and use an explicit ".", so they depend on neither the platform's
  // printf nor the locale. 0.0078125 and 0.0234375 lie exactly between two six-decimal texts and
  // go to the even digit: down to 0.007812, up to 0.023438. A negative value that rounds to zero
  // keeps its sign.
  const Case cases[] = {
      {0.1f, "0.100000"},
      {180.0f, "180.000000"},
      {-1000.0f, "-1000.000000"},
      {0.0f, "0.000000"},
      {-0.0f, "-0.000000"},
      {-0.0000001f, "-0.000000"},
      {0.0000001f, "0.000000"},
      {0.0078125f, "0.007812"},
      {0.0234375f, "0.023438"},
      {0.9999996f, "1.000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000"},
      {-std::numeric_limits<float>::denorm_min(), "-0.000000"},
      {16777216.0f, "16777216.000000"},
      {1e20f, "100000002004087734272.000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
      {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatted(c.value, "."), c.text) << "bits 0x" << std::hex << bitsOf(c.value);
  }
}

TEST(FormatFloat, RandomBitPatternsMatchPrintf) {
  std::mt19937 random(20240611u);
  std::vector<float> values;
  // Whole range of bit patterns, then magnitudes from 2^-24 to 2^25 where
  // the six decimals and their rounding carry most information.
  for (int i = 0; i < 1000000; ++i) {
    // About one pattern in 256 has all exponent bits set, so infinities and NaNs are part of this
    // comparison too.
    values.push_back(floatFromBits(static_cast<std::uint32_t>(random())));
  }
  std::uniform_int_distribution<std::uint32_t> biasedExponent(127 - 24, 127 + 24);
  for (int i = 0; i < 1000000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    // The mask keeps the sign and the 23 fraction bits, and the drawn exponent fills the gap. A
    // biased exponent of 103 gives magnitudes from 2^-24, and 151 gives magnitudes up to just
    // below 2^25.
    values.push_back(floatFromBits((bits & 0x807FFFFFu) | (biasedExponent(random) << 23)));
  }
  expectSameAsPrintf(values);
}

TEST(FormatFloat, EdgesOfEveryBinadeMatchPrintf) {
  std::vector<float> values;
  for (const std::uint32_t bits : kestrovalin::testing::binadeEdgePatterns()) {
    values.push_back(floatFromBits(bits));
  }
  expectSameAsPrintf(values);
}

TEST(FormatFloat, ConsecutiveValuesMatchPrintf) {
  std::vector<float> values;
  for (const float centre : {0.0f, 0.0000005f, 0.000001f, 0.0078125f, 0.5f, 1.0f, 1000000.0f, 16777216.0f,
                             18446744073709551616.0f}) {
    const std::uint32_t middle = bitsOf(centre);
    // Neighbouring bit patterns of one sign are neighbouring floats, so the window has no gaps.
    // For 0.0f the middle is 0, and without the clamp the unsigned subtraction would wrap round to
    // a huge start and the loop would not run.
    const std::uint32_t first = middle < 32768u ? 0u : middle - 32768u;
    for (std::uint32_t bits = first; bits < middle + 32768u; ++bits) {
      values.push_back(floatFromBits(bits));
      values.push_back(-floatFromBits(bits));
    }
  }
  expectSameAsPrintf(values);
}

// The C standard leaves the spelling of NaN to the implementation, so the expected text comes from
// snprintf and not from a literal. The patterns cover both infinities and NaNs with different
// signs and payloads.
TEST(FormatFloat, NonFiniteValuesTakeThePlatformText) {
  const std::uint32_t patterns[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FBFFFFFu,
                                    0xFFFFFFFFu, 0x7FC12345u};
  for (const std::uint32_t bits : patterns) {
    const float value = floatFromBits(bits);
    EXPECT_EQ(formatted(value), printed(value)) << "bits 0x" << std::hex << bits;
  }
}

TEST(FormatFloat, GivenDecimalPointReplacesTheFullStop) {
  // Four bytes more than the limit, to show that an overlong decimal point is cut to its first
  // kMaxDecimalPoint bytes.
  const std::string longPoint(kMaxDecimalPoint + 4, '#');
  struct Case {
    const char* decimalPoint;
    std::string expectedPoint;
  };
  const Case cases[] = {
      {",", ","},
      {"\xD9\xAB", "\xD9\xAB"},  // U+066B, two bytes in UTF-8
      {longPoint.c_str(), longPoint.substr(0, kMaxDecimalPoint)},
  };
  std::vector<float> values = awkwardValues();
  std::mt19937 random(7u);
  for (int i = 0; i < 20000; ++i) {
    // Clearing bit 30 keeps the biased exponent at 127 or below, so these values are finite and
    // smaller than 2 in magnitude, and their texts contain a decimal point to replace.
    values.push_back(floatFromBits(static_cast<std::uint32_t>(random()) & 0xBFFFFFFFu));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedPoint);
    std::size_t mismatches = 0;
    for (const float value : values) {
      if (formatted(value, c.decimalPoint) != replaceAll(printed(value), ".", c.expectedPoint) && ++mismatches <= 5) {
        ADD_FAILURE() << "bits 0x" << std::hex << bitsOf(value) << ": " << formatted(value, c.decimalPoint);
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(FormatFloat, FollowsTheCurrentLocale) {
  // This needs the locale the program starts with, so it must run before the CommaLocale object is
  // created.
  EXPECT_EQ(textOf(currentDecimalPoint()), ".");
  const kestrovalin::testing::CommaLocale locale;
  if (locale.name().empty()) {
    GTEST_SKIP() << "no locale with a decimal point other than '.' is installed";
  }
  EXPECT_EQ(textOf(currentDecimalPoint()), std::localeconv()->decimal_point);
  std::vector<float> values = awkwardValues();
  std::mt19937 random(11u);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(floatFromBits(static_cast<std::uint32_t>(random())));
  }
  expectSameAsPrintf(values);
}

TEST(FormatInteger, MatchesToChars) {
  const std::uint64_t unsignedValues[] = {0u, 1u, 9u, 10u, 99u, 100u, 101u, 255u, 1000u, 65535u, 4294967295u,
                                          10000000000000000000u, 18446744073709551615u};
  for (const std::uint64_t value : unsignedValues) {
    char expected[32];
    // to_chars writes no terminating zero, so the returned pointer is what marks the end of the
    // expected text.
    const auto end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    std::vector<char> actual(kMaxUnsignedText);
    const std::size_t size = formatUnsigned(value, actual.data());
    EXPECT_EQ(std::string(actual.data(), size), std::string(expected, end));
  }
  // The minimum is the hard case: its magnitude, 9223372036854775808, does not fit in
  // std::int64_t, so simply negating the value would overflow.
  const std::int64_t signedValues[] = {0,   1,   -1,   9,  -9, 10, -10, 127, -128, 99, -100,
                                       std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t value : signedValues) {
    char expected[32];
    const auto end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    std::vector<char> actual(kMaxSignedText);
    const std::size_t size = formatSigned(value, actual.data());
    EXPECT_EQ(std::string(actual.data(), size), std::string(expected, end));
  }
}

}  // namespace
}  // namespace kestrovalin::log
