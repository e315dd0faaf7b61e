#pragma once
// Float bit patterns where a decimal format is most likely to go wrong.
#include <cstdint>
#include <vector>

namespace kestrovalin::testing {

// The first and last `perEdge` patterns of every binade (every biased
// exponent, subnormals, infinity and NaN included) of both signs:
// 2 * 256 * 2 * perEdge patterns.
inline std::vector<std::uint32_t> binadeEdgePatterns(std::uint32_t perEdge = 16) {
  std::vector<std::uint32_t> patterns;
  patterns.reserve(std::size_t{2} * 256 * 2 * perEdge);
  for (std::uint32_t sign = 0; sign < 2; ++sign) {
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
      const std::uint32_t binade = sign << 31 | exponent << 23;
      for (std::uint32_t mantissa = 0; mantissa < perEdge; ++mantissa) {
        patterns.push_back(binade | mantissa);
        patterns.push_back(binade | (0x7FFFFFu - mantissa));
      }
    }
  }
  return patterns;
}

}  // namespace kestrovalin::testing
