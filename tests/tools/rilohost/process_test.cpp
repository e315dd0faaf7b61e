// The built executables, as users run them: tracksim sending over loopback
// UDP to rilohost listen, a capture replayed by the rilohost executable, and
// SIGINT sent to a listening rilohost. POSIX only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "roundtrip.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;
namespace ts = kestrovalin::tracksim;

// Every move at once, each listen and tracksim in a folder of their own.
TEST(Executables, TracksimToListenOverLoopbackForEveryMove) {
  ScratchFolder scratch;
  struct Run {
    const MoveCase* move;
    std::string folder;
    std::unique_ptr<Child> listen, tracksim;
  };
  std::vector<Run> runs;
  for (const MoveCase& move : roundTripMoves()) {
    Run run{&move, scratch.file(move.name), {}, {}};
    std::filesystem::create_directories(run.folder);
    run.listen = std::make_unique<Child>(
        std::vector<std::string>{KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv",
                                 run.folder + "/host.csv", "--plugin-console", run.folder + "/console.txt", "--record",
                                 run.folder + "/record.pcap"},
        Streams{run.folder + "/listen.out", run.folder + "/listen.err"});
    ASSERT_TRUE(run.listen->spawned()) << run.listen->error();
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) {
    const std::string port = listeningPort(*run.listen, run.folder + "/listen.err");
    ASSERT_FALSE(port.empty()) << readFile(run.folder + "/listen.err");
    std::vector<std::string> args = {KV_TRACKSIM_PATH};
    args.insert(args.end(), run.move->tracksimArgs.begin(), run.move->tracksimArgs.end());
    args.insert(args.end(), {"--udp", "127.0.0.1:" + port, "--truth", run.folder + "/truth.csv", "--faults-log",
                             run.folder + "/faults.csv"});
    run.tracksim = std::make_unique<Child>(args, Streams{run.folder + "/tracksim.out", run.folder + "/tracksim.err"});
  }
  for (Run& run : runs) {
    SCOPED_TRACE(run.move->name);
    const std::string listenErr = run.folder + "/listen.err";
    ASSERT_EQ(run.tracksim->wait(), 0) << readFile(run.folder + "/tracksim.err");
    // "generated N packets, sent M datagrams; ..."
    const std::string said = readFile(run.folder + "/tracksim.err");
    const std::size_t sentAt = said.find("sent ");
    ASSERT_NE(sentAt, std::string::npos) << said;
    const long long sent = std::stoll(said.substr(sentAt + 5));
    ASSERT_TRUE(waitForText(*run.listen, run.folder + "/console.txt", "Kest Plugin: verifying checksum",
                            static_cast<std::size_t>(sent)));
    run.listen->signal(SIGTERM);
    ASSERT_EQ(run.listen->wait(), 143) << readFile(listenErr);
    expectRoundTrip(std::string(run.move->name) + " via executables", run.folder + "/truth.csv",
                    run.folder + "/faults.csv", run.folder + "/host.csv", readFile(listenErr));
  }
}

// Empty when this system can give a process a pseudo-terminal, else the
// system's reason: a root without /dev/pts mounted (a bare chroot) has none.
std::string noPseudoTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  std::string reason;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    reason = std::string("grantpt: ") + std::strerror(errno);
  } else if (const char* name = ptsname(master); name == nullptr) {
    reason = std::string("ptsname: ") + std::strerror(errno);
  } else if (const int slave = open(name, O_RDWR | O_NOCTTY); slave < 0) {
    reason = std::string(name) + ": " + std::strerror(errno);
  } else {
    close(slave);
  }
  close(master);
  return reason;
}

// listen's status line in a real terminal: a tmux pane 80 and 200 columns
// wide, read back with capture-pane. The line is first seen drawn before any
// packet; then tracksim sends 200 packets at once and the line must be
// redrawn over that first one, to show them. The two panes run at once.
TEST(Executables, StatusLineFitsTheTerminalAndIsRedrawnInPlace) {
  if (runToEnd({"tmux", "-V"}, {"/dev/null", "/dev/null"}).status != 0)
    GTEST_SKIP() << "tmux is needed to run listen in a terminal";
  if (const std::string reason = noPseudoTerminal(); !reason.empty())
    GTEST_SKIP() << "no pseudo-terminal for tmux here: " << reason;
  struct Pane {
    int columns;
    ScratchFolder scratch;
    std::string port, shown;
    std::unique_ptr<Child> tracksim;
    // tmux on a server of this pane's own, running `command`.
    CommandResult tmux(const std::vector<std::string>& command) const {
      std::vector<std::string> argv = {"tmux", "-f", "/dev/null", "-L",
                                       "kv-status-" + std::to_string(getpid()) + "-" + std::to_string(columns)};
      argv.insert(argv.end(), command.begin(), command.end());
      return runToEnd(argv, {scratch.file("tmux.out"), scratch.file("tmux.err")});
    }
    ~Pane() { tmux({"kill-server"}); }  // also when an assertion ends the test early
  };
  Pane panes[] = {{80, {}, {}, {}, {}}, {200, {}, {}, {}, {}}};
  // Waits until `shows` is true of the pane; returns the pane as then shown.
  const auto paneWhen = [](const Pane& pane, const auto& shows) {
    std::string shown;
    waitUntil(
        [&] {
          shown = pane.tmux({"capture-pane", "-p", "-J", "-t", "0"}).out;
          return shows(shown);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));  // each look starts a tmux client
    return shown;
  };
  // True when `shown` has a line that starts with `start`.
  const auto hasLine = [](const std::string& shown, const std::string& start) {
    return ("\n" + shown).find("\n" + start) != std::string::npos;
  };
  // True when `shown` has the status line of `packets` packets, with or
  // without the address in front (left out where the pane is too narrow).
  const auto hasStatus = [&](const Pane& pane, const std::string& shown, int packets) {
    const std::string count = std::to_string(packets) + " packets, ";
    return hasLine(shown, count) || hasLine(shown, "127.0.0.1:" + pane.port + ": " + count);
  };
  for (Pane& pane : panes) {
    const std::string listen = std::string(KV_RILOHOST_PATH) + " listen " + KV_PLUGIN_PATH +
                               " --udp 127.0.0.1:0 --duration 20 --plugin-console " + pane.scratch.file("console.txt");
    const CommandResult session =
        pane.tmux({"new-session", "-d", "-x", std::to_string(pane.columns), "-y", "12", listen});
    ASSERT_EQ(session.status, 0) << session.err;
  }
  for (Pane& pane : panes) {
    SCOPED_TRACE(pane.columns);
    const std::string listening = "rilohost listen: listening on 127.0.0.1:";
    const std::string shown = paneWhen(pane, [&](const std::string& s) { return hasLine(s, listening); });
    const std::size_t at = shown.find(listening);
    ASSERT_NE(at, std::string::npos) << shown;
    pane.port = shown.substr(at + listening.size(), shown.find('\n', at) - at - listening.size());
    const auto noPacketYet = [&](const std::string& s) { return hasStatus(pane, s, 0); };
    const std::string first = paneWhen(pane, noPacketYet);
    ASSERT_TRUE(noPacketYet(first)) << first;
    pane.tracksim = std::make_unique<Child>(std::vector<std::string>{KV_TRACKSIM_PATH, "--udp", "127.0.0.1:" + pane.port,
                                                                     "--count", "200", "--fast"},
                                            pane.scratch.file("tracksim.out"), pane.scratch.file("tracksim.err"));
  }
  for (Pane& pane : panes) {
    SCOPED_TRACE(pane.columns);
    EXPECT_EQ(pane.tracksim->wait(), 0) << readFile(pane.scratch.file("tracksim.err"));
    pane.shown = paneWhen(pane, [&](const std::string& s) { return hasStatus(pane, s, 200); });
  }

  for (const Pane& pane : panes) {
    SCOPED_TRACE(pane.columns);
    const std::string& shown = pane.shown;
    // The first line, the silence line if the machine was slow, and the
    // status line once: the redraw went over the first drawing, nothing
    // piled up, nothing wrapped (capture-pane -J joins wrapped rows into one
    // line).
    std::vector<std::string> lines;
    std::istringstream text(shown);
    for (std::string line; std::getline(text, line);)
      if (!line.empty() && line.rfind("rilohost listen: no datagram received", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << shown;
    EXPECT_EQ(lines[0].rfind("rilohost listen: listening on 127.0.0.1:", 0), 0u) << shown;
    const std::string& status = lines[1];
    EXPECT_LE(foundation::displayWidth(status), static_cast<std::size_t>(pane.columns - 1)) << shown;
    if (pane.columns == 200) {
      EXPECT_EQ(status.rfind("127.0.0.1:" + pane.port + ": 200 packets, ", 0), 0u) << shown;
      EXPECT_NE(status.find(", 1 sender, 0 from other senders | pos "), std::string::npos) << shown;
      EXPECT_NE(status.find("°, fov "), std::string::npos) << shown;
    } else {
      EXPECT_EQ(status.rfind("200 packets, ", 0), 0u) << shown;
      EXPECT_NE(status.find(" rejected | pan/tilt/roll "), std::string::npos) << shown;
    }
  }
}

TEST(Executables, ReplayOfATracksimPcap) {
  const MoveCase& move = roundTripMoves().front();
  ScratchFolder scratch;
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
  ScratchFolder scratch;
  const std::string csv = scratch.file("host.csv"), pcap = scratch.file("record.pcap"), err = scratch.file("listen.err");
  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--csv", csv, "--record", pcap,
                "--plugin-console", scratch.file("console.txt")},
               scratch.file("listen.out"), err);
  ASSERT_TRUE(listen.spawned());
  const std::string port = listeningPort(listen, err);
  ASSERT_FALSE(port.empty()) << readFile(err);
  std::vector<std::vector<std::uint8_t>> sent;
  {
    ts::UdpSender sender(kestrovalin::foundation::HostPort{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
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
