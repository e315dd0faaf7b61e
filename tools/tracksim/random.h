// Counter-based pseudo-random numbers: each value is a pure function of a
// seed, a stream number and an index, identical on every platform and
// independent of the order in which values are asked for.
#pragma once

#include <cstdint>

namespace kestrovalin::tracksim {

// splitmix64 finaliser.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr std::uint64_t randomBits(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  return mix64(mix64(mix64(seed) ^ stream) ^ index);
}

// Uniform in [0, 1), 53 bits.
constexpr double randomUnit(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  return static_cast<double>(randomBits(seed, stream, index) >> 11) * 0x1.0p-53;
}

}  // namespace kestrovalin::tracksim
