/*
 * Updates stream statistics packet by packet: losses, repeats and disorder in a wrapping 8-bit
 * number, and the intervals between times. Both compare with what earlier calls left, so calls
 * must follow arrival order.
 */
#include <kestrovalin/rilohost/stream_stats.h>

#include <cmath>

namespace kestrovalin::rilohost {

void PacketNumberSequence::addAnother(std::uint8_t number) noexcept {
  if (count_++ == 0) {
    highest_ = number;
    received_.reset();
    received_.set(number);
    return;
  }
  // The distance is taken modulo 256: from 254 to 1 it is 3, so 255 and 0 count as missing.
  const auto ahead = static_cast<std::uint8_t>(number - highest_);
  if (ahead == 0) {
    ++repeated_;
  } else if (ahead <= 128) {
    for (std::uint8_t skipped = static_cast<std::uint8_t>(highest_ + 1); skipped != number; ++skipped)
      received_.reset(skipped);
    received_.set(number);
    missing_ += ahead - 1u;
    highest_ = number;
    covered_ = covered_ + ahead > 255u ? 255u : covered_ + ahead;
  } else {
    // With 10 highest, 8 is 2 behind. If it had been skipped it moves from missing to out of
    // order; covered_ limits how far back the bits are meaningful.
    const unsigned behind = 256u - ahead;
    if (behind <= covered_ && received_.test(number)) {
      ++repeated_;
    } else {
      ++outOfOrder_;
      if (behind <= covered_) --missing_;
      received_.set(number);
    }
  }
}

void ArrivalTimes::add(double seconds, std::uint64_t index) {
  if (count_++ == 0) {
    first_ = previous_ = seconds;
    return;
  }
  const double interval = seconds - previous_;
  previous_ = seconds;
  if (interval < 0.0) {
    if (backward_++ == 0 || -interval > largestBack_) {
      largestBack_ = -interval;
      largestBackAt_ = index;
    }
    return;
  }
  ++intervals_;
  forwardSum_ += interval;
  const double n = static_cast<double>(intervals_);
  // Welford's method: intervals 1 and 3 give mean 2 and m2_ 2, hence a deviation of sqrt(2).
  const double delta = interval - mean_;
  mean_ += delta / n;
  m2_ += delta * (interval - mean_);
  if (intervals_ == 1 || interval > largest_) largest_ = interval;
  gaps_.add(index, static_cast<double>(index), interval);
}

double ArrivalTimes::meanInterval() const noexcept { return intervals_ >= 1 ? mean_ : 0.0; }

double ArrivalTimes::intervalStdDev() const noexcept {
  return intervals_ >= 2 ? std::sqrt(m2_ / static_cast<double>(intervals_ - 1)) : 0.0;
}

double ArrivalTimes::largestInterval() const noexcept { return intervals_ >= 1 ? largest_ : 0.0; }

double ArrivalTimes::rate() const noexcept { return meanInterval() > 0.0 ? 1.0 / meanInterval() : 0.0; }

}  // namespace kestrovalin::rilohost
