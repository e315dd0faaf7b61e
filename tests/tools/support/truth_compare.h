// Comparing what rilohost wrote (--csv) with the truth file of the tracksim
// run that made the stream.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace kestrovalin::testing {

struct TruthComparison {
  // What the host should see, from the truth file's fault column: the rows
  // it receives in order (none: once; duplicate: twice; reorder: right after
  // the next packet's copies; drop, corrupt, truncate: never) and the counts
  // its summary should give.
  std::vector<std::size_t> deliveries;  // truth row per accepted packet, in arrival order
  long long badChecksum = 0;            // corrupt
  long long shorterThanDeclared = 0;    // truncate
  long long repeated = 0;               // duplicate
  long long outOfOrder = 0;             // reorder behind an accepted partner
  long long missing = 0;                // not delivered, between the first and last delivered packet

  // Largest differences over the compared rows: camera position distance in
  // cm; the angle of the rotation between the two orientations, each built
  // from pan, tilt and roll as Ry(-pan)·Rx(tilt)·Rz(roll), in degrees; and
  // field of view in degrees.
  double positionError = 0.0;
  double orientationError = 0.0;
  double fovError = 0.0;
  // Rows that differ in count, and every value outside the pose and the
  // fields of view that is not the same float.
  std::vector<std::string> mismatches;
};

TruthComparison compareWithTruth(const Csv& truth, const Csv& host);

}  // namespace kestrovalin::testing
