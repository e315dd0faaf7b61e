/*
 * Builds rotation matrices from angle triples, measures angles between them and picks, among the
 * equivalent ways to write one orientation, the one closest to a reference. ContinuousAngles feeds
 * each drawn triple back as the reference for the next, so its results depend on call order; the
 * other functions keep no state.
 */
#include <kestrovalin/foundation/host_angles.h>

#include <algorithm>
#include <cmath>

namespace kestrovalin::foundation {
namespace {

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

double distanceInSum(const AngleTriple& a, const AngleTriple& b) {
  return std::fabs(a.pan - b.pan) + std::fabs(a.tilt - b.tilt) + std::fabs(a.roll - b.roll);
}

AngleTriple nearestTurns(const AngleTriple& angles, const AngleTriple& reference) {
  return {nearestTurn(angles.pan, reference.pan), nearestTurn(angles.tilt, reference.tilt),
          nearestTurn(angles.roll, reference.roll)};
}

}  // namespace

Matrix3 hostRotation(const AngleTriple& angles) {
  const double p = -angles.pan * kRadiansPerDegree, t = angles.tilt * kRadiansPerDegree,
               r = angles.roll * kRadiansPerDegree;
  const Matrix3 ry = {{{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}}};
  const Matrix3 rx = {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
  const Matrix3 rz = {{{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}}};
  return multiply(multiply(ry, rx), rz);
}

double rotationAngleBetween(const AngleTriple& a, const AngleTriple& b) {
  // The angle θ of the rotation Raᵀ·Rb from its cosine (trace - 1) / 2 and
  // its sine, half the length of its antisymmetric part: by their arc
  // tangent, accurate at every angle, near 0 and 180 too.
  const Matrix3 ra = hostRotation(a), rb = hostRotation(b);
  // Accumulates Raᵀ·Rb: the swapped indices in ra[k][i] do the transposing, which inverts a
  // rotation.
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += ra[k][i] * rb[k][j];
  const double cosine = (r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0;
  const double sine = std::sqrt((r[2][1] - r[1][2]) * (r[2][1] - r[1][2]) + (r[0][2] - r[2][0]) * (r[0][2] - r[2][0]) +
                                (r[1][0] - r[0][1]) * (r[1][0] - r[0][1])) /
                      2.0;
  return std::atan2(sine, cosine) * kDegreesPerRadian;
}

// The remainder lies in [0, 360), and its upper half is folded back: 350 and 10 give 340, then 20.
double angleDifference(double a, double b) {
  const double d = std::fmod(std::fabs(b - a), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

double nearestTurn(double value, double reference) {
  if (!std::isfinite(value) || !std::isfinite(reference)) return value;
  // Returning early also settles the tie at exactly 180: for value 0 and reference 180, the
  // rounding below would give 360.
  if (std::fabs(value - reference) <= 180.0) return value;
  // For value 170 and reference -170, -340 / 360 rounds to -1, giving -190, which is 20 away.
  double moved = value + 360.0 * std::round((reference - value) / 360.0);
  if (moved - reference > 180.0) moved -= 360.0;
  if (reference - moved > 180.0) moved += 360.0;
  return moved;
}

AngleTriple equivalentTriple(const AngleTriple& angles) {
  return {angles.pan + 180.0, 180.0 - angles.tilt, angles.roll + 180.0};
}

NearestTriple nearestTriple(const AngleTriple& angles, const AngleTriple& reference) {
  const AngleTriple published = nearestTurns(angles, reference);
  const AngleTriple other = nearestTurns(equivalentTriple(angles), reference);
  // With reference (-179, 89, 0), published (-1, 91, 180) is 360 away in sum, while its
  // equivalent, turned to (-181, 89, 0), is 2 away and wins.
  if (distanceInSum(other, reference) < distanceInSum(published, reference)) return {other, true};
  return {published, false};
}

ContinuousAngles::Step ContinuousAngles::next(const AngleTriple& published) {
  Step step;
  if (!started_) {
    step.drawn = published;
  } else {
    const NearestTriple nearest = nearestTriple(published, last_);
    step.drawn = nearest.angles;
    // nearest.switched is relative to the published triple, so only a change from the previous
    // call counts as a switch.
    step.switched = nearest.switched != otherForm_;
    otherForm_ = nearest.switched;
  }
  // Keeping the drawn triple, not the published one, lets whole turns carry over, so angles can
  // leave the published ranges.
  last_ = step.drawn;
  started_ = true;
  return step;
}

}  // namespace kestrovalin::foundation
