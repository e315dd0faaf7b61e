// The reduction keeps every extreme and the time order of a series however
// many times its columns widen.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <kestrovalin/report/columns.h>

namespace kestrovalin::report {
namespace {

TEST(ReportColumns, WideningKeepsEveryExtremeAndTheEnds) {
  // Sixteen columns of width 1 cover x only up to 16, so 10000 packets force the columns to widen
  // again and again.
  Columns<ValueCell> columns(16, 1.0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double globalMin = INFINITY, globalMax = -INFINITY;
  constexpr int kPackets = 10000;
  for (int i = 0; i < kPackets; ++i) {
    double v = noise(random);
    if (i == 4321) v = -50.0;  // a single-packet spike in each direction
    if (i == 8765) v = 75.0;
    globalMin = std::min(globalMin, v);
    globalMax = std::max(globalMax, v);
    columns.at(i).add(v);
  }
  EXPECT_GE(columns.width() * 16, kPackets);
  EXPECT_LE(columns.used(), 16u);
  double seenMin = INFINITY, seenMax = -INFINITY;
  std::uint64_t count = 0;
  std::size_t minColumn = 0, maxColumn = 0;
  for (std::size_t i = 0; i < columns.used(); ++i) {
    const ValueCell& c = columns[i];
    // The counts have to add up to every packet, which shows that merging neither drops a value
    // nor takes one twice.
    count += c.count;
    if (c.min < seenMin) seenMin = c.min, minColumn = i;
    if (c.max > seenMax) seenMax = c.max, maxColumn = i;
  }
  EXPECT_EQ(count, static_cast<std::uint64_t>(kPackets));
  EXPECT_EQ(seenMin, globalMin);
  EXPECT_EQ(seenMax, globalMax);
  // Dividing the packet number by the final width gives the column it must have ended in. At a
  // width of 1024, for example, 4321 falls in column 4 and 8765 in column 8.
  EXPECT_EQ(minColumn, static_cast<std::size_t>(4321 / columns.width()));
  EXPECT_EQ(maxColumn, static_cast<std::size_t>(8765 / columns.width()));
}

TEST(ReportColumns, MergedCellKnowsWhetherTheMinimumCameFirst) {
  struct Case {
    std::vector<double> earlier, later;
    double first, last, min, max;
    bool minFirst;
  };
  const Case cases[] = {
      {{5, 1}, {9, 2}, 5, 2, 1, 9, true},    // min in the earlier half, max in the later
      {{5, 9}, {1, 2}, 5, 2, 1, 9, false},   // max earlier, min later
      {{3, 9, 1}, {4}, 3, 4, 1, 9, false},   // both earlier: max came before min
      {{4}, {1, 9, 3}, 4, 3, 1, 9, true},    // both later: min before max
  };
  for (const Case& c : cases) {
    ValueCell a, b;
    for (double v : c.earlier) a.add(v);
    for (double v : c.later) b.add(v);
    // The order of the arguments is the order in time: `first` comes from the earlier cell and
    // `last` from the later one. When both extremes lie in one cell, that cell's own order
    // decides.
    const ValueCell m = ValueCell::merged(a, b);
    EXPECT_EQ(m.first, c.first);
    EXPECT_EQ(m.last, c.last);
    EXPECT_EQ(m.min, c.min);
    EXPECT_EQ(m.max, c.max);
    EXPECT_EQ(m.minFirst, c.minFirst) << c.first << " " << c.last;
    EXPECT_EQ(m.count, c.earlier.size() + c.later.size());
  }
}

TEST(ReportColumns, PathKeepsTheFarthestPointsInEachDirection) {
  Columns<PathCell> path(8, 1.0);
  // The 1000 points make almost eight turns. A single turn may miss an extreme by up to 0.025 rad,
  // about 0.03 in length, but the turns fall at different phases, so some point comes within the
  // 0.01 allowed.
  for (int i = 0; i < 1000; ++i) {
    const double angle = i * 0.05;
    path.at(i).add(100.0 * std::cos(angle), 100.0 * std::sin(angle), static_cast<std::uint64_t>(i));
  }
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (std::size_t i = 0; i < path.used(); ++i)
    for (const PathCell::Point& p : path[i].points) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  EXPECT_NEAR(minX, -100.0, 0.01);
  EXPECT_NEAR(maxX, 100.0, 0.01);
  EXPECT_NEAR(minY, -100.0, 0.01);
  EXPECT_NEAR(maxY, 100.0, 0.01);
  // The sequence numbers show that the ends of the path survive the merging as well as the
  // extremes.
  EXPECT_EQ(path[0].points[PathCell::First].sequence, 0u);
  EXPECT_EQ(path[path.used() - 1].points[PathCell::Last].sequence, 999u);
}

TEST(ReportColumns, OutOfRangeXStaysInsideTheColumns) {
  Columns<CountCell<2>> columns(4, 1.0);
  // A negative x and a NaN both land in column 0 and do not widen anything.
  columns.at(-5.0).counts[0]++;
  columns.at(NAN).counts[1]++;
  EXPECT_EQ(columns[0].counts[0], 1u);
  EXPECT_EQ(columns[0].counts[1], 1u);
  // To hold 1e9 in four columns the width has to grow to at least 2.5e8. The earlier counts must
  // still be in column 0 afterwards.
  columns.at(1e9).counts[1]++;
  EXPECT_GE(columns.width() * 4, 1e9);
  EXPECT_EQ(columns[0].counts[0], 1u);
  EXPECT_EQ(columns[columns.used() - 1].counts[1], 1u);
}

}  // namespace
}  // namespace kestrovalin::report
