#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/report/intervals.h>

namespace kestrovalin::report {
namespace {

// The histogram's median against the lower median of the same intervals
// sorted: the same to the width of a bin, 0.1%.
struct MedianCase {
  std::string name;
  std::vector<double> seconds;
};

// `count` intervals from `low` to `high` seconds, evenly spaced on a
// logarithmic scale, so that they fill bins over many decades.
std::vector<double> logarithmicRun(double low, double high, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i)
    values.push_back(low * std::pow(high / low, static_cast<double>(i) / static_cast<double>(count - 1)));
  return values;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A steady stream: a few intervals over and over, the same bits each time
// (as capture times give them), more of the longer ones.
std::vector<double> repeated(const std::vector<double>& intervals, int times) {
  std::vector<double> values;
  for (int i = 0; i < times; ++i)
    for (std::size_t k = 0; k < intervals.size(); ++k)
      for (std::size_t j = 0; j <= k; ++j) values.push_back(intervals[k]);
  return values;
}

class IntervalMedian : public ::testing::TestWithParam<MedianCase> {};

TEST_P(IntervalMedian, IsTheLowerMedianToABin) {
  IntervalHistogram histogram;
  std::vector<double> sorted;
  for (double s : GetParam().seconds) {
    histogram.add(s);
    if (s > 0.0) sorted.push_back(s);
  }
  std::sort(sorted.begin(), sorted.end());
  const double expected = sorted[(sorted.size() + 1) / 2 - 1];
  EXPECT_NEAR(histogram.median() / expected, 1.0, 1.001e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Spreads, IntervalMedian,
    ::testing::Values(MedianCase{"one", {1.0 / 60}},
                      MedianCase{"lowest_edge", {1.0000001e-6, 1.0000001e-6, 5.0}},
                      MedianCase{"highest_decade", {2e3, 9e3, 9.9e3}},
                      MedianCase{"every_decade", logarithmicRun(1.5e-6, 9e3, 4001)},
                      MedianCase{"two_far_apart", {1e-5, 1e3}},
                      MedianCase{"skewed_low", joined(logarithmicRun(1e-5, 2e-5, 300), logarithmicRun(1.0, 100.0, 299))},
                      MedianCase{"skewed_high", joined(logarithmicRun(1e-5, 2e-5, 299), logarithmicRun(1.0, 100.0, 300))},
                      MedianCase{"with_nonpositive", {0.0, -1.0, 0.02, 0.03, 0.04}},
                      MedianCase{"steady_repeats",
                                 repeated({0.016666889190673828, 0.01666712760925293, 0.016665935516357422,
                                           0.03333306312561035, 2e-6, 5e3},
                                          500)}),
    [](const ::testing::TestParamInfo<MedianCase>& each) { return each.param.name; });

// Intervals of a jittering 60 Hz stream as capture times give them: the
// differences of microsecond times near 1.7e9 s, each a few bit patterns.
std::vector<double> jitteringStream(int count) {
  std::vector<double> values;
  double previous = 1.7e9;
  std::uint32_t state = 12345;
  for (int i = 1; i <= count; ++i) {
    state = state * 1664525u + 1013904223u;
    const double jitter = static_cast<double>(state >> 8) / 16777216.0 * 2e-3 - 1e-3;  // +-1 ms
    const double time = 1.7e9 + std::round((i / 60.0 + jitter) * 1e6) / 1e6;
    values.push_back(time - previous);
    previous = time;
  }
  return values;
}

TEST(IntervalHistogram, BinsDoNotDependOnTheOrderOfTheIntervals) {
  // A bin once found serves the intervals around it: whichever intervals
  // came first, each lands in the bin its own logarithm gives.
  std::vector<double> intervals = jitteringStream(20000);
  const std::vector<double> more = logarithmicRun(1.5e-6, 9e3, 4001);
  intervals.insert(intervals.end(), more.begin(), more.end());
  std::vector<double> ascending = intervals;
  std::sort(ascending.begin(), ascending.end());
  std::vector<double> descending(ascending.rbegin(), ascending.rend());
  std::vector<double> interleaved;
  for (std::size_t i = 0; i < ascending.size() / 2; ++i) {
    interleaved.push_back(ascending[i]);
    interleaved.push_back(descending[i]);
  }
  if (ascending.size() % 2 != 0) interleaved.push_back(ascending[ascending.size() / 2]);
  const auto binsOf = [](const std::vector<double>& values) {
    IntervalHistogram histogram;
    for (double s : values) histogram.add(s);
    return std::make_pair(histogram.linearBins(0.05, 500000), histogram.median());
  };
  const auto reference = binsOf(intervals);
  for (const std::vector<double>* order : {&ascending, &descending, &interleaved}) {
    const auto other = binsOf(*order);
    EXPECT_EQ(other.first, reference.first);
    EXPECT_EQ(other.second, reference.second);
  }
  EXPECT_NEAR(reference.second, 1.0 / 60, 1.0 / 60 * 1.001e-3 + 1e-4);
}

}  // namespace
}  // namespace kestrovalin::report
