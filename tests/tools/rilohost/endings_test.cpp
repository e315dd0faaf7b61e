// How a take ends, run as users run the executables: every catchable
// signal ends it cleanly with its documented status, and a closed standard
// output is one failed write that leaves every file in place. POSIX only.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

const std::string kSample = std::string(KV_SAMPLES_DIR) + "/studio-move.pcap";

// The files of the scratch folder whose name ends in ".partial".
std::vector<std::string> partialFiles(const ScratchFolder& scratch) {
  // scratch.file(".") is the folder itself, and its subfolders are not searched. extension() takes
  // the part from the last dot, so "take.csv.partial" is found. Names are returned instead of a
  // count so that a failed check prints what was left.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.file(".")))
    if (entry.path().extension() == ".partial") found.push_back(entry.path().filename().string());
  return found;
}

TEST(Endings, EveryCatchableSignalEndsATakeCleanlyWithItsStatus) {
  struct Case {
    int signal;
    int status;
  };
  // Each status is 128 plus the signal's number, as a shell reports it: SIGHUP 1, SIGINT 2,
  // SIGQUIT 3 and SIGTERM 15.
  const Case cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  constexpr std::size_t kDatagrams = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ScratchFolder scratch;
    // An older file under the final name: the ten rows read back at the end show that a take ended
    // by a signal still replaces it.
    writeFile(scratch.file("take.csv"), "an earlier take\n");
    Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv", scratch.file("take.csv"),
                  "--record", scratch.file("take.pcap"), "--report", scratch.file("take.html"), "--plugin-console",
                  scratch.file("console.txt")},
                 {scratch.file("tool.out"), scratch.file("tool.err")});
    ASSERT_TRUE(listen.spawned());
    // Port 0 lets the system choose a free port, so the real one has to be read from the tool's
    // error output before anything is sent.
    const std::string port = listeningPort(listen, scratch.file("tool.err"));
    ASSERT_FALSE(port.empty()) << readFile(scratch.file("tool.err"));
    {
      const LoopbackSender sender(port);
      for (std::size_t n = 0; n < kDatagrams; ++n) ASSERT_TRUE(sender.send(workedExamplePacket()));
    }
    // The signal must wait until the plugin has taken all ten datagrams. Sent sooner, it could end
    // the take with some unread, and the exact counts below would vary from run to run.
    ASSERT_TRUE(waitUntil([&] {
      return occurrences(readFile(scratch.file("console.txt")), "Kest Plugin: inserting track data") == kDatagrams;
    })) << readFile(scratch.file("tool.err"));
    listen.signal(c.signal);
    EXPECT_EQ(listen.wait(), c.status) << readFile(scratch.file("tool.err"));
    const std::string err = readFile(scratch.file("tool.err"));
    EXPECT_TRUE(contains(err, ", interrupted\n")) << err;
    EXPECT_EQ(readCsv(scratch.file("take.csv")).rows.size(), kDatagrams);
    EXPECT_EQ(recordsIn(scratch.file("take.pcap")), kDatagrams);
    EXPECT_TRUE(contains(readFile(scratch.file("take.html")), "id=\"summary\""));
    EXPECT_EQ(partialFiles(scratch), std::vector<std::string>{});
  }
}

// `| head -c 100`: the pipe is closed while the plugin's console still
// writes to it.
TEST(Endings, AClosedStandardOutputIsOneFailedWriteAndTheFilesArePutInPlace) {
  ScratchFolder scratch;
  // PIPESTATUS exists in bash but not in plain sh, and it gives the tool's status where the
  // pipeline's own would be that of head. The "bash" after the script fills $0, so "$@" starts at
  // the tool's path.
  const std::string script = "\"$@\" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}";
  Child pipeline({"/bin/bash", "-c", script, "bash", KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--csv",
                  scratch.file("take.csv"), "--report", scratch.file("take.html")},
                 {scratch.file("tool.out"), scratch.file("tool.err")});
  ASSERT_TRUE(pipeline.spawned());
  // A tool killed by SIGPIPE would show here as 141, 128 + 13. Status 1 means it met the failed
  // write itself and ended on its own.
  EXPECT_EQ(pipeline.wait(), 1) << readFile(scratch.file("tool.err"));
  const std::string err = readFile(scratch.file("tool.err"));
  // The console has more to write after the pipe closes, yet the failure is to be told once.
  EXPECT_EQ(occurrences(err, "standard output: cannot write: Broken pipe\n"), 1u) << err;
  EXPECT_EQ(readCsv(scratch.file("take.csv")).rows.size(), 198u);
  EXPECT_TRUE(contains(readFile(scratch.file("take.html")), "id=\"summary\""));
  EXPECT_EQ(partialFiles(scratch), std::vector<std::string>{});
}

// tracksim sending in real time, stopped: its files stay partial, named,
// and the files they would replace are as they were.
TEST(Endings, AStoppedTracksimLeavesItsPartialFilesNamedWithTheSignalsStatus) {
  // Bound before tracksim starts, so that its first datagram has somewhere to arrive.
  LoopbackReceiver receiver;
  ScratchFolder scratch;
  writeFile(scratch.file("a.pcap"), "an earlier take");
  // 1000 packets at 20 a second take 50 s, so the run is still far from its end when the signal
  // comes.
  Child tracksim({KV_TRACKSIM_PATH, "--rate", "20", "--count", "1000", "--udp",
                  "127.0.0.1:" + receiver.portText(), "--pcap", scratch.file("a.pcap"), "--truth",
                  scratch.file("b.csv")},
                 {scratch.file("tool.out"), scratch.file("tool.err")});
  ASSERT_TRUE(tracksim.spawned());
  // One datagram received proves that sending has begun; a signal during start-up would test
  // something else.
  ASSERT_TRUE(waitUntil([&] { return receiver.takeDatagram(); }));
  tracksim.signal(SIGHUP);
  EXPECT_EQ(tracksim.wait(), 129) << readFile(scratch.file("tool.err"));
  const std::string err = readFile(scratch.file("tool.err"));
  EXPECT_TRUE(contains(err, "stopped by a signal before the end of the run; kept as they are: " +
                                scratch.file("a.pcap") + ".partial, " + scratch.file("b.csv") + ".partial"))
      << err;
  // Unlike a stopped listen, a stopped tracksim puts nothing in place: the old a.pcap keeps its
  // text, and b.csv, which did not exist before, must not appear.
  EXPECT_EQ(readFile(scratch.file("a.pcap")), "an earlier take");
  EXPECT_FALSE(std::filesystem::exists(scratch.file("b.csv")));
  // A lower bound, since more packets may go out between the first arrival and the signal.
  EXPECT_GE(recordsIn(scratch.file("a.pcap") + ".partial"), 1u);
}

}  // namespace
}  // namespace kestrovalin::testing
