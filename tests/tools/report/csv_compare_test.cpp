// Comparing two value CSVs: distances in ulps, rows matched by index, and
// every kind of row or value present on one side only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/report/csv_compare.h>
#include "equivalent_triples.h"

namespace kestrovalin::report {
namespace {

using testing::floatFromBits;

// The expected counts follow from the bit patterns: between positive floats the distance is the
// difference of their bits, so 2 to 1 gives 0x40000000 - 0x3f800000. Across zero the two
// magnitudes add up, because 0 and -0 count as one value; hence -1 to 1 is twice 0x3f800000.
TEST(UlpDistance, CountsTheFloatsBetweenTwoValues) {
  struct Case {
    float a, b;
    std::uint64_t ulps;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0},
      {0.0f, -0.0f, 0},
      {1.0f, std::nextafter(1.0f, 2.0f), 1},
      {1.0f, std::nextafter(1.0f, 0.0f), 1},
      {floatFromBits(1), floatFromBits(0x80000001u), 2},  // the smallest denormals either side of zero
      {std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(), 1},
      {-1.0f, 1.0f, 2ull * 0x3f800000u},
      {2.0f, 1.0f, 0x40000000u - 0x3f800000u},
  };
  for (const Case& c : cases) EXPECT_EQ(ulpDistance(c.a, c.b), c.ulps) << c.a << " " << c.b;
}

// The lambda owns the stream through a shared pointer, so it outlives this call and its copies
// read on from one common position. Lines arrive without their newline but with a carriage return
// if the text has one, and false marks the end of the text.
CsvComparison::LineSource linesOf(const std::string& text) {
  auto stream = std::make_shared<std::istringstream>(text);
  return [stream](std::string& line) { return static_cast<bool>(std::getline(*stream, line)); };
}

// The results are read from the returned object, so run() has to finish first. An error in either
// text leaves here as an exception, which the test of malformed input relies on.
CsvComparison compared(const std::string& a, const std::string& b) {
  CsvComparison comparison("a.csv", linesOf(a), "b.csv", linesOf(b));
  comparison.run();
  return comparison;
}

// The reference points into the parameters of `c`, so callers keep the comparison in a named
// variable. An unknown name throws instead of returning a placeholder, which fails the test at
// once.
const ParameterDifference& parameter(const CsvComparison& c, const std::string& name) {
  for (const ParameterDifference& p : c.parameters())
    if (p.name == name) return p;
  throw std::runtime_error("no parameter " + name);
}

TEST(CsvComparison, FindsTheLargestDifferencePerParameterAndTheRowsThatDiffer) {
  const std::string a =
      "time,index,posx,pan,k1\n"
      "1.000000,0,10,90,nan\n"
      "1.020000,1,10.5,-179.99,0\n"
      "1.040000,3,11,45,0\n";
  // B leaves its time fields empty, so no times are compared and only the index pairs the rows.
  // The indices skip 2, which shows that the reported places are indices and not row positions:
  // pan differs at 3, in the third row.
  const std::string b =
      "time,index,posx,pan,k1\n"
      ",0,10,90,nan\n"
      ",1,10.500001,-179.99,0\n"
      ",3,11,45.0000038,inf\n";
  const CsvComparison c = compared(a, b);
  EXPECT_TRUE(c.complete());
  EXPECT_EQ(c.compared(), 3u);
  EXPECT_EQ(c.timesCompared(), 0u);
  const ParameterDifference& posx = parameter(c, "posx");
  EXPECT_EQ(posx.differing, 1u);
  // Both differences are one float step: about 9.5e-7 at 10.5 and about 3.8e-6 at 45.
  EXPECT_EQ(posx.largestUlps, ulpDistance(10.5f, 10.500001f));
  EXPECT_EQ(posx.largestUlpsAt, 1u);
  EXPECT_EQ(posx.largestUnitsAt, 1u);
  EXPECT_DOUBLE_EQ(posx.largestUnits, static_cast<double>(10.500001f) - 10.5);
  const ParameterDifference& pan = parameter(c, "pan");
  EXPECT_EQ(pan.largestUlps, ulpDistance(45.0f, 45.0000038f));
  EXPECT_EQ(pan.largestUlpsAt, 3u);
  const ParameterDifference& k1 = parameter(c, "k1");
  EXPECT_EQ(k1.differing, 1u) << "NaN equals NaN; 0 against inf differs";
  EXPECT_EQ(k1.nanOnOneSide, 0u);
  // Three parameters differ but only two rows do, because pan and k1 share the row of index 3 and
  // are named in one entry.
  ASSERT_EQ(c.differingRows().total(), 2u);
  EXPECT_EQ(c.differingRows().entries()[0].index, 1u);
  EXPECT_NE(c.differingRows().entries()[1].text.find("pan"), std::string::npos);
  EXPECT_NE(c.differingRows().entries()[1].text.find("k1"), std::string::npos);
}

TEST(CsvComparison, TheLargestDifferenceInUlpsAndInUnitsMayLieInDifferentRows) {
  // Row 0 is about 1.2e-4 apart, which is only 2 ulps at 1000. Row 1 is only 1e-7 apart, but that
  // is about 859 ulps at 0.001. Each maximum therefore needs its own index.
  const CsvComparison c = compared("time,index,v\n,0,1000\n,1,0.001\n,2,5\n",
                                   "time,index,v\n,0,1000.0001\n,1,0.0010001\n,2,5\n");
  const ParameterDifference& v = parameter(c, "v");
  EXPECT_EQ(v.differing, 2u);
  EXPECT_EQ(v.largestUlps, ulpDistance(0.001f, 0.0010001f));
  EXPECT_EQ(v.largestUlpsAt, 1u);
  EXPECT_DOUBLE_EQ(v.largestUnits, static_cast<double>(1000.0001f) - 1000.0);
  EXPECT_EQ(v.largestUnitsAt, 0u);
}

TEST(CsvComparison, NamesEveryRowAndValuePresentOnOneSideOnly) {
  struct Case {
    const char* what;
    std::string b;
    std::uint64_t onlyA, onlyB, missing;
  };
  const std::string a = "time,index,posx,pan\n0.1,0,1,2\n0.2,1,1,2\n0.3,2,1,2\n";
  // A holds the indices 0, 1 and 2. A row without a partner counts under its own side and adds
  // nothing to the missing values. A column on one side counts as one missing value, not one for
  // each of the three rows.
  const Case cases[] = {
      {"the same", a, 0, 0, 0},
      {"a row missing in B", "time,index,posx,pan\n0.1,0,1,2\n0.3,2,1,2\n", 1, 0, 0},
      {"a row only in B", "time,index,posx,pan\n0.1,0,1,2\n0.2,1,1,2\n0.3,2,1,2\n0.4,7,1,2\n", 0, 1, 0},
      {"rows only on each side", "time,index,posx,pan\n0.1,0,1,2\n0.25,4,1,2\n", 2, 1, 0},
      {"B ends early", "time,index,posx,pan\n0.1,0,1,2\n", 2, 0, 0},
      {"B has no rows", "time,index,posx,pan\n", 3, 0, 0},
      {"an empty value in B", "time,index,posx,pan\n0.1,0,1,2\n0.2,1,,2\n0.3,2,1,2\n", 0, 0, 1},
      {"a column only in A", "time,index,posx\n0.1,0,1\n0.2,1,1\n0.3,2,1\n", 0, 0, 1},
      {"a column only in B", "time,index,posx,pan,tilt\n0.1,0,1,2,3\n0.2,1,1,2,3\n0.3,2,1,2,3\n", 0, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const CsvComparison c = compared(a, k.b);
    EXPECT_EQ(c.onlyInA().total(), k.onlyA);
    EXPECT_EQ(c.onlyInB().total(), k.onlyB);
    EXPECT_EQ(c.missingValues().total(), k.missing);
    EXPECT_EQ(c.complete(), k.onlyA + k.onlyB + k.missing == 0);
  }
  // This picks "rows only on each side" by its position, so a case inserted before it changes what
  // is checked here. B has the indices 0 and 4: 1 and 2 are left over in A, 4 in B, and only 0 is
  // compared.
  const CsvComparison both = compared(a, cases[3].b);
  ASSERT_EQ(both.onlyInA().entries().size(), 2u);
  EXPECT_EQ(both.onlyInA().entries()[0].index, 1u);
  EXPECT_EQ(both.onlyInA().entries()[1].index, 2u);
  ASSERT_EQ(both.onlyInB().entries().size(), 1u);
  EXPECT_EQ(both.onlyInB().entries()[0].index, 4u);
  EXPECT_EQ(both.compared(), 1u);
}

// Nine significant digits bring a float back bit for bit, so differences of a single step survive
// the text. The time is left empty and the index is 0, so the two rows of a pair match.
std::string angleRow(const float angles[3]) {
  char text[96];
  std::snprintf(text, sizeof text, ",0,%.9g,%.9g,%.9g\n", angles[0], angles[1], angles[2]);
  return text;
}

TEST(CsvComparison, EquivalentAnglesAreTheSameOrientationAndRealDifferencesAreNot) {
  for (const testing::TriplePair& pair : testing::kTriplePairs) {
    SCOPED_TRACE(pair.what);
    const std::string header = "time,index,pan,tilt,roll\n";
    const CsvComparison c = compared(header + angleRow(pair.a), header + angleRow(pair.b));
    const OrientationDifference& o = c.orientation();
    ASSERT_TRUE(o.present);
    EXPECT_EQ(o.compared, 1u);
    // The row counts as differing even where the rotation is 0, as for a roll of 180 against -180:
    // the written values differ although the orientation does not.
    EXPECT_EQ(o.differing, 1u);
    EXPECT_NEAR(o.largest, pair.rotation, 1e-8);
    // Equivalent angles add nothing to the largest difference. For {-180, 10, 20} against {0, 170,
    // -160} it stays 0, while pan -180 against 0 with the same tilt and roll gives 180.
    double largestAngle = 0.0;
    std::uint64_t equivalent = 0;
    for (const char* name : {"pan", "tilt", "roll"}) {
      const ParameterDifference& p = parameter(c, name);
      EXPECT_TRUE(p.angle);
      largestAngle = std::max(largestAngle, p.largestUnits);
      equivalent += p.equivalent;
      if (p.equivalent > 0) {
        EXPECT_NEAR(p.equivalentApart, pair.rotation, 1e-8) << name;
      }
      EXPECT_LE(p.largestUnits, 180.0) << name << ": per-angle differences are taken modulo 360";
    }
    // The tolerance lies far below one float step at 180, about 1.5e-5, so a real difference of
    // one step cannot pass for 0.
    EXPECT_NEAR(largestAngle, pair.angleDifference, 1e-8);
    EXPECT_EQ(equivalent > 0, pair.equivalent);
    ASSERT_EQ(c.differingRows().total(), 1u);
    EXPECT_EQ(c.differingRows().entries()[0].text.find("equivalent angles") != std::string::npos, pair.equivalent)
        << c.differingRows().entries()[0].text;
  }
}

TEST(CsvComparison, AnglesWithoutAWholeOrientationAreComparedModulo360) {
  struct Case {
    const char* what;
    std::string a, b;
    std::uint64_t orientations;
  };
  // Without a roll column no orientation can be compared. With a NaN roll in row 0 only row 1
  // counts, hence 0 and 1. The angles then stand alone: pan -180 against 180 is 360 apart, which
  // is 0 modulo 360.
  const Case cases[] = {
      {"no roll column", "time,index,pan,tilt\n,0,-180,179.5\n,1,-90,10\n",
       "time,index,pan,tilt\n,0,180,-179.5\n,1,-90,10.25\n", 0},
      {"a NaN roll", "time,index,pan,tilt,roll\n,0,-180,179.5,nan\n,1,-90,10,0\n",
       "time,index,pan,tilt,roll\n,0,180,-179.5,nan\n,1,-90,10.25,0\n", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const CsvComparison c = compared(k.a, k.b);
    EXPECT_EQ(c.orientation().compared, k.orientations);
    const ParameterDifference& pan = parameter(c, "pan");
    EXPECT_TRUE(pan.angle);
    EXPECT_EQ(pan.equivalent, 1u);
    EXPECT_EQ(pan.largestUnits, 0.0);
    EXPECT_EQ(pan.largestUlps, 0u);
    const ParameterDifference& tilt = parameter(c, "tilt");
    // The pair across the boundary counts as equivalent and still reports the 1° that remains.
    // That exceeds the 0.25 of row 1, so the largest difference lies at index 0.
    EXPECT_EQ(tilt.equivalent, 1u);
    EXPECT_EQ(tilt.equivalentExample, "179.5 against -179.5");
    EXPECT_DOUBLE_EQ(tilt.largestUnits, 1.0) << "179.5 against -179.5 is 1° apart modulo 360";
    EXPECT_EQ(tilt.largestUnitsAt, 0u);
    EXPECT_EQ(tilt.differing, 2u);
  }
}

TEST(CsvComparison, MalformedInputIsNamedByFileAndLine) {
  struct Case {
    std::string b;
    const char* message;
  };
  const std::string a = "time,index,posx\n0.1,0,1\n0.2,1,1\n";
  // Line numbers start at 1 with the header. An index has to be greater than the one before it, so
  // a repeated 1 is an error.
  const Case cases[] = {
      {"", "b.csv: empty"},
      {"index,time,posx\n", "b.csv: line 1: not a value CSV"},
      {"time,index,posx,posx\n", "b.csv: line 1: the column posx appears twice"},
      {"time,index,posx\n0.1,0,1,9\n", "b.csv: line 2: 4 fields where the header has 3"},
      {"time,index,posx\n0.1,x,1\n", "b.csv: line 2: the index 'x'"},
      {"time,index,posx\n0.1,1,1\n0.2,1,1\n", "b.csv: line 3: the index 1 does not follow 1"},
      {"time,index,posx\n0.1,0,1.5x\n", "b.csv: line 2: posx: '1.5x' is not a number"},
      {"time,index,posx\n0.1,0,\"1\n", "b.csv: line 2: a quoted field is not closed"},
      {"time,index,\"posx\"x\n", "b.csv: line 1: a quoted field is not closed or is followed by more text"},
      // Blank lines (a lone CR too) are passed over and counted.
      {"time,index,posx\r\n\r\n\n0.1,0,1x\r\n", "b.csv: line 4: posx: '1x' is not a number"},
      {"time,index,posx\n\n0.1,0,\"1\r\n", "b.csv: line 3: a quoted field is not closed"},
  };
  // Only a CsvError counts as the expected outcome; another exception fails the test. The message
  // is searched for as a part of the full text, so wording around it may change.
  for (const Case& k : cases) {
    try {
      compared(a, k.b);
      ADD_FAILURE() << "no error for " << k.b;
    } catch (const CsvError& error) {
      EXPECT_NE(std::string(error.what()).find(k.message), std::string::npos) << error.what();
    }
  }
}

TEST(CsvComparison, MemoryDoesNotGrowWithTheRows) {
  std::string a = "time,index,posx\n", b = a;
  for (int i = 0; i < 50000; ++i) {
    a += "," + std::to_string(i) + ",1\n";
    b += "," + std::to_string(i) + (i % 7 == 0 ? ",1.0000001\n" : ",1\n");
  }
  const CsvComparison c = compared(a, b);
  // The multiples of 7 below 50000, with 0 among them, number 7143. The total counts them all
  // while only the first 20 entries are stored.
  EXPECT_EQ(c.differingRows().total(), (50000u + 6) / 7);
  EXPECT_EQ(c.differingRows().entries().size(), 20u);
  // The series by index has to stay within a fixed size, however many of the 50000 rows it covers.
  EXPECT_LE(parameter(c, "posx").ulpsByIndex.capacity(), 1024u);
  EXPECT_EQ(parameter(c, "posx").largestUlps, 1u);
}

}  // namespace
}  // namespace kestrovalin::report
