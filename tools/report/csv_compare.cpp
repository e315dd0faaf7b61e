#include <kestrovalin/report/csv_compare.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/report/parameters.h>

namespace kestrovalin::report {
namespace {

constexpr std::uint64_t kProgressEvery = 65536;

// The position of a float on the number line: consecutive floats differ by 1,
// +0 and -0 are both 0.
std::int64_t orderedBits(float value) noexcept {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::int64_t magnitude = bits & 0x7fffffffu;
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// Locale-independent: "nan", "inf" and "-inf" included.
bool parseFloat(const std::string& text, float& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  return begin != end && error == std::errc() && stop == end;
}

bool parseIndex(const std::string& text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

bool parseTime(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && std::isfinite(value);
}

std::string ulpsText(std::uint64_t ulps) { return std::to_string(ulps) + (ulps == 1 ? " ulp" : " ulps"); }

// The value of a held field when it is a finite float; NaN otherwise (empty,
// NaN or infinite). Malformed text is left to the parameter's own check.
double finiteOrNan(const std::string& text) {
  float value = 0.0f;
  if (text.empty() || !parseFloat(text, value) || !std::isfinite(value)) return NAN;
  return value;
}

}  // namespace

std::uint64_t ulpDistance(float a, float b) noexcept {
  const std::int64_t x = orderedBits(a), y = orderedBits(b);
  return static_cast<std::uint64_t>(x > y ? x - y : y - x);
}

CsvComparison::CsvComparison(std::string nameA, LineSource a, std::string nameB, LineSource b,
                             CompareSettings settings)
    : nameA_(std::move(nameA)),
      nameB_(std::move(nameB)),
      settings_(settings),
      orientation_(settings),
      differingRows_(settings.listed),
      onlyInA_(settings.listed),
      onlyInB_(settings.listed),
      missingValues_(settings.listed) {
  a_.name = nameA_;
  a_.lines = std::move(a);
  b_.name = nameB_;
  b_.lines = std::move(b);
  const std::vector<std::string> namesA = readHeader(a_);
  const std::vector<std::string> namesB = readHeader(b_);
  for (const std::string& name : namesA) parameters_.emplace_back(name, settings_);
  for (const std::string& name : namesB)
    if (std::find(namesA.begin(), namesA.end(), name) == namesA.end()) parameters_.emplace_back(name, settings_);
  for (Side* side : {&a_, &b_}) {
    const std::vector<std::string>& names = side == &a_ ? namesA : namesB;
    side->columns.assign(parameters_.size(), -1);
    for (std::size_t p = 0; p < parameters_.size(); ++p) {
      const auto at = std::find(names.begin(), names.end(), parameters_[p].name);
      if (at == names.end()) continue;
      side->columns[p] = 2 + (at - names.begin());
      (side == &a_ ? parameters_[p].inA : parameters_[p].inB) = true;
    }
  }
  for (const ParameterDifference& p : parameters_)
    if (!p.inA || !p.inB) missingValues_.add(0, 0.0, p.name + ": no such column in " + (p.inA ? "B" : "A"));
  const protocol::TrackValue angles[3] = {protocol::kPan, protocol::kTilt, protocol::kRoll};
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

std::vector<std::string> CsvComparison::splitFields(const Side& side, std::string line) const {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::optional<std::vector<std::string>> fields = foundation::splitCsvLine(line);
  if (!fields) fail(side, "a quoted field is not closed or is followed by more text");
  return std::move(*fields);
}

void CsvComparison::fail(const Side& side, const std::string& what) const {
  throw CsvError(side.name + ": line " + std::to_string(side.line) + ": " + what);
}

std::vector<std::string> CsvComparison::readHeader(Side& side) {
  std::string line;
  if (!side.lines(line)) throw CsvError(side.name + ": empty, expected a header line time,index,<parameters>");
  side.line = 1;
  const std::vector<std::string> fields = splitFields(side, line);
  if (fields.size() < 2 || fields[0] != "time" || fields[1] != "index")
    fail(side, "not a value CSV: the header does not start with time,index");
  std::vector<std::string> names(fields.begin() + 2, fields.end());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      fail(side, "the column " + names[i] + " appears twice");
  side.fieldCount = fields.size();
  return names;
}

void CsvComparison::advance(Side& side, std::uint64_t& rows) {
  std::string line;
  side.have = false;
  while (side.lines(line)) {
    ++side.line;
    if (line.empty() || line == "\r") continue;  // a blank line holds no row
    side.fields = splitFields(side, line);
    if (side.fields.size() != side.fieldCount)
      fail(side, std::to_string(side.fields.size()) + " fields where the header has " +
                     std::to_string(side.fieldCount));
    std::uint64_t index = 0;
    if (!parseIndex(side.fields[1], index)) fail(side, "the index '" + side.fields[1] + "' is not a whole number");
    if (side.started && index <= side.index)
      fail(side, "the index " + std::to_string(index) + " does not follow " + std::to_string(side.index) +
                     ": rows must be in increasing index");
    side.index = index;
    side.started = true;
    side.have = true;
    ++rows;
    return;
  }
}

void CsvComparison::compareOrientation(double matched[3]) {
  double a[3] = {NAN, NAN, NAN}, b[3] = {NAN, NAN, NAN};
  for (int k = 0; k < 3; ++k) {
    matched[k] = NAN;
    if (angleParameters_[k] < 0) continue;
    const auto p = static_cast<std::size_t>(angleParameters_[k]);
    a[k] = finiteOrNan(a_.fields[static_cast<std::size_t>(a_.columns[p])]);
    b[k] = finiteOrNan(b_.fields[static_cast<std::size_t>(b_.columns[p])]);
    matched[k] = foundation::nearestTurn(b[k], a[k]);
  }
  if (!orientation_.present) return;
  for (int k = 0; k < 3; ++k)
    if (std::isnan(a[k]) || std::isnan(b[k])) return;
  const foundation::AngleTriple ta{a[0], a[1], a[2]}, tb{b[0], b[1], b[2]};
  const double degrees = foundation::rotationAngleBetween(ta, tb);
  ++orientation_.compared;
  orientation_.degreesByIndex.at(static_cast<double>(a_.index)).add(degrees);
  if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++orientation_.differing;
  if (degrees > orientation_.largest) {
    orientation_.largest = degrees;
    orientation_.largestAt = a_.index;
  }
  const foundation::NearestTriple nearest = foundation::nearestTriple(tb, ta);
  if (nearest.switched) ++orientation_.otherTriple;
  for (int k = 0; k < 3; ++k) matched[k] = nearest.angles[k];
  for (int k = 0; k < 3; ++k) {
    ParameterDifference& d = parameters_[static_cast<std::size_t>(angleParameters_[k])];
    if (matched[k] != b[k] && a[k] != b[k]) d.equivalentApart = std::max(d.equivalentApart, degrees);
  }
}

void CsvComparison::compareRow() {
  ++compared_;
  lastIndex_ = a_.index;
  const auto x = static_cast<double>(a_.index);
  double timeA = 0.0, timeB = 0.0;
  const bool timedA = !a_.fields[0].empty(), timedB = !b_.fields[0].empty();
  if (timedA && !parseTime(a_.fields[0], timeA)) fail(a_, "the time '" + a_.fields[0] + "' is not a number");
  if (timedB && !parseTime(b_.fields[0], timeB)) fail(b_, "the time '" + b_.fields[0] + "' is not a number");
  if (timedA && timedB) {
    ++timesCompared_;
    largestTime_ = std::max(largestTime_, std::fabs(timeA - timeB));
  }
  double matched[3];
  compareOrientation(matched);
  std::string differences;
  std::size_t differingHere = 0;
  for (std::size_t p = 0; p < parameters_.size(); ++p) {
    ParameterDifference& d = parameters_[p];
    if (a_.columns[p] < 0 || b_.columns[p] < 0) continue;
    const std::string& textA = a_.fields[static_cast<std::size_t>(a_.columns[p])];
    const std::string& textB = b_.fields[static_cast<std::size_t>(b_.columns[p])];
    if (textA.empty() != textB.empty()) {
      missingValues_.note(a_.index, x, [&] {
        return "index " + std::to_string(a_.index) + ": " + d.name + " empty in " +
               (textA.empty() ? "A, " + textB + " in B" : "B, " + textA + " in A");
      });
      continue;
    }
    if (textA.empty()) continue;
    float va = 0.0f, vb = 0.0f;
    if (!parseFloat(textA, va)) fail(a_, d.name + ": '" + textA + "' is not a number");
    if (!parseFloat(textB, vb)) fail(b_, d.name + ": '" + textB + "' is not a number");
    const bool nanA = std::isnan(va), nanB = std::isnan(vb);
    if (nanA && nanB) {
      d.ulpsByIndex.at(x).add(0.0);
      continue;
    }
    std::string text;
    if (nanA != nanB) {
      ++d.differing;
      ++d.nanOnOneSide;
      text = d.name + " " + textA + " against " + textB;
    } else {
      // An angle against B's equivalent value nearest A's.
      const int k = d.angle ? angleIndex(p) : -1;
      const double against = k >= 0 && !std::isnan(matched[k]) && !(va == vb) ? matched[k] : static_cast<double>(vb);
      const bool equivalent = against != static_cast<double>(vb);
      const std::uint64_t ulps = ulpDistance(va, static_cast<float>(against));
      d.ulpsByIndex.at(x).add(static_cast<double>(ulps));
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
        d.largestUlpsAt = a_.index;
      }
      if (units > d.largestUnits) {
        d.largestUnits = units;
        d.largestUnitsAt = a_.index;
      }
      if (differingRows_.keepsNext() && !equivalent)
        text = d.name + " " + ulpsText(ulps) + " (" + valueWithUnit(units, d.name) + ")";
    }
    ++differingHere;
    if (differingRows_.keepsNext() && differingHere <= 4) differences += (differences.empty() ? "" : ", ") + text;
  }
  if (differingHere == 0) return;
  if (!differingRows_.keepsNext()) {
    differingRows_.count();
    return;
  }
  if (differingHere > 4) differences += " and " + std::to_string(differingHere - 4) + " more";
  differingRows_.add(a_.index, x, "index " + std::to_string(a_.index) + ": " + differences);
}

int CsvComparison::angleIndex(std::size_t parameter) const noexcept {
  for (int k = 0; k < 3; ++k)
    if (angleParameters_[k] == static_cast<std::ptrdiff_t>(parameter)) return k;
  return -1;
}

void CsvComparison::run(const std::function<void(std::uint64_t)>& progress) {
  advance(a_, rowsA_);
  advance(b_, rowsB_);
  std::uint64_t reported = 0;
  const auto onlyIn = [](PacketList& list, const Side& side) {
    list.note(side.index, static_cast<double>(side.index),
              [&] { return "index " + std::to_string(side.index) + " (line " + std::to_string(side.line) + ")"; });
  };
  while (a_.have || b_.have) {
    if (a_.have && (!b_.have || a_.index < b_.index)) {
      onlyIn(onlyInA_, a_);
      advance(a_, rowsA_);
    } else if (b_.have && (!a_.have || b_.index < a_.index)) {
      onlyIn(onlyInB_, b_);
      advance(b_, rowsB_);
    } else {
      compareRow();
      advance(a_, rowsA_);
      advance(b_, rowsB_);
    }
    const std::uint64_t rows = rowsA_ + rowsB_;
    if (progress && rows / kProgressEvery != reported) {
      reported = rows / kProgressEvery;
      progress(rows);
    }
  }
}

}  // namespace kestrovalin::report
