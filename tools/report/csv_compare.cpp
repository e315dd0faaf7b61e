/*
 * Compares two value CSVs row by row, matched by index, and gathers for each parameter how often
 * and how far they differ. The constructor lines up the columns of both files, run() walks the
 * files in step, and compareRow() handles an index that both have. Pan, tilt and roll are first
 * matched as one orientation, so that another way to write the same angles does not count as a
 * large difference. Only the current row of each side is used at a time; what remains are the
 * totals, the plot columns and the lists.
 */
#include <kestrovalin/report/csv_compare.h>

#include <algorithm>
#include <cmath>

#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/parameters.h>

namespace kestrovalin::report {
namespace {

constexpr std::uint64_t kProgressEvery = 65536;

}  // namespace

// Parameters take the order of A, followed by those only B has. A name found in one file stays in
// the list, so that the report can show it as missing.
CsvComparison::CsvComparison(std::string nameA, LineSource a, std::string nameB, LineSource b,
                             CompareSettings settings)
    : a_{ValueCsv(std::move(nameA), std::move(a)), {}},
      b_{ValueCsv(std::move(nameB), std::move(b)), {}},
      settings_(settings),
      orientation_(settings),
      differingRows_(settings.listed),
      onlyInA_(settings.listed),
      onlyInB_(settings.listed),
      missingValues_(settings.listed) {
  const std::vector<std::string>& namesA = a_.csv.parameters();
  const std::vector<std::string>& namesB = b_.csv.parameters();
  for (const std::string& name : namesA) parameters_.emplace_back(name, settings_);
  for (const std::string& name : namesB)
    if (std::find(namesA.begin(), namesA.end(), name) == namesA.end()) parameters_.emplace_back(name, settings_);
  for (Side* side : {&a_, &b_}) {
    const std::vector<std::string>& names = side->csv.parameters();
    // columns[p] is the field of parameter p on this side, or -1 where the side lacks it.
    side->columns.assign(parameters_.size(), -1);
    for (std::size_t p = 0; p < parameters_.size(); ++p) {
      const auto at = std::find(names.begin(), names.end(), parameters_[p].name);
      if (at == names.end()) continue;
      // Two fields come before the parameters in each row, so the first parameter is field 2.
      side->columns[p] = 2 + (at - names.begin());
      (side == &a_ ? parameters_[p].inA : parameters_[p].inB) = true;
    }
  }
  // A missing column belongs to no row, so it is noted once at index 0 and not again for each row.
  for (const ParameterDifference& p : parameters_)
    if (!p.inA || !p.inB) missingValues_.add(0, 0.0, p.name + ": no such column in " + (p.inA ? "B" : "A"));
  const protocol::TrackValue angles[3] = {protocol::kPan, protocol::kTilt, protocol::kRoll};
  // Holds only if all three angles are in both files. An angle that both have is still compared
  // modulo whole turns when another one is lacking.
  orientation_.present = true;
  for (int k = 0; k < 3; ++k) {
    for (std::size_t p = 0; p < parameters_.size(); ++p)
      if (parameters_[p].name == protocol::parameterName(angles[k]) && parameters_[p].inA && parameters_[p].inB) {
        angleParameters_[k] = static_cast<std::ptrdiff_t>(p);
        parameters_[p].angle = true;
      }
    if (angleParameters_[k] < 0) orientation_.present = false;
  }
}

// Fills matched with B's angles as they should be compared with A's, or NaN where there is nothing
// to match. At first each angle is moved by turns alone; if all three are finite on both sides,
// the nearest triple of the same orientation replaces them.
void CsvComparison::compareOrientation(double matched[3]) {
  double a[3] = {NAN, NAN, NAN}, b[3] = {NAN, NAN, NAN};
  for (int k = 0; k < 3; ++k) {
    matched[k] = NAN;
    if (angleParameters_[k] < 0) continue;
    const auto p = static_cast<std::size_t>(angleParameters_[k]);
    a[k] = a_.csv.finiteOrNan(static_cast<std::size_t>(a_.columns[p]));
    b[k] = b_.csv.finiteOrNan(static_cast<std::size_t>(b_.columns[p]));
    matched[k] = foundation::nearestTurn(b[k], a[k]);
  }
  if (!orientation_.present) return;
  // One angle that is not finite leaves no rotation to measure; the matches by single turns stay
  // in place.
  for (int k = 0; k < 3; ++k)
    if (std::isnan(a[k]) || std::isnan(b[k])) return;
  const foundation::AngleTriple ta{a[0], a[1], a[2]}, tb{b[0], b[1], b[2]};
  const double degrees = foundation::rotationAngleBetween(ta, tb);
  const std::uint64_t index = a_.csv.index();
  ++orientation_.compared;
  orientation_.degreesByIndex.at(static_cast<double>(index)).add(degrees);
  // Counts other numbers, even where the rotation between them is 0.
  if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++orientation_.differing;
  if (degrees > orientation_.largest) {
    orientation_.largest = degrees;
    orientation_.largestAt = index;
  }
  const foundation::NearestTriple nearest = foundation::nearestTriple(tb, ta);
  if (nearest.switched) ++orientation_.otherTriple;
  for (int k = 0; k < 3; ++k) matched[k] = nearest.angles[k];
  for (int k = 0; k < 3; ++k) {
    ParameterDifference& d = parameters_[static_cast<std::size_t>(angleParameters_[k])];
    // Only angles for which an equivalent value was used take part, so this tells how far apart
    // the orientations behind those equivalents were.
    if (matched[k] != b[k] && a[k] != b[k]) d.equivalentApart = std::max(d.equivalentApart, degrees);
  }
}

// Both sides must stand on the same index. The row adds to each parameter's totals, but to the
// list of differing rows at most once.
void CsvComparison::compareRow() {
  const ValueCsv& csvA = a_.csv;
  const ValueCsv& csvB = b_.csv;
  const std::uint64_t index = csvA.index();
  ++compared_;
  lastIndex_ = index;
  const auto x = static_cast<double>(index);
  double timeA = 0.0, timeB = 0.0;
  const bool timedA = csvA.time(timeA);
  const bool timedB = csvB.time(timeB);
  if (timedA && timedB) {
    ++timesCompared_;
    largestTime_ = std::max(largestTime_, std::fabs(timeA - timeB));
  }
  double matched[3];
  // This has to come before the loop, which takes the matched angles from it.
  compareOrientation(matched);
  std::string differences;
  std::size_t differingHere = 0;
  for (std::size_t p = 0; p < parameters_.size(); ++p) {
    ParameterDifference& d = parameters_[p];
    if (a_.columns[p] < 0 || b_.columns[p] < 0) continue;
    const auto columnA = static_cast<std::size_t>(a_.columns[p]), columnB = static_cast<std::size_t>(b_.columns[p]);
    const std::string& textA = csvA.field(columnA);
    const std::string& textB = csvB.field(columnB);
    // A value on one side only is missing, not different, so it goes to its own list and leaves
    // the parameter's maxima alone.
    if (textA.empty() != textB.empty()) {
      missingValues_.note(index, x, [&] {
        return "index " + std::to_string(index) + ": " + d.name + " empty in " +
               (textA.empty() ? "A, " + textB + " in B" : "B, " + textA + " in A");
      });
      continue;
    }
    if (textA.empty()) continue;
    const float va = csvA.value(columnA, d.name);
    const float vb = csvB.value(columnB, d.name);
    const bool nanA = std::isnan(va), nanB = std::isnan(vb);
    if (nanA && nanB) {
      // NaN on both sides counts as equal and is plotted as 0.
      d.ulpsByIndex.at(x).add(0.0);
      continue;
    }
    std::string text;
    // There is no distance to NaN, so such a row raises the counts but not the largest ulps or
    // units.
    if (nanA != nanB) {
      ++d.differing;
      ++d.nanOnOneSide;
      text = d.name + " " + textA + " against " + textB;
    } else {
      // An angle against B's equivalent value nearest A's.
      const int k = d.angle ? angleIndex(p) : -1;
      // Equal values are never replaced. For A 190 and B -170, moving by one turn gives 190, so
      // the distance is 0 ulps.
      const double against = k >= 0 && !std::isnan(matched[k]) && !(va == vb) ? matched[k] : static_cast<double>(vb);
      const bool equivalent = against != static_cast<double>(vb);
      const std::uint64_t ulps = ulpDistance(va, static_cast<float>(against));
      d.ulpsByIndex.at(x).add(static_cast<double>(ulps));
      // Equivalent angles go on even at 0 ulps: the files hold other numbers, so the row counts as
      // differing.
      if (ulps == 0 && !equivalent) continue;
      ++d.differing;
      const double units = std::fabs(static_cast<double>(va) - against);
      if (equivalent) {
        if (d.equivalent++ == 0) d.equivalentExample = textA + " against " + textB;
        if (differingRows_.keepsNext())
          text = d.name + " " + textA + " against " + textB + ": equivalent angles, " + ulpsText(ulps) +
                 (ulps > 0 ? " (" + valueWithUnit(units, d.name) + ")" : std::string()) + " apart";
      }
      if (ulps > d.largestUlps) {
        d.largestUlps = ulps;
        d.largestUlpsAt = index;
      }
      if (units > d.largestUnits) {
        d.largestUnits = units;
        d.largestUnitsAt = index;
      }
      if (differingRows_.keepsNext() && !equivalent)
        text = d.name + " " + ulpsText(ulps) + " (" + valueWithUnit(units, d.name) + ")";
    }
    ++differingHere;
    // At most four parameters are written out; with six that differ, the line ends in " and 2
    // more". The list changes only at the end of the row, so keepsNext() gives the same answer
    // throughout.
    if (differingRows_.keepsNext() && differingHere <= 4) differences += (differences.empty() ? "" : ", ") + text;
  }
  if (differingHere == 0) return;
  // Once the list is full the row is only counted, without building its text.
  if (!differingRows_.keepsNext()) {
    differingRows_.count();
    return;
  }
  if (differingHere > 4) differences += " and " + std::to_string(differingHere - 4) + " more";
  differingRows_.add(index, x, "index " + std::to_string(index) + ": " + differences);
}

int CsvComparison::angleIndex(std::size_t parameter) const noexcept {
  for (int k = 0; k < 3; ++k)
    if (angleParameters_[k] == static_cast<std::ptrdiff_t>(parameter)) return k;
  return -1;
}

// Walks both files like a merge, which relies on the index rising in each. With A at 1, 2, 4 and B
// at 2, 3, 4, row 1 is only in A, row 3 only in B, and rows 2 and 4 are compared.
void CsvComparison::run(const std::function<void(std::uint64_t)>& progress) {
  ValueCsv& a = a_.csv;
  ValueCsv& b = b_.csv;
  a.next();
  b.next();
  std::uint64_t reported = 0;
  const auto onlyIn = [](PacketList& list, const ValueCsv& side) {
    list.note(side.index(), static_cast<double>(side.index()),
              [&] { return "index " + std::to_string(side.index()) + " (line " + std::to_string(side.line()) + ")"; });
  };
  while (a.have() || b.have()) {
    // The side with the smaller index has a row the other lacks. When one file has ended, all
    // remaining rows of the other come through here or the next branch.
    if (a.have() && (!b.have() || a.index() < b.index())) {
      onlyIn(onlyInA_, a);
      a.next();
    } else if (b.have() && (!a.have() || b.index() < a.index())) {
      onlyIn(onlyInB_, b);
      b.next();
    } else {
      compareRow();
      a.next();
      b.next();
    }
    const std::uint64_t rows = a.rows() + b.rows();
    // A compared pair adds two rows at once and could step over an exact multiple, so the whole
    // number of intervals is compared instead.
    if (progress && rows / kProgressEvery != reported) {
      reported = rows / kProgressEvery;
      progress(rows);
    }
  }
}

}  // namespace kestrovalin::report
