// The built executables, as users run them: tracksim sending over loopback
// UDP to rilohost listen, a capture replayed by the rilohost executable, and
// SIGINT sent to a listening rilohost. POSIX only.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "child_process.h"
#include "roundtrip.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;
namespace ts = kestrovalin::tracksim;

TEST(Executables, TracksimToListenOverLoopbackForEveryMove) {
  for (const MoveCase& move : roundTripMoves()) {
    Scratch scratch;
    const std::string csv = scratch.file("host.csv"), listenErr = scratch.file("listen.err");
    Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv", csv, "--plugin-console",
                  scratch.file("console.txt"), "--record", scratch.file("record.pcap")},
                 scratch.file("listen.out"), listenErr);
    ASSERT_TRUE(listen.spawned());
    const std::string port = listeningPort(listen, listenErr);
    ASSERT_FALSE(port.empty()) << readFile(listenErr);

    std::vector<std::string> args = {KV_TRACKSIM_PATH};
    args.insert(args.end(), move.tracksimArgs.begin(), move.tracksimArgs.end());
    args.insert(args.end(), {"--udp", "127.0.0.1:" + port, "--truth", scratch.file("truth.csv"), "--faults-log",
                             scratch.file("faults.csv")});
    Child tracksim(args, scratch.file("tracksim.out"), scratch.file("tracksim.err"));
    ASSERT_EQ(tracksim.wait(), 0) << readFile(scratch.file("tracksim.err"));
    // "generated N packets, sent M datagrams; ..."
    const std::string said = readFile(scratch.file("tracksim.err"));
    const std::size_t sentAt = said.find("sent ");
    ASSERT_NE(sentAt, std::string::npos) << said;
    const long long sent = std::stoll(said.substr(sentAt + 5));
    ASSERT_TRUE(waitForText(listen, scratch.file("console.txt"), "Kest Plugin: verifying checksum", static_cast<std::size_t>(sent)));
    listen.signal(SIGTERM);
    ASSERT_EQ(listen.wait(), 143) << readFile(listenErr);
    expectRoundTrip(std::string(move.name) + " via executables", scratch.file("truth.csv"), scratch.file("faults.csv"),
                    csv, readFile(listenErr));
  }
}

TEST(Executables, ReplayOfATracksimPcap) {
  const MoveCase& move = roundTripMoves().front();
  Scratch scratch;
  std::vector<std::string> args = {KV_TRACKSIM_PATH};
  args.insert(args.end(), move.tracksimArgs.begin(), move.tracksimArgs.end());
  args.insert(args.end(), {"--pcap", scratch.file("stream.pcap"), "--truth", scratch.file("truth.csv"), "--faults-log",
                           scratch.file("faults.csv")});
  Child tracksim(args, scratch.file("tracksim.out"), scratch.file("tracksim.err"));
  ASSERT_EQ(tracksim.wait(), 0) << readFile(scratch.file("tracksim.err"));
  Child replay({KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, scratch.file("stream.pcap"), "--port", "6301", "--csv",
                scratch.file("host.csv")},
               scratch.file("replay.out"), scratch.file("replay.err"));
  ASSERT_EQ(replay.wait(), 0) << readFile(scratch.file("replay.err"));
  const std::string out = readFile(scratch.file("replay.out"));
  EXPECT_EQ(occurrences(out, "Kest Plugin: verifying checksum"), static_cast<std::size_t>(parseSummary(readFile(scratch.file("replay.err"))).read));
  expectRoundTrip(std::string(move.name) + " via executable replay", scratch.file("truth.csv"),
                  scratch.file("faults.csv"), scratch.file("host.csv"), readFile(scratch.file("replay.err")));
}

TEST(Executables, SigintLeavesACompleteCsvAndPcap) {
  Scratch scratch;
  const std::string csv = scratch.file("host.csv"), pcap = scratch.file("record.pcap"), err = scratch.file("listen.err");
  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv", csv, "--record", pcap,
                "--plugin-console", scratch.file("console.txt")},
               scratch.file("listen.out"), err);
  ASSERT_TRUE(listen.spawned());
  const std::string port = listeningPort(listen, err);
  ASSERT_FALSE(port.empty()) << readFile(err);
  std::vector<std::vector<std::uint8_t>> sent;
  {
    ts::UdpSender sender(kestrovalin::tools::HostPort{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
    for (int n = 0; n < 30; ++n) {
      std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
      packet[10] = static_cast<std::uint8_t>(n);
      kestrovalin::testing::fixChecksum(packet);
      sender.write(packet.data(), packet.size(), 0.0);
      sent.push_back(packet);
    }
    sender.close();
  }
  ASSERT_TRUE(waitForText(listen, scratch.file("console.txt"), "Kest Plugin: inserting track data", 30));
  listen.signal(SIGINT);
  ASSERT_EQ(listen.wait(), 130) << readFile(err);
  const std::string summary = readFile(err);
  EXPECT_NE(summary.find(", interrupted\n"), std::string::npos) << summary;
  EXPECT_EQ(parseSummary(summary).csvRows, 30) << summary;
  const Csv rows = readCsv(csv);
  ASSERT_EQ(rows.rows.size(), 30u);
  EXPECT_EQ(rows.rows.back()[rows.column("packet_number")], "29");
  const std::unique_ptr<capture::CaptureReader> recorded = capture::openCapture(pcap);
  capture::CapturedPacket packet;
  std::size_t n = 0;
  while (recorded->next(packet)) {
    ASSERT_LT(n, sent.size());
    EXPECT_EQ(packet.payload, sent[n]);
    ++n;
  }
  EXPECT_EQ(n, sent.size());
}

}  // namespace
}  // namespace kestrovalin::testing
