// rilohost inspect: single packets shown whole, against golden outputs of
// one packet of each verdict, from every capture format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/testing/plugin_under_test.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

const std::string kData = std::string(KV_TEST_DATA_DIR) + "/tools/";
const std::string kSamplePcap = std::string(KV_SAMPLES_DIR) + "/studio-move.pcap";

CommandResult inspect(const std::vector<std::string>& args) { return runWithPlugin("inspect", args); }

// The golden output's block of packet `index`: from its "packet N:" line up
// to the blank line before the next.
std::string goldenBlock(const std::string& golden, int index) {
  const std::size_t start = golden.find("packet " + std::to_string(index) + ": ");
  const std::size_t end = golden.find("\n\npacket ", start);
  return golden.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// inspect.txt holds, in order: an accepted full packet, 4 bytes (shorter
// than the static section), 29 bytes declaring 102 (shorter than declared),
// a bad checksum, and a short packet declaring 30 bytes with 2 more after.
TEST(Inspect, EachVerdictGivesTheGoldenOutput) {
  const std::string golden = readFile(kData + "inspect.golden");
  const CommandResult all = inspect({kData + "inspect.txt", "--first", "5"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, golden);
  EXPECT_EQ(all.err, "");
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    const CommandResult one = inspect({kData + "inspect.txt", "--packet", std::to_string(index)});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, goldenBlock(golden, index));
  }
}

TEST(Inspect, APcapPacketNamesItsFrameTimeAndSender) {
  const CommandResult r = inspect({kSamplePcap, "--packet", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("packet 3: frame 4 at 1700000000.080000 s, from 127.0.0.1:6300 to 127.0.0.1:6301, 102 bytes\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n      10  packet_number            04 00 00 00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    posx               22.0304203 cm\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    Kest Plugin: packet length = 102\n"), std::string::npos) << r.out;
}

TEST(Inspect, FromCountsOnlyThatSendersPackets) {
  const CommandResult kept = inspect({kSamplePcap, "--from", "127.0.0.1", "--packet", "3"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, inspect({kSamplePcap, "--packet", "3"}).out);
  const CommandResult none = inspect({kSamplePcap, "--from", "192.0.2.9", "--packet", "0"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("holds 0 packets on the stream; packet 0 is not among them"), std::string::npos) << none.err;
  EXPECT_EQ(inspect({kData + "inspect.txt", "--from", "127.0.0.1", "--packet", "0"}).status, 2);
}

TEST(Inspect, APacketBeyondTheCaptureFails) {
  const CommandResult r = inspect({kData + "inspect.txt", "--packet", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("holds 5 packets on the stream; packet 5 is not among them"), std::string::npos) << r.err;
}

TEST(Inspect, NeedsExactlyOneOfPacketAndFirst) {
  EXPECT_EQ(inspect({kData + "inspect.txt"}).status, 2);
  EXPECT_EQ(inspect({kData + "inspect.txt", "--packet", "1", "--first", "2"}).status, 2);
  EXPECT_EQ(inspect({kData + "inspect.txt", "--first", "0"}).status, 2);
}

#if !defined(_WIN32)
TEST(Inspect, ReadsStandardInput) {
  const std::string text = readFile(kData + "inspect.txt");
  CommandResult r;
  {
    StdinPipe input({text.begin(), text.end()});
    r = inspect({"-", "--first", "5"});
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(kData + "inspect.golden"));
}
#endif

}  // namespace
}  // namespace kestrovalin::testing
