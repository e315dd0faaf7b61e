// Proves the CSV's float text over the patterns where a decimal format is
// most likely to go wrong: for the first and last 64 patterns of every binade
// of both signs (the non-finite ones among them), N random bit patterns
// (default 10^7), or with --all every one of the 2^32 patterns, it checks
// that foundation::writeFloatText gives the bytes of snprintf("%.9g") of the same
// C runtime ("nan", "inf", "-inf" for the non-finite), that
// std::to_chars(general, 9) does too (writeFloatText's exact path), and that
// strtof reads the text back to the same bit pattern (a NaN to a NaN).
// Usage: csv_float_sweep [N [SEED]] | csv_float_sweep --all [THREADS]
// Prints the number of values checked and of failures (the first ten shown);
// exits 1 on any failure.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/float_patterns.h>
#include <kestrovalin/foundation/csv.h>

namespace {

std::mutex g_printing;
std::atomic<unsigned long long> g_failures{0};

// Checks one pattern; returns false on a failure, shown for the first ten.
bool check(std::uint32_t bits) {
  const float value = kestrovalin::testing::floatFromBits(bits);
  char expected[64];
  if (std::isnan(value))
    std::strcpy(expected, "nan");
  else if (std::isinf(value))
    std::strcpy(expected, value > 0 ? "inf" : "-inf");
  else
    std::snprintf(expected, sizeof expected, "%.9g", static_cast<double>(value));
  char text[kestrovalin::foundation::kFloatTextRoom + 1];
  char* end = kestrovalin::foundation::writeFloatText(value, text);
  *end = '\0';
  bool good = std::strcmp(text, expected) == 0;
  char exact[64] = "";
  if (std::isfinite(value)) {
    *std::to_chars(exact, exact + sizeof exact - 1, static_cast<double>(value), std::chars_format::general, 9).ptr =
        '\0';
    good = good && std::strcmp(exact, expected) == 0;
  }
  const float back = std::strtof(text, nullptr);
  good = good && (std::isnan(value) ? std::isnan(back) : kestrovalin::testing::bitsOf(back) == bits);
  if (!good && ++g_failures <= 10) {
    const std::lock_guard<std::mutex> lock(g_printing);
    std::printf("0x%08X: snprintf \"%s\", writeFloatText \"%s\", to_chars \"%s\", read back 0x%08X\n",
                static_cast<unsigned>(bits), expected, text, exact, static_cast<unsigned>(kestrovalin::testing::bitsOf(back)));
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4u;
    if (threads == 0) {
      std::fprintf(stderr, "usage: csv_float_sweep [N [SEED]] | csv_float_sweep --all [THREADS]\n");
      return 2;
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([t, threads] {
        for (std::uint64_t bits = t; bits <= 0xFFFFFFFFull; bits += threads) check(static_cast<std::uint32_t>(bits));
      });
    }
    for (std::thread& thread : pool) thread.join();
    std::printf("4294967296 values checked (every float bit pattern): %llu failures\n", g_failures.load());
    return g_failures == 0 ? 0 : 1;
  }
  const unsigned long long randomCount = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20261224ul);
  unsigned long long checked = 0;
  for (const std::uint32_t bits : kestrovalin::testing::binadeEdgePatterns(64)) {
    check(bits);
    ++checked;
  }
  std::mt19937 random(seed);
  for (unsigned long long i = 0; i < randomCount; ++i) {
    check(static_cast<std::uint32_t>(random()));
    ++checked;
  }
  std::printf("%llu values checked (binade edges and %llu random patterns, seed %u): %llu failures\n", checked,
              randomCount, static_cast<unsigned>(seed), g_failures.load());
  return g_failures == 0 ? 0 : 1;
}
