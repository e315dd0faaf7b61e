// The float format of the console lines against snprintf("%f") on the same
// values: the 24 published values of the full worked-example packet and a
// fixed set of random values with the magnitudes of a tracking stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include <kestrovalin/log/float_format.h>

namespace {

std::vector<float> sampleValues() {
  std::vector<float> values = {1.0f,        2.0f,       3.0f,        42.0f,      7.0f,       -75.86544f,
                               108.806931f, -298.84024f, -167.837799f, 3.90092f,   162.323868f, 50000.0f,
                               25000.0f,    100000.0f,  1.5f,        2.8f,       35.0f,      0.01f,
                               53.130104f,  36.869896f, 0.0f,        0.0f,       0.4f,       -0.8f};
  std::mt19937 random(5u);
  std::uniform_real_distribution<float> position(-2000.0f, 2000.0f);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  for (int i = 0; i < 1000; ++i) {
    values.push_back(position(random));
    values.push_back(angle(random));
  }
  return values;
}

const std::vector<float>& values() {
  static const std::vector<float> sample = sampleValues();
  return sample;
}

void BM_FormatFloat(benchmark::State& state) {
  const kestrovalin::log::DecimalPoint point = kestrovalin::log::currentDecimalPoint();
  char text[kestrovalin::log::kMaxFloatText];
  for (auto _ : state) {
    for (const float value : values()) {
      benchmark::DoNotOptimize(kestrovalin::log::formatFloat(value, text, point));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values().size()));
}
BENCHMARK(BM_FormatFloat);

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
