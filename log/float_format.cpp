/*
 * Holds the out-of-line part of float formatting: the values formatFloat hands over because its
 * 64-bit arithmetic cannot take them, and the lookup of the locale's decimal point. A caller
 * fetches the point first and passes it to each formatting call.
 */
#include <kestrovalin/log/float_format.h>

#include <cstdio>
#include <limits>

#if defined(_WIN32)
#include <clocale>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace kestrovalin::log {

namespace detail {

std::size_t formatRareFloat(float value, char* out, const DecimalPoint& point) noexcept {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t biasedExponent = (bits >> 23) & 0xFFu;
  if (biasedExponent == 0xFFu) {
    // snprintf adds a NUL that out need not have room for, so the text goes through a local
    // buffer.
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
  // A normal value of at least 2^64: (2^23 + stored mantissa) * 2^exponent
  // with exponent above 40, an integer below 10^39 with no fraction.
  __extension__ typedef unsigned __int128 Uint128;
  // The largest power of ten that fits 64 bits; it splits the 128-bit integer into parts the
  // 64-bit digit writers accept.
  constexpr std::uint64_t kChunk = 10000000000000000000u;  // 10^19
  const int exponent = static_cast<int>(biasedExponent) - 150;
  // The shift is at most 104, so the 24-bit mantissa just fits in 128 bits. For 2^64 it is 41,
  // giving high = 1 and a remainder of 8446744073709551616.
  const Uint128 integer = Uint128{(bits & 0x7FFFFFu) | 0x800000u} << exponent;
  const Uint128 high = integer / kChunk;
  char* at = out;
  *at = '-';
  // Steps past the minus only when the sign bit is set; otherwise the first digit overwrites it.
  at += bits >> 31;
  if (high <= std::numeric_limits<std::uint64_t>::max()) {
    at = writeDecimal(static_cast<std::uint64_t>(high), at);
  } else {
    at = writeDecimal(static_cast<std::uint64_t>(high / kChunk), at);
    // The fixed width of 19 keeps zeros inside the number.
    writeDigitsBackward(static_cast<std::uint64_t>(high % kChunk), 19, at + 19);
    at += 19;
  }
  writeDigitsBackward(static_cast<std::uint64_t>(integer % kChunk), 19, at + 19);
  at += 19;
  std::memcpy(at, point.bytes, kMaxDecimalPoint);
  at += point.size;
  std::memcpy(at, "000000", 6);
  return static_cast<std::size_t>(at + 6 - out);
}

}  // namespace detail

DecimalPoint decimalPointOf(const char* text) noexcept {
  DecimalPoint point{};
  // The size is tested first, so text is not read past the limit; empty text gives size 0.
  while (point.size < kMaxDecimalPoint && text[point.size] != '\0') {
    point.bytes[point.size] = text[point.size];
    ++point.size;
  }
  return point;
}

DecimalPoint currentDecimalPoint() noexcept {
#if defined(_WIN32)
  return decimalPointOf(std::localeconv()->decimal_point);
#else
  // nl_langinfo_l does not accept LC_GLOBAL_LOCALE, which uselocale reports
  // for a thread without a locale of its own; nl_langinfo then reads the
  // global one.
  const locale_t current = uselocale(nullptr);
  return decimalPointOf(current == LC_GLOBAL_LOCALE ? nl_langinfo(RADIXCHAR) : nl_langinfo_l(RADIXCHAR, current));
#endif
}

}  // namespace kestrovalin::log
