#pragma once
// The values the float-format benchmarks format: the 24 published values of
// the full worked-example packet and a fixed set of random values with the
// magnitudes of a tracking stream.
#include <random>
#include <vector>

namespace kestrovalin::bench {

inline const std::vector<float>& floatFormatSample() {
  static const std::vector<float> sample = [] {
    std::vector<float> values = {1.0f,        2.0f,        3.0f,        42.0f,      7.0f,        -75.86544f,
                                 108.806931f, -298.84024f, -167.837799f, 3.90092f,   162.323868f, 50000.0f,
                                 25000.0f,    100000.0f,   1.5f,        2.8f,       35.0f,       0.01f,
                                 53.130104f,  36.869896f,  0.0f,        0.0f,       0.4f,        -0.8f};
    std::mt19937 random(5u);
    std::uniform_real_distribution<float> position(-2000.0f, 2000.0f);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    for (int i = 0; i < 1000; ++i) {
      values.push_back(position(random));
      values.push_back(angle(random));
    }
    return values;
  }();
  return sample;
}

}  // namespace kestrovalin::bench
