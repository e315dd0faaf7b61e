/*
 * Checks a finished run three ways: the host CSV against the truth, the printed summary against
 * the faults log, and the summary against the delivery order that compareWithTruth derives from
 * the truth file. The comparison comes first because its list of deliveries and its counts are the
 * expected values for the later summary checks. Failures are non-fatal, so one run can report
 * several disagreements at once.
 */
#include "roundtrip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "test_support.h"
#include "truth_compare.h"

namespace kestrovalin::testing {

const std::vector<MoveCase>& roundTripMoves() {
  static const std::vector<MoveCase> moves = [] {
    // Shared by each move and appended after the move's own arguments. The count of 300 exceeds
    // the 256 values of an 8-bit number, so the number wraps whatever it starts from.
    const std::vector<std::string> faults = {"--count",     "300",  "--rate",   "1000", "--drop",   "0.03",
                                             "--corrupt",   "0.03", "--truncate", "0.03", "--duplicate", "0.03",
                                             "--reorder",   "0.03", "--short-packets", "0.03",
                                             "--nan",       "0.03"};
    const auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), faults.begin(), faults.end());
      return args;
    };
    return std::vector<MoveCase>{
        {"static", with({"--move", "static", "--pan", "-170", "--tilt", "80", "--roll", "15", "--seed", "11",
                         "--first-number", "250"})},
        {"pan", with({"--move", "pan", "--pan-range", "170", "--period", "0.2", "--tilt", "-30", "--shake", "5",
                      "--fov", "10:90", "--seed", "12"})},
        {"orbit", with({"--move", "orbit", "--period", "0.25", "--height", "300", "--roll", "-20", "--focus",
                        "0:1", "--iris", "1:0", "--seed", "13"})},
        {"dolly-zoom", with({"--move", "dolly-zoom", "--dolly", "2000:50", "--pan", "135", "--tilt", "-60",
                             "--shake", "2", "--seed", "14"})},
    };
  }();
  return moves;
}

void expectRoundTrip(const std::string& label, const std::string& truthPath, const std::string& faultsLogPath,
                     const std::string& hostCsvPath, const std::string& summary,
                     const std::vector<std::string>& kinds) {
  SCOPED_TRACE(label);
  const Csv truth = readCsv(truthPath);
  const TruthComparison c = compareWithTruth(truth, readCsv(hostCsvPath));
  // Capped at ten, because one lost host row shifts the pairing of the rows after it and can
  // produce a mismatch for nearly each of them.
  for (std::size_t i = 0; i < c.mismatches.size() && i < 10; ++i) ADD_FAILURE() << c.mismatches[i];
  EXPECT_LE(c.positionError, 0.01);
  EXPECT_LE(c.orientationError, 0.01);
  EXPECT_LE(c.fovError, 1e-4);
  std::printf("round trip %-24s %zu rows: position %.3g cm, orientation %.3g deg, fov %.3g deg\n", label.c_str(),
              c.deliveries.size(), c.positionError, c.orientationError, c.fovError);

  std::map<std::string, long long> injected;
  const Csv faults = readCsv(faultsLogPath);
  // A kind absent from the log reads as 0 through operator[], so the comparisons below also hold
  // for runs that leave a fault out.
  for (const auto& row : faults.rows) ++injected[row[faults.column("kind")]];
  for (const std::string& kind : kinds)
    EXPECT_GT(injected[kind], 0) << "the run injected no " << kind;

  const SummaryCounts s = parseSummary(summary);
  EXPECT_EQ(s.badChecksum, injected["corrupt"]) << summary;
  EXPECT_EQ(s.shorterThanDeclared, injected["truncate"]) << summary;
  EXPECT_EQ(s.staticSection, 0) << summary;
  EXPECT_EQ(s.repeated, injected["duplicate"]) << summary;
  EXPECT_EQ(s.outOfOrder, c.outOfOrder) << summary;
  // Not an equality: a reordered packet arrives late only if the packet sent ahead of it was
  // accepted. If that partner was corrupted, the log counts a reorder but the host sees no step
  // back.
  EXPECT_LE(s.outOfOrder, injected["reorder"]) << summary;
  EXPECT_EQ(s.accepted, static_cast<long long>(c.deliveries.size())) << summary;
  // Packets shorter than the static section are left out of the sum because they were required to
  // be 0 above.
  EXPECT_EQ(s.read, s.accepted + s.badChecksum + s.shorterThanDeclared) << summary;
  EXPECT_EQ(s.missing, c.missing) << summary;
  // Only the first and last packets can hide a loss from packet_number.
  EXPECT_GE(s.missing, injected["drop"] + injected["corrupt"] + injected["truncate"] - 2) << summary;
  EXPECT_EQ(s.csvRows, s.accepted) << summary;
}

}  // namespace kestrovalin::testing
