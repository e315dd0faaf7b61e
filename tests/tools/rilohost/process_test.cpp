// The built executables, as users run them: tracksim sending over loopback
// UDP to rilohost listen, a capture replayed by the rilohost executable, and
// SIGINT sent to a listening rilohost. POSIX only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "roundtrip.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/udp_sender.h>

extern char** environ;

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;
namespace ts = kestrovalin::tracksim;

// A child process with its standard output and standard error in files. It
// never outlives the test: the destructor stops it the way a user would
// (SIGINT), then kills it if it has not ended within a deadline.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (!spawned_ || reaped_) return;
    kill(pid_, SIGINT);
    if (!reapWithin(std::chrono::seconds(10))) {
      kill(pid_, SIGKILL);
      reapWithin(std::chrono::seconds(10));
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool spawned() const { return spawned_; }
  bool running() {
    if (spawned_ && !reaped_) reapWithin(std::chrono::seconds(0));
    return spawned_ && !reaped_;
  }
  void signal(int number) const { kill(pid_, number); }
  // The exit status; -1 when it ended otherwise or did not end within 30 s,
  // after which it is killed.
  int wait() {
    if (!reapWithin(std::chrono::seconds(30))) {
      kill(pid_, SIGKILL);
      reapWithin(std::chrono::seconds(10));
      return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  // Reaps the child if it ends within `limit`.
  bool reapWithin(std::chrono::steady_clock::duration limit) {
    if (reaped_) return true;
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const pid_t done = waitpid(pid_, &status_, WNOHANG);
      if (done == pid_ || done < 0) {
        reaped_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pid_t pid_ = -1;
  int status_ = 0;
  bool spawned_ = false;
  bool reaped_ = false;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the file at `path` shows `count` occurrences of `text`; false
// when `child` ended first or 20 s passed.
bool waitForText(Child& child, const std::string& path, const std::string& text, std::size_t count = 1) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (occurrences(readFile(path), text) >= count) return true;
    if (!child.running() || std::chrono::steady_clock::now() >= giveUp) return occurrences(readFile(path), text) >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The port rilohost listen reports once it receives on 127.0.0.1:0 (its
// "listening on" line, written after the socket, the plugin session and the
// outputs are set up); empty when `listen` ended or 20 s passed without it.
std::string listeningPort(Child& listen, const std::string& errPath) {
  const std::string prefix = "listening on 127.0.0.1:";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string text = readFile(errPath);
    const std::size_t at = text.find(prefix);
    if (at != std::string::npos) {
      const std::size_t start = at + prefix.size();
      const std::size_t end = text.find_first_not_of("0123456789", start);
      if (end != std::string::npos && end > start) return text.substr(start, end - start);
    }
    if (!listen.running() || std::chrono::steady_clock::now() >= giveUp) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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
    ASSERT_EQ(listen.wait(), 0) << readFile(listenErr);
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
  ASSERT_EQ(listen.wait(), 0) << readFile(err);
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
