#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <cstdint>
#include <string>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/testing/packet_builder.h>
#include "roundtrip.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/udp_sender.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;
namespace ts = kestrovalin::tracksim;

std::vector<std::uint8_t> numbered(std::uint8_t number) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  packet[10] = number;
  kestrovalin::testing::fixChecksum(packet);
  return packet;
}

// rilohost listen running on a thread of its own, its plugin console and its
// standard error in files. It is given an address with port 0, and the port
// it binds is read from its "listening on" line.
//
// It never outlives the test: the destructor stops it as Ctrl-C would, on
// every path (a failed assertion included), and aborts the test process when
// it does not end within a deadline, since a thread cannot be killed. While
// listen runs, the process's standard streams are its console: failures are
// reported once it has ended, and on a failure the destructor shows what was
// written meanwhile.
class Listener {
 public:
  Listener(const ScratchFolder& scratch, std::vector<std::string> args)
      : console_(scratch.file("console.txt")), err_(scratch.file("listen.err")) {
    args.insert(args.begin(), KV_PLUGIN_PATH);
    args.insert(args.end(), {"--plugin-console", console_});
    thread_ = std::thread([this, args] {
      result_ = runCommand("listen", args, err_);
      ended_.store(true);
    });
  }
  ~Listener() {
    end();
    if (!messages_) return;
    std::string others;
    std::istringstream lines(readFile(console_));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Kest Plugin: ", 0) != 0) others += line + "\n";
    if (::testing::Test::HasFailure() && !others.empty())
      std::fprintf(messages_, "-- written beside the plugin's console lines while rilohost listen ran:\n%s"
                   "-- rilohost listen's standard error:\n%s", others.c_str(), result_.err.c_str());
    std::fclose(messages_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits until the plugin console shows `lines` occurrences of `text`
  // (listen flushes it whenever the stream pauses). Fails when listen ended
  // first or 20 s passed, and then stops listen first.
  ::testing::AssertionResult waitFor(const std::string& text, std::size_t lines = 1) {
    if (waitForText([this] { return !ended_.load(); }, console_, text, lines)) return ::testing::AssertionSuccess();
    const bool ended = ended_.load();
    end();
    return ::testing::AssertionFailure() << "the plugin console shows " << occurrences(readFile(console_), text)
                                         << " of " << lines << " '" << text << "'"
                                         << (ended ? " and rilohost listen ended" : " after 20 s")
                                         << "; its standard error:\n" << result_.err;
  }
  // Waits until listen reports the address it listens on, which it does once
  // its socket is bound and its session and outputs are set up, and takes
  // the port from it. Fails when listen ended first or 20 s passed, and then
  // stops listen first.
  ::testing::AssertionResult waitReady() {
    const std::string port = listeningPort([this] { return !ended_.load(); }, err_, "");
    if (!port.empty()) {
      port_ = static_cast<std::uint16_t>(std::stoul(port));
      return ::testing::AssertionSuccess();
    }
    const bool ended = ended_.load();
    end();
    return ::testing::AssertionFailure() << "rilohost listen reported no address"
                                         << (ended ? " and ended" : " after 20 s") << "; its standard error:\n"
                                         << result_.err;
  }
  // The port listen bound; valid after waitReady() succeeded.
  std::uint16_t port() const { return port_; }

  // The result once listen ends by itself (--count, --duration, an error);
  // stopped, and the test failed, when it has not ended after `limit`.
  const CommandResult& finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const bool ended = endsWithin(limit);
    end();
    if (!ended) ADD_FAILURE() << "rilohost listen did not end within " << limit.count() << " s; stopped";
    return result_;
  }

 private:
  bool endsWithin(std::chrono::steady_clock::duration limit) const {
    return waitUntil([this] { return ended_.load(); }, limit);
  }

  // Asks listen to stop until it ends, then joins it. A request made before
  // listen watches for one is dropped, so it is repeated.
  void end() {
    if (!thread_.joinable()) return;
    const bool stopped = waitUntil(
        [this] {
          foundation::StopSignals::request();
          return ended_.load();
        },
        std::chrono::seconds(10));
    if (!stopped) {
      if (messages_) {
        std::fputs("rilohost listen did not stop within 10 s of being asked to; aborting the test\n", messages_);
        std::fflush(messages_);
      }
      std::abort();
    }
    thread_.join();
  }

  std::string console_;
  std::string err_;
  std::uint16_t port_ = 0;
  // The test's own standard error, saved before listen takes descriptor 2.
  std::FILE* messages_ = host::descriptors::writingStream(host::descriptors::duplicate(host::descriptors::kStderr));
  CommandResult result_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

void send(std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams, const char* host = "127.0.0.1") {
  ts::UdpSender sender(kestrovalin::foundation::HostPort{host, port});
  for (const auto& d : datagrams) sender.write(d.data(), d.size(), 0.0);
  sender.close();
}

TEST(Listen, TracksimOverLoopbackRoundTrip) {
  for (const MoveCase& move : roundTripMoves()) {
    ScratchFolder scratch;
    std::vector<std::string> args = move.tracksimArgs;
    args.insert(args.end(), {"--truth", scratch.file("truth.csv"), "--faults-log", scratch.file("faults.csv")});
    const std::uint64_t datagrams = ts::runGenerate(ts::parseCommandLine(args).generate).sent;

    const std::string csv = scratch.file("host.csv");
    std::vector<std::string> listenArgs = {"--udp", "127.0.0.1:0", "--count",
                                           std::to_string(datagrams), "--duration", "20", "--csv", csv,
                                           "--record", scratch.file("record.pcap")};
    Listener listener(scratch, listenArgs);
    ASSERT_TRUE(listener.waitReady());
    args.insert(args.end(), {"--udp", "127.0.0.1:" + std::to_string(listener.port())});
    ts::runGenerate(ts::parseCommandLine(args).generate);
    const CommandResult& r = listener.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("datagrams:     " + std::to_string(datagrams) + " received: " + std::to_string(datagrams) +
                         " read, 0 empty, 0 oversized, 0 from other senders"),
              std::string::npos)
        << r.err;
    expectRoundTrip(std::string(move.name) + " via UDP", scratch.file("truth.csv"), scratch.file("faults.csv"), csv,
                    r.err);

    // The recording replays to the same packets.
    const std::string replayed = scratch.file("replayed.csv");
    const CommandResult p = runCommand("replay", {KV_PLUGIN_PATH, scratch.file("record.pcap"), "--csv", replayed,
                                                        "--plugin-console", scratch.file("replay-console.txt")});
    ASSERT_EQ(p.status, 0) << p.err;
    expectRoundTrip(std::string(move.name) + " via UDP record", scratch.file("truth.csv"), scratch.file("faults.csv"),
                    replayed, p.err);
    const Csv live = readCsv(csv), again = readCsv(replayed);
    ASSERT_EQ(live.rows.size(), again.rows.size());
    for (std::size_t i = 0; i < live.rows.size(); ++i) {
      EXPECT_EQ(std::vector<std::string>(live.rows[i].begin() + 1, live.rows[i].end()),
                std::vector<std::string>(again.rows[i].begin() + 1, again.rows[i].end()))
          << "row " << i;
      EXPECT_NEAR(std::stod(live.rows[i][0]), std::stod(again.rows[i][0]), 1e-6) << "row " << i;
    }
  }
}

TEST(Listen, EmptyDatagramsAreReadLikeReplayReadsThemOversizedOnesOnlyCounted) {
  ScratchFolder scratch;
  Listener listener(scratch, {"--udp", "127.0.0.1:0", "--count", "5", "--duration", "20"});
  ASSERT_TRUE(listener.waitReady());
  const std::uint16_t port = listener.port();
  send(port, {{}, std::vector<std::uint8_t>(3000, 0x55), numbered(1), numbered(2),
              std::vector<std::uint8_t>(2048, 0), numbered(3)});
  const CommandResult& r = listener.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  // 2048 bytes are taken whole: zeros make a valid packet that declares 10
  // bytes, followed by bytes that are neither read nor summed. The empty
  // datagram is read and rejected, as a replay of its recording rejects it.
  EXPECT_NE(r.err.find("  datagrams:     6 received: 5 read, 1 empty, 1 oversized, 0 from other senders\n"),
            std::string::npos)
      << r.err;
  const SummaryCounts counts = parseSummary(r.err);
  EXPECT_EQ(counts.accepted, 4);
  EXPECT_EQ(counts.staticSection, 1);
}

TEST(Listen, ReportIsWrittenWhenTheCountStopsTheRun) {
  ScratchFolder scratch;
  const std::string html = scratch.file("live.html");
  Listener listener(scratch, {"--udp", "127.0.0.1:0", "--count", "3", "--duration", "20", "--report", html});
  ASSERT_TRUE(listener.waitReady());
  const std::uint16_t port = listener.port();
  send(port, {numbered(1), numbered(2), numbered(4)});
  const CommandResult& r = listener.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  report:        " + html + "\n"), std::string::npos) << r.err;
  const std::string page = readFile(html);
  EXPECT_NE(page.find("rilohost listen report"), std::string::npos);
  EXPECT_NE(page.find("<th>address</th><td>127.0.0.1:" + std::to_string(port) + "</td>"), std::string::npos);
  EXPECT_NE(page.find("<th>packets</th><td>3 read, 3 accepted, 0 rejected</td>"), std::string::npos);
  EXPECT_NE(page.find("<th>packet_number</th><td>1 missing, 0 repeated, 0 out of order</td>"), std::string::npos);
  EXPECT_NE(page.find("packet_number gap (1)"), std::string::npos);  // the strip marks it
}

TEST(Listen, FromKeepsOnlyThatSender) {
  // Kept datagrams end listen by their count. Dropped ones are not read, so
  // listen ends by its duration: they are sent within its first second.
  // A run that kept none read no packet: it failed, and says why.
  struct Case {
    const char* from;
    std::vector<std::string> end;
    const char* expected;
    int status;
  };
  for (const Case& c : {Case{"127.0.0.1", {"--count", "3", "--duration", "20"},
                             "  datagrams:     3 received: 3 read, 0 empty, 0 oversized, 0 from other senders\n", 0},
                        Case{"127.0.0.2", {"--duration", "1"},
                             "  datagrams:     3 received: 0 read, 0 empty, 0 oversized, 3 from other senders\n", 1}}) {
    ScratchFolder scratch;
    std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--from", c.from};
    args.insert(args.end(), c.end.begin(), c.end.end());
    Listener listener(scratch, args);
    ASSERT_TRUE(listener.waitReady());
    const std::uint16_t port = listener.port();
    send(port, {numbered(1), numbered(2), numbered(3)});
    const CommandResult& r = listener.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("  no packet:     every datagram came from another sender and --from dropped it\n") !=
                  std::string::npos,
              c.status == 1)
        << r.err;
    EXPECT_NE(r.err.find(std::string("listening on 127.0.0.1:") + std::to_string(port) + ", only from " + c.from),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.from << "\n" << r.err;
  }
}

// Each frame of a recording carries its own datagram's sender: two senders,
// and the first address again from a new port. The format is the one the
// name asks for. The second sender has an address of its own where the
// system sends from the loopback address a socket binds (under Wine every
// loopback socket sends from 127.0.0.1); there it differs by its port.
TEST(Listen, RecordingFramesCarryEachDatagramsOwnSender) {
  for (const auto& [name, format] : {std::pair{"take.pcap", capture::CaptureFormat::Pcap},
                                     std::pair{"take.PCAPNG", capture::CaptureFormat::Pcapng}}) {
    SCOPED_TRACE(name);
    ScratchFolder scratch;
    Listener listener(scratch, {"--udp", "127.0.0.1:0", "--count", "6", "--duration", "20", "--record", scratch.file(name)});
    ASSERT_TRUE(listener.waitReady());
    const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", listener.port()).front();
    foundation::UdpSocket first(foundation::resolveUdp("127.0.0.1", 0).front());
#if defined(_WIN32)
    foundation::UdpSocket second(foundation::resolveUdp("127.0.0.1", 0).front());
#else
    foundation::UdpSocket second(foundation::resolveUdp("127.0.0.2", 0).front());
#endif
    std::vector<std::pair<std::string, std::uint16_t>> sent;
    std::uint8_t number = 0;
    const auto sendTwo = [&](foundation::UdpSocket& from) {
      for (int n = 0; n < 2; ++n) {
        const std::vector<std::uint8_t> packet = numbered(++number);
        from.sendTo(packet.data(), packet.size(), to);
        const foundation::SocketAddress self = from.localAddress();
        sent.emplace_back(self.text().substr(0, self.text().rfind(':')), self.port());
      }
    };
    sendTwo(first);
    sendTwo(second);
    {
      foundation::UdpSocket again(foundation::resolveUdp("127.0.0.1", 0).front());
      ASSERT_NE(again.localAddress().port(), first.localAddress().port());
      sendTwo(again);
    }
    const CommandResult& r = listener.finish();
    ASSERT_EQ(r.status, 0) << r.err;

    const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(scratch.file(name));
    EXPECT_EQ(reader->format(), format);
    std::vector<std::pair<std::string, std::uint16_t>> recorded;
    capture::CapturedPacket packet;
    while (reader->next(packet)) {
      recorded.emplace_back(capture::formatIpAddress(packet.srcAddress), packet.srcPort);
      EXPECT_EQ(capture::formatIpAddress(packet.dstAddress), "127.0.0.1");
      EXPECT_EQ(packet.dstPort, listener.port());
      EXPECT_EQ(packet.payload, numbered(static_cast<std::uint8_t>(recorded.size())));
    }
    EXPECT_EQ(recorded, sent);
  }
}

// A run that read no packet failed (status 1), and its summary says why;
// one packet read is a success. Each case is a run of the executable, all at
// once, since each lasts its --duration.
TEST(Listen, ARunThatReadsNoPacketFailsAndSaysWhy) {
  const std::vector<std::uint8_t> oversized(3000, 0x7b);
  const struct {
    const char* name;
    std::vector<std::string> from;
    std::vector<std::vector<std::uint8_t>> sent;
    const char* duration;  // time enough for what is sent to arrive
    int status;
    const char* why;  // the summary's "no packet" row; empty: none
  } cases[] = {
      {"nothing arrives", {}, {}, "0.2", 1, "no datagram received"},
      {"every datagram from another sender", {"--from", "127.0.0.2"}, {numbered(1), numbered(2)}, "1", 1,
       "every datagram came from another sender and --from dropped it"},
      {"every datagram oversized", {}, {oversized, oversized}, "1", 1,
       "every datagram was longer than 2048 bytes, more than any packet"},
      {"one packet read", {}, {oversized, numbered(1)}, "1", 0, ""},
  };
  ScratchFolder scratch;
  std::vector<std::unique_ptr<Child>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    std::vector<std::string> args = {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--duration",
                                     cases[i].duration, "--plugin-console", scratch.file(n + ".console")};
    args.insert(args.end(), cases[i].from.begin(), cases[i].from.end());
    runs.push_back(std::make_unique<Child>(args, Streams{scratch.file(n + ".out"), scratch.file(n + ".err")}));
    ASSERT_TRUE(runs.back()->spawned()) << runs.back()->error();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string err = scratch.file(std::to_string(i) + ".err");
    const std::string port = listeningPort(*runs[i], err);
    ASSERT_FALSE(port.empty()) << readFile(err);
    send(static_cast<std::uint16_t>(std::stoul(port)), cases[i].sent);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const int status = runs[i]->wait();
    const std::string err = withLfLineEnds(readFile(scratch.file(std::to_string(i) + ".err")));
    EXPECT_EQ(status, c.status) << err;
    const std::size_t row = err.find("  no packet:     ");
    if (*c.why == '\0') {
      EXPECT_EQ(row, std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(std::string("  no packet:     ") + c.why + "\n"), std::string::npos) << err;
    }
  }
}

// [::] is every interface: dual stack, so IPv4 senders are heard too, and
// named by their IPv4 address.
TEST(Listen, EveryInterfaceOnIpv6HearsIpv4Too) {
  ScratchFolder scratch;
  Listener listener(scratch, {"--udp", "[::]:0", "--count", "2", "--duration", "10", "--from", "127.0.0.1"});
  ASSERT_TRUE(listener.waitReady());
  send(listener.port(), {numbered(1), numbered(2)});
  const CommandResult& r = listener.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("listening on [::]:" + std::to_string(listener.port()) +
                       ", every interface, IPv4 and IPv6, only from 127.0.0.1\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  datagrams:     2 received: 2 read, 0 empty, 0 oversized, 0 from other senders\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n  127.0.0.1:"), std::string::npos) << r.err;
}

// A group joined on the loopback interface, by tracksim's sender sending on
// it: the datagrams stay on this machine, so this runs on every build.
TEST(Listen, GroupJoinedOnLoopbackReceives) {
  const struct {
    const char* name;
    std::vector<std::string> from;
    const char* scope;
  } cases[] = {
#if defined(__linux__)  // the interface read back from the system
      {"any source", {}, ", group joined on interface lo (--interface 127.0.0.1)\n"},
      {"source-specific", {"--from", "127.0.0.1"},
       ", group joined on interface lo (--interface 127.0.0.1), source-specific, only from 127.0.0.1\n"},
#else
      {"any source", {}, ", group joined on interface 127.0.0.1\n"},
      {"source-specific", {"--from", "127.0.0.1"}, ", group joined on interface 127.0.0.1, source-specific, only from 127.0.0.1\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::string> args = {"--udp", "239.77.0.9:0", "--interface", "127.0.0.1", "--count", "3",
                                     "--duration", "20"};
    args.insert(args.end(), c.from.begin(), c.from.end());
    Listener listener(scratch, args);
    ASSERT_TRUE(listener.waitReady());
    const std::uint16_t port = listener.port();
    {
      ts::UdpSender sender(kestrovalin::foundation::HostPort{"239.77.0.9", port}, ts::SendOptions{1, "127.0.0.1"});
      for (std::uint8_t n = 1; n <= 3; ++n) {
        const std::vector<std::uint8_t> packet = numbered(n);
        sender.write(packet.data(), packet.size(), 0.0);
      }
      sender.close();
    }
    const CommandResult& r = listener.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("listening on 239.77.0.9:" + std::to_string(port) + c.scope), std::string::npos) << r.err;
    EXPECT_EQ(parseSummary(r.err).accepted, 3) << r.err;
    EXPECT_NE(r.err.find("  senders:       1\n  127.0.0.1:"), std::string::npos) << r.err;
  }
}

TEST(Listen, AddressesThatCannotBeListenedOnAreRefusedWithTheReason) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--udp", "255.255.255.255:6301"},
       "cannot bind the broadcast address 255.255.255.255:6301: to receive broadcast, listen on 0.0.0.0:6301"},
      {{"--udp", "239.77.0.9:0", "--interface", "no-such-interface"},
       "--interface: no network interface is named"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KV_PLUGIN_PATH);
    args.insert(args.end(), {"--duration", "1"});
    const CommandResult r = runCommand("listen", args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A sender bound to a second loopback address, IPv6 loopback, and a bind
// that must fail: POSIX sockets only.
#if !defined(_WIN32)
TEST(Listen, FromDropsOtherLoopbackSenders) {
  ScratchFolder scratch;
  Listener listener(scratch, {"--udp", "127.0.0.1:0", "--from", "127.0.0.2", "--count", "2",
                              "--duration", "20", "--csv", scratch.file("host.csv")});
  ASSERT_TRUE(listener.waitReady());
  const std::uint16_t port = listener.port();
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  send(port, {numbered(1), numbered(2)});  // from 127.0.0.1: dropped
  for (std::uint8_t n : {std::uint8_t{7}, std::uint8_t{8}}) {
    const std::vector<std::uint8_t> p = numbered(n);
    ASSERT_EQ(sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(p.size()));
  }
  close(s);
  const CommandResult& r = listener.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  datagrams:     4 received: 2 read, 0 empty, 0 oversized, 2 from other senders\n"),
            std::string::npos)
      << r.err;
  const Csv csv = readCsv(scratch.file("host.csv"));
  ASSERT_EQ(csv.rows.size(), 2u);
  EXPECT_EQ(csv.rows[0][csv.column("packet_number")], "7");
  EXPECT_EQ(csv.rows[1][csv.column("packet_number")], "8");
}

TEST(Listen, BindsIpv6LoopbackExactly) {
  ScratchFolder scratch;
  Listener listener(scratch, {"--udp", "[::1]:0", "--count", "2", "--duration", "20"});
  ASSERT_TRUE(listener.waitReady());
  const std::uint16_t port = listener.port();
  send(port, {numbered(1), numbered(2)}, "::1");
  const CommandResult& r = listener.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("listening on [::1]:" + std::to_string(port)), std::string::npos) << r.err;
  EXPECT_EQ(parseSummary(r.err).accepted, 2);
}

// Not under Wine, which lets such a bind succeed.
TEST(Listen, AnAddressOfNoLocalInterfaceCannotBeBound) {
  // 192.0.2.1 is reserved for documentation: no interface has it.
  const CommandResult r = runCommand("listen", {KV_PLUGIN_PATH, "--udp", "192.0.2.1:6301", "--duration", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rilohost listen: cannot bind 192.0.2.1:6301: "), std::string::npos) << r.err;
}
#endif

TEST(Listen, InterruptStopsCleanlyWithCompleteOutputs) {
  ScratchFolder scratch;
  const std::string csv = scratch.file("host.csv");
  std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--csv", csv,
                                   "--record", scratch.file("record.pcap")};
  Listener listener(scratch, args);
  ASSERT_TRUE(listener.waitReady());
  const std::uint16_t port = listener.port();
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint8_t n = 0; n < 20; ++n) packets.push_back(numbered(n));
  send(port, packets);
  ASSERT_TRUE(listener.waitFor("Kest Plugin: inserting track data", 20));
  std::raise(SIGINT);
  const CommandResult& r = listener.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("summary of 127.0.0.1:" + std::to_string(port) + ", interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(readCsv(csv).rows.size(), 20u);
  const std::unique_ptr<capture::CaptureReader> recorded = capture::openCapture(scratch.file("record.pcap"));
  capture::CapturedPacket packet;
  std::size_t n = 0;
  while (recorded->next(packet)) {
    EXPECT_EQ(packet.payload, packets[n]);
    EXPECT_EQ(packet.dstPort, port);
    ++n;
  }
  EXPECT_EQ(n, 20u);
}

class ListenUsage : public UsageTable {};

TEST_P(ListenUsage, IsRefusedWithStatusTwo) { expectRefused(runCommand("listen", GetParam().args)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenUsage,
    ::testing::Values(UsageCase{"NoUdp", {"p.so"}, "rilohost listen: --udp is required"},
                      UsageCase{"InterfaceWithUnicast", {"p.so", "--udp", "127.0.0.1:0", "--interface", "127.0.0.1"},
                                "rilohost listen: --interface chooses where to join a multicast group, and "
                                "127.0.0.1:0 is not one"},
                      UsageCase{"NoPlugin", {"--udp", "127.0.0.1:6301"}, "PLUGIN is required"},
                      UsageCase{"NoHost", {"p.so", "--udp", ":6301"}, "--udp: the address is missing"},
                      UsageCase{"NoPort", {"p.so", "--udp", "127.0.0.1"}, "--udp: expected HOST:PORT"},
                      UsageCase{"BareIpv6", {"p.so", "--udp", "::1:6301"}, "--udp: expected HOST:PORT"},
                      UsageCase{"UnclosedBracket", {"p.so", "--udp", "[::1:6301"}, "--udp: expected [IPV6]:PORT"},
                      UsageCase{"PortTooLarge", {"p.so", "--udp", "127.0.0.1:70000"}, "--udp: expected a port from 0 to 65535"},
                      UsageCase{"ZeroDuration", {"p.so", "--udp", "127.0.0.1:0", "--duration", "0"},
                                "--duration: expected seconds from 0.001 to 1000000000, got '0'"},
                      UsageCase{"DurationPastTheClock", {"p.so", "--udp", "127.0.0.1:0", "--duration", "1e10"},
                                "--duration: expected seconds from 0.001 to 1000000000, got '1e10'"},
                      UsageCase{"CountZero", {"p.so", "--udp", "127.0.0.1:0", "--count", "0"}, "--count: expected a whole number from 1"},
                      UsageCase{"EmptyFrom", {"p.so", "--udp", "127.0.0.1:0", "--from", ""}, "--from: the address is missing"},
                      UsageCase{"RecordOtherExtension", {"p.so", "--udp", "127.0.0.1:0", "--record", "take.csv"},
                                "--record: 'take.csv' ends in neither .pcap nor .pcapng"},
                      UsageCase{"RecordNoExtension", {"p.so", "--udp", "127.0.0.1:0", "--record", "take"},
                                "--record: 'take' ends in neither .pcap nor .pcapng"},
                      UsageCase{"RecordToStandardOutputBesideThePluginConsole",
                                {"p.so", "--udp", "127.0.0.1:0", "--record", "-"},
                                "--record - writes the recording to standard output, where the plugin's console "
                                "lines go too: give them a file of their own with --plugin-console FILE"}),
    usageCaseName);

}  // namespace
}  // namespace kestrovalin::testing
