#pragma once
// A portable timing harness for the platforms without Google Benchmark (the
// mingw-w64 build run under Wine): each measured body runs in rounds of a
// fixed number of repetitions, the rounds of all bodies interleaved so that
// a change of machine load touches them alike, and each body's median round
// is reported. Wall time of std::chrono::steady_clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kestrovalin::bench {

struct TimedBody {
  std::string name;
  // Runs the body once; `items` of it make one repetition's count.
  std::function<void()> body;
  long itemsPerRun = 1;
};

// Nanoseconds per item of each body, the median of `rounds` rounds of `runs`
// runs each, in the order of `bodies`.
inline std::vector<double> medianNanosecondsPerItem(const std::vector<TimedBody>& bodies, int rounds, long runs) {
  std::vector<std::vector<double>> samples(bodies.size());
  for (const TimedBody& timed : bodies) {
    for (long i = 0; i < runs / 10 + 1; ++i) timed.body();  // warm-up
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < runs; ++i) bodies[b].body();
      const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
      samples[b].push_back(elapsed.count() / (static_cast<double>(runs) * static_cast<double>(bodies[b].itemsPerRun)));
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& s : samples) {
    std::sort(s.begin(), s.end());
    medians.push_back(s[s.size() / 2]);
  }
  return medians;
}

}  // namespace kestrovalin::bench
