// The float format of the console lines against snprintf("%f") on the same
// values (float_sample.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <kestrovalin/log/float_format.h>

#include "float_sample.h"

namespace {

const std::vector<float>& values() { return kestrovalin::bench::floatFormatSample(); }

// The decimal point is looked up once, outside the loop, so that the timing covers the formatting
// alone.
void BM_FormatFloat(benchmark::State& state) {
  const kestrovalin::log::DecimalPoint point = kestrovalin::log::currentDecimalPoint();
  char text[kestrovalin::log::kMaxFloatText];
  for (auto _ : state) {
    for (const float value : values()) {
      benchmark::DoNotOptimize(kestrovalin::log::formatFloat(value, text, point));
      // Makes the compiler treat memory as observed, so the characters written count as used, not
      // just the returned length.
      benchmark::ClobberMemory();
    }
  }
  // Counts floats, not passes: with 2024 sample values, 10 iterations report 20,240 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values().size()));
}
BENCHMARK(BM_FormatFloat);

// Same values and same barriers as BM_FormatFloat, so the two rates compare directly.
void BM_Snprintf(benchmark::State& state) {
  char text[512];
  for (auto _ : state) {
    for (const float value : values()) {
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%f", static_cast<double>(value)));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values().size()));
}
BENCHMARK(BM_Snprintf);

}  // namespace

BENCHMARK_MAIN();
