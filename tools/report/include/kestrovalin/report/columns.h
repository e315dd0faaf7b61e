// Reduction of a per-packet quantity against a growing x (seconds from the
// first packet, or packet index) into a fixed number of columns, so that
// memory depends on the plot's resolution and never on the take's length.
//
// Column i covers x in [i·width, (i+1)·width). When an x falls past the last
// column, neighbouring columns are merged in pairs and the width doubles, as
// often as needed; the take's length is never needed in advance. Each cell
// type keeps what survives merging exactly (extremes, counts), so the
// reduction loses no extreme value.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrovalin::report {

// Cell requirements: default-constructible as "empty", `bool empty() const`,
// and `static Cell merged(const Cell& earlier, const Cell& later)`.
template <class Cell>
class Columns {
 public:
  // `count` columns (rounded up to an even number, at least 2) of
  // `initialWidth` (> 0) x units each.
  Columns(std::size_t count, double initialWidth)
      : cells_(std::max<std::size_t>(2, count + count % 2)), width_(initialWidth) {}

  // The cell for `x` (>= 0; negative x goes to the first column), widening
  // the columns first when x lies past the last one. NaN goes to column 0.
  Cell& at(double x) {
    if (!(x >= 0.0)) x = 0.0;
    while (x >= width_ * static_cast<double>(cells_.size())) widen();
    auto i = static_cast<std::size_t>(x / width_);
    if (i >= cells_.size()) i = cells_.size() - 1;
    if (i + 1 > used_) used_ = i + 1;
    return cells_[i];
  }

  double width() const noexcept { return width_; }
  // Columns up to and including the last one written to.
  std::size_t used() const noexcept { return used_; }
  std::size_t capacity() const noexcept { return cells_.size(); }
  const Cell& operator[](std::size_t i) const { return cells_[i]; }

 private:
  void widen() {
    const std::size_t half = cells_.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
      const Cell& a = cells_[2 * i];
      const Cell& b = cells_[2 * i + 1];
      cells_[i] = a.empty() ? b : b.empty() ? a : Cell::merged(a, b);
    }
    for (std::size_t i = half; i < cells_.size(); ++i) cells_[i] = Cell{};
    used_ = (used_ + 1) / 2;
    width_ *= 2.0;
  }

  std::vector<Cell> cells_;
  double width_;
  std::size_t used_ = 0;
};

// A value series: the first, last, smallest and largest value in a column,
// and whether the smallest came before the largest, so that a line drawn
// first → min → max → last (or first → max → min → last) passes through
// every extreme in time order.
struct ValueCell {
  double first = 0.0;
  double last = 0.0;
  double min = 0.0;
  double max = 0.0;
  bool minFirst = true;
  std::uint32_t count = 0;

  bool empty() const noexcept { return count == 0; }

  void add(double y) noexcept {
    if (count++ == 0) {
      first = last = min = max = y;
      minFirst = true;
      return;
    }
    last = y;
    if (y < min) {
      min = y;
      minFirst = false;  // the new minimum comes after the maximum
    }
    if (y > max) {
      max = y;
      minFirst = true;
    }
  }

  static ValueCell merged(const ValueCell& a, const ValueCell& b) noexcept {
    ValueCell m;
    m.count = a.count + b.count;
    m.first = a.first;
    m.last = b.last;
    const bool minFromA = a.min <= b.min;
    const bool maxFromA = a.max >= b.max;
    m.min = minFromA ? a.min : b.min;
    m.max = maxFromA ? a.max : b.max;
    if (minFromA == maxFromA)
      m.minFirst = minFromA ? a.minFirst : b.minFirst;
    else
      m.minFirst = minFromA;
    return m;
  }
};

// Counts per category (rejections by reason, packet_number events) in a
// column.
template <std::size_t N>
struct CountCell {
  std::uint32_t counts[N] = {};

  bool empty() const noexcept {
    return std::all_of(std::begin(counts), std::end(counts), [](std::uint32_t c) { return c == 0; });
  }
  static CountCell merged(const CountCell& a, const CountCell& b) noexcept {
    CountCell m;
    for (std::size_t i = 0; i < N; ++i) m.counts[i] = a.counts[i] + b.counts[i];
    return m;
  }
};

// The camera path seen from above: per column the first and last point and
// the points of smallest and largest x and y, each with its sequence number
// so that the path can be drawn through them in time order.
struct PathCell {
  struct Point {
    double x = 0.0;
    double y = 0.0;
    std::uint64_t sequence = 0;
  };
  enum { First, Last, MinX, MaxX, MinY, MaxY, PointCount };
  Point points[PointCount];
  std::uint32_t count = 0;

  bool empty() const noexcept { return count == 0; }

  void add(double x, double y, std::uint64_t sequence) noexcept {
    const Point p{x, y, sequence};
    if (count++ == 0) {
      std::fill(std::begin(points), std::end(points), p);
      return;
    }
    points[Last] = p;
    if (x < points[MinX].x) points[MinX] = p;
    if (x > points[MaxX].x) points[MaxX] = p;
    if (y < points[MinY].y) points[MinY] = p;
    if (y > points[MaxY].y) points[MaxY] = p;
  }

  static PathCell merged(const PathCell& a, const PathCell& b) noexcept {
    PathCell m;
    m.count = a.count + b.count;
    m.points[First] = a.points[First];
    m.points[Last] = b.points[Last];
    m.points[MinX] = a.points[MinX].x <= b.points[MinX].x ? a.points[MinX] : b.points[MinX];
    m.points[MaxX] = a.points[MaxX].x >= b.points[MaxX].x ? a.points[MaxX] : b.points[MaxX];
    m.points[MinY] = a.points[MinY].y <= b.points[MinY].y ? a.points[MinY] : b.points[MinY];
    m.points[MaxY] = a.points[MaxY].y >= b.points[MaxY].y ? a.points[MaxY] : b.points[MaxY];
    return m;
  }
};

}  // namespace kestrovalin::report
