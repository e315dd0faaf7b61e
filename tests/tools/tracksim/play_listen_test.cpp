// tracksim play to rilohost listen over loopback, the executables as users
// run them: the host gets what a replay of the capture gives, and Ctrl-C
// stops play with its summary. POSIX only.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include <kestrovalin/testing/capture_test_files.h>

#include "play_fixtures.h"
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

const std::string kSample = KV_SAMPLES_DIR "/studio-move.pcap";

// The rows without their time column, which holds capture times in a
// replay and arrival times in listen.
std::vector<std::vector<std::string>> rowsWithoutTime(const std::string& path) {
  const Csv csv = readCsv(path);
  const std::size_t time = csv.column("time");
  std::vector<std::vector<std::string>> rows;
  for (std::vector<std::string> row : csv.rows) {
    row.erase(row.begin() + static_cast<std::ptrdiff_t>(time));
    rows.push_back(row);
  }
  return rows;
}

// Starts listen on a loopback port of the system's choice, stopping after
// `count` packets; "" when it did not come up.
std::string startListen(Child& listen, const ScratchFolder& scratch) {
  if (!listen.spawned()) return "";
  return listeningPort(listen, scratch.file("listen.err"));
}

TEST(PlayToListen, TheHostGetsWhatAReplayOfTheCaptureGives) {
  ScratchFolder scratch;
  Child replay({KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--csv", scratch.file("replay.csv"),
                "--plugin-console", scratch.file("replay.console")},
               scratch.file("replay.out"), scratch.file("replay.err"));
  ASSERT_EQ(replay.wait(), 0) << readFile(scratch.file("replay.err"));

  // The sample with datagrams to another port and from another sender
  // between its own, which --port and --from leave out.
  const std::vector<capture::CapturedPacket> sample = capturedPackets(kSample);
  const MixedCapture mixed = mixedCapture(sample);
  writeBytes(scratch.file("mixed.pcap"), pcapBytes(mixed.frames));

  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--count",
                std::to_string(sample.size()), "--duration", "20", "--csv", scratch.file("listen.csv"),
                "--plugin-console", scratch.file("listen.console")},
               scratch.file("listen.out"), scratch.file("listen.err"));
  const std::string port = startListen(listen, scratch);
  ASSERT_FALSE(port.empty()) << readFile(scratch.file("listen.err"));
  // Four seconds of capture at four times its pace.
  Child play({KV_TRACKSIM_PATH, "play", scratch.file("mixed.pcap"), "--udp", "127.0.0.1:" + port, "--port", "6301",
              "--from", "127.0.0.1", "--speed", "4"},
             scratch.file("play.out"), scratch.file("play.err"));
  ASSERT_EQ(play.wait(), 0) << readFile(scratch.file("play.err"));
  ASSERT_EQ(listen.wait(), 0) << readFile(scratch.file("listen.err"));

  const std::vector<std::vector<std::string>> replayed = rowsWithoutTime(scratch.file("replay.csv"));
  ASSERT_FALSE(replayed.empty());
  EXPECT_EQ(rowsWithoutTime(scratch.file("listen.csv")), replayed);
  EXPECT_EQ(readCsv(scratch.file("listen.csv")).header, readCsv(scratch.file("replay.csv")).header);
  const std::string said = readFile(scratch.file("play.err"));
  EXPECT_NE(said.find("tracksim play: summary of " + scratch.file("mixed.pcap") + " (pcap) to 127.0.0.1:" + port +
                      "\n" + framesRowOf(mixed, sample.size()) + ", 0 truncated, 0 fragments, 0 malformed)\n"),
            std::string::npos)
      << said;
  // The listener's counts: every datagram of the stream came, and the
  // plugin's verdicts on them are the replay's.
  const SummaryCounts live = parseSummary(readFile(scratch.file("listen.err")));
  const SummaryCounts expected = parseSummary(readFile(scratch.file("replay.err")));
  EXPECT_EQ(live.read, static_cast<long long>(sample.size()));
  EXPECT_EQ(live.read, expected.read);
  EXPECT_EQ(live.accepted, expected.accepted);
  EXPECT_EQ(live.badChecksum, expected.badChecksum);
  EXPECT_EQ(live.shorterThanDeclared, expected.shorterThanDeclared);
  EXPECT_EQ(live.missing, expected.missing);
  EXPECT_EQ(live.repeated, expected.repeated);
  EXPECT_EQ(live.outOfOrder, expected.outOfOrder);
}

TEST(PlayToListen, CtrlCStopsPlayWithItsSummary) {
  ScratchFolder scratch;
  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--plugin-console",
                scratch.file("listen.console")},
               scratch.file("listen.out"), scratch.file("listen.err"));
  const std::string port = startListen(listen, scratch);
  ASSERT_FALSE(port.empty()) << readFile(scratch.file("listen.err"));
  // The sample at its own pace lasts four seconds: ten passes outlast the
  // wait for the listener's first packets by far.
  Child play({KV_TRACKSIM_PATH, "play", kSample, "--udp", "127.0.0.1:" + port, "--loop", "10"},
             scratch.file("play.out"), scratch.file("play.err"));
  ASSERT_TRUE(waitForText(listen, scratch.file("listen.console"), "Kest Plugin: verifying checksum", 5))
      << readFile(scratch.file("play.err"));
  play.signal(SIGINT);
  EXPECT_EQ(play.wait(), 130);
  const std::string said = readFile(scratch.file("play.err"));
  EXPECT_NE(said.find("tracksim play: summary of " + kSample + " (pcap) to 127.0.0.1:" + port +
                      ", interrupted\n  passes:        1 of 10\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("  lateness:      mean "), std::string::npos) << said;
  listen.signal(SIGTERM);
  EXPECT_EQ(listen.wait(), 128 + SIGTERM) << readFile(scratch.file("listen.err"));
}

}  // namespace
}  // namespace kestrovalin::testing
