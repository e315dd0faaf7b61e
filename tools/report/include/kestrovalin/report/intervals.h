// Inter-arrival times in a histogram of fixed size: logarithmic bins 0.1%
// wide from 1 µs to 10^4 s, enough for the median to 0.1% and a histogram
// plot, with memory independent of the number of packets.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrovalin::report {

class IntervalHistogram {
 public:
  IntervalHistogram();

  // An interval in seconds. Zero and negative intervals (equal or
  // decreasing times) are counted apart; so are those beyond the range.
  void add(double seconds) noexcept;

  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t nonPositive() const noexcept { return nonPositive_; }
  double largest() const noexcept { return largest_; }
  // The median of the positive intervals in seconds (to 0.1%), 0 without any.
  double median() const noexcept;
  // Counts of positive intervals in `bins` equal bins over [0, upTo) seconds;
  // intervals of upTo or more are counted in the last bin.
  std::vector<std::uint64_t> linearBins(double upTo, std::size_t bins) const;

 private:
  double binLow(std::size_t bin) const noexcept;

  std::vector<std::uint64_t> bins_;
  std::uint64_t count_ = 0;
  std::uint64_t positive_ = 0;
  std::uint64_t nonPositive_ = 0;
  std::uint64_t below_ = 0;  // positive, under 1 µs
  std::uint64_t above_ = 0;  // over 10^4 s
  double largest_ = 0.0;
};

}  // namespace kestrovalin::report
