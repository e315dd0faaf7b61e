#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrovalin::log {

// Longest locale decimal point that formatFloat copies, in bytes; a longer
// one is cut to this length.
inline constexpr std::size_t kMaxDecimalPoint = 16;

// Bytes that formatFloat may write: "-", the 39 integer digits of FLT_MAX,
// the decimal point and six digits. The platform's NaN and infinity texts are
// shorter.
inline constexpr std::size_t kMaxFloatText = 1 + 39 + kMaxDecimalPoint + 6;

// Bytes that formatUnsigned and formatSigned may write.
inline constexpr std::size_t kMaxUnsignedText = 20;  // 18446744073709551615
inline constexpr std::size_t kMaxSignedText = 20;    // -9223372036854775808

// Writes to out (at least kMaxFloatText bytes, no NUL) exactly what
// snprintf("%f", static_cast<double>(value)) writes when the locale's decimal
// point is decimalPoint (a NUL-terminated byte string, normally
// currentDecimalPoint()); returns the number of bytes written. Finite values
// are converted exactly, rounding half to even; NaN and infinity take the
// platform's "%f" text.
std::size_t formatFloat(float value, char* out, const char* decimalPoint) noexcept;

// The current C locale's decimal point for formatted output
// (localeconv()->decimal_point). The pointer is valid until the locale or
// localeconv() is next changed or called on this thread.
const char* currentDecimalPoint() noexcept;

// Decimal digits without leading zeros, with "-" for negative values; out
// holds at least kMaxUnsignedText / kMaxSignedText bytes, no NUL is written.
// Returns the number of bytes written.
std::size_t formatUnsigned(std::uint64_t value, char* out) noexcept;
std::size_t formatSigned(std::int64_t value, char* out) noexcept;

}  // namespace kestrovalin::log
