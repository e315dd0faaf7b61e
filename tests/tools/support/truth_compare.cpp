/*
 * Predicts from the truth file's fault column which packets the host accepts and in what order,
 * then compares the host's rows with that prediction. The first pass builds `deliveries`, a list
 * of truth row indices in arrival order, together with the expected counts. The second pairs host
 * row r with truth row deliveries[r], so a wrong prediction misaligns the rows after it. Pose and
 * field-of-view differences are kept as largest errors for the caller to judge, while other
 * differences become mismatch texts.
 */
#include "truth_compare.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <kestrovalin/foundation/host_angles.h>

namespace kestrovalin::testing {
namespace {

// Two NaNs count as the same, which == alone would deny.
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Keeps the largest error; NaN counts as infinitely large.
void widen(double& largest, double error) {
  // A NaN compares false with everything, so without this step it would be dropped and an unusable
  // value would look like no error.
  if (std::isnan(error)) error = INFINITY;
  if (error > largest) largest = error;
}

}  // namespace

TruthComparison compareWithTruth(const Csv& truth, const Csv& host) {
  TruthComparison result;
  const std::size_t faultColumn = truth.column("fault");
  // The index of a reordered row, waiting until the next row has been handled. With row 4
  // "reorder" and row 5 "none", the deliveries are 5, 4 and one is out of order. If row 5 is
  // "corrupt", only 4 is delivered and nothing arrives late.
  std::optional<std::size_t> held;
  for (std::size_t i = 0; i < truth.rows.size(); ++i) {
    const std::string& fault = truth.rows[i][faultColumn];
    // Short and nan packets are valid packets: delivered and accepted.
    const bool valid = fault == "none" || fault == "short" || fault == "nan";
    if (valid) {
      result.deliveries.push_back(i);
    } else if (fault == "duplicate") {
      // Both copies arrive back to back, so the host is expected to write two equal rows.
      result.deliveries.insert(result.deliveries.end(), {i, i});
      ++result.repeated;
    } else if (fault == "reorder") {
      held = i;
      // Skips the release below, which would otherwise deliver the row at once in its original
      // place.
      continue;
    } else if (fault == "corrupt") {
      ++result.badChecksum;
    } else if (fault == "truncate") {
      ++result.shorterThanDeclared;
    } else if (fault != "drop") {
      result.mismatches.push_back("truth row " + std::to_string(i) + ": unknown fault '" + fault + "'");
    }
    if (held) {
      // Late only behind a partner that the host accepted.
      if (valid || fault == "duplicate") ++result.outOfOrder;
      result.deliveries.push_back(*held);
    }
    held.reset();
  }
  // A reordered last row has no later packet to swap with, so it arrives in order and is not
  // counted as late.
  if (held) result.deliveries.push_back(*held);
  if (!result.deliveries.empty()) {
    // The set sorts the indices and removes duplicates. Deliveries 2, 3, 3, 6, 5 leave only 4
    // missing; rows before 2 or after 6 are not counted, since no accepted packet on their far
    // side reveals the gap.
    const std::set<std::size_t> delivered(result.deliveries.begin(), result.deliveries.end());
    for (std::size_t i = *delivered.begin() + 1; i < *delivered.rbegin(); ++i)
      if (delivered.count(i) == 0) ++result.missing;
  }

  if (host.rows.size() != result.deliveries.size())
    result.mismatches.push_back("the host wrote " + std::to_string(host.rows.size()) + " rows, the truth predicts " +
                                std::to_string(result.deliveries.size()));
  // The order matters: the code below takes entries 0 to 2 as the position and 3 to 5 as the
  // angles.
  const std::vector<std::string> pose = {"posx", "posy", "posz", "pan", "tilt", "roll"};
  std::vector<std::pair<std::size_t, std::size_t>> exact;  // (truth, host) columns
  // Driven by the host's header from its third column on. A host column that the truth lacks fails
  // the test inside column(), while an extra truth column goes unnoticed.
  for (std::size_t h = 2; h < host.header.size(); ++h) {
    const std::string& name = host.header[h];
    if (std::find(pose.begin(), pose.end(), name) == pose.end() && name != "fovX" && name != "fovY")
      exact.emplace_back(truth.column(name), h);
  }
  std::size_t poseTruth[6], poseHost[6];
  for (int k = 0; k < 6; ++k) {
    poseTruth[k] = truth.column(pose[static_cast<std::size_t>(k)]);
    poseHost[k] = host.column(pose[static_cast<std::size_t>(k)]);
  }
  const std::size_t fovTruth[2] = {truth.column("fovX"), truth.column("fovY")};
  const std::size_t fovHost[2] = {host.column("fovX"), host.column("fovY")};

  // A wrong row count is already recorded, so the rows both sides have are still compared.
  const std::size_t rows = std::min(host.rows.size(), result.deliveries.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<std::string>& t = truth.rows[result.deliveries[r]];
    const std::vector<std::string>& h = host.rows[r];
    double expected[6], actual[6];
    for (int k = 0; k < 6; ++k) {
      expected[k] = parseFloat(t[poseTruth[k]]);
      actual[k] = parseFloat(h[poseHost[k]]);
    }
    const double distance = std::sqrt((expected[0] - actual[0]) * (expected[0] - actual[0]) +
                                      (expected[1] - actual[1]) * (expected[1] - actual[1]) +
                                      (expected[2] - actual[2]) * (expected[2] - actual[2]));
    widen(result.positionError, distance);
    // Compares whole rotations rather than angle by angle, because different pan, tilt and roll
    // values can describe the same orientation.
    widen(result.orientationError, foundation::rotationAngleBetween({expected[3], expected[4], expected[5]},
                                                               {actual[3], actual[4], actual[5]}));
    for (int k = 0; k < 2; ++k) {
      const float expectedFov = parseFloat(t[fovTruth[k]]), actualFov = parseFloat(h[fovHost[k]]);
      // NaN in a field of view is legitimate if both sides have it. The `continue` keeps a
      // matching pair away from widen, which would turn it into an infinite error.
      if (std::isnan(expectedFov) || std::isnan(actualFov)) {
        if (!sameFloat(expectedFov, actualFov))
          result.mismatches.push_back("row " + std::to_string(r) + " (truth index " + t[0] + ") " +
                                      host.header[fovHost[k]] + ": host " + h[fovHost[k]] + ", truth " +
                                      t[fovTruth[k]]);
        continue;
      }
      widen(result.fovError, std::fabs(static_cast<double>(expectedFov) - static_cast<double>(actualFov)));
    }
    // Compares parsed values, not text, so "1" and "1.0" agree, but no tolerance is allowed.
    for (const auto& [truthColumn, hostColumn] : exact)
      if (!sameFloat(parseFloat(t[truthColumn]), parseFloat(h[hostColumn])))
        result.mismatches.push_back("row " + std::to_string(r) + " (truth index " + t[0] + ") " +
                                    host.header[hostColumn] + ": host " + h[hostColumn] + ", truth " + t[truthColumn]);
  }
  return result;
}

}  // namespace kestrovalin::testing
