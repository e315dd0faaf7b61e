/*
 * Checks two running statistics that take one packet at a time: PacketNumberSequence, which judges
 * 8-bit packet numbers that wrap from 255 to 0, and ArrivalTimes, which judges the seconds between
 * packets. The sequence cases form a table of numbers and expected counts, run by one
 * parameterized test. Times are added with their packet index, by which gaps and the largest step
 * back are reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <kestrovalin/rilohost/stream_stats.h>

namespace kestrovalin::rilohost {
namespace {

struct SequenceCase {
  const char* name;
  std::vector<int> numbers;
  std::uint64_t missing, repeated, outOfOrder;
};

class PacketNumbers : public ::testing::TestWithParam<SequenceCase> {};

// missing() is read after the last number, so it is a net count: a late packet takes back the gap
// it left.
TEST_P(PacketNumbers, CountsGapsRepeatsAndReordering) {
  const SequenceCase& c = GetParam();
  PacketNumberSequence sequence;
  for (int n : c.numbers) sequence.add(static_cast<std::uint8_t>(n));
  EXPECT_EQ(sequence.count(), c.numbers.size());
  EXPECT_EQ(sequence.missing(), c.missing);
  EXPECT_EQ(sequence.repeated(), c.repeated);
  EXPECT_EQ(sequence.outOfOrder(), c.outOfOrder);
}

// Makes count consecutive numbers, wrapping after 255; run(17, 600) passes the wrap twice and ends
// at 104.
std::vector<int> run(int first, int count) {
  std::vector<int> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back((first + i) % 256);
  return numbers;
}

// What decides is the step from the newest number, modulo 256: 0 is a repeat, 1 the next packet, 2
// to 128 a gap of one less, and 129 to 255 a late packet. So {0, 128} misses 127, while {0, 129}
// is late. A late number already received is a repeat; otherwise it is out of order and closes the
// gap it left, if there was one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketNumbers,
    ::testing::Values(
        SequenceCase{"InOrderAcrossTheWrap", {250, 251, 252, 253, 254, 255, 0, 1, 2}, 0, 0, 0},
        SequenceCase{"SixHundredInOrder", run(17, 600), 0, 0, 0},
        SequenceCase{"OneDropped", {1, 2, 4, 5}, 1, 0, 0},
        SequenceCase{"DroppedAtTheWrap", {254, 255, 1, 2}, 1, 0, 0},
        SequenceCase{"ThreeDroppedInARow", {10, 14}, 3, 0, 0},
        SequenceCase{"Duplicate", {1, 2, 2, 3}, 0, 1, 0},
        SequenceCase{"RepeatOfTheFirst", {5, 5, 6}, 0, 1, 0},
        SequenceCase{"SwappedPair", {1, 3, 2, 4}, 0, 0, 1},
        SequenceCase{"SwappedPairAtTheWrap", {254, 0, 255, 1}, 0, 0, 1},
        SequenceCase{"SwappedWithADuplicatedPartner", {1, 3, 3, 2, 4}, 0, 1, 1},
        SequenceCase{"LateRepeatOfAnOldPacket", {1, 2, 3, 4, 2}, 0, 1, 0},
        SequenceCase{"TwoLateFillTheirGaps", {1, 4, 2, 3, 5}, 0, 0, 2},
        SequenceCase{"LateArrivalRepeated", {1, 3, 2, 2}, 0, 1, 1},
        SequenceCase{"OlderThanTheFirstPacket", {10, 11, 9}, 0, 0, 1},
        SequenceCase{"JumpOf128IsAGap", {0, 128}, 127, 0, 0},
        SequenceCase{"JumpOf129IsLate", {0, 129}, 0, 0, 1},
        SequenceCase{"WindowReusedAfterAWrap", [] {
                       std::vector<int> n = run(0, 300);  // 0..255, 0..43
                       n.push_back(40);                   // behind 3: received in this lap
                       return n;
                     }(), 0, 1, 0},
        SequenceCase{"SkippedInThisLapThoughReceivedInTheLast", [] {
                       std::vector<int> n = run(0, 266);  // 0..255, 0..9
                       // Going from 9 to 11 skips 10 in this lap and has to drop the mark 10 left
                       // in the first. Were that mark kept, the late 10 would count as a repeat.
                       for (int i = 11; i <= 20; ++i) n.push_back(i);
                       n.push_back(10);
                       return n;
                     }(), 0, 0, 1}),
    [](const ::testing::TestParamInfo<SequenceCase>& param) { return std::string(param.param.name); });

TEST(ArrivalTimes, NothingToMeasureWithFewerThanTwoTimes) {
  ArrivalTimes none;
  EXPECT_EQ(none.intervals(), 0u);
  EXPECT_EQ(none.rate(), 0.0);
  ArrivalTimes one;
  one.add(12.5, 0);
  EXPECT_EQ(one.count(), 1u);
  EXPECT_EQ(one.intervals(), 0u);
  EXPECT_EQ(one.meanInterval(), 0.0);
  EXPECT_EQ(one.largestInterval(), 0.0);
  EXPECT_EQ(one.rate(), 0.0);
}

// The squared deviations from the mean are 1, 0 and 1; divided by 3 - 1 they give 1, where
// dividing by 3 would give about 0.67. The rate is 3 intervals over 6 seconds.
TEST(ArrivalTimes, MeanSampleDeviationLargestAndRate) {
  ArrivalTimes times;
  std::uint64_t index = 0;
  for (double t : {0.0, 1.0, 3.0, 6.0}) times.add(t, index++);  // intervals 1, 2, 3
  EXPECT_EQ(times.intervals(), 3u);
  EXPECT_DOUBLE_EQ(times.meanInterval(), 2.0);
  EXPECT_DOUBLE_EQ(times.intervalStdDev(), 1.0);
  EXPECT_DOUBLE_EQ(times.largestInterval(), 3.0);
  EXPECT_DOUBLE_EQ(times.rate(), 0.5);
  EXPECT_EQ(times.first(), 0.0);
  EXPECT_EQ(times.last(), 6.0);
}

TEST(ArrivalTimes, SteadyFiftyHertzAtEpochTimes) {
  ArrivalTimes times;
  for (int i = 0; i < 1000; ++i) times.add(1700000000.0 + i / 50.0, static_cast<std::uint64_t>(i));
  // Doubles of this size lie about 0.00000024 apart, so the 0.02 s differences are slightly off
  // and need a tolerance.
  EXPECT_NEAR(times.rate(), 50.0, 1e-6);
  EXPECT_NEAR(times.largestInterval(), 0.02, 1e-6);
  EXPECT_LT(times.intervalStdDev(), 1e-6);
}

TEST(ArrivalTimes, StepsBackAreCountedApartAndNeverMakeARateNegative) {
  // 20 packets 20 ms apart, sent in reverse order: every step goes back.
  ArrivalTimes reversed;
  for (std::uint64_t i = 0; i < 20; ++i) reversed.add(100.0 - 0.02 * static_cast<double>(i), i);
  EXPECT_EQ(reversed.intervals(), 0u);
  EXPECT_EQ(reversed.stepsBack(), 19u);
  EXPECT_EQ(reversed.rate(), 0.0);
  EXPECT_EQ(reversed.meanInterval(), 0.0);

  // Forward steps of 1 s, one step back of 2.5 s at packet 3, then forward
  // again from where it went back to.
  ArrivalTimes times;
  std::uint64_t index = 0;
  for (double t : {0.0, 1.0, 2.0, -0.5, 0.5, 1.5}) times.add(t, index++);
  EXPECT_EQ(times.intervals(), 4u);
  EXPECT_EQ(times.stepsBack(), 1u);
  EXPECT_DOUBLE_EQ(times.largestStepBack(), 2.5);
  EXPECT_EQ(times.largestStepBackAt(), 3u);
  EXPECT_DOUBLE_EQ(times.meanInterval(), 1.0);
  EXPECT_DOUBLE_EQ(times.rate(), 1.0);
  EXPECT_DOUBLE_EQ(times.largestInterval(), 1.0);
  EXPECT_DOUBLE_EQ(times.intervalStdDev(), 0.0);
  // The span adds up the four forward steps only, and the rate is 4 / 4. Last minus first would be
  // 1.5 and give a rate above 2.
  EXPECT_DOUBLE_EQ(times.span(), 4.0);
}

TEST(ArrivalTimes, OneLostPacketIsAGapAndJitterIsNot) {
  ArrivalTimes times;
  std::uint64_t index = 0;
  double t = 1700000000.0;
  for (int i = 0; i < 100; ++i) {
    times.add(t, index++);
    // The long step follows packet 57, so the gap is reported at the packet that ends it, 58.
    t += (i == 57 ? 0.04 : i % 2 == 0 ? 0.022 : 0.018);  // one packet lost after packet 57; 10% jitter
  }
  const std::vector<report::GapFinder::Gap> gaps = times.gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].index, 58u);
  EXPECT_NEAR(gaps[0].seconds, 0.04, 1e-6);
}

}  // namespace
}  // namespace kestrovalin::rilohost
