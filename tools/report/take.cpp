/*
 * Folds packets, one at a time, into reduced columns, paths, event counts and lists that a report
 * can draw from. add() asks xOf() for the packet's x, and the first packet settles there whether x
 * is time or index for the whole take. That same x then goes to the interval, event,
 * accepted-value and truth steps, so their columns line up. The constructor resolves names to
 * value columns once, and the later steps index packet values through them.
 */
#include <kestrovalin/report/take.h>

#include <algorithm>

#include <kestrovalin/foundation/host_angles.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

// Reduction column widths before any widening: 1/4096 s on a time axis
// (2048 columns span half a second), one packet on an index axis.
constexpr double kInitialTimeWidth = 1.0 / 4096.0;
constexpr double kInitialIndexWidth = 1.0;

using namespace protocol;

constexpr TrackValue kPlotted[] = {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll, kFovX, kFovY, kZoom, kFocus, kIris};

}  // namespace

// Members are initialised in their declaration order, not in this list's: names_ has to be
// declared before pose_, and pose_ and settings_ before what is built from them.
Take::Take(std::vector<std::string> names, TakeSettings settings)
    : names_(std::move(names)),
      settings_(settings),
      pose_(poseColumnsOf(names_)),
      interArrival_("inter-arrival", settings_, kInitialTimeWidth),
      events_(settings_.columns, kInitialTimeWidth),
      angles_(settings_, kInitialTimeWidth),
      shortPackets_(settings_.listed),
      rejected_(settings_.listed),
      truth_(pose_, settings_, kInitialTimeWidth) {
  for (TrackValue value : kPlotted) {
    const char* name = parameterName(value);
    const auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) {
      undeclared_.emplace_back(name);
      continue;
    }
    parameters_.emplace_back(name, settings_, kInitialTimeWidth);
    // Pushed in step with parameters_: entry i is the value column of series i, which
    // addAccepted() relies on.
    parameterColumns_.push_back(it - names_.begin());
  }
  if (pose_.posx >= 0 && pose_.posz >= 0) topPath_.emplace(settings_.columns, kInitialTimeWidth);
  if (pose_.posx >= 0 && pose_.posy >= 0) sidePath_.emplace(settings_.columns, kInitialTimeWidth);
  nonFinite_.assign(names_.size(), PacketList(settings_.listed));
}

// On a time axis x is seconds since the first packet: with the first at 12.50, one at 12.75 gets
// 0.25. Replacing the columns loses nothing only while packets_ is 0, before anything was added,
// so add() must call this before it counts the packet.
double Take::xOf(const PacketView& packet) {
  if (packets_ == 0) {
    timeAxis_ = !std::isnan(packet.time);
    firstTime_ = packet.time;
    if (!timeAxis_) {
      // Index axis: every reduction starts one packet per column.
      for (Series& s : parameters_) s.columns = Columns<ValueCell>(settings_.columns, kInitialIndexWidth);
      interArrival_.columns = Columns<ValueCell>(settings_.columns, kInitialIndexWidth);
      truth_.restartColumns(kInitialIndexWidth);
      events_ = Columns<CountCell<kEventCount>>(settings_.columns, kInitialIndexWidth);
      angles_.restartColumns(kInitialIndexWidth);
      if (topPath_) topPath_.emplace(settings_.columns, kInitialIndexWidth);
      if (sidePath_) sidePath_.emplace(settings_.columns, kInitialIndexWidth);
    }
  }
  if (!timeAxis_) return static_cast<double>(packet.index);
  // A packet without a time shares the largest x so far rather than putting a NaN into the
  // columns.
  if (std::isnan(packet.time)) return xMax_;
  return packet.time - firstTime_;
}

void Take::add(const PacketView& packet, const TruthView* truth) {
  const double x = xOf(packet);
  ++packets_;
  if (x > xMax_) xMax_ = x;
  addInterval(packet, x);
  addEvents(packet, x);
  if (packet.verdict == Verdict::Accepted) {
    ++accepted_;
    if (packet.values != nullptr) addAccepted(packet, x);
  } else {
    rejected_.note(packet.index, x, [&] {
      return packetLabel(packet.index, x, timeAxis_) + ": " + verdictText(packet.verdict) +
             (packet.numbers.empty() ? "" : " (" + packet.numbers + ")");
    });
  }
  // Runs for rejected packets too, because a rejection may itself differ from the truth.
  if (truth != nullptr) truth_.add(packet, *truth, x, names_, timeAxis_);
}

// Packets without a time leave previousTime_ alone, so the next interval spans them: times 1.00,
// none, 1.02 give one interval of 20 ms, at the third packet.
void Take::addInterval(const PacketView& packet, double x) {
  if (!timeAxis_ || std::isnan(packet.time)) return;
  if (!std::isnan(previousTime_)) {
    const double seconds = packet.time - previousTime_;
    gapFinder_.add(packet.index, x, seconds);
    interArrival_.columns.at(x).add(seconds * 1e3);
  }
  previousTime_ = packet.time;
}

void Take::addEvents(const PacketView& packet, double x) {
  const auto mark = [&](Event event, std::uint32_t n) {
    if (n > 0) events_.at(x).counts[static_cast<std::size_t>(event)] += n;
  };
  switch (packet.verdict) {
    case Verdict::ShorterThanStaticSection: mark(Event::StaticSection, 1); break;
    case Verdict::ShorterThanDeclared: mark(Event::ShorterThanDeclared, 1); break;
    case Verdict::BadChecksum: mark(Event::BadChecksum, 1); break;
    case Verdict::Accepted: break;
  }
  mark(Event::NumberGap, packet.missingNumbers);
  mark(Event::NumberRepeat, packet.repeated ? 1 : 0);
  mark(Event::NumberOutOfOrder, packet.outOfOrder ? 1 : 0);
}

void Take::addAccepted(const PacketView& packet, double x) {
  const float* v = packet.values;
  foundation::AngleTriple drawn{NAN, NAN, NAN};
  // Called once per packet, ahead of the loop that picks the angles out of the result. The three
  // indices are used unchecked, so continuousAngles() may hold only when pan, tilt and roll are
  // all declared.
  if (continuousAngles()) drawn = angles_.add(packet.index, x, {v[pose_.pan], v[pose_.tilt], v[pose_.roll]}, timeAxis_);
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const std::ptrdiff_t column = parameterColumns_[i];
    double value = v[column];
    if (continuousAngles()) {
      if (column == pose_.pan) value = drawn.pan;
      if (column == pose_.tilt) value = drawn.tilt;
      if (column == pose_.roll) value = drawn.roll;
    }
    parameters_[i].add(x, value);
  }
  const std::ptrdiff_t posx = pose_.posx, posy = pose_.posy, posz = pose_.posz;
  if (topPath_ && std::isfinite(v[posx]) && std::isfinite(v[posz])) topPath_->at(x).add(v[posx], v[posz], packets_);
  if (sidePath_ && std::isfinite(v[posx]) && std::isfinite(v[posy])) sidePath_->at(x).add(v[posx], v[posy], packets_);

  // Checks each declared name, plotted or not, and the published value rather than the drawn one.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (std::isfinite(v[i])) continue;
    nonFinite_[i].note(packet.index, x, [&] {
      return packetLabel(packet.index, x, timeAxis_) + ": " + names_[i] + " = " + formatted("%g", v[i]);
    });
  }

  if (packet.declaredLength < protocol::kFullPacketSize) {
    ++shortByLength_[packet.declaredLength];
    shortPackets_.note(packet.index, x, [&] {
      return packetLabel(packet.index, x, timeAxis_) + ": declared length " + std::to_string(packet.declaredLength);
    });
  }
}

// addInterval() passed the later packet's index and x, so an entry names the packet that ends the
// gap.
PacketList Take::gaps() const {
  PacketList list(settings_.listed);
  for (const GapFinder::Gap& c : gapFinder_.gaps())
    list.add(c.index, c.x,
             packetLabel(c.index, c.x, timeAxis_) + formatted(": %.3f ms after the packet before it", c.seconds * 1e3));
  return list;
}

}  // namespace kestrovalin::report
