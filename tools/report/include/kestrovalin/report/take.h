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

#include <kestrovalin/report/columns.h>
#include <kestrovalin/report/intervals.h>
#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::report {

// One buffer the host read, in the order read.
struct PacketView {
  std::uint64_t index = 0;  // 0-based among the buffers read
  double time = NAN;        // capture or arrival time, seconds since 1970; NaN when unknown
  protocol::Verdict verdict = protocol::Verdict::Accepted;  // the host's
  std::uint32_t declaredLength = 0;  // payload_length + 10, for accepted packets
  // packet_number continuity as the host judged this packet: numbers jumped
  // over just before it, a repeat, a late arrival.
  std::uint32_t missingNumbers = 0;
  bool repeated = false;
  bool outOfOrder = false;
  const float* values = nullptr;  // accepted: one value per name, NaN where unpublished
  // Rejected: the numbers behind the verdict (lengths, the 8-bit sum), as
  // the rejected list shows them after the reason; empty for none.
  std::string numbers;
};

// What the host should have made of the same buffer, from the run that
// generated the stream.
struct TruthView {
  bool known = false;  // false: the buffer lies beyond what the truth describes
  std::uint64_t row = 0;  // the truth's own index of the packet
  std::string fault;      // the fault injected into it ("none" when none)
  bool shouldAccept = false;
  const float* values = nullptr;  // one per name (NaN where the truth lacks the name)
};

// A listing of packets: the first few in full, and how many in all.
class PacketList {
 public:
  struct Entry {
    std::uint64_t index = 0;
    double x = 0.0;  // on the report's time axis
    std::string text;
  };

  explicit PacketList(std::size_t limit = 20) : limit_(limit) {}

  // Whether add() keeps the text of the next entry; callers build the text
  // only when it does.
  bool keepsNext() const noexcept { return entries_.size() < limit_; }
  void add(std::uint64_t index, double x, std::string text);
  void count() noexcept { ++total_; }

  std::uint64_t total() const noexcept { return total_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::size_t limit_;
  std::uint64_t total_ = 0;
  std::vector<Entry> entries_;
};

// The packet_number and rejection events of the strip, in drawing order; a
// rejection is named by its verdict's words.
enum class Event { StaticSection, ShorterThanDeclared, BadChecksum, NumberGap, NumberRepeat, NumberOutOfOrder };
inline constexpr std::size_t kEventCount = 6;
const char* eventText(Event event) noexcept;

struct TakeSettings {
  std::size_t columns = 2048;      // reduction columns per plot
  std::size_t listed = 20;         // packets listed in full per warning
  // A larger change of pan, tilt or roll as drawn (continuous) between
  // accepted packets is a jump.
  double angleJumpDegrees = 90.0;
};

// A time series of the report: one parameter or derived quantity.
struct Series {
  std::string name;  // parameter name, or the derived quantity's own
  Columns<ValueCell> columns;
  std::uint64_t nonFinite = 0;  // values left out of the plot

  Series(std::string n, const TakeSettings& settings, double width)
      : name(std::move(n)), columns(settings.columns, width) {}
};

// The largest differences from the truth a faithful take shows (the round
// trip's float rounding); beyond them, the take is not the one the truth
// describes, or was decoded wrong.
constexpr double kTruthPositionTolerance = 0.01;      // cm
constexpr double kTruthOrientationTolerance = 0.01;   // degrees, as the angle of the rotation between them
constexpr double kTruthFovTolerance = 1e-4;           // degrees

class Take {
 public:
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
  // pan, tilt and roll are drawn continuous (foundation::ContinuousAngles) when
  // the plugin declares all three: each packet's triple as the one of its
  // orientation nearest the previous packet's, so neither the plugin's switch
  // to the equivalent triple nor a wrap across ±180 is a jump.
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

  // Changes of more than angleJumpDegrees in the drawn angles.
  const PacketList& angleJumps() const noexcept { return angleJumps_; }
  const std::uint64_t* angleJumpsBy() const noexcept { return angleJumpsBy_; }  // pan, tilt, roll
  // Where the drawn triple changes between the published one and its
  // equivalent: the plugin switched triples (pan by 180, tilt and roll with
  // it). Listed, and counted per column for the marks on the angle plots.
  const PacketList& angleSwitches() const noexcept { return angleSwitches_; }
  const Columns<CountCell<1>>& angleSwitchColumns() const noexcept { return angleSwitchColumns_; }
  bool continuousAngles() const noexcept { return pan_ >= 0 && tilt_ >= 0 && roll_ >= 0; }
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
  bool hasTruth() const noexcept { return truthPackets_ > 0; }
  struct Worst {
    double value = 0.0;
    std::uint64_t index = 0;
    bool set = false;
  };
  const Series& positionError() const noexcept { return positionError_; }        // cm
  const Series& orientationError() const noexcept { return orientationError_; }  // degrees
  const Series& fovError() const noexcept { return fovError_; }                  // degrees
  const Worst& worstPosition() const noexcept { return worstPosition_; }
  const Worst& worstOrientation() const noexcept { return worstOrientation_; }
  const Worst& worstFov() const noexcept { return worstFov_; }
  std::uint64_t comparedWithTruth() const noexcept { return compared_; }
  const PacketList& shouldHaveAccepted() const noexcept { return shouldHaveAccepted_; }
  const PacketList& shouldHaveRejected() const noexcept { return shouldHaveRejected_; }
  // Accepted on both sides but differing in a value other than the pose and
  // fields of view (packet_number included): a sign that the take and the
  // truth are out of step.
  const PacketList& otherDifferences() const noexcept { return otherDifferences_; }
  std::uint64_t beyondTruth() const noexcept { return beyondTruth_; }

 private:
  double xOf(const PacketView& packet);
  void addEvents(const PacketView& packet, double x);
  void addAccepted(const PacketView& packet, double x);
  // The angles as drawn: continuous, and judged for jumps and switches.
  void addAngles(const PacketView& packet, double x, foundation::AngleTriple& drawn);
  void addInterval(const PacketView& packet, double x);
  void addTruth(const PacketView& packet, const TruthView& truth, double x);
  std::string packetLabel(std::uint64_t index, double x) const;

  std::vector<std::string> names_;
  TakeSettings settings_;
  std::uint64_t packets_ = 0;
  std::uint64_t accepted_ = 0;
  bool timeAxis_ = false;
  double firstTime_ = NAN;
  double xMax_ = 0.0;

  std::vector<Series> parameters_;
  std::vector<std::ptrdiff_t> parameterColumns_;  // name position of each plotted series
  std::vector<std::string> undeclared_;
  std::ptrdiff_t posx_ = -1, posy_ = -1, posz_ = -1, pan_ = -1, tilt_ = -1, roll_ = -1, fovX_ = -1, fovY_ = -1;
  std::optional<Columns<PathCell>> topPath_;
  std::optional<Columns<PathCell>> sidePath_;
  Series interArrival_;
  GapFinder gapFinder_;
  Columns<CountCell<kEventCount>> events_;
  double previousTime_ = NAN;

  PacketList angleJumps_;
  std::uint64_t angleJumpsBy_[3] = {};
  foundation::ContinuousAngles drawnAngles_;
  foundation::AngleTriple previousPublished_;  // of the last accepted packet with finite angles
  PacketList angleSwitches_;
  Columns<CountCell<1>> angleSwitchColumns_;
  PacketList shortPackets_;
  std::map<std::uint32_t, std::uint64_t> shortByLength_;
  std::vector<PacketList> nonFinite_;
  PacketList rejected_;


  std::uint64_t truthPackets_ = 0;
  std::uint64_t compared_ = 0;
  Series positionError_;
  Series orientationError_;
  Series fovError_;
  Worst worstPosition_, worstOrientation_, worstFov_;
  PacketList shouldHaveAccepted_;
  PacketList shouldHaveRejected_;
  PacketList otherDifferences_;
  std::uint64_t beyondTruth_ = 0;
};

// The published parameters that fall back to their defaults in an accepted
// packet of `declaredLength` bytes, because the fields they come from lie
// beyond it; empty for a full packet.
std::vector<std::string> parametersNotSent(std::uint32_t declaredLength);

// The unit of a published parameter as the report labels it ("cm", "°",
// ...); empty for one without a unit of its own.
const char* parameterUnit(const std::string& name) noexcept;

}  // namespace kestrovalin::report
