#include <kestrovalin/log/float_format.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kestrovalin::log {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10u;
  }
  return powers;
}();

// Number of decimal digits of value, at least 1.
std::size_t decimalLength(std::uint64_t value) noexcept {
  std::size_t length = 1;
  while (length < kPowersOfTen.size() && value >= kPowersOfTen[length]) {
    ++length;
  }
  return length;
}

// Writes the lowest `width` decimal digits of value so that they end just
// before `end`.
void writeDigitsBackward(std::uint64_t value, std::size_t width, char* end) noexcept {
  for (; width >= 2; width -= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value % 100u)], 2);
    value /= 100u;
  }
  if (width == 1) {
    *--end = static_cast<char>('0' + value % 10u);
  }
}

// Writes value (< 10^6) as six digits.
void writeSixDigits(std::uint32_t value, char* out) noexcept {
  const std::uint32_t low = value % 10000u;
  std::memcpy(out, &kDigitPairs[2 * (value / 10000u)], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * (low / 100u)], 2);
  std::memcpy(out + 4, &kDigitPairs[2 * (low % 100u)], 2);
}

// Writes the digits of value without leading zeros; returns the end.
inline char* writeDecimal(std::uint64_t value, char* out) noexcept {
  const std::size_t length = decimalLength(value);
  writeDigitsBackward(value, length, out + length);
  return out + length;
}

inline char* writeDecimal(Uint128 value, char* out) noexcept {
  if (value <= std::numeric_limits<std::uint64_t>::max()) {
    return writeDecimal(static_cast<std::uint64_t>(value), out);
  }
  constexpr std::uint64_t kChunk = 10000000000000000000u;  // 10^19
  out = writeDecimal(value / kChunk, out);
  writeDigitsBackward(static_cast<std::uint64_t>(value % kChunk), 19, out + 19);
  return out + 19;
}

// fraction / 2^shift (fraction < 2^24, shift >= 1) times 10^6, rounded to
// the nearest integer, ties to even; 10^6 means a carry into the integer part.
std::uint32_t roundedMicros(std::uint64_t fraction, int shift) noexcept {
  // fraction * 10^6 < 2^44, which is below half a unit once shift >= 45.
  if (shift >= 45) {
    return 0;
  }
  const std::uint64_t scaled = fraction * 1000000u;
  std::uint64_t quotient = scaled >> shift;
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1u);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1u) != 0)) {
    ++quotient;
  }
  return static_cast<std::uint32_t>(quotient);
}

std::size_t formatNonFinite(float value, char* out) noexcept {
  char text[kMaxFloatText + 1];
  const int written = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  if (written <= 0) {
    return 0;
  }
  const std::size_t size =
      static_cast<std::size_t>(written) < kMaxFloatText ? static_cast<std::size_t>(written) : kMaxFloatText;
  std::memcpy(out, text, size);
  return size;
}

}  // namespace

std::size_t formatFloat(float value, char* out, const char* decimalPoint) noexcept {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t biasedExponent = (bits >> 23) & 0xFFu;
  if (biasedExponent == 0xFFu) {
    return formatNonFinite(value, out);
  }
  // value = ±mantissa * 2^exponent
  const std::uint32_t storedMantissa = bits & 0x7FFFFFu;
  const std::uint32_t mantissa = biasedExponent == 0 ? storedMantissa : (storedMantissa | 0x800000u);
  const int exponent = (biasedExponent == 0 ? 1 : static_cast<int>(biasedExponent)) - 150;

  Uint128 integer = 0;
  std::uint32_t micros = 0;
  if (exponent >= 0) {
    integer = Uint128{mantissa} << exponent;
  } else {
    const int shift = -exponent;
    const bool hasIntegerBits = shift < 24;
    integer = hasIntegerBits ? (mantissa >> shift) : 0u;
    micros = roundedMicros(hasIntegerBits ? (mantissa & ((1u << shift) - 1u)) : mantissa, shift);
    if (micros == 1000000u) {
      ++integer;
      micros = 0;
    }
  }

  char* at = out;
  if ((bits >> 31) != 0) {
    *at++ = '-';
  }
  at = writeDecimal(integer, at);
  for (std::size_t i = 0; i < kMaxDecimalPoint && decimalPoint[i] != '\0'; ++i) {
    *at++ = decimalPoint[i];
  }
  writeSixDigits(micros, at);
  return static_cast<std::size_t>(at + 6 - out);
}

const char* currentDecimalPoint() noexcept {
  return std::localeconv()->decimal_point;
}

std::size_t formatUnsigned(std::uint64_t value, char* out) noexcept {
  return static_cast<std::size_t>(writeDecimal(value, out) - out);
}

std::size_t formatSigned(std::int64_t value, char* out) noexcept {
  if (value >= 0) {
    return formatUnsigned(static_cast<std::uint64_t>(value), out);
  }
  *out = '-';
  return 1 + formatUnsigned(0u - static_cast<std::uint64_t>(value), out + 1);
}

}  // namespace kestrovalin::log
