// The report's data model: everything the HTML report shows about a take,
// accumulated one packet at a time with memory bounded by the plot
// resolution and the listing limits, never by the take's length.
//
// Pure: no I/O. Single-threaded.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/report/angle_track.h>
#include <kestrovalin/report/columns.h>
#include <kestrovalin/report/intervals.h>
#include <kestrovalin/report/packet_list.h>
#include <kestrovalin/report/packet_view.h>
#include <kestrovalin/report/series.h>
#include <kestrovalin/report/truth_comparison.h>

namespace kestrovalin::report {

class Take {
 public:
  using Worst = TruthComparison::Worst;

  // `names`: the parameter names the plugin declared, in its order.
  explicit Take(std::vector<std::string> names, TakeSettings settings = {});

  void add(const PacketView& packet, const TruthView* truth = nullptr);

  const std::vector<std::string>& names() const noexcept { return names_; }
  const TakeSettings& settings() const noexcept { return settings_; }
  std::uint64_t packets() const noexcept { return packets_; }
  std::uint64_t accepted() const noexcept { return accepted_; }
  // The time axis: seconds since the first packet's time, or packet index
  // when the packets carry no time.
  bool timeAxis() const noexcept { return timeAxis_; }
  double firstTime() const noexcept { return firstTime_; }
  double xMax() const noexcept { return xMax_; }

  // The plotted parameters that the plugin declared, in plotting order
  // (posx, posy, posz, pan, tilt, roll, fovX, fovY, zoom, focus, iris).
  // pan, tilt and roll are drawn continuous (AngleTrack) when the plugin
  // declares all three.
  const std::vector<Series>& parameterSeries() const noexcept { return parameters_; }
  // The parameters of the plotting order that the plugin did not declare.
  const std::vector<std::string>& undeclared() const noexcept { return undeclared_; }
  // The camera path from above (posx across, posz down: y is up) and from
  // the side (posx against posy); null when the plugin lacks the names.
  const Columns<PathCell>* topView() const noexcept { return topPath_ ? &*topPath_ : nullptr; }
  const Columns<PathCell>* sideView() const noexcept { return sidePath_ ? &*sidePath_ : nullptr; }
  const Series& interArrival() const noexcept { return interArrival_; }  // milliseconds
  const IntervalHistogram& intervals() const noexcept { return gapFinder_.intervals(); }
  const Columns<CountCell<kEventCount>>& events() const noexcept { return events_; }

  bool continuousAngles() const noexcept { return pose_.hasAngles(); }
  const AngleTrack& angles() const noexcept { return angles_; }
  const PacketList& angleJumps() const noexcept { return angles_.jumps(); }
  const std::uint64_t* angleJumpsBy() const noexcept { return angles_.jumpsBy(); }  // pan, tilt, roll
  const PacketList& angleSwitches() const noexcept { return angles_.switches(); }
  const Columns<CountCell<1>>& angleSwitchColumns() const noexcept { return angles_.switchColumns(); }
  const PacketList& shortPackets() const noexcept { return shortPackets_; }
  // Accepted packets shorter than a full packet, by declared length.
  const std::map<std::uint32_t, std::uint64_t>& shortByLength() const noexcept { return shortByLength_; }
  // Per name: the packets that published a non-finite value under it.
  const std::vector<PacketList>& nonFinite() const noexcept { return nonFinite_; }
  const PacketList& rejected() const noexcept { return rejected_; }
  // Gaps in arrival longer than kGapFactor times the median inter-arrival
  // time.
  PacketList gaps() const;
  // False when more gap candidates came than the bounded store keeps: the
  // gap count is then a lower bound.
  bool gapsComplete() const noexcept { return gapFinder_.complete(); }

  // The truth comparison; empty series when no truth was given.
  const TruthComparison& truth() const noexcept { return truth_; }
  bool hasTruth() const noexcept { return truth_.any(); }
  const Series& positionError() const noexcept { return truth_.positionError(); }        // cm
  const Series& orientationError() const noexcept { return truth_.orientationError(); }  // degrees
  const Series& fovError() const noexcept { return truth_.fovError(); }                  // degrees
  const Worst& worstPosition() const noexcept { return truth_.worstPosition(); }
  const Worst& worstOrientation() const noexcept { return truth_.worstOrientation(); }
  const Worst& worstFov() const noexcept { return truth_.worstFov(); }
  std::uint64_t comparedWithTruth() const noexcept { return truth_.compared(); }
  const PacketList& shouldHaveAccepted() const noexcept { return truth_.shouldHaveAccepted(); }
  const PacketList& shouldHaveRejected() const noexcept { return truth_.shouldHaveRejected(); }
  const PacketList& otherDifferences() const noexcept { return truth_.otherDifferences(); }
  std::uint64_t beyondTruth() const noexcept { return truth_.beyond(); }

 private:
  double xOf(const PacketView& packet);
  void addEvents(const PacketView& packet, double x);
  void addAccepted(const PacketView& packet, double x);
  void addInterval(const PacketView& packet, double x);

  std::vector<std::string> names_;
  TakeSettings settings_;
  PoseColumns pose_;
  std::uint64_t packets_ = 0;
  std::uint64_t accepted_ = 0;
  bool timeAxis_ = false;
  double firstTime_ = NAN;
  double xMax_ = 0.0;

  std::vector<Series> parameters_;
  std::vector<std::ptrdiff_t> parameterColumns_;  // name position of each plotted series
  std::vector<std::string> undeclared_;
  std::optional<Columns<PathCell>> topPath_;
  std::optional<Columns<PathCell>> sidePath_;
  Series interArrival_;
  GapFinder gapFinder_;
  Columns<CountCell<kEventCount>> events_;
  double previousTime_ = NAN;

  AngleTrack angles_;
  PacketList shortPackets_;
  std::map<std::uint32_t, std::uint64_t> shortByLength_;
  std::vector<PacketList> nonFinite_;
  PacketList rejected_;
  TruthComparison truth_;
};

}  // namespace kestrovalin::report
