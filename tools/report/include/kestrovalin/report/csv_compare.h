// Comparison of two value CSVs of the same take (rilohost's --csv: time,
// index, then one column per parameter; one row per accepted packet, in
// increasing index), for example the Linux build against the DLL under Wine.
//
// Rows are matched by their index; parameters by name. Values are 32-bit
// floats: their difference is measured in units of the last place (the
// number of floats between them) and in the parameter's own units. NaN equals
// NaN, and +0 equals -0. The time column is compared only where both sides
// carry it (text captures have none), and is never a parameter.
//
// pan, tilt and roll are angles of one orientation (foundation/host_angles.h):
// where both sides carry all three, the two orientations are compared as
// rotations, and each angle against B's triple of the same orientation that
// lies nearest A's (the other triple, and every angle modulo 360), so that
// 180 against -180, or the triple the plugin switches to, is told apart from
// a real difference.
//
// Streams both files: memory grows with the plot resolution and the listing
// limits, never with the number of rows. Pure: the caller supplies the lines.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kestrovalin/report/columns.h>
#include <kestrovalin/report/line_source.h>
#include <kestrovalin/report/packet_list.h>
#include <kestrovalin/report/ulps.h>
#include <kestrovalin/report/value_csv.h>

namespace kestrovalin::report {

struct CompareSettings {
  std::size_t columns = 1024;  // reduction columns of each difference plot
  std::size_t listed = 20;     // rows listed in full per listing
};

// One parameter's comparison.
struct ParameterDifference {
  std::string name;
  bool inA = false, inB = false;   // whether each side has the column
  std::uint64_t differing = 0;     // rows where the values differ
  std::uint64_t nanOnOneSide = 0;  // of those, rows where only one side is NaN
  // Among rows where neither value is NaN: the largest distance in ulps and
  // the largest |a - b|, each with the index of the row where it first occurs.
  std::uint64_t largestUlps = 0;
  std::uint64_t largestUlpsAt = 0;
  double largestUnits = 0.0;
  std::uint64_t largestUnitsAt = 0;
  Columns<ValueCell> ulpsByIndex;  // ulps against the row index, every compared row

  // pan, tilt or roll. Its ulps and units are then the real difference: A's
  // value against B's nearest equivalent one.
  bool angle = false;
  // Of the rows that differ, those where B's value is an equivalent angle of
  // a different value (a turn of 360 apart, or from the other triple of the
  // orientation); the first of them as "A against B"; the largest angle
  // between the two orientations over those rows (0 when a side lacks an
  // angle of the row).
  std::uint64_t equivalent = 0;
  std::string equivalentExample;
  double equivalentApart = 0.0;

  ParameterDifference(std::string n, const CompareSettings& settings)
      : name(std::move(n)), ulpsByIndex(settings.columns, 1.0) {}
};

// Orientations at most this far apart (degrees, as a rotation) are the same
// orientation up to rounding.
inline constexpr double kSameOrientationDegrees = 1e-3;

// The orientations (pan, tilt, roll) of both sides compared as rotations.
struct OrientationDifference {
  bool present = false;       // both sides carry pan, tilt and roll
  std::uint64_t compared = 0;   // rows with all six angles finite
  std::uint64_t differing = 0;  // of those, rows whose triples differ in any value
  // Rows where B gives the other triple of the orientation (pan 180 apart).
  std::uint64_t otherTriple = 0;
  double largest = 0.0;  // degrees between the two orientations, as a rotation
  std::uint64_t largestAt = 0;
  Columns<ValueCell> degreesByIndex;  // the angle between them against the row index

  explicit OrientationDifference(const CompareSettings& settings) : degreesByIndex(settings.columns, 1.0) {}
};

class CsvComparison {
 public:
  using LineSource = report::LineSource;

  // Reads both headers at once; throws CsvError naming the file when one is
  // not a value CSV (no "time,index" leading it).
  CsvComparison(std::string nameA, LineSource a, std::string nameB, LineSource b, CompareSettings settings = {});

  // Reads both files to their ends. `progress` (may be empty) is called with
  // the rows read so far every 65536 rows. Throws CsvError naming the file
  // and line of a malformed row or of an index that does not increase.
  void run(const std::function<void(std::uint64_t)>& progress = {});

  const std::string& nameA() const noexcept { return a_.csv.name(); }
  const std::string& nameB() const noexcept { return b_.csv.name(); }
  std::uint64_t rowsA() const noexcept { return a_.csv.rows(); }
  std::uint64_t rowsB() const noexcept { return b_.csv.rows(); }
  std::uint64_t compared() const noexcept { return compared_; }
  std::uint64_t lastIndex() const noexcept { return lastIndex_; }

  // Every parameter of either file: A's order, then those only in B.
  const std::vector<ParameterDifference>& parameters() const noexcept { return parameters_; }
  const OrientationDifference& orientation() const noexcept { return orientation_; }
  // Largest time difference in seconds over rows where both carry a time.
  double largestTimeDifference() const noexcept { return largestTime_; }
  std::uint64_t timesCompared() const noexcept { return timesCompared_; }

  const PacketList& differingRows() const noexcept { return differingRows_; }
  const PacketList& onlyInA() const noexcept { return onlyInA_; }
  const PacketList& onlyInB() const noexcept { return onlyInB_; }
  // Rows present on both sides where one side leaves a value empty, or a
  // parameter column only one side has. Listings name the files A and B.
  const PacketList& missingValues() const noexcept { return missingValues_; }

  // True when every row and every value is present on both sides.
  bool complete() const noexcept {
    return onlyInA_.total() == 0 && onlyInB_.total() == 0 && missingValues_.total() == 0;
  }

 private:
  // One file and where its fields hold each of parameters_.
  struct Side {
    ValueCsv csv;
    std::vector<std::ptrdiff_t> columns;  // field position per parameter, -1 when absent
  };

  void compareRow();
  // The angles of the held rows compared as orientations; B's value nearest
  // A's for each angle into `matched` (NaN where a side lacks it).
  void compareOrientation(double matched[3]);
  // 0, 1, 2 for the parameter of pan, tilt, roll; -1 for any other.
  int angleIndex(std::size_t parameter) const noexcept;

  Side a_, b_;
  CompareSettings settings_;
  std::vector<ParameterDifference> parameters_;
  std::ptrdiff_t angleParameters_[3] = {-1, -1, -1};  // pan, tilt, roll among parameters_
  OrientationDifference orientation_;
  std::uint64_t compared_ = 0, lastIndex_ = 0;
  double largestTime_ = 0.0;
  std::uint64_t timesCompared_ = 0;
  PacketList differingRows_, onlyInA_, onlyInB_, missingValues_;
};

}  // namespace kestrovalin::report
