#include <kestrovalin/report/intervals.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrovalin::report {
namespace {

constexpr double kLowest = 1e-6;      // seconds, lower edge of bin 0
constexpr double kHighest = 1e4;      // seconds, upper edge of the last bin
constexpr double kRatio = 1.001;      // upper / lower edge of each bin

// How often the running median behind the candidate threshold is refreshed,
// after the first kMedianEvery intervals, each of which refreshes it.
constexpr std::uint64_t kMedianEvery = 64;
constexpr std::uint64_t kMedianRefresh = 1024;
// Candidates are kept from this fraction of the gap threshold of the running
// median on, as the final median may be lower than the running one.
constexpr double kCandidateMargin = 0.8;

const double kLogRatio = std::log(kRatio);
const std::size_t kBinCount = static_cast<std::size_t>(std::ceil(std::log(kHighest / kLowest) / kLogRatio));
// Bins counted together, so that the median walks blocks and one block's
// bins instead of every bin.
constexpr std::size_t kBinsPerBlock = 256;

}  // namespace

IntervalHistogram::IntervalHistogram()
    : bins_(kBinCount, 0), blocks_((kBinCount + kBinsPerBlock - 1) / kBinsPerBlock, 0) {}

double IntervalHistogram::binLow(std::size_t bin) const noexcept {
  return kLowest * std::exp(static_cast<double>(bin) * kLogRatio);
}

void IntervalHistogram::add(double seconds) noexcept {
  if (std::isnan(seconds)) return;
  ++count_;
  if (seconds > largest_ || count_ == 1) largest_ = seconds;
  if (seconds <= 0.0) {
    ++nonPositive_;
    return;
  }
  ++positive_;
  if (seconds < kLowest) {
    ++below_;
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  // The exponent and the first 13 mantissa bits: intervals within 0.012%.
  BinRange& range = ranges_[(bits >> 39) % ranges_.size()];
  std::size_t bin = range.bin;
  if (!(range.low <= seconds && seconds <= range.high)) {
    const double position = std::log(seconds / kLowest) / kLogRatio;
    if (!(position < static_cast<double>(bins_.size()))) {
      ++above_;
      return;
    }
    bin = static_cast<std::size_t>(position);
    if (range.bin == bin && range.low <= range.high) {
      range.low = std::min(range.low, seconds);
      range.high = std::max(range.high, seconds);
    } else {
      range = {seconds, seconds, bin};
    }
  }
  ++bins_[bin];
  ++blocks_[bin / kBinsPerBlock];
}

double IntervalHistogram::median() const noexcept {
  if (positive_ == 0) return 0.0;
  const std::uint64_t wanted = (positive_ + 1) / 2;  // the lower median
  std::uint64_t seen = below_;
  if (seen >= wanted) return kLowest / 2.0;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    if (seen + blocks_[block] < wanted) {
      seen += blocks_[block];
      continue;
    }
    for (std::size_t bin = block * kBinsPerBlock;; ++bin) {
      seen += bins_[bin];
      if (seen >= wanted) return std::sqrt(binLow(bin) * binLow(bin + 1));
    }
  }
  return largest_;
}

std::vector<std::uint64_t> IntervalHistogram::linearBins(double upTo, std::size_t bins) const {
  std::vector<std::uint64_t> counts(bins, 0);
  if (bins == 0 || !(upTo > 0.0)) return counts;
  const auto place = [&](double seconds, std::uint64_t n) {
    const double position = seconds / upTo * static_cast<double>(bins);
    const std::size_t i = position >= static_cast<double>(bins) ? bins - 1 : static_cast<std::size_t>(position);
    counts[i] += n;
  };
  place(0.0, below_);
  for (std::size_t bin = 0; bin < bins_.size(); ++bin)
    if (bins_[bin] != 0) place(std::sqrt(binLow(bin) * binLow(bin + 1)), bins_[bin]);
  counts[bins - 1] += above_;
  return counts;
}

void GapFinder::add(std::uint64_t index, double x, double seconds) {
  intervals_.add(seconds);
  if (intervals_.count() % kMedianRefresh == 1 || intervals_.count() <= kMedianEvery)
    runningMedian_ = intervals_.median();
  if (!(seconds > kCandidateMargin * kGapFactor * runningMedian_)) return;
  if (candidates_.size() < kCandidateLimit)
    candidates_.push_back({index, x, seconds});
  else
    ++lost_;
}

std::vector<GapFinder::Gap> GapFinder::gaps() const {
  std::vector<Gap> gaps;
  const double threshold = kGapFactor * intervals_.median();
  if (threshold <= 0.0) return gaps;
  for (const Gap& c : candidates_)
    if (c.seconds > threshold) gaps.push_back(c);
  return gaps;
}

}  // namespace kestrovalin::report
