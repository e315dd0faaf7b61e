// pan, tilt and roll of a take's accepted packets as the report draws them:
// continuous (foundation::ContinuousAngles), each triple as the one of its
// orientation nearest the previous one drawn; with the jumps that drawing
// still shows and the plugin's switches to the equivalent triple.
//
// Memory is bounded by the listing limit and the plot resolution.
#pragma once

#include <cstdint>

#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/report/columns.h>
#include <kestrovalin/report/packet_list.h>
#include <kestrovalin/report/series.h>

namespace kestrovalin::report {

class AngleTrack {
 public:
  // The switch marks in columns `initialWidth` wide (seconds or packets).
  AngleTrack(const TakeSettings& settings, double initialWidth);

  // Starts the switch marks afresh in columns `width` wide; before the
  // first add().
  void restartColumns(double width);

  // The triple to draw for the one packet `index` (at `x`) published. A
  // triple with a non-finite angle draws each finite angle alone, by whole
  // turns nearest the last one drawn, and judges neither a jump nor a
  // switch. `timeAxis`: listings give the packet's time.
  foundation::AngleTriple add(std::uint64_t index, double x, const foundation::AngleTriple& published, bool timeAxis);

  // Changes of more than TakeSettings::angleJumpDegrees in a drawn angle
  // between consecutive packets, and their count per angle.
  const PacketList& jumps() const noexcept { return jumps_; }
  const std::uint64_t* jumpsBy() const noexcept { return jumpsBy_; }  // pan, tilt, roll
  // Where the drawn triple changes between the published one and its
  // equivalent: the plugin switched triples (pan by 180, tilt and roll with
  // it). Listed, and counted per column for the marks on the angle plots.
  const PacketList& switches() const noexcept { return switches_; }
  const Columns<CountCell<1>>& switchColumns() const noexcept { return switchColumns_; }

 private:
  TakeSettings settings_;
  foundation::ContinuousAngles drawn_;
  foundation::AngleTriple previousPublished_;  // of the last packet with finite angles
  PacketList jumps_;
  std::uint64_t jumpsBy_[3] = {};
  PacketList switches_;
  Columns<CountCell<1>> switchColumns_;
};

}  // namespace kestrovalin::report
