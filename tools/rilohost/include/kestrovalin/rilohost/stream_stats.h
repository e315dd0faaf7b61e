#pragma once
// Statistics of a tracking stream as the host sees it: the continuity of the
// 8-bit packet_number of accepted packets, and the packet rate and jitter
// from capture or arrival times.
#include <bitset>
#include <cstdint>
#include <vector>

#include <kestrovalin/report/intervals.h>

namespace kestrovalin::rilohost {

// Follows packet numbers that count up by one and wrap from 255 to 0.
//
// Each number is judged against the highest number seen so far (in wrapping
// order): 1 to 128 ahead moves the highest on, and the numbers jumped over
// count as missing; 0 ahead is a repeat; 1 to 127 behind is a late packet:
// a repeat when that number was already received, otherwise out of order,
// and it no longer counts as missing. A packet late by more numbers than the
// stream has covered since its first packet is out of order without having
// been missing.
class PacketNumberSequence {
 public:
  // Inline for the usual number, the one after the highest.
  void add(std::uint8_t number) noexcept {
    if (count_ != 0 && number == static_cast<std::uint8_t>(highest_ + 1)) {
      ++count_;
      received_.set(number);
      highest_ = number;
      if (covered_ < 255u) ++covered_;
      return;
    }
    addAnother(number);
  }

  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t missing() const noexcept { return missing_; }
  std::uint64_t repeated() const noexcept { return repeated_; }
  std::uint64_t outOfOrder() const noexcept { return outOfOrder_; }

 private:
  void addAnother(std::uint8_t number) noexcept;

  std::uint64_t count_ = 0;
  std::uint64_t missing_ = 0;
  std::uint64_t repeated_ = 0;
  std::uint64_t outOfOrder_ = 0;
  std::uint8_t highest_ = 0;
  unsigned covered_ = 0;        // numbers behind highest_ seen since the first packet, at most 255
  std::bitset<256> received_;   // by number, meaningful for the covered ones and highest_
};

// Inter-arrival statistics of a sequence of times in seconds, each with the
// index of its packet. Only forward steps (a time no earlier than the one
// before it) are intervals; a step back is counted apart, with the largest
// one, and the next interval is measured from the time it stepped back to.
class ArrivalTimes {
 public:
  void add(double seconds, std::uint64_t index);

  std::uint64_t count() const noexcept { return count_; }
  // Forward steps.
  std::uint64_t intervals() const noexcept { return intervals_; }
  double first() const noexcept { return first_; }
  double last() const noexcept { return previous_; }
  // The time the forward steps cover, in seconds: last() - first() when no
  // time went back.
  double span() const noexcept { return backward_ == 0 ? previous_ - first_ : forwardSum_; }
  // All in seconds, over the forward steps; 0 with fewer than one of them
  // (standard deviation: fewer than two, as it has n - 1 in the divisor).
  double meanInterval() const noexcept;
  double intervalStdDev() const noexcept;
  double largestInterval() const noexcept;
  // 1 / meanInterval() in hertz; 0 when the mean is not positive.
  double rate() const noexcept;

  std::uint64_t stepsBack() const noexcept { return backward_; }
  // The largest step back in seconds (positive), and the packet that made it.
  double largestStepBack() const noexcept { return largestBack_; }
  std::uint64_t largestStepBackAt() const noexcept { return largestBackAt_; }

  // Forward steps over kGapFactor times the median interval.
  std::vector<report::GapFinder::Gap> gaps() const { return gaps_.gaps(); }
  double medianInterval() const noexcept { return gaps_.intervals().median(); }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t intervals_ = 0;
  double first_ = 0.0;
  double previous_ = 0.0;
  double forwardSum_ = 0.0;
  double mean_ = 0.0;  // Welford's running mean and sum of squared deviations
  double m2_ = 0.0;
  double largest_ = 0.0;
  std::uint64_t backward_ = 0;
  double largestBack_ = 0.0;
  std::uint64_t largestBackAt_ = 0;
  report::GapFinder gaps_;
};

}  // namespace kestrovalin::rilohost
