// The tracksim executable's play command sending to a socket of this test
// process: on Linux natively, in the Windows build the Windows executable
// under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>

#include "play_fixtures.h"
#include "test_support.h"

namespace kestrovalin::tracksim {
namespace {

using testing::ScratchFolder;

// Generates a faulty stream, mixes in datagrams that play must skip, and runs the executable on
// the mixture with port and sender filters. The payloads arriving at the test's socket must be
// exactly those of the unmixed stream, in order, and the printed summary must give the matching
// counts.
TEST(PlayExecutable, SendsEachDatagramOfTheStreamToTheDestination) {
  ScratchFolder dir;
  runGenerate(parseCommandLine({"--move", "pan", "--count", "120", "--rate", "60", "--reorder", "0.05", "--corrupt",
                                "0.05", "--pcap", dir.file("take.pcap")})
                  .generate);
  const std::vector<capture::CapturedPacket> packets = testing::capturedPackets(dir.file("take.pcap"));
  const testing::MixedCapture mixed = testing::mixedCapture(packets);
  testing::writeBytes(dir.file("mixed.pcap"), testing::pcapBytes(mixed.frames));
  std::vector<std::vector<std::uint8_t>> expected;
  for (const capture::CapturedPacket& p : packets) expected.push_back(p.payload);

  // The socket is bound before the child starts, since its port goes into the command line and
  // early datagrams need somewhere to wait.
  testing::LoopbackReceiver receiver;
  const std::string output = dir.file("play.txt");
  // Two seconds of capture at four times its pace.
  testing::Child play({KV_TRACKSIM_PATH, "play", dir.file("mixed.pcap"), "--udp",
                       "127.0.0.1:" + std::to_string(receiver.port()), "--port", "6301", "--from", "127.0.0.1",
                       "--speed", "4"},
                      testing::Streams{output, output});
  // A child that never started is reported at once, without waiting out the receive limit.
  ASSERT_TRUE(play.spawned()) << play.error();
  const std::vector<std::vector<std::uint8_t>> got = receiver.receive(expected.size(), std::chrono::seconds(30));
  const int exitStatus = play.wait(std::chrono::seconds(60));
  const std::vector<std::uint8_t> said = testing::readBytes(output);
  const std::string summary(said.begin(), said.end());
  ASSERT_EQ(exitStatus, 0) << summary;
  EXPECT_EQ(got, expected);
  // Checked only after the child has exited, so nothing more can be on its way.
  EXPECT_FALSE(receiver.takeDatagram());
  EXPECT_NE(summary.find(testing::framesRowOf(mixed, expected.size())), std::string::npos) << summary;
  EXPECT_NE(summary.find("  lateness:      mean "), std::string::npos) << summary;
}

}  // namespace
}  // namespace kestrovalin::tracksim
