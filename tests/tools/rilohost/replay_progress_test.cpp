/*
 * Checks a table of replay positions against the exact progress text: a 30-cell bar with a
 * percentage when an end is known, and a bare packet count when none is.
 */
#include <gtest/gtest.h>

#include <string>

#include <kestrovalin/rilohost/replay_progress.h>

namespace kestrovalin::rilohost {
namespace {

TEST(ReplayProgressText, BarFromTheBytesReadOrTheCountWhicheverEndsTheRunFirst) {
  const struct {
    const char* name;
    // In order: packets, bytes read, file size (0 for a pipe), packet limit (0 for none), looping.
    // The larger of the two fractions fills the bar, but looping leaves the bytes out; 25 of 100
    // is 7.5 cells, drawn as 7.
    ReplayPosition progress;
    std::string text;
  } cases[] = {
      {"start of a file", {0, 0, 1000, 0, false}, "replaying [..............................]   0%  0 packets"},
      {"by the bytes", {12, 300, 1000, 0, false}, "replaying [#########.....................]  30%  12 packets"},
      {"whole file", {40, 1000, 1000, 0, false}, "replaying [##############################] 100%  40 packets"},
      {"count ends first", {50, 100, 1000, 100, false}, "replaying [###############...............]  50%  50 packets"},
      {"file ends first", {10, 900, 1000, 100, false}, "replaying [###########################...]  90%  10 packets"},
      {"loop with a count", {25, 900, 1000, 100, true}, "replaying [#######.......................]  25%  25 packets"},
      {"loop without a count", {25, 900, 1000, 0, true}, "replaying: 25 packets"},
      {"pipe", {7, 0, 0, 0, false}, "replaying: 7 packets"},
      {"pipe with a count", {7, 0, 0, 70, false}, "replaying [###...........................]  10%  7 packets"},
  };
  for (const auto& c : cases) EXPECT_EQ(replayProgressText(c.progress), c.text) << c.name;
}

}  // namespace
}  // namespace kestrovalin::rilohost
