#pragma once
// The number formats of the console lines. The formatting functions are
// inline, since the line writers call them for every number of every line;
// only the rare cases live out of line in float_format.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrovalin::log {

// Longest locale decimal point that formatFloat writes, in bytes; a longer
// one is cut to this length.
inline constexpr std::size_t kMaxDecimalPoint = 16;

// The decimal point of formatted output, copied out of the locale so that it
// stays valid whatever the locale does afterwards. Not NUL-terminated.
struct DecimalPoint {
  char bytes[kMaxDecimalPoint];
  std::size_t size;
};

// The first kMaxDecimalPoint bytes of the NUL-terminated text.
DecimalPoint decimalPointOf(const char* text) noexcept;

// The decimal point that "%f" uses on the calling thread.
// glibc: LC_NUMERIC of the thread's locale (uselocale), else of the global
// locale (setlocale); reads no process-wide buffer that another thread may
// refill (glibc's localeconv() is one), so it is safe on any thread.
// Windows build (mingw-w64 on msvcrt.dll): localeconv()->decimal_point,
// which is also the point mingw-w64's snprintf("%f") prints. There the
// locale belongs to the whole process: setlocale on any thread changes it
// for all, and _configthreadlocale is not available (it returns -1). A
// setlocale that runs while another thread formats is the runtime's own race,
// which snprintf shares.
DecimalPoint currentDecimalPoint() noexcept;

// Bytes that formatFloat may write: "-", the 39 integer digits of FLT_MAX,
// the decimal point and six digits. The platform's NaN and infinity texts are
// shorter.
inline constexpr std::size_t kMaxFloatText = 1 + 39 + kMaxDecimalPoint + 6;

// Bytes that formatUnsigned and formatSigned may write.
inline constexpr std::size_t kMaxUnsignedText = 20;  // 18446744073709551615
inline constexpr std::size_t kMaxSignedText = 20;    // -9223372036854775808

// Writes to out exactly what snprintf("%f", static_cast<double>(value))
// writes when the locale's decimal point is `point`; returns the number of
// bytes of that text. out holds at least kMaxFloatText bytes, no NUL is
// written, and bytes of out past the returned size may be overwritten.
// Finite values are converted exactly, rounding half to even; NaN and
// infinity take the platform's "%f" text.
inline std::size_t formatFloat(float value, char* out, const DecimalPoint& point) noexcept;

// Decimal digits without leading zeros, with "-" for negative values; out
// holds at least kMaxUnsignedText / kMaxSignedText bytes, no NUL is written.
// Returns the number of bytes written.
inline std::size_t formatUnsigned(std::uint64_t value, char* out) noexcept;
inline std::size_t formatSigned(std::int64_t value, char* out) noexcept;

namespace detail {

inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10u;
  }
  return powers;
}();

// The three digits of every value below 1000, zero-padded, at 4 * value
// (the fourth byte of each entry is padding).
inline constexpr std::array<char, 4000> kDigitTriples = [] {
  std::array<char, 4000> triples{};
  for (std::size_t i = 0; i < 1000; ++i) {
    triples[4 * i] = static_cast<char>('0' + i / 100);
    triples[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
    triples[4 * i + 2] = static_cast<char>('0' + i % 10);
  }
  return triples;
}();

// Number of decimal digits of value, at least 1: floor(log10(2) * bit
// length) is the count or one less.
inline std::size_t decimalLength(std::uint64_t value) noexcept {
  const std::uint64_t nonZero = value | 1u;
  const auto bitLength = static_cast<std::size_t>(64 - __builtin_clzll(nonZero));
  const std::size_t guess = (bitLength * 1233u) >> 12;
  return guess + (nonZero >= kPowersOfTen[guess] ? 1u : 0u);
}

// Writes the lowest `width` decimal digits of value so that they end just
// before `end`; value has at most `width` digits. Unsigned is 32 bits
// wherever the value allows, for the cheaper division.
template <typename Unsigned>
inline void writeDigitsBackward(Unsigned value, std::size_t width, char* end) noexcept {
  for (; width >= 2; width -= 2) {
    end -= 2;
    const Unsigned quotient = value / 100u;
    std::memcpy(end, &kDigitPairs[2 * static_cast<std::size_t>(value - quotient * 100u)], 2);
    value = quotient;
  }
  if (width == 1) {
    *--end = static_cast<char>('0' + value);
  }
}

// Writes the digits of value without leading zeros; returns the end.
template <typename Unsigned>
inline char* writeDecimal(Unsigned value, char* out) noexcept {
  const std::size_t length = decimalLength(value);
  writeDigitsBackward(value, length, out + length);
  return out + length;
}

// Writes value (< 1000) without leading zeros; returns the end. May write
// one byte past it.
inline char* writeBelowThousand(std::uint32_t value, char* out) noexcept {
  if (value < 10u) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100u) {
    std::memcpy(out, &kDigitPairs[2 * value], 2);
    return out + 2;
  }
  std::memcpy(out, &kDigitTriples[4 * value], 4);
  return out + 3;
}

// As writeDecimal, trying the values below a million that dominate tracking
// data first. May write one byte past the returned end.
inline char* writeSmallDecimal(std::uint32_t value, char* out) noexcept {
  if (value < 1000u) {
    return writeBelowThousand(value, out);
  }
  if (value < 1000000u) {
    const std::uint32_t thousands = value / 1000u;
    out = writeBelowThousand(thousands, out);
    std::memcpy(out, &kDigitTriples[4 * (value - thousands * 1000u)], 4);
    return out + 3;
  }
  return writeDecimal(value, out);
}

// Writes value (< 10^6) as six digits.
inline void writeSixDigits(std::uint32_t value, char* out) noexcept {
  const std::uint32_t high = value / 1000u;
  std::memcpy(out, &kDigitTriples[4 * high], 4);
  std::memcpy(out + 3, &kDigitTriples[4 * (value - high * 1000u)], 3);
}

// formatFloat for NaN, infinity and the finite values of 2^64 and more.
std::size_t formatRareFloat(float value, char* out, const DecimalPoint& point) noexcept;

}  // namespace detail

inline std::size_t formatFloat(float value, char* out, const DecimalPoint& point) noexcept {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t biasedExponent = (bits >> 23) & 0xFFu;
  // An exponent above 40 below, or NaN and infinity.
  if (biasedExponent > 150u + 40u) {
    return detail::formatRareFloat(value, out, point);
  }
  // value = ±mantissa * 2^exponent
  const std::uint32_t storedMantissa = bits & 0x7FFFFFu;
  const std::uint32_t mantissa = biasedExponent == 0 ? storedMantissa : (storedMantissa | 0x800000u);
  const int exponent = (biasedExponent == 0 ? 1 : static_cast<int>(biasedExponent)) - 150;

  char* at = out;
  *at = '-';
  at += bits >> 31;
  std::uint32_t micros = 0;
  if (exponent < 0) {
    // |value| * 10^6 = scaled / 2^shift rounded to an integer, ties to even:
    // adding half a unit less one, plus one more when the truncated result
    // is odd, carries into the result exactly when it must round up.
    // scaled is below 2^44, so below half a unit once the shift reaches 45.
    const int shift = -exponent;
    std::uint64_t totalMicros = 0;
    if (shift < 45) {
      const std::uint64_t scaled = std::uint64_t{mantissa} * 1000000u;
      const std::uint64_t halfLessOne = (std::uint64_t{1} << (shift - 1)) - 1u;
      totalMicros = (scaled + halfLessOne + ((scaled >> shift) & 1u)) >> shift;
    }
    // The integer part is below 2^23.
    const auto integer = static_cast<std::uint32_t>(totalMicros / 1000000u);
    micros = static_cast<std::uint32_t>(totalMicros - std::uint64_t{integer} * 1000000u);
    at = detail::writeSmallDecimal(integer, at);
  } else if (exponent <= 8) {
    at = detail::writeSmallDecimal(mantissa << exponent, at);
  } else {
    at = detail::writeDecimal(std::uint64_t{mantissa} << exponent, at);
  }
  // Copies the whole array, which out has room for, and keeps point.size.
  std::memcpy(at, point.bytes, kMaxDecimalPoint);
  at += point.size;
  detail::writeSixDigits(micros, at);
  return static_cast<std::size_t>(at + 6 - out);
}

inline std::size_t formatUnsigned(std::uint64_t value, char* out) noexcept {
  if (value <= 0xFFFFFFFFu) {
    return static_cast<std::size_t>(detail::writeSmallDecimal(static_cast<std::uint32_t>(value), out) - out);
  }
  return static_cast<std::size_t>(detail::writeDecimal(value, out) - out);
}

inline std::size_t formatSigned(std::int64_t value, char* out) noexcept {
  if (value >= 0) {
    return formatUnsigned(static_cast<std::uint64_t>(value), out);
  }
  *out = '-';
  return 1 + formatUnsigned(0u - static_cast<std::uint64_t>(value), out + 1);
}

}  // namespace kestrovalin::log
