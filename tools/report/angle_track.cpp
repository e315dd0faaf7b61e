/*
 * Turns published pan, tilt and roll into angles that can be drawn as continuous lines, and
 * records where they jump or where the drawing changes to another triple. drawn_ carries the last
 * drawn angles from one call of add() to the next, so samples have to come in order. Jumps are
 * measured between drawn angles, not published ones.
 */
#include <kestrovalin/report/angle_track.h>

#include <cmath>
#include <string>

#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

// pan, tilt, roll as "-170, -175, 180".
std::string tripleText(const foundation::AngleTriple& a) {
  return formatted("%.6g, %.6g, %.6g", a.pan, a.tilt, a.roll);
}

}  // namespace

AngleTrack::AngleTrack(const TakeSettings& settings, double initialWidth)
    : settings_(settings),
      jumps_(settings.listed),
      switches_(settings.listed),
      switchColumns_(settings.columns, initialWidth) {}

void AngleTrack::restartColumns(double width) { switchColumns_ = Columns<CountCell<1>>(settings_.columns, width); }

foundation::AngleTriple AngleTrack::add(std::uint64_t index, double x, const foundation::AngleTriple& published,
                                        bool timeAxis) {
  // A sample with a non-finite angle is returned without touching drawn_ or the lists: each angle
  // goes to its nearest turn by itself, and the next finite sample continues from the last finite
  // one.
  if (!std::isfinite(published.pan) || !std::isfinite(published.tilt) || !std::isfinite(published.roll)) {
    const auto alone = [&](double value, double last) {
      return drawn_.started() ? foundation::nearestTurn(value, last) : value;
    };
    return {alone(published.pan, drawn_.last().pan), alone(published.tilt, drawn_.last().tilt),
            alone(published.roll, drawn_.last().roll)};
  }
  const bool first = !drawn_.started();
  // Copied before next() moves drawn_ on, as the jump is measured from here.
  const foundation::AngleTriple before = drawn_.last();
  const foundation::ContinuousAngles::Step step = drawn_.next(published);
  const foundation::AngleTriple& drawn = step.drawn;
  if (!first) {
    bool jumped = false;
    std::string text;
    static constexpr protocol::TrackValue kAngles[3] = {protocol::kPan, protocol::kTilt, protocol::kRoll};
    for (int k = 0; k < 3; ++k) {
      const double change = std::fabs(drawn[k] - before[k]);
      // A change of exactly the limit is no jump.
      if (!(change > settings_.angleJumpDegrees)) continue;
      jumped = true;
      ++jumpsBy_[k];
      if (jumps_.keepsNext())
        text += std::string(text.empty() ? ": " : ", ") + protocol::parameterName(kAngles[k]) + " " +
                formatted("%.6g", before[k]) + "° → " + formatted("%.6g", drawn[k]) + "°";
    }
    if (jumped) jumps_.note(index, x, [&] { return packetLabel(index, x, timeAxis) + text; });
    if (step.switched) {
      ++switchColumns_.at(x).counts[0];
      switches_.note(index, x, [&] {
        return packetLabel(index, x, timeAxis) + ": published " + tripleText(previousPublished_) + " → " +
               tripleText(published) + ", drawn as " + tripleText(drawn);
      });
    }
  }
  // Kept for the text of a later switch, which shows the published values on both sides.
  previousPublished_ = published;
  return drawn;
}

}  // namespace kestrovalin::report
