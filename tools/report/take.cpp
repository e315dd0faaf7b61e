#include <kestrovalin/report/take.h>

#include <algorithm>
#include <cstdio>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/host_angles.h>

namespace kestrovalin::report {
namespace {

// Reduction column widths before any widening: 1/4096 s on a time axis
// (2048 columns span half a second), one packet on an index axis.
constexpr double kInitialTimeWidth = 1.0 / 4096.0;
constexpr double kInitialIndexWidth = 1.0;

using namespace protocol;

constexpr TrackValue kPlotted[] = {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll, kFovX, kFovY, kZoom, kFocus, kIris};


std::ptrdiff_t find(const std::vector<std::string>& names, TrackValue value) {
  const auto it = std::find(names.begin(), names.end(), parameterName(value));
  return it == names.end() ? -1 : it - names.begin();
}

bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void widen(Take::Worst& worst, double value, std::uint64_t index) {
  if (!worst.set || value > worst.value) worst = {value, index, true};
}

std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// pan, tilt, roll as "-170, -175, 180".
std::string tripleText(const foundation::AngleTriple& a) {
  return number("%.6g", a.pan) + ", " + number("%.6g", a.tilt) + ", " + number("%.6g", a.roll);
}

}  // namespace

const char* eventText(Event event) noexcept {
  switch (event) {
    case Event::StaticSection: return verdictText(Verdict::ShorterThanStaticSection);
    case Event::ShorterThanDeclared: return verdictText(Verdict::ShorterThanDeclared);
    case Event::BadChecksum: return verdictText(Verdict::BadChecksum);
    case Event::NumberGap: return "packet_number gap";
    case Event::NumberRepeat: return "packet_number repeat";
    case Event::NumberOutOfOrder: return "packet_number out of order";
  }
  return "?";
}

std::vector<std::string> parametersNotSent(std::uint32_t declaredLength) {
  using protocol::PayloadField;
  struct Feeds {
    PayloadField field;
    std::vector<TrackValue> parameters;
  };
  // The wire fields in order and the published parameters each one feeds; a
  // missing pose field changes the whole converted pose.
  static const Feeds kFeeds[] = {
      {PayloadField::packetNumber, {kPacketNumber}},
      {PayloadField::timecode, {kTimecode}},
      {PayloadField::posX, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::posY, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::posZ, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotX, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotY, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::rotZ, {kPosX, kPosY, kPosZ, kPan, kTilt, kRoll}},
      {PayloadField::focus, {kFocus}},
      {PayloadField::iris, {kIris}},
      {PayloadField::zoom, {kZoom}},
      {PayloadField::focusMapped, {kFocusMapped}},
      {PayloadField::irisMapped, {kIrisMapped}},
      {PayloadField::zoomMapped, {kZoomMapped}},
      {PayloadField::frontLensShift, {kFrontLensShift}},
      {PayloadField::focalNormX, {kFovX}},
      {PayloadField::focalNormY, {kFovY}},
      {PayloadField::centerNormX, {kCenterX}},
      {PayloadField::centerNormY, {kCenterY}},
      {PayloadField::k1, {kK1}},
      {PayloadField::k2, {kK2}},
  };
  std::vector<std::string> names;
  for (const Feeds& feeds : kFeeds) {
    if (protocol::fieldPresent(protocol::offsetOf(feeds.field), declaredLength)) continue;
    for (TrackValue value : feeds.parameters) {
      const char* name = parameterName(value);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
  }
  return names;
}

const char* parameterUnit(const std::string& name) noexcept {
  using namespace protocol;
  struct Unit {
    TrackValue value;
    const char* unit;
  };
  static const Unit kUnits[] = {{kPosX, "cm"}, {kPosY, "cm"}, {kPosZ, "cm"},
                                {kPan, "°"},   {kTilt, "°"},  {kRoll, "°"},
                                {kFovX, "°"},  {kFovY, "°"},  {kZoom, "normalised × 100000"},
                                {kFocus, "normalised × 100000"}, {kIris, "normalised × 100000"}};
  for (const Unit& u : kUnits)
    if (name == parameterName(u.value)) return u.unit;
  return "";
}

void PacketList::add(std::uint64_t index, double x, std::string text) {
  ++total_;
  if (entries_.size() < limit_) entries_.push_back({index, x, std::move(text)});
}

Take::Take(std::vector<std::string> names, TakeSettings settings)
    : names_(std::move(names)),
      settings_(settings),
      interArrival_("inter-arrival", settings_, kInitialTimeWidth),
      events_(settings_.columns, kInitialTimeWidth),
      angleJumps_(settings_.listed),
      angleSwitches_(settings_.listed),
      angleSwitchColumns_(settings_.columns, kInitialTimeWidth),
      shortPackets_(settings_.listed),
      rejected_(settings_.listed),
      positionError_("position error", settings_, kInitialTimeWidth),
      orientationError_("orientation error", settings_, kInitialTimeWidth),
      fovError_("field of view error", settings_, kInitialTimeWidth),
      shouldHaveAccepted_(settings_.listed),
      shouldHaveRejected_(settings_.listed),
      otherDifferences_(settings_.listed) {
  for (TrackValue value : kPlotted) {
    const char* name = parameterName(value);
    const std::ptrdiff_t column = find(names_, value);
    if (column < 0) {
      undeclared_.emplace_back(name);
      continue;
    }
    parameters_.emplace_back(name, settings_, kInitialTimeWidth);
    parameterColumns_.push_back(column);
  }
  posx_ = find(names_, kPosX);
  posy_ = find(names_, kPosY);
  posz_ = find(names_, kPosZ);
  pan_ = find(names_, kPan);
  tilt_ = find(names_, kTilt);
  roll_ = find(names_, kRoll);
  fovX_ = find(names_, kFovX);
  fovY_ = find(names_, kFovY);
  if (posx_ >= 0 && posz_ >= 0) topPath_.emplace(settings_.columns, kInitialTimeWidth);
  if (posx_ >= 0 && posy_ >= 0) sidePath_.emplace(settings_.columns, kInitialTimeWidth);
  nonFinite_.assign(names_.size(), PacketList(settings_.listed));
}

double Take::xOf(const PacketView& packet) {
  if (packets_ == 0) {
    timeAxis_ = !std::isnan(packet.time);
    firstTime_ = packet.time;
    if (!timeAxis_) {
      // Index axis: every reduction starts one packet per column.
      for (Series& s : parameters_) s.columns = Columns<ValueCell>(settings_.columns, kInitialIndexWidth);
      for (Series* s : {&interArrival_, &positionError_, &orientationError_, &fovError_})
        s->columns = Columns<ValueCell>(settings_.columns, kInitialIndexWidth);
      events_ = Columns<CountCell<kEventCount>>(settings_.columns, kInitialIndexWidth);
      angleSwitchColumns_ = Columns<CountCell<1>>(settings_.columns, kInitialIndexWidth);
      if (topPath_) topPath_.emplace(settings_.columns, kInitialIndexWidth);
      if (sidePath_) sidePath_.emplace(settings_.columns, kInitialIndexWidth);
    }
  }
  if (!timeAxis_) return static_cast<double>(packet.index);
  if (std::isnan(packet.time)) return xMax_;
  return packet.time - firstTime_;
}

std::string Take::packetLabel(std::uint64_t index, double x) const {
  std::string text = "packet " + std::to_string(index);
  if (timeAxis_) text += number(" at %.6f s", x);
  return text;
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
  } else if (rejected_.keepsNext()) {
    rejected_.add(packet.index, x,
                  packetLabel(packet.index, x) + ": " + verdictText(packet.verdict) +
                      (packet.numbers.empty() ? "" : " (" + packet.numbers + ")"));
  } else {
    rejected_.count();
  }
  if (truth != nullptr) addTruth(packet, *truth, x);
}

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
  if (continuousAngles()) addAngles(packet, x, drawn);
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const std::ptrdiff_t column = parameterColumns_[i];
    double value = v[column];
    if (continuousAngles()) {
      if (column == pan_) value = drawn.pan;
      if (column == tilt_) value = drawn.tilt;
      if (column == roll_) value = drawn.roll;
    }
    if (std::isfinite(value))
      parameters_[i].columns.at(x).add(value);
    else
      ++parameters_[i].nonFinite;
  }
  if (topPath_ && std::isfinite(v[posx_]) && std::isfinite(v[posz_])) topPath_->at(x).add(v[posx_], v[posz_], packets_);
  if (sidePath_ && std::isfinite(v[posx_]) && std::isfinite(v[posy_]))
    sidePath_->at(x).add(v[posx_], v[posy_], packets_);

  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (std::isfinite(v[i])) continue;
    PacketList& list = nonFinite_[i];
    if (list.keepsNext())
      list.add(packet.index, x, packetLabel(packet.index, x) + ": " + names_[i] + " = " + number("%g", v[i]));
    else
      list.count();
  }

  if (packet.declaredLength < protocol::kFullPacketSize) {
    ++shortByLength_[packet.declaredLength];
    if (shortPackets_.keepsNext())
      shortPackets_.add(packet.index, x,
                        packetLabel(packet.index, x) + ": declared length " + std::to_string(packet.declaredLength));
    else
      shortPackets_.count();
  }
}

void Take::addAngles(const PacketView& packet, double x, foundation::AngleTriple& drawn) {
  const float* v = packet.values;
  const foundation::AngleTriple published{v[pan_], v[tilt_], v[roll_]};
  if (!std::isfinite(published.pan) || !std::isfinite(published.tilt) || !std::isfinite(published.roll)) {
    // No orientation: each finite angle alone, by whole turns nearest the
    // last one drawn; neither a jump nor a switch is judged.
    const auto alone = [&](double value, double last) {
      return drawnAngles_.started() ? foundation::nearestTurn(value, last) : value;
    };
    drawn = {alone(published.pan, drawnAngles_.last().pan), alone(published.tilt, drawnAngles_.last().tilt),
             alone(published.roll, drawnAngles_.last().roll)};
    return;
  }
  const bool first = !drawnAngles_.started();
  const foundation::AngleTriple before = drawnAngles_.last();
  const foundation::ContinuousAngles::Step step = drawnAngles_.next(published);
  drawn = step.drawn;
  if (!first) {
    bool jumped = false;
    std::string text;
    static constexpr TrackValue kAngles[3] = {kPan, kTilt, kRoll};
    for (int k = 0; k < 3; ++k) {
      const double change = std::fabs(drawn[k] - before[k]);
      if (!(change > settings_.angleJumpDegrees)) continue;
      jumped = true;
      ++angleJumpsBy_[k];
      if (angleJumps_.keepsNext())
        text += std::string(text.empty() ? ": " : ", ") + parameterName(kAngles[k]) + " " + number("%.6g", before[k]) +
                "° → " + number("%.6g", drawn[k]) + "°";
    }
    if (jumped) {
      if (angleJumps_.keepsNext())
        angleJumps_.add(packet.index, x, packetLabel(packet.index, x) + text);
      else
        angleJumps_.count();
    }
    if (step.switched) {
      ++angleSwitchColumns_.at(x).counts[0];
      if (angleSwitches_.keepsNext())
        angleSwitches_.add(packet.index, x,
                           packetLabel(packet.index, x) + ": published " + tripleText(previousPublished_) + " → " +
                               tripleText(published) + ", drawn as " + tripleText(drawn));
      else
        angleSwitches_.count();
    }
  }
  previousPublished_ = published;
}

void Take::addTruth(const PacketView& packet, const TruthView& truth, double x) {
  ++truthPackets_;
  if (!truth.known) {
    ++beyondTruth_;
    return;
  }
  const bool accepted = packet.verdict == Verdict::Accepted;
  const std::string truthText = " (truth packet " + std::to_string(truth.row) + ", fault " + truth.fault + ")";
  if (truth.shouldAccept && !accepted) {
    if (shouldHaveAccepted_.keepsNext())
      shouldHaveAccepted_.add(packet.index, x,
                              packetLabel(packet.index, x) + ": " + verdictText(packet.verdict) + truthText);
    else
      shouldHaveAccepted_.count();
    return;
  }
  if (!truth.shouldAccept && accepted) {
    if (shouldHaveRejected_.keepsNext())
      shouldHaveRejected_.add(packet.index, x, packetLabel(packet.index, x) + ": accepted" + truthText);
    else
      shouldHaveRejected_.count();
    return;
  }
  if (!accepted || packet.values == nullptr || truth.values == nullptr) return;
  ++compared_;
  const float* h = packet.values;
  const float* t = truth.values;
  if (posx_ >= 0 && posy_ >= 0 && posz_ >= 0) {
    const double dx = static_cast<double>(h[posx_]) - t[posx_], dy = static_cast<double>(h[posy_]) - t[posy_],
                 dz = static_cast<double>(h[posz_]) - t[posz_];
    const double error = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (std::isfinite(error)) {
      positionError_.columns.at(x).add(error);
      widen(worstPosition_, error, packet.index);
    } else {
      ++positionError_.nonFinite;
    }
  }
  if (pan_ >= 0 && tilt_ >= 0 && roll_ >= 0) {
    const double error = foundation::rotationAngleBetween({h[pan_], h[tilt_], h[roll_]}, {t[pan_], t[tilt_], t[roll_]});
    if (std::isfinite(error)) {
      orientationError_.columns.at(x).add(error);
      widen(worstOrientation_, error, packet.index);
    } else {
      ++orientationError_.nonFinite;
    }
  }
  if (fovX_ >= 0 && fovY_ >= 0) {
    const double error = std::max(std::fabs(static_cast<double>(h[fovX_]) - t[fovX_]),
                                  std::fabs(static_cast<double>(h[fovY_]) - t[fovY_]));
    if (std::isfinite(error)) {
      fovError_.columns.at(x).add(error);
      widen(worstFov_, error, packet.index);
    } else {
      ++fovError_.nonFinite;
    }
  }
  std::string differing;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const auto column = static_cast<std::ptrdiff_t>(i);
    if (column == posx_ || column == posy_ || column == posz_ || column == pan_ || column == tilt_ ||
        column == roll_ || column == fovX_ || column == fovY_)
      continue;
    if (sameFloat(h[i], t[i])) continue;
    if (!otherDifferences_.keepsNext()) {
      differing = "-";
      break;
    }
    differing += (differing.empty() ? ": " : ", ") + names_[i] + " " + foundation::floatText(h[i]) + " (truth " +
                 foundation::floatText(t[i]) + ")";
  }
  if (differing == "-")
    otherDifferences_.count();
  else if (!differing.empty())
    otherDifferences_.add(packet.index, x, packetLabel(packet.index, x) + differing + truthText);
}

PacketList Take::gaps() const {
  PacketList list(settings_.listed);
  for (const GapFinder::Gap& c : gapFinder_.gaps())
    list.add(c.index, c.x, packetLabel(c.index, c.x) + number(": %.3f ms after the packet before it", c.seconds * 1e3));
  return list;
}

}  // namespace kestrovalin::report
