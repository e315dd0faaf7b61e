// Live outputs that survive what stops a take, run as users run the
// executables: a kill -9 in the middle of a stream, and a disk that fills.
// POSIX only; the full disk is a tiny tmpfs in a private mount namespace,
// which needs root (skipped with the reason elsewhere).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sends the worked example to 127.0.0.1:port every `gap` until stopped,
// keeping when each datagram went.
class PacedSender {
 public:
  PacedSender(const std::string& port, std::chrono::microseconds gap)
      : sender_(port), thread_([this, gap] {
          auto next = Clock::now();
          while (!stop_.load()) {
            if (sender_.send(workedExamplePacket())) {
              const std::lock_guard<std::mutex> lock(mutex_);
              sentAt_.push_back(Clock::now());
            }
            next += gap;
            std::this_thread::sleep_until(next);  // the pace of the stream, not a wait for a state
          }
        }) {}
  ~PacedSender() { stop(); }
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::size_t sent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sentAt_.size();
  }
  // Datagrams sent at or before `when`.
  std::size_t sentBy(Clock::time_point when) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    while (n < sentAt_.size() && sentAt_[n] <= when) ++n;
    return n;
  }

 private:
  LoopbackSender sender_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> sentAt_;
  std::thread thread_;
};

// The whole rows a CSV holds so far, its header aside; 0 while it is empty.
std::size_t rowsSoFar(const std::string& path) {
  const std::string text = readFile(path);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return lines > 0 ? lines - 1 : 0;
}

// The rows of a CSV that must end at a whole row.
Csv wholeRows(const std::string& path) {
  const std::string text = readFile(path);
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << path << " does not end at a whole row";
  return readCsv(path);
}

TEST(Durability, AfterKillNineThePartialFilesHoldTheTakeUpToASecondBeforeAndTheNextRunNamesThem) {
  ScratchFolder scratch;
  const std::string csv = scratch.file("take.csv"), pcap = scratch.file("take.pcap");
  const std::vector<std::string> args = {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv",
                                         csv, "--record", pcap, "--plugin-console", scratch.file("console.txt")};
  Child listen(args, {scratch.file("tool.out"), scratch.file("tool.err")});
  ASSERT_TRUE(listen.spawned());
  const std::string port = listeningPort(listen, scratch.file("tool.err"));
  ASSERT_FALSE(port.empty()) << readFile(scratch.file("tool.err"));
  // 200 Hz without a pause: the idle flush never comes, only the timed one.
  PacedSender sender(port, std::chrono::microseconds(5000));
  ASSERT_TRUE(waitUntil([&] { return rowsSoFar(csv + ".partial") >= 50; }))
      << "no rows on disk while the stream flows";
  const std::size_t sentThen = sender.sent();
  ASSERT_TRUE(waitUntil([&] { return sender.sent() >= sentThen + 300; }));  // 1.5 s more of the stream
  const Clock::time_point killedAt = Clock::now();
  listen.signal(SIGKILL);
  EXPECT_EQ(listen.wait(), -1);
  sender.stop();
  const std::size_t due = sender.sentBy(killedAt - std::chrono::seconds(1));

  EXPECT_FALSE(std::filesystem::exists(csv));
  EXPECT_FALSE(std::filesystem::exists(pcap));
  const Csv rows = wholeRows(csv + ".partial");
  EXPECT_GE(rows.rows.size(), due);
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    ASSERT_EQ(rows.rows[i].size(), rows.header.size()) << "row " << i;
    ASSERT_EQ(rows.rows[i][rows.column("index")], std::to_string(i));
  }
  // The partial recording replays to the same rows, its records whole.
  EXPECT_GE(recordsIn(pcap + ".partial"), due);
  const CommandResult replay = runTool({KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, pcap + ".partial", "--csv",
                              scratch.file("replayed.csv"), "--plugin-console", "/dev/null"},
                             scratch);
  ASSERT_EQ(replay.status, 0) << replay.err;
  const Csv replayed = readCsv(scratch.file("replayed.csv"));
  const std::size_t common = std::min(replayed.rows.size(), rows.rows.size());
  EXPECT_GE(common, due);
  for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(replayed.rows[i], rows.rows[i]) << "row " << i;

  // The next run with the same names refuses to start and names both.
  const CommandResult again = runTool(args, scratch);
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_TRUE(contains(again.err, csv + ".partial is left from an earlier run")) << again.err;
  EXPECT_TRUE(contains(again.err, pcap + ".partial is left from an earlier run")) << again.err;
  EXPECT_TRUE(contains(again.err, "rilohost replay PLUGIN " + pcap + ".partial")) << again.err;
}

// Runs `args` (the tool and its arguments, "TINY/" standing for a 64 KiB
// tmpfs in `folder`) in a private mount namespace; the tmpfs's files are copied to
// `kept` when the tool has ended, since they vanish with the namespace.
// The shell ends with the tool's status. Empty when namespaces are refused;
// then `refused` holds the system's words.
std::vector<std::string> inTinyFileSystem(const std::string& folder, const std::vector<std::string>& args,
                                          const std::string& kept, std::string& refused) {
  const CommandResult probe =
      runToEnd({"unshare", "-m", "--propagation", "private", "true"}, {"/dev/null", folder + "/unshare.err"});
  if (probe.status != 0) {
    refused = probe.err;
    while (!refused.empty() && refused.back() == '\n') refused.pop_back();
    return {};
  }
  const std::string tiny = folder + "/tiny";
  std::filesystem::create_directories(tiny);
  std::filesystem::create_directories(kept);
  std::vector<std::string> command = {
      "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
      "mount -t tmpfs -o size=64k kv-tiny \"$1\" || exit 99; t=$1; k=$2; shift 2; \"$@\"; s=$?; cp -a \"$t\"/. \"$k\"/; "
      "exit $s",
      "sh", tiny, kept};
  for (std::string arg : args) command.push_back(arg.rfind("TINY/", 0) == 0 ? tiny + "/" + arg.substr(5) : arg);
  return command;
}

TEST(Durability, AFullDiskStopsOnlyTheOutputOnItAndTheCountsAreWhatIsOnDisk) {
  struct Case {
    const char* name;
    std::string csv, record, console;  // "TINY/..." on the full disk
    const char* failed;                // the file named with the reason
  };
  const Case cases[] = {
      {"the CSV", "TINY/take.csv", "take.pcap", "console.txt", "take.csv.partial"},
      {"the recording", "take.csv", "TINY/take.pcap", "console.txt", "take.pcap.partial"},
      {"the plugin's console", "take.csv", "take.pcap", "TINY/console.txt", "console.txt"},
  };
  // The cases run at once, each in a folder of its own, while a stream
  // flows to each listen until it ends by --count.
  ScratchFolder scratch;
  struct Run {
    std::string folder;
    std::unique_ptr<Child> listen;
    std::unique_ptr<PacedSender> sender;
    int status = -1;
  };
  std::vector<Run> runs(std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    Run& run = runs[i];
    run.folder = scratch.file(std::to_string(i));
    std::filesystem::create_directories(run.folder);
    std::string refused;
    const auto at = [&](const std::string& path) { return path.rfind("TINY/", 0) == 0 ? path : run.folder + "/" + path; };
    const std::vector<std::string> command =
        inTinyFileSystem(run.folder,
                         {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--count", "1500",
                          "--duration", "20", "--csv", at(c.csv), "--record", at(c.record), "--plugin-console", at(c.console)},
                         run.folder + "/kept", refused);
    if (command.empty()) GTEST_SKIP() << "no private mount namespace here: " << refused;
    run.listen = std::make_unique<Child>(command, Streams{run.folder + "/tool.out", run.folder + "/tool.err"});
    ASSERT_TRUE(run.listen->spawned()) << run.listen->error();
  }
  for (Run& run : runs) {
    const std::string port = listeningPort(*run.listen, run.folder + "/tool.err");
    ASSERT_FALSE(port.empty()) << readFile(run.folder + "/tool.err");
    // 1,500 rows, several times what 64 KiB holds; the stream flows until
    // the run ends by --count, so a lost datagram costs only another 0.5 ms.
    run.sender = std::make_unique<PacedSender>(port, std::chrono::microseconds(500));
  }
  for (Run& run : runs) {
    run.status = run.listen->wait();
    run.sender.reset();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string& folder = runs[i].folder;
    const std::string kept = folder + "/kept";
    const int status = runs[i].status;
    ASSERT_NE(status, 99) << "the tmpfs could not be mounted: " << readFile(folder + "/tool.err");
    EXPECT_EQ(status, 1) << readFile(folder + "/tool.err");
    const std::string err = readFile(folder + "/tool.err");
    const auto onDisk = [&](const std::string& path, bool partial) {
      const std::string name = path.rfind("TINY/", 0) == 0 ? kept + "/" + path.substr(5) : folder + "/" + path;
      return partial ? name + ".partial" : name;
    };
    const SummaryCounts summary = parseSummary(err);
    ASSERT_GT(summary.read, 0) << err;
    EXPECT_TRUE(contains(err, std::string(c.failed) + ": cannot write: No space left on device")) << err;
    EXPECT_FALSE(contains(err, "unknown error")) << err;
    const bool csvFailed = c.csv.rfind("TINY/", 0) == 0, recordFailed = c.record.rfind("TINY/", 0) == 0;
    // Each count is what a reader finds in the file.
    const std::size_t rows = readCsv(onDisk(c.csv, csvFailed)).rows.size();
    const std::size_t records = recordsIn(onDisk(c.record, recordFailed));
    if (csvFailed) {
      EXPECT_TRUE(contains(err, "take.csv.partial kept: " + std::to_string(rows) + " whole rows (")) << err;
      EXPECT_LT(static_cast<long long>(rows), summary.accepted);
    } else {
      EXPECT_EQ(static_cast<long long>(rows), summary.accepted) << err;
      EXPECT_TRUE(contains(err, "take.csv (" + std::to_string(rows) + " rows)")) << err;
    }
    if (recordFailed) {
      EXPECT_TRUE(contains(err, "take.pcap.partial kept: " + std::to_string(records) + " whole datagrams (")) << err;
      EXPECT_LT(static_cast<long long>(records), summary.read);
    } else {
      EXPECT_EQ(static_cast<long long>(records), summary.read) << err;
      EXPECT_TRUE(contains(err, "take.pcap (" + std::to_string(records) + " datagrams)")) << err;
    }
  }
}

}  // namespace
}  // namespace kestrovalin::testing
