// Compares the console's float format with snprintf("%f") of the same C
// runtime over many values: the first and last 16 patterns of every binade
// of both signs, the non-finite patterns among them, and N random bit
// patterns (default 10^7), under the locale of the environment (LC_ALL,
// LC_NUMERIC, LANG). Usage: float_format_sweep [N [SEED]]
// Prints the number of values compared and of differences (the first ten
// shown); exits 1 on any difference.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <kestrovalin/log/float_format.h>
#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/float_patterns.h>

namespace {

struct Sweep {
  kestrovalin::log::DecimalPoint point;
  unsigned long long compared = 0;
  unsigned long long differences = 0;

  void check(std::uint32_t bits) {
    const float value = kestrovalin::testing::floatFromBits(bits);
    char expected[512];
    const int size = std::snprintf(expected, sizeof expected, "%f", static_cast<double>(value));
    char actual[kestrovalin::log::kMaxFloatText];
    const std::size_t actualSize = kestrovalin::log::formatFloat(value, actual, point);
    ++compared;
    if (size < 0 || actualSize != static_cast<std::size_t>(size) || std::memcmp(actual, expected, actualSize) != 0) {
      if (++differences <= 10) {
        std::printf("0x%08X: snprintf \"%s\", formatFloat \"%.*s\"\n", static_cast<unsigned>(bits), expected,
                    static_cast<int>(actualSize), actual);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long randomCount = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20261222ul);
  if (std::setlocale(LC_ALL, "") == nullptr) {
    std::fprintf(stderr, "float_format_sweep: the locale of the environment is not installed\n");
    return 2;
  }
  Sweep sweep{kestrovalin::log::currentDecimalPoint()};
  for (const std::uint32_t bits : kestrovalin::testing::binadeEdgePatterns()) {
    sweep.check(bits);
  }
  std::mt19937 random(seed);
  for (unsigned long long i = 0; i < randomCount; ++i) {
    sweep.check(static_cast<std::uint32_t>(random()));
  }
  std::printf("%llu values compared (binade edges and %llu random patterns, seed %u, decimal point \"%.*s\"): "
              "%llu differences\n",
              sweep.compared, randomCount, static_cast<unsigned>(seed), static_cast<int>(sweep.point.size),
              sweep.point.bytes, sweep.differences);
  return sweep.differences == 0 ? 0 : 1;
}
