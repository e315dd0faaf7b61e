// A take set beside its truth, packet by packet: the errors of position,
// orientation (as a rotation) and field of view against time with their
// largest values, and the packets whose verdict or other values differ from
// what the host should have made of them.
//
// Memory is bounded by the plot resolution and the listing limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/report/packet_list.h>
#include <kestrovalin/report/packet_view.h>
#include <kestrovalin/report/series.h>

namespace kestrovalin::report {

// The largest differences from the truth a faithful take shows (the round
// trip's float rounding); beyond them, the take is not the one the truth
// describes, or was decoded wrong.
constexpr double kTruthPositionTolerance = 0.01;      // cm
constexpr double kTruthOrientationTolerance = 0.01;   // degrees, as the angle of the rotation between them
constexpr double kTruthFovTolerance = 1e-4;           // degrees

// Where the plugin's names hold the pose and the fields of view: positions
// among the names, -1 for a name not declared.
struct PoseColumns {
  std::ptrdiff_t posx = -1, posy = -1, posz = -1, pan = -1, tilt = -1, roll = -1, fovX = -1, fovY = -1;

  bool hasPosition() const noexcept { return posx >= 0 && posy >= 0 && posz >= 0; }
  bool hasAngles() const noexcept { return pan >= 0 && tilt >= 0 && roll >= 0; }
  bool hasFov() const noexcept { return fovX >= 0 && fovY >= 0; }
  // One of the columns above.
  bool holds(std::ptrdiff_t column) const noexcept;
};
PoseColumns poseColumnsOf(const std::vector<std::string>& names);

class TruthComparison {
 public:
  struct Worst {
    double value = 0.0;
    std::uint64_t index = 0;
    bool set = false;
  };

  // The error plots in columns `initialWidth` wide (seconds or packets).
  TruthComparison(PoseColumns pose, const TakeSettings& settings, double initialWidth);

  // Starts the error plots afresh in columns `width` wide; before the first
  // add().
  void restartColumns(double width);

  // `packet` (at `x`) against `truth`; `names` are the plugin's, whose
  // values both views carry. `timeAxis`: listings give the packet's time.
  void add(const PacketView& packet, const TruthView& truth, double x, const std::vector<std::string>& names,
           bool timeAxis);

  // Whether any packet was set beside the truth.
  bool any() const noexcept { return packets_ > 0; }
  const Series& positionError() const noexcept { return positionError_; }        // cm
  const Series& orientationError() const noexcept { return orientationError_; }  // degrees
  const Series& fovError() const noexcept { return fovError_; }                  // degrees
  const Worst& worstPosition() const noexcept { return worstPosition_; }
  const Worst& worstOrientation() const noexcept { return worstOrientation_; }
  const Worst& worstFov() const noexcept { return worstFov_; }
  std::uint64_t compared() const noexcept { return compared_; }
  const PacketList& shouldHaveAccepted() const noexcept { return shouldHaveAccepted_; }
  const PacketList& shouldHaveRejected() const noexcept { return shouldHaveRejected_; }
  // Accepted on both sides but differing in a value other than the pose and
  // fields of view (packet_number included): a sign that the take and the
  // truth are out of step.
  const PacketList& otherDifferences() const noexcept { return otherDifferences_; }
  // Packets read after the truth's last.
  std::uint64_t beyond() const noexcept { return beyond_; }

  // The run summary's row for the comparison with the truth file
  // `truthPath`: a "warning" when the take differs from it beyond the
  // tolerances above, naming the largest difference of each kind and its
  // packet; none otherwise.
  foundation::SummaryRows summaryRows(const std::string& truthPath) const;

 private:
  PoseColumns pose_;
  std::uint64_t packets_ = 0;
  std::uint64_t compared_ = 0;
  Series positionError_;
  Series orientationError_;
  Series fovError_;
  Worst worstPosition_, worstOrientation_, worstFov_;
  PacketList shouldHaveAccepted_;
  PacketList shouldHaveRejected_;
  PacketList otherDifferences_;
  std::uint64_t beyond_ = 0;
};

}  // namespace kestrovalin::report
