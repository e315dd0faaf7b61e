// Distances between 32-bit floats in units of the last place: the number of
// floats between two values.
#pragma once

#include <cstdint>
#include <string>

namespace kestrovalin::report {

// Floats between `a` and `b` on the number line (0 for equal values, +0 and
// -0 included); both must be non-NaN.
std::uint64_t ulpDistance(float a, float b) noexcept;

// "1 ulp", "0 ulps", "42 ulps".
std::string ulpsText(std::uint64_t ulps);

}  // namespace kestrovalin::report
