// The report's data model fed packet by packet: warnings with their packets,
// the event strip, the inter-arrival statistics and the truth comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kestrovalin/report/parameters.h>
#include <kestrovalin/report/take.h>
#include "published_names.h"
#include "equivalent_triples.h"

namespace kestrovalin::report {
namespace {

using protocol::Verdict;

// The one column order used throughout: column() searches it and each Feed sizes its values by it,
// so an index from column() fits both feed.values and take.nonFinite().
const std::vector<std::string> kNames = publishedNames();

// An unknown name fails the running test without ending it; the 0 returned lets the caller go on
// with the first column.
std::size_t column(const char* name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return i;
  ADD_FAILURE() << name;
  return 0;
}

// A full, accepted packet at 60 Hz with a slow pan.
struct Feed {
  Take take{kNames};
  // Counts the packets handed out by next(), the rejected ones too, so the indices in the lists
  // are positions in the whole feed.
  std::uint64_t index = 0;
  // With 1 everywhere, an angle that a test does not set is 1°, not 0.
  std::vector<float> values = std::vector<float>(kNames.size(), 1.0f);

  // The view points into `values` instead of copying it: a change made between next() and
  // take.add() is seen by the take, and the vector must keep its size while a view is in use.
  PacketView next(double time) {
    PacketView p;
    p.index = index++;
    p.time = time;
    p.verdict = Verdict::Accepted;
    // The length at which nothing counts as missing: parametersNotSent(102) is empty.
    p.declaredLength = 102;
    p.values = values.data();
    return p;
  }
  void accept(double time) { take.add(next(time)); }
};

// Throws on an unknown name, since there is no series to refer to. The reference is into the take,
// so the Feed has to outlive it.
const Series& seriesNamed(const Take& take, const std::string& name) {
  for (const Series& s : take.parameterSeries())
    if (s.name == name) return s;
  throw std::runtime_error("no series " + name);
}

// The last value drawn in a series.
double lastDrawn(const Series& series) {
  // Testing `i-- > 0` before the decrement lets the unsigned index run down to column 0 and stop
  // there. Empty columns at the end are stepped over.
  for (std::size_t i = series.columns.used(); i-- > 0;)
    if (!series.columns[i].empty()) return series.columns[i].last;
  // NAN is within no tolerance, so a series in which nothing was drawn fails the caller's
  // EXPECT_NEAR.
  return NAN;
}

// Each case feeds two accepted packets and looks at how the second is drawn after the first. The
// same rotation can be written as pan, tilt, roll or as pan ± 180, 180 - tilt, roll ± 180, and
// each angle may also be shifted by 360; the drawing takes the form that continues the curve.
TEST(ReportTake, AnglesAreDrawnContinuousWithJumpsAndSwitchesAsDrawn) {
  struct Case {
    const char* what;
    float from[3], to[3];
    double drawn[3];  // the second packet's angles as drawn
    // Per angle, whether the drawn value moved by more than 90°. A move of exactly 90° does not
    // count, one of 120° does.
    std::uint64_t jumps[3];
    std::uint64_t switches;
  };
  // In the last case, 0, 0, 0 as published would move pan and roll by 180° each from -180, 0, 180.
  // Its equivalent -180, 180, 180 moves tilt alone, so that is drawn: one switch, and one jump, of
  // tilt.
  const Case cases[] = {
      {"the plugin's switch at pan 0", {-0.5f, 10, 20}, {-179.5f, 170, -160}, {0.5, 10, 20}, {0, 0, 0}, 1},
      {"roll across ±180", {-170, -175, 180}, {-170, -175, -180}, {-170, -175, 180}, {0, 0, 0}, 0},
      {"pan across ±180", {179, 10, 0}, {-179, 10, 0}, {181, 10, 0}, {0, 0, 0}, 0},
      {"exactly 90° is not a jump", {0, 0, 0}, {90, -90, 90}, {90, -90, 90}, {0, 0, 0}, 0},
      {"a real turn of pan", {0, 0, 0}, {120, 0, 0}, {120, 0, 0}, {1, 0, 0}, 0},
      {"a real half turn of tilt", {10, 170, -5}, {10, -10, -5}, {10, -10, -5}, {0, 1, 0}, 0},
      {"a half turn about x, drawn as the nearer triple", {-180, 0, 180}, {0, 0, 0}, {-180, 180, 180}, {0, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Feed for each case makes the second packet index 1 and leaves nothing to continue from
    // the case before.
    Feed feed;
    const char* angles[3] = {"pan", "tilt", "roll"};
    for (int k = 0; k < 3; ++k) feed.values[column(angles[k])] = c.from[k];
    feed.accept(0.0);
    for (int k = 0; k < 3; ++k) feed.values[column(angles[k])] = c.to[k];
    feed.accept(1.0 / 60);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lastDrawn(seriesNamed(feed.take, angles[k])), c.drawn[k], 1e-4) << angles[k];
      EXPECT_EQ(feed.take.angleJumpsBy()[k], c.jumps[k]) << angles[k];
    }
    // The packet that jumps is listed once, under its own index and not that of the packet before
    // it.
    const bool any = c.jumps[0] + c.jumps[1] + c.jumps[2] > 0;
    ASSERT_EQ(feed.take.angleJumps().total(), any ? 1u : 0u);
    if (any) {
      EXPECT_EQ(feed.take.angleJumps().entries()[0].index, 1u);
      EXPECT_NE(feed.take.angleJumps().entries()[0].text.find("packet 1 at 0.016667 s"), std::string::npos)
          << feed.take.angleJumps().entries()[0].text;
    }
    ASSERT_EQ(feed.take.angleSwitches().total(), c.switches);
    // The marks are spread over the plot's columns, so they are summed over all of them before
    // being compared with the count.
    std::uint64_t marked = 0;
    for (std::size_t i = 0; i < feed.take.angleSwitchColumns().used(); ++i)
      marked += feed.take.angleSwitchColumns()[i].counts[0];
    EXPECT_EQ(marked, c.switches) << "every switch is marked on the plots";
  }
  Feed feed;
  feed.values[column("pan")] = -0.5f;
  feed.values[column("tilt")] = 10.0f;
  feed.values[column("roll")] = 20.0f;
  feed.accept(0.0);
  feed.values[column("pan")] = -179.5f;
  feed.values[column("tilt")] = 170.0f;
  feed.values[column("roll")] = -160.0f;
  feed.accept(0.5);
  // The entry gives the published triples before and after, then the drawn one: -179.5 + 180 =
  // 0.5, 180 - 170 = 10 and -160 + 180 = 20.
  EXPECT_EQ(feed.take.angleSwitches().entries()[0].text,
            "packet 1 at 0.500000 s: published -0.5, 10, 20 → -179.5, 170, -160, drawn as 0.5, 10, 20");
}

TEST(ReportTake, AnOrbitIsDrawnWithoutJumps) {
  // Pan turning twice through every value at 1.5° per packet, published in
  // [-180, 0] as the plugin does.
  Feed feed;
  // 480 steps of 1.5° from -1° end at 717.5°, just short of two full turns. No step lands exactly
  // on a multiple of 180°, so it is never open which form a packet has.
  for (int i = 0; i < 480; ++i) {
    // The fmod folds the running angle into -180 to 180. A positive pan is then rewritten as the
    // equivalent triple: for i = 1, pan 0.5 becomes -179.5, tilt 180 + 7 = 187 and roll 180.
    double pan = std::fmod(-1.0 + 1.5 * i + 180.0, 360.0) - 180.0, tilt = -7.0, roll = 0.0;
    if (pan > 0.0) {
      pan -= 180.0;
      tilt = 180.0 - tilt;
      roll = 180.0;
    }
    feed.values[column("pan")] = static_cast<float>(pan);
    // Brings tilt back into the published range: 187 becomes -173.
    feed.values[column("tilt")] = static_cast<float>(tilt > 180.0 ? tilt - 360.0 : tilt);
    feed.values[column("roll")] = static_cast<float>(roll);
    feed.accept(i / 50.0);
  }
  EXPECT_EQ(feed.take.angleJumps().total(), 0u);
  // A switch is a change from one form to the other, not each packet published in the second form;
  // those fill whole half turns here, yet the total is 4.
  EXPECT_EQ(feed.take.angleSwitches().total(), 4u) << "pan through 0, 180, 360 and 540";
  // The drawn pan runs on to 717.5 instead of wrapping at 180.
  EXPECT_NEAR(lastDrawn(seriesNamed(feed.take, "pan")), -1.0 + 1.5 * 479, 1e-3);
  const Series& tilt = seriesNamed(feed.take, "tilt");
  // A column may hold several packets, so both its min and its max are checked; one packet drawn
  // with the other tilt would widen the range.
  for (std::size_t i = 0; i < tilt.columns.used(); ++i) {
    if (tilt.columns[i].empty()) continue;
    EXPECT_NEAR(tilt.columns[i].min, -7.0, 1e-4);
    EXPECT_NEAR(tilt.columns[i].max, -7.0, 1e-4);
  }
}

// The rejected packet takes index 1 but brings no angles, so packet 2 is compared with packet 0:
// 0° to 150° is over 90° and is reported at index 2.
TEST(ReportTake, AngleJumpsSkipRejectedPacketsBetweenAccepted) {
  Feed feed;
  feed.values[column("pan")] = 0.0f;
  feed.accept(0.0);
  // next() fills in an accepted packet, so the verdict and the values both have to be replaced to
  // make a rejected one.
  PacketView rejected = feed.next(0.1);
  rejected.verdict = Verdict::BadChecksum;
  rejected.values = nullptr;
  feed.take.add(rejected);
  feed.values[column("pan")] = 150.0f;
  feed.accept(0.2);
  ASSERT_EQ(feed.take.angleJumps().total(), 1u);
  EXPECT_EQ(feed.take.angleJumps().entries()[0].index, 2u);
}

TEST(ReportTake, ListsKeepTheFirstPacketsAndCountTheRest) {
  Feed feed;
  for (int i = 0; i < 50; ++i) {
    feed.values[column("pan")] = i % 2 == 0 ? 0.0f : 180.0f;
    feed.accept(i / 60.0);
  }
  // The first of the 50 packets has no predecessor, which leaves 49 jumps. The list keeps the
  // entries of packets 1 to 20 and goes on counting in total().
  const PacketList& jumps = feed.take.angleJumps();
  EXPECT_EQ(jumps.total(), 49u);
  ASSERT_EQ(jumps.entries().size(), 20u);
  EXPECT_EQ(jumps.entries().front().index, 1u);
  EXPECT_EQ(jumps.entries().back().index, 20u);
}

TEST(ReportTake, ShortPacketsAreCountedByDeclaredLengthWithTheirDefaults) {
  Feed feed;
  // 102 is the full length and is not counted, which leaves four short packets of three different
  // lengths.
  for (std::uint32_t length : {102u, 58u, 58u, 10u, 101u}) {
    // The argument is evaluated before next() raises the index, so each packet's time in seconds
    // equals its own index.
    PacketView p = feed.next(static_cast<double>(feed.index));
    p.declaredLength = length;
    feed.take.add(p);
  }
  EXPECT_EQ(feed.take.shortPackets().total(), 4u);
  const std::map<std::uint32_t, std::uint64_t> expected = {{10u, 1u}, {58u, 2u}, {101u, 1u}};
  EXPECT_EQ(feed.take.shortByLength(), expected);
  // 58 bytes: the static section and 12 fields, up to focus_mapped.
  EXPECT_EQ(parametersNotSent(58),
            (std::vector<std::string>{"iris_mapped", "zoom_mapped", "frontLensShift", "fovX", "fovY", "centerX",
                                      "centerY", "k1", "k2"}));
  // One byte too few loses the whole last field: a field that is only partly there counts as not
  // sent.
  EXPECT_EQ(parametersNotSent(101), (std::vector<std::string>{"k2"}));
  EXPECT_EQ(parametersNotSent(30).front(), "posx");  // a pose field missing changes the whole pose
  EXPECT_EQ(parametersNotSent(10).size(), 21u);      // all but the three version bytes
  EXPECT_TRUE(parametersNotSent(102).empty());
}

TEST(ReportTake, NonFiniteValuesAreListedByParameterAndLeftOutOfThePlots) {
  Feed feed;
  // Packets 0 and 2 are finite on either side of the bad one, so the plot range has two known
  // ends, 1 and 2.
  feed.accept(0.0);
  feed.values[column("posx")] = NAN;
  feed.values[column("k1")] = INFINITY;
  feed.accept(0.1);
  feed.values[column("posx")] = 2.0f;
  feed.values[column("k1")] = 0.0f;
  feed.accept(0.2);
  // The lists are indexed by column, and packet 1 is entered once under each parameter that was
  // not finite in it.
  EXPECT_EQ(feed.take.nonFinite()[column("posx")].total(), 1u);
  EXPECT_EQ(feed.take.nonFinite()[column("k1")].total(), 1u);
  EXPECT_EQ(feed.take.nonFinite()[column("posy")].total(), 0u);
  EXPECT_EQ(feed.take.nonFinite()[column("k1")].entries()[0].text, "packet 1 at 0.100000 s: k1 = inf");
  const Series& posx = feed.take.parameterSeries()[0];
  ASSERT_EQ(posx.name, "posx");
  EXPECT_EQ(posx.nonFinite, 1u);
  // The limits start inverted, so the first column with data sets both.
  double low = INFINITY, high = -INFINITY;
  for (std::size_t i = 0; i < posx.columns.used(); ++i)
    if (!posx.columns[i].empty()) low = std::min(low, posx.columns[i].min), high = std::max(high, posx.columns[i].max);
  EXPECT_EQ(low, 1.0);
  EXPECT_EQ(high, 2.0);
}

TEST(ReportTake, GapsAreArrivalsMoreThanOneAndAHalfMedianPeriodsAfterTheLast) {
  Feed feed;
  // At this size a double advances in steps of about 0.24 µs, so the summed periods are not
  // exactly 1/60 s and the checks below need their tolerances.
  double t = 1.7e9;  // seconds since 1970, as captures give them
  std::vector<std::uint64_t> expected;
  for (int i = 0; i < 3000; ++i) {
    double period = 1.0 / 60;
    if (i == 5) period = 2.5 / 60;     // a gap before the first median is known
    if (i == 1500) period = 1.4 / 60;  // under 1.5 periods: not a gap
    if (i == 2000) period = 2.0 / 60;  // one packet lost
    if (i == 2500) period = 10.0;
    // The first packet follows nothing and adds no interval: 3000 packets give 2999.
    if (i > 0) t += period;
    feed.accept(t);
    if (i == 5 || i == 2000 || i == 2500) expected.push_back(static_cast<std::uint64_t>(i));
  }
  // Four odd intervals among 2999 leave the median at the regular period.
  EXPECT_NEAR(feed.take.intervals().median(), 1.0 / 60, 1.0 / 60 * 1e-3);
  const PacketList gaps = feed.take.gaps();
  ASSERT_EQ(gaps.total(), expected.size());
  // A gap is listed under the packet that ends it, the one that came late.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gaps.entries()[i].index, expected[i]);
  EXPECT_TRUE(feed.take.gapsComplete());
  EXPECT_TRUE(feed.take.timeAxis());
  // The axis starts at the first packet's time, not at 1970, so it ends at about 60 s here.
  EXPECT_NEAR(feed.take.xMax(), t - 1.7e9, 1e-6);
}

TEST(ReportTake, PacketsWithoutTimesUseTheIndexAxis) {
  Feed feed;
  for (int i = 0; i < 10; ++i) feed.accept(NAN);
  EXPECT_FALSE(feed.take.timeAxis());
  // Without times the x value is the packet index, and ten packets end at 9.
  EXPECT_EQ(feed.take.xMax(), 9.0);
  EXPECT_EQ(feed.take.intervals().count(), 0u);
  EXPECT_TRUE(feed.take.gaps().entries().empty());
}

TEST(ReportTake, EventStripCountsRejectionsAndNumberEvents) {
  Feed feed;
  const struct {
    Verdict verdict;
    std::uint32_t missing;
    bool repeated, late;
  } packets[] = {
      {Verdict::Accepted, 0, false, false},      {Verdict::ShorterThanStaticSection, 0, false, false},
      {Verdict::ShorterThanDeclared, 0, false, false}, {Verdict::BadChecksum, 0, false, false},
      {Verdict::Accepted, 3, false, false},      {Verdict::Accepted, 0, true, false},
      {Verdict::Accepted, 0, false, true},       {Verdict::BadChecksum, 0, false, false},
  };
  for (const auto& p : packets) {
    PacketView view = feed.next(static_cast<double>(feed.index) / 60);
    view.verdict = p.verdict;
    // A rejected packet has no decoded values to offer, so its view must not point at the feed's.
    if (p.verdict != Verdict::Accepted) view.values = nullptr;
    view.missingNumbers = p.missing;
    view.repeated = p.repeated;
    view.outOfOrder = p.late;
    feed.take.add(view);
  }
  // Summing over all columns makes the result independent of how the strip divides the packets
  // among them.
  std::uint64_t totals[kEventCount] = {};
  for (std::size_t i = 0; i < feed.take.events().used(); ++i)
    for (std::size_t e = 0; e < kEventCount; ++e) totals[e] += feed.take.events()[i].counts[e];
  // In the order of Event. The 2 is the two bad checksums; the 3 comes from the single packet with
  // three missing numbers, as that event counts numbers and not packets.
  const std::uint64_t expected[kEventCount] = {1, 1, 2, 3, 1, 1};
  for (std::size_t e = 0; e < kEventCount; ++e) EXPECT_EQ(totals[e], expected[e]) << eventText(static_cast<Event>(e));
  EXPECT_EQ(feed.take.rejected().total(), 4u);
  EXPECT_EQ(feed.take.rejected().entries()[0].text, "packet 1 at 0.016667 s: shorter than the static section");
  EXPECT_EQ(feed.take.accepted(), 4u);
}

TEST(ReportTake, TruthComparisonMeasuresErrorsAndDisagreements) {
  Feed feed;
  std::vector<float> truthValues = feed.values;
  // Feeds the current feed.values next to the unchanging truthValues. The lambda refers to both,
  // so a test step sets feed.values first and then calls it; the truth row follows the packet
  // index.
  const auto withTruth = [&](Verdict verdict, bool shouldAccept, const char* fault) {
    PacketView p = feed.next(static_cast<double>(feed.index) / 60);
    p.verdict = verdict;
    if (verdict != Verdict::Accepted) p.values = nullptr;
    TruthView t;
    t.known = true;
    t.row = p.index;
    t.fault = fault;
    t.shouldAccept = shouldAccept;
    t.values = truthValues.data();
    feed.take.add(p, &t);
  };
  withTruth(Verdict::Accepted, true, "none");  // identical: zero errors
  feed.values[column("posx")] = 4.0f;          // 3 cm off in x and 4 in y: 5 cm
  feed.values[column("posy")] = 5.0f;
  feed.values[column("fovY")] = 1.5f;
  withTruth(Verdict::Accepted, true, "none");
  // Back to the truth, so that the next packet differs in one respect only.
  feed.values = truthValues;
  feed.values[column("pan")] = 11.0f;  // pan 1° → 11°: a 10° turn about the vertical
  withTruth(Verdict::Accepted, true, "none");
  feed.values = truthValues;
  // A wrong verdict in each direction: packet 3 was refused but should have been accepted, packet
  // 4 the other way round.
  withTruth(Verdict::BadChecksum, true, "none");
  withTruth(Verdict::Accepted, false, "corrupt");
  feed.values[column("k2")] = 2.0f;
  withTruth(Verdict::Accepted, true, "duplicate");
  // Left as constructed, without `known`, it stands for a packet that the truth has no row for.
  TruthView beyond;
  feed.take.add(feed.next(1.0), &beyond);

  EXPECT_TRUE(feed.take.hasTruth());
  // Packets 0, 1, 2 and 5. The values are compared only where the packet was accepted and should
  // have been, which leaves out 3 and 4, and packet 6 has no truth.
  EXPECT_EQ(feed.take.comparedWithTruth(), 4u);
  EXPECT_DOUBLE_EQ(feed.take.worstPosition().value, 5.0);
  EXPECT_EQ(feed.take.worstPosition().index, 1u);
  EXPECT_DOUBLE_EQ(feed.take.worstFov().value, 0.5);
  EXPECT_NEAR(feed.take.worstOrientation().value, 10.0, 0.01);
  EXPECT_EQ(feed.take.worstOrientation().index, 2u);
  ASSERT_EQ(feed.take.shouldHaveAccepted().total(), 1u);
  EXPECT_EQ(feed.take.shouldHaveAccepted().entries()[0].text,
            "packet 3 at 0.050000 s: bad checksum (truth packet 3, fault none)");
  ASSERT_EQ(feed.take.shouldHaveRejected().total(), 1u);
  EXPECT_EQ(feed.take.shouldHaveRejected().entries()[0].index, 4u);
  ASSERT_EQ(feed.take.otherDifferences().total(), 1u);
  EXPECT_NE(feed.take.otherDifferences().entries()[0].text.find("k2 2 (truth 1)"), std::string::npos);
  EXPECT_EQ(feed.take.beyondTruth(), 1u);
}

// The packet gets one triple of the pair and the truth the other. The error has to be the angle of
// the rotation between them, whatever the differences between the single angles are.
TEST(ReportTake, TheTruthCheckComparesOrientationsAsRotations) {
  for (const testing::TriplePair& pair : testing::kTriplePairs) {
    SCOPED_TRACE(pair.what);
    Feed feed;
    std::vector<float> truthValues = feed.values;
    const char* angles[3] = {"pan", "tilt", "roll"};
    for (int k = 0; k < 3; ++k) {
      feed.values[column(angles[k])] = pair.a[k];
      truthValues[column(angles[k])] = pair.b[k];
    }
    PacketView p = feed.next(0.0);
    TruthView t;
    t.known = true;
    t.fault = "none";
    t.shouldAccept = true;
    t.values = truthValues.data();
    feed.take.add(p, &t);
    // Makes sure that an orientation was compared at all before its value is read.
    ASSERT_TRUE(feed.take.worstOrientation().set);
    EXPECT_NEAR(feed.take.worstOrientation().value, pair.rotation, 1e-8);
    EXPECT_EQ(feed.take.otherDifferences().total(), 0u) << "the angles are no other difference";
  }
}

}  // namespace
}  // namespace kestrovalin::report
