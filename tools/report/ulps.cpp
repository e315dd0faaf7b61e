#include <kestrovalin/report/ulps.h>

#include <cstring>

namespace kestrovalin::report {
namespace {

// The position of a float on the number line: consecutive floats differ by 1,
// +0 and -0 are both 0.
std::int64_t orderedBits(float value) noexcept {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::int64_t magnitude = bits & 0x7fffffffu;
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

}  // namespace

std::uint64_t ulpDistance(float a, float b) noexcept {
  const std::int64_t x = orderedBits(a), y = orderedBits(b);
  return static_cast<std::uint64_t>(x > y ? x - y : y - x);
}

std::string ulpsText(std::uint64_t ulps) { return std::to_string(ulps) + (ulps == 1 ? " ulp" : " ulps"); }

}  // namespace kestrovalin::report
