/*
 * Checks that a stream written by tracksim comes back from a rilohost replay as its truth file
 * says. The parameterised test generates a capture, its truth and its faults log in a scratch
 * folder, replays the capture to CSV and hands these files and the standard error text to
 * expectRoundTrip. The sample test takes the same path with committed files instead of generated
 * ones. The tests in between check compareWithTruth itself on tables built in memory, where the
 * host's table is copied from the truth so that each difference is a planned one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kestrovalin/rilohost/commands.h>
#include "roundtrip.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include "truth_compare.h"

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;
namespace ts = kestrovalin::tracksim;

// The second parameter is the capture format, which serves both as the file extension and, after
// "--", as the tracksim option that writes it.
class CaptureRoundTrip : public ::testing::TestWithParam<std::tuple<MoveCase, const char*>> {};

TEST_P(CaptureRoundTrip, RilohostSeesWhatTracksimMeant) {
  const MoveCase& move = std::get<0>(GetParam());
  const std::string format = std::get<1>(GetParam());
  ScratchFolder scratch;
  const std::string capturePath = scratch.file("stream." + format);
  std::vector<std::string> args = move.tracksimArgs;
  // The output options follow the move's own arguments, so a move must not set these paths itself.
  args.insert(args.end(), {"--" + format, capturePath, "--truth", scratch.file("truth.csv"), "--faults-log",
                           scratch.file("faults.csv")});
  ts::runGenerate(ts::parseCommandLine(args).generate);

  const std::string csv = scratch.file("host.csv");
  const CommandResult r = runCommand(
      "replay", {KV_PLUGIN_PATH, capturePath, "--csv", csv, "--plugin-console", scratch.file("console.txt")});
  // A failed replay ends the test here, since its CSV could not be relied on for the comparison.
  ASSERT_EQ(r.status, 0) << r.err;
  expectRoundTrip(std::string(move.name) + " via " + format, scratch.file("truth.csv"), scratch.file("faults.csv"),
                  csv, r.err);
}

INSTANTIATE_TEST_SUITE_P(EveryMove, CaptureRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(roundTripMoves()), ::testing::Values("text", "pcap")),
                         [](const auto& param) {
                           // Test names may hold only letters, digits and underscores, so a move
                           // called a-b in text format becomes a_b_text. Two moves that differ
                           // only in '-' and '_' would clash.
                           std::string name = std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Builds one row for each fault. The rows share one pose and differ only in index, packet number
// and fault, so the expected results follow from the order of the faults alone.
Csv truthOf(const std::vector<std::string>& faults) {
  Csv truth;
  truth.header = {"index", "time", "fault", "packet_number", "posx", "posy", "posz", "pan", "tilt", "roll",
                  "fovX", "fovY", "k1"};
  for (std::size_t i = 0; i < faults.size(); ++i)
    truth.rows.push_back({std::to_string(i), "0", faults[i], std::to_string(i), "1", "2", "3", "10", "20", "30",
                          "40", "22.5", "0.25"});
  return truth;
}

// `rows` lists truth rows in order of arrival; a repeated number is a duplicate and an absent one
// was not delivered.
Csv hostOf(const Csv& truth, const std::vector<std::size_t>& rows) {
  Csv host;
  host.header = {"time", "index", "packet_number", "posx", "posy", "posz", "pan", "tilt", "roll", "fovX", "fovY", "k1"};
  for (std::size_t r : rows) {
    std::vector<std::string> row = {"", "0"};
    // Skips the truth's index, time and fault. The columns after them must stand in the same order
    // in both headers, or values would land under the wrong name.
    row.insert(row.end(), truth.rows[r].begin() + 3, truth.rows[r].end());
    host.rows.push_back(row);
  }
  return host;
}

TEST(TruthComparison, PredictsDeliveriesAndCountsFromTheFaults) {
  const Csv truth = truthOf({"drop", "none", "reorder", "duplicate", "corrupt", "reorder", "truncate", "none", "drop"});
  // The host list leaves out row 7, which the faults say is delivered, so exactly one mismatch is
  // expected below.
  const TruthComparison c = compareWithTruth(truth, hostOf(truth, {1, 3, 3, 2, 5}));
  // 2 after its duplicated partner; 5 after its partner, which is sent but refused.
  EXPECT_EQ(c.deliveries, (std::vector<std::size_t>{1, 3, 3, 2, 5, 7}));
  // Row 4 is the corrupt one and row 6 the truncated one; both reach the host but are refused, so
  // neither is among the deliveries.
  EXPECT_EQ(c.badChecksum, 1);
  EXPECT_EQ(c.shorterThanDeclared, 1);
  // The second arrival of row 3 counts as repeated, not as out of order.
  EXPECT_EQ(c.repeated, 1);
  EXPECT_EQ(c.outOfOrder, 1);  // 2; 5 arrives after 3, so in order
  EXPECT_EQ(c.missing, 2);     // 4 and 6; 0 and 8 lie outside the delivered run
  ASSERT_EQ(c.mismatches.size(), 1u);  // the host is one row short
  // The host's cells are copies of the truth's, so the error is exactly zero and needs no margin.
  EXPECT_EQ(c.positionError, 0.0);
}

// Each row carries one difference of its own kind. Those in position, orientation and field of
// view show up as largest errors, and only the one in k1 becomes a mismatch.
TEST(TruthComparison, FindsEveryKindOfDifference) {
  const Csv truth = truthOf({"none", "none", "none", "none"});
  Csv host = hostOf(truth, {0, 1, 2, 3});
  host.rows[0][host.column("posy")] = "2.005";
  host.rows[1][host.column("pan")] = "10.03";
  host.rows[2][host.column("fovY")] = "22.5002";
  // The change of 1.5e-8 is just over half the step between floats at 0.25, about 2.98e-8, so the
  // value still differs after rounding to float.
  host.rows[3][host.column("k1")] = "0.250000015";
  const TruthComparison c = compareWithTruth(truth, host);
  EXPECT_NEAR(c.positionError, 0.005, 1e-6);
  EXPECT_NEAR(c.orientationError, 0.03, 1e-4);
  EXPECT_NEAR(c.fovError, 2e-4, 1e-6);
  ASSERT_EQ(c.mismatches.size(), 1u);
  EXPECT_NE(c.mismatches[0].find("k1"), std::string::npos) << c.mismatches[0];
}

// The committed sample decodes to its truth file through this build's plugin.
TEST(Sample, StudioMoveMatchesItsTruth) {
  const std::string samples = KV_SAMPLES_DIR;
  ScratchFolder scratch;
  const std::string csv = scratch.file("host.csv");
  const CommandResult r = runCommand("replay", {KV_PLUGIN_PATH, samples + "/studio-move.txt", "--csv", csv,
                                                      "--plugin-console", scratch.file("console.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sample was made before the short and nan faults existed.
  const std::vector<std::string> sampleFaults = {"drop", "corrupt", "truncate", "duplicate", "reorder"};
  expectRoundTrip("sample studio-move.txt", samples + "/studio-move.truth.csv", samples + "/studio-move.faults.csv",
                  csv, r.err, sampleFaults);
  const std::string pcapCsv = scratch.file("host-pcap.csv");
  // The pcap form is held to the same truth and faults log as the text form, with its own CSV and
  // console file so that the first run's output cannot be mistaken for it.
  const CommandResult p = runCommand("replay", {KV_PLUGIN_PATH, samples + "/studio-move.pcap", "--csv", pcapCsv,
                                                      "--plugin-console", scratch.file("console-pcap.txt")});
  ASSERT_EQ(p.status, 0) << p.err;
  expectRoundTrip("sample studio-move.pcap", samples + "/studio-move.truth.csv", samples + "/studio-move.faults.csv",
                  pcapCsv, p.err, sampleFaults);
}

}  // namespace
}  // namespace kestrovalin::testing
