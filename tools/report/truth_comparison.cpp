/*
 * Measures how far a take's packets stray from the truth expected for them. add() first settles
 * whether truth and take agree on accepting the packet, and only a packet both accept has its
 * values compared. Position, orientation and field of view become error series, each with its
 * largest value; the remaining names must match exactly and land in a list when they do not.
 * summaryRows() then turns the largest errors into at most one warning, by tolerance. PoseColumns
 * tells the two kinds of value apart.
 */
#include <kestrovalin/report/truth_comparison.h>

#include <algorithm>
#include <cmath>

#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

// Gives -1 for a name that is not declared, so a column must be tested before it is used as an
// index.
std::ptrdiff_t find(const std::vector<std::string>& names, protocol::TrackValue value) {
  const auto it = std::find(names.begin(), names.end(), protocol::parameterName(value));
  return it == names.end() ? -1 : it - names.begin();
}

// Exact comparison without a tolerance, except that two NaNs match, as do +0 and -0.
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Plots a finite `error` and keeps the largest; counts any other as left out.
void addError(Series& series, TruthComparison::Worst& worst, double x, double error, std::uint64_t index) {
  series.add(x, error);
  // The strict > keeps the first of equal errors: 0.2, 0.5, 0.5 at packets 7, 8, 9 keeps packet 8.
  if (std::isfinite(error) && (!worst.set || error > worst.value)) worst = {error, index, true};
}

}  // namespace

// Expects an index of 0 or more: -1 would match any undeclared column.
bool PoseColumns::holds(std::ptrdiff_t column) const noexcept {
  return column == posx || column == posy || column == posz || column == pan || column == tilt || column == roll ||
         column == fovX || column == fovY;
}

PoseColumns poseColumnsOf(const std::vector<std::string>& names) {
  PoseColumns pose;
  pose.posx = find(names, protocol::kPosX);
  pose.posy = find(names, protocol::kPosY);
  pose.posz = find(names, protocol::kPosZ);
  pose.pan = find(names, protocol::kPan);
  pose.tilt = find(names, protocol::kTilt);
  pose.roll = find(names, protocol::kRoll);
  pose.fovX = find(names, protocol::kFovX);
  pose.fovY = find(names, protocol::kFovY);
  return pose;
}

TruthComparison::TruthComparison(PoseColumns pose, const TakeSettings& settings, double initialWidth)
    : pose_(pose),
      positionError_("position error", settings, initialWidth),
      orientationError_("orientation error", settings, initialWidth),
      fovError_("field of view error", settings, initialWidth),
      shouldHaveAccepted_(settings.listed),
      shouldHaveRejected_(settings.listed),
      otherDifferences_(settings.listed) {}

// Replaces only the columns, at the same capacity; the largest errors and the lists stay, so it
// belongs before the first add().
void TruthComparison::restartColumns(double width) {
  for (Series* s : {&positionError_, &orientationError_, &fovError_})
    s->columns = Columns<ValueCell>(s->columns.capacity(), width);
}

void TruthComparison::add(const PacketView& packet, const TruthView& truth, double x,
                          const std::vector<std::string>& names, bool timeAxis) {
  ++packets_;
  if (!truth.known) {
    ++beyond_;
    return;
  }
  const bool accepted = packet.verdict == protocol::Verdict::Accepted;
  const auto label = [&] { return packetLabel(packet.index, x, timeAxis); };
  const std::string truthText = " (truth packet " + std::to_string(truth.row) + ", fault " + truth.fault + ")";
  if (truth.shouldAccept && !accepted) {
    shouldHaveAccepted_.note(packet.index, x,
                             [&] { return label() + ": " + verdictText(packet.verdict) + truthText; });
    return;
  }
  if (!truth.shouldAccept && accepted) {
    shouldHaveRejected_.note(packet.index, x, [&] { return label() + ": accepted" + truthText; });
    return;
  }
  if (!accepted || packet.values == nullptr || truth.values == nullptr) return;
  ++compared_;
  const float* h = packet.values;
  const float* t = truth.values;
  if (pose_.hasPosition()) {
    // One NaN coordinate makes the whole error NaN, which addError() keeps out of the largest.
    // Differences of 3, 4 and 0 give 5.
    const double dx = static_cast<double>(h[pose_.posx]) - t[pose_.posx],
                 dy = static_cast<double>(h[pose_.posy]) - t[pose_.posy],
                 dz = static_cast<double>(h[pose_.posz]) - t[pose_.posz];
    addError(positionError_, worstPosition_, x, std::sqrt(dx * dx + dy * dy + dz * dz), packet.index);
  }
  // Compared as rotations, so that (pan, tilt, roll) and its equivalent (pan + 180, 180 - tilt,
  // roll + 180) count as the same orientation although the numbers differ.
  if (pose_.hasAngles())
    addError(orientationError_, worstOrientation_, x,
             foundation::rotationAngleBetween({h[pose_.pan], h[pose_.tilt], h[pose_.roll]},
                                              {t[pose_.pan], t[pose_.tilt], t[pose_.roll]}),
             packet.index);
  if (pose_.hasFov())
    addError(fovError_, worstFov_, x,
             std::max(std::fabs(static_cast<double>(h[pose_.fovX]) - t[pose_.fovX]),
                      std::fabs(static_cast<double>(h[pose_.fovY]) - t[pose_.fovY])),
             packet.index);
  // Has three states: empty when all match, text when the difference is to be listed, and "-" when
  // the list takes no more and only the count matters. The text starts with ": ", so it can't be
  // mistaken for the mark.
  std::string differing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (pose_.holds(static_cast<std::ptrdiff_t>(i))) continue;
    if (sameFloat(h[i], t[i])) continue;
    if (!otherDifferences_.keepsNext()) {
      differing = "-";
      break;
    }
    differing += (differing.empty() ? ": " : ", ") + names[i] + " " + foundation::floatText(h[i]) + " (truth " +
                 foundation::floatText(t[i]) + ")";
  }
  if (differing == "-")
    otherDifferences_.count();
  else if (!differing.empty())
    otherDifferences_.add(packet.index, x, label() + differing + truthText);
}

foundation::SummaryRows TruthComparison::summaryRows(const std::string& truthPath) const {
  if (!any()) return {};
  std::string beyond;
  const auto check = [&beyond](const Worst& worst, double tolerance, const char* what, const char* unit) {
    // An error equal to the tolerance still passes.
    if (!worst.set || !(worst.value > tolerance)) return;
    beyond += formatted("%s%s %.6g%s at packet %llu (tolerance %g%s)", beyond.empty() ? "" : ", ", what, worst.value,
                        unit, static_cast<unsigned long long>(worst.index), tolerance, unit);
  };
  check(worstPosition_, kTruthPositionTolerance, "position", " cm");
  check(worstOrientation_, kTruthOrientationTolerance, "orientation", "°");
  check(worstFov_, kTruthFovTolerance, "field of view", "°");
  // Verdict mismatches and the other differing values do not lead to this row.
  if (beyond.empty()) return {};
  return {{"warning", "the take differs from the truth " + truthPath + ": largest " + beyond +
                          "; is the truth file the one of this take?"}};
}

}  // namespace kestrovalin::report
