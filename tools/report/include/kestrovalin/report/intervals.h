// Inter-arrival times in a histogram of fixed size: logarithmic bins 0.1%
// wide from 1 µs to 10^4 s, enough for the median to 0.1% and a histogram
// plot, with memory independent of the number of packets.
#pragma once

#include <array>
#include <cstddef>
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
  std::vector<std::uint64_t> blocks_;  // the sums of consecutive runs of bins_
  // Intervals close together share a bin, whose logarithm is not taken
  // again: each slot, chosen by an interval's exponent and first mantissa
  // bits, keeps a bin the logarithm gave and the lowest and highest interval
  // it gave it for; the logarithm rises with its argument, so every interval
  // between them is in that bin. A steady or jittering stream thus takes a
  // logarithm for few of its intervals.
  struct BinRange {
    double low = 1.0;   // empty while low > high
    double high = 0.0;
    std::size_t bin = 0;
  };
  std::array<BinRange, 512> ranges_{};
  std::uint64_t count_ = 0;
  std::uint64_t positive_ = 0;
  std::uint64_t nonPositive_ = 0;
  std::uint64_t below_ = 0;  // positive, under 1 µs
  std::uint64_t above_ = 0;  // over 10^4 s
  double largest_ = 0.0;
};

// An arrival more than this many times the median inter-arrival time after
// the one before it is a gap: one lost packet doubles the interval.
constexpr double kGapFactor = 1.5;

// The intervals of a stream and its gaps, judged against the median of all
// its intervals. Memory is bounded: meanwhile, each interval over a running
// median's threshold is kept as a candidate, at most kCandidateLimit of them.
class GapFinder {
 public:
  static constexpr std::size_t kCandidateLimit = 65536;

  struct Gap {
    std::uint64_t index;  // the packet that ended the interval
    double x;             // where a plot places that packet
    double seconds;
  };

  // An interval in seconds, ended by packet `index` (placed at `x`).
  void add(std::uint64_t index, double x, double seconds);

  const IntervalHistogram& intervals() const noexcept { return intervals_; }
  // The intervals over kGapFactor times the median, in the order they came.
  std::vector<Gap> gaps() const;
  // False when more candidates came than are kept: gaps() is then a part.
  bool complete() const noexcept { return lost_ == 0; }

 private:
  IntervalHistogram intervals_;
  double runningMedian_ = 0.0;
  std::vector<Gap> candidates_;
  std::uint64_t lost_ = 0;
};

}  // namespace kestrovalin::report
