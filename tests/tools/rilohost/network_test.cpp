// rilohost listen and tracksim on a studio network, as executables: groups,
// broadcast, several senders, and the lines listen writes when nothing or
// the wrong thing arrives. POSIX only.
//
// The group and broadcast cases run in a private network namespace that the
// test process enters once (Linux: unshare(CLONE_NEWNET), which needs root or
// CAP_SYS_ADMIN) and furnishes with iproute2's `ip`: loopback, and a veth
// end "kvnet0" (its peer left down) holding 10.77.0.1/24 and 10.77.0.2/24
// with broadcast 10.77.0.255, fd00:77::1/64, and the IPv4 multicast and
// limited broadcast routes; and a second veth end "kvnet2" with fd00:78::1/64
// only, through which a route for 239.78.0.0/16 leads. Linux turns IPv6
// routes through loopback into reject routes, hence the veth ends; their
// peers being down, nothing leaves.
// Without namespaces those cases are skipped with the reason. The other cases
// use 127.0.0.1 and run either way.
#include <gtest/gtest.h>

#include <signal.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::testing {
namespace {

// The commands that furnish the private network, in order.
const std::vector<std::vector<std::string>>& networkSetup() {
  static const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "kvnet0", "type", "veth", "peer", "name", "kvnet1"},
      {"ip", "link", "set", "kvnet0", "up"},
      {"ip", "addr", "add", "10.77.0.1/24", "brd", "+", "dev", "kvnet0"},
      {"ip", "addr", "add", "10.77.0.2/24", "dev", "kvnet0"},
      {"ip", "-6", "addr", "add", "fd00:77::1/64", "dev", "kvnet0", "nodad"},
      {"ip", "route", "add", "224.0.0.0/4", "dev", "kvnet0", "src", "10.77.0.1"},
      {"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "kvnet0", "src", "10.77.0.1"},
      {"ip", "link", "add", "kvnet2", "type", "veth", "peer", "name", "kvnet3"},
      {"ip", "link", "set", "kvnet2", "up"},
      {"ip", "-6", "addr", "add", "fd00:78::1/64", "dev", "kvnet2", "nodad"},
      {"ip", "route", "add", "239.78.0.0/16", "dev", "kvnet2"},
  };
  return commands;
}

// Enters and furnishes the private network; the reason it cannot, or empty.
std::string enterPrivateNetwork() {
#if defined(__linux__)
  if (unshare(CLONE_NEWNET) != 0)
    return std::string("network namespaces are not allowed here (unshare: ") + std::strerror(errno) +
           "); the group and broadcast cases need a private network so as to touch no real interface";
  ScratchFolder scratch;
  for (const std::vector<std::string>& command : networkSetup()) {
    Child ip(command, scratch.file("ip.out"), scratch.file("ip.err"));
    std::string text;
    for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
    if (!ip.spawned()) return "cannot run '" + text + "': iproute2's ip is needed to set up the private network";
    if (ip.wait() != 0) return "'" + text + "' failed in the private network: " + readFile(scratch.file("ip.err"));
  }
  return "";
#else
  return "private network namespaces are a Linux facility";
#endif
}

class PrivateNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string reason = enterPrivateNetwork();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// The summary's line of the sender whose address starts with `prefix`
// ("  10.77.0.1:40412    20 datagrams, ..."); empty when there is none.
std::string senderLine(const std::string& summary, const std::string& prefix) {
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  " + prefix, 0) == 0) return line;
  return "";
}

// The addresses of the senders listed in the summary, in order.
std::vector<std::string> listedSenders(const std::string& summary) {
  std::vector<std::string> senders;
  std::istringstream lines(summary);
  bool inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  senders:", 0) == 0) {
      inBlock = true;
    } else if (inBlock && line.size() > 2 && line[2] != ' ' && line.find(" datagrams, ") != std::string::npos) {
      senders.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      inBlock = false;
    }
  }
  return senders;
}

// The number in "tracksim: generated N packets, sent M datagrams; ...".
long long datagramsSent(const std::string& said) {
  const std::size_t at = said.find("sent ");
  return at == std::string::npos ? -1 : std::stoll(said.substr(at + 5));
}

// rilohost listen as a child, with its files in `scratch`.
struct Listen {
  Listen(const ScratchFolder& scratch, std::vector<std::string> args)
      : err(scratch.file("listen.err")), console(scratch.file("console.txt")),
        child(withPlugin(std::move(args), console), scratch.file("listen.out"), err) {}

  static std::vector<std::string> withPlugin(std::vector<std::string> args, const std::string& console) {
    args.insert(args.begin(), {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH});
    args.insert(args.end(), {"--plugin-console", console});
    return args;
  }

  // The port of listen's "listening on `address`:PORT" line, once it is
  // up; "" when it did not start or stopped first.
  std::string port(const std::string& address = "127.0.0.1") {
    return child.spawned() ? listeningPort(child, err, address) : std::string();
  }

  // Waits for the plugin's console to show `packets` checksum checks.
  bool received(long long packets) {
    return packets > 0 &&
           waitForText(child, console, "Kest Plugin: verifying checksum", static_cast<std::size_t>(packets));
  }

  // Stops listen as a service manager would (SIGTERM, exit status 143) and
  // returns what it wrote to standard error.
  std::string stop() {
    child.signal(SIGTERM);
    status = child.wait();
    return readFile(err);
  }

  std::string err, console;
  Child child;
  int status = -1;
};

// tracksim sending `count` packets to `destination`; its exit status and
// what it said.
struct Sent {
  int status = -1;
  std::string said;
};
Sent runTracksim(const ScratchFolder& scratch, const std::string& destination, int count,
                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {KV_TRACKSIM_PATH, "--udp", destination, "--count", std::to_string(count), "--fast"};
  args.insert(args.end(), extra.begin(), extra.end());
  Child tracksim(args, scratch.file("tracksim.out"), scratch.file("tracksim.err"));
  Sent sent;
  sent.status = tracksim.wait();
  sent.said = readFile(scratch.file("tracksim.err"));
  return sent;
}

struct GroupCase {
  const char* name;
  const char* group;                   // as listen shows it
  std::vector<std::string> listenArgs;
  std::vector<std::string> sendArgs;
  const char* scope;                   // in the first line, after the address
  const char* sender;                  // the sender's address, as listed
};

TEST_F(PrivateNetwork, GroupJoinedReceivesTracksim) {
  const std::vector<GroupCase> cases = {
      {"IPv4, the system's default interface", "239.77.0.1", {}, {},
       ", group joined on interface kvnet0\n", "10.77.0.1:"},
      {"IPv4, interface by address", "239.77.0.1", {"--interface", "10.77.0.1"}, {"--interface", "10.77.0.1", "--ttl", "2"},
       ", group joined on interface kvnet0 (--interface 10.77.0.1)\n", "10.77.0.1:"},
      {"IPv6, interface by name", "[ff15::77]", {"--interface", "kvnet0"}, {"--interface", "kvnet0"},
       ", group joined on interface kvnet0\n", "[fd00:77::1]:"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::string> args = {"--udp", std::string(c.group) + ":0"};
    args.insert(args.end(), c.listenArgs.begin(), c.listenArgs.end());
    Listen listen(scratch, args);
    const std::string port = listen.port(c.group);
    ASSERT_FALSE(port.empty()) << readFile(listen.err);
    EXPECT_NE(readFile(listen.err).find("listening on " + std::string(c.group) + ":" + port + c.scope),
              std::string::npos)
        << readFile(listen.err);

    const Sent sent = runTracksim(scratch, std::string(c.group) + ":" + port, 20, c.sendArgs);
    ASSERT_EQ(sent.status, 0) << sent.said;
    ASSERT_EQ(datagramsSent(sent.said), 20) << sent.said;
    ASSERT_TRUE(listen.received(20)) << readFile(listen.err);
    const std::string summary = listen.stop();
    ASSERT_EQ(listen.status, 143) << summary;
    const SummaryCounts counts = parseSummary(summary);
    EXPECT_EQ(counts.read, 20) << summary;
    EXPECT_EQ(counts.accepted, 20) << summary;
    const std::string line = senderLine(summary, c.sender);
    EXPECT_NE(line.find(" 20 datagrams, 20 accepted, 0 rejected"), std::string::npos) << summary;
  }
}

// The interfaces on which /proc/net/igmp (igmp6 for IPv6) lists `group`,
// given as the kernel prints it there.
std::vector<std::string> igmpInterfaces(bool ipv6, const std::string& group) {
  std::vector<std::string> found;
  std::istringstream lines(readFile(ipv6 ? "/proc/net/igmp6" : "/proc/net/igmp"));
  std::string device;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (ipv6) {
      if (third == group) found.push_back(second);
    } else if (!line.empty() && line[0] != '\t') {
      device = second;
    } else if (first == group) {
      found.push_back(device);
    }
  }
  return found;
}

TEST_F(PrivateNetwork, FirstLineNamesTheInterfaceTheGroupWasJoinedOn) {
  // 239.78.0.1 is routed through kvnet2, the other groups through kvnet0;
  // kvnet2 has no IPv4 address, so the source address the system would
  // send from (10.77.0.1) belongs to kvnet0.
  ScratchFolder scratch;
  Listen byRoute(scratch, {"--udp", "239.78.0.1:0"});
  const std::string port = byRoute.port("239.78.0.1");
  ASSERT_FALSE(port.empty()) << readFile(byRoute.err);
  EXPECT_NE(readFile(byRoute.err).find("listening on 239.78.0.1:" + port + ", group joined on interface kvnet2\n"),
            std::string::npos)
      << readFile(byRoute.err);
  EXPECT_EQ(igmpInterfaces(false, "01004EEF"), std::vector<std::string>{"kvnet2"});  // 239.78.0.1 in memory order
  byRoute.stop();
  EXPECT_EQ(byRoute.status, 1);  // stopped by SIGTERM having read no packet: a failed take

  // IPv6 with --interface on the second interface: joined there, and what
  // is sent there is received.
  ScratchFolder scratch6;
  Listen chosen(scratch6, {"--udp", "[ff15::78]:0", "--interface", "kvnet2"});
  const std::string port6 = chosen.port("[ff15::78]");
  ASSERT_FALSE(port6.empty()) << readFile(chosen.err);
  EXPECT_NE(readFile(chosen.err).find("listening on [ff15::78]:" + port6 + ", group joined on interface kvnet2\n"),
            std::string::npos)
      << readFile(chosen.err);
  EXPECT_EQ(igmpInterfaces(true, "ff150000000000000000000000000078"), std::vector<std::string>{"kvnet2"});
  const Sent sent = runTracksim(scratch6, "[ff15::78]:" + port6, 10, {"--interface", "kvnet2"});
  ASSERT_EQ(sent.status, 0) << sent.said;
  ASSERT_TRUE(chosen.received(10)) << readFile(chosen.err);
  const std::string summary = chosen.stop();
  EXPECT_EQ(parseSummary(summary).accepted, 10) << summary;
}

TEST_F(PrivateNetwork, AJoinThatFailsSuggestsInterfaceAndListsThoseWithMulticast) {
  // In a network of its own with one interface up, kvm0, and no route
  // at all, nothing leads to a group: the join fails with the system's "No
  // such device".
  ScratchFolder scratch;
  const std::string script = "ip link add kvm0 type veth peer name kvm1 && ip link set kvm0 up && exec \"$0\" \"$@\"";
  Child listen({"unshare", "-n", "sh", "-c", script, KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "239.1.1.1:0",
                "--duration", "5"},
               scratch.file("out"), scratch.file("err"));
  ASSERT_TRUE(listen.spawned());
  const int status = listen.wait();
  const std::string err = readFile(scratch.file("err"));
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("cannot join 239.1.1.1: No such device; name the interface to join it on with --interface IF "
                     "(interfaces with multicast: kvm0)"),
            std::string::npos)
      << err;
}

TEST_F(PrivateNetwork, BroadcastReachesTheWildcardBind) {
  for (const char* destination : {"255.255.255.255", "10.77.0.255"}) {
    SCOPED_TRACE(destination);
    ScratchFolder scratch;
    Listen listen(scratch, {"--udp", "0.0.0.0:0"});
    const std::string port = listen.port("0.0.0.0");
    ASSERT_FALSE(port.empty()) << readFile(listen.err);
    EXPECT_NE(readFile(listen.err).find("listening on 0.0.0.0:" + port + ", every interface\n"), std::string::npos)
        << readFile(listen.err);
    const Sent sent = runTracksim(scratch, std::string(destination) + ":" + port, 10);
    ASSERT_EQ(sent.status, 0) << sent.said;
    ASSERT_TRUE(listen.received(10)) << readFile(listen.err);
    const std::string summary = listen.stop();
    ASSERT_EQ(listen.status, 143) << summary;
    EXPECT_EQ(parseSummary(summary).accepted, 10) << summary;
  }
}

// [::]:PORT, every interface, hears IPv4 unicast and broadcast as well as
// IPv6: the socket is dual stack.
TEST_F(PrivateNetwork, EveryInterfaceOnIpv6HearsIpv4UnicastAndBroadcast) {
  ScratchFolder scratch;
  Listen listen(scratch, {"--udp", "[::]:0"});
  const std::string port = listen.port("[::]");
  ASSERT_FALSE(port.empty()) << readFile(listen.err);
  EXPECT_NE(readFile(listen.err).find("listening on [::]:" + port + ", every interface, IPv4 and IPv6\n"),
            std::string::npos)
      << readFile(listen.err);
  long long sent = 0;
  for (const std::string destination : {"10.77.0.1", "10.77.0.255", "[fd00:77::1]"}) {
    const Sent batch = runTracksim(scratch, destination + ":" + port, 5);
    ASSERT_EQ(batch.status, 0) << destination << ": " << batch.said;
    sent += datagramsSent(batch.said);
    ASSERT_TRUE(listen.received(sent)) << destination << "\n" << readFile(listen.err);
  }
  const std::string summary = listen.stop();
  EXPECT_EQ(listen.status, 143) << summary;
  EXPECT_EQ(parseSummary(summary).accepted, 15) << summary;
  const std::vector<std::string> senders = listedSenders(summary);
  ASSERT_EQ(senders.size(), 3u) << summary;
  EXPECT_EQ(senders[0].rfind("10.77.0.1:", 0), 0u) << summary;
  EXPECT_EQ(senders[1].rfind("10.77.0.1:", 0), 0u) << summary;
  EXPECT_EQ(senders[2].rfind("[fd00:77::1]:", 0), 0u) << summary;
}

// With --from and a group the join is source-specific: datagrams from other
// sources never reach listen, so none is counted as dropped.
TEST_F(PrivateNetwork, FromWithAGroupJoinsOnlyThatSource) {
  ScratchFolder scratch;
  Listen listen(scratch, {"--udp", "239.77.0.2:0", "--from", "10.77.0.1"});
  const std::string port = listen.port("239.77.0.2");
  ASSERT_FALSE(port.empty()) << readFile(listen.err);
  EXPECT_NE(readFile(listen.err).find(", source-specific, only from 10.77.0.1\n"), std::string::npos)
      << readFile(listen.err);
  const std::string group = "239.77.0.2:" + port;
  const Sent other = runTracksim(scratch, group, 5, {"--interface", "10.77.0.2"});
  ASSERT_EQ(other.status, 0) << other.said;
  const Sent wanted = runTracksim(scratch, group, 10);
  ASSERT_EQ(wanted.status, 0) << wanted.said;
  ASSERT_TRUE(listen.received(10)) << readFile(listen.err);
  const std::string summary = listen.stop();
  ASSERT_EQ(listen.status, 143) << summary;
  EXPECT_NE(summary.find("  datagrams:     10 received: 10 read, 0 empty, 0 oversized, 0 from other senders\n"),
            std::string::npos)
      << summary;
  const std::vector<std::string> senders = listedSenders(summary);
  ASSERT_EQ(senders.size(), 1u) << summary;
  EXPECT_EQ(senders[0].rfind("10.77.0.1:", 0), 0u) << summary;
}

// Two senders open at once, so that their ports differ.
TEST(ListenExecutable, TwoSendersOnOnePortAreListedAndWarnedOf) {
  ScratchFolder scratch;
  Listen listen(scratch, {"--udp", "127.0.0.1:0"});
  const std::string port = listen.port();
  ASSERT_FALSE(port.empty()) << readFile(listen.err);
  const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front();
  foundation::UdpSocket first(foundation::resolveUdp("127.0.0.1", 0).front());
  foundation::UdpSocket second(foundation::resolveUdp("127.0.0.1", 0).front());
  const std::vector<std::uint8_t> packet = workedExamplePacket();
  for (int n = 0; n < 5; ++n) first.sendTo(packet.data(), packet.size(), to);
  for (int n = 0; n < 7; ++n) second.sendTo(packet.data(), packet.size(), to);
  ASSERT_TRUE(listen.received(12)) << readFile(listen.err);
  const std::string summary = listen.stop();
  ASSERT_EQ(listen.status, 143) << summary;

  const std::string a = first.localAddress().text(), b = second.localAddress().text();
  EXPECT_EQ(listedSenders(summary), (std::vector<std::string>{a, b})) << summary;
  EXPECT_NE(summary.find("  senders:       2\n"), std::string::npos) << summary;
  EXPECT_NE(senderLine(summary, a).find(" 5 datagrams, 5 accepted, 0 rejected"), std::string::npos) << summary;
  EXPECT_NE(senderLine(summary, b).find(" 7 datagrams, 7 accepted, 0 rejected"), std::string::npos) << summary;
  const std::string warning = "rilohost listen: warning: a second sender, " + b + ", is sending to 127.0.0.1:" + port +
                              " besides " + a + "; their packets are interleaved in one stream";
  EXPECT_EQ(occurrences(summary, warning), 1u) << summary;
  EXPECT_NE(summary.find("--from HOST keeps only one sender's packets"), std::string::npos) << summary;
}

// The frames of a recording read back by tshark, an independent reader: each
// carries its own datagram's sender, in the format the name asks for.
TEST(ListenExecutable, RecordingsReadBackByTsharkWithEverySender) {
  if (std::string(KV_TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed (Debian's tshark)";
  const struct {
    const char* name;
    std::vector<std::uint8_t> magic;
  } cases[] = {{"take.pcapng", {0x0a, 0x0d, 0x0d, 0x0a}}, {"take.pcap", {0xd4, 0xc3, 0xb2, 0xa1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    Listen listen(scratch, {"--udp", "127.0.0.1:0", "--count", "4", "--duration", "20", "--record", scratch.file(c.name)});
    const std::string port = listen.port();
    ASSERT_FALSE(port.empty()) << readFile(listen.err);
    const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front();
    foundation::UdpSocket first(foundation::resolveUdp("127.0.0.1", 0).front());
    foundation::UdpSocket second(foundation::resolveUdp("127.0.0.2", 0).front());
    const std::vector<std::uint8_t> packet = workedExamplePacket();
    std::string expected;
    for (foundation::UdpSocket* from : {&first, &second, &first, &second}) {
      from->sendTo(packet.data(), packet.size(), to);
      const std::string self = from->localAddress().text();
      expected += self.substr(0, self.rfind(':')) + "\t" + std::to_string(from->localAddress().port()) + "\t" + port + "\n";
    }
    ASSERT_EQ(listen.child.wait(), 0) << readFile(listen.err);
    EXPECT_EQ(readFile(scratch.file(c.name)).substr(0, 4), std::string(c.magic.begin(), c.magic.end()));

    Child tshark({KV_TSHARK_PATH, "-r", scratch.file(c.name), "-T", "fields", "-e", "ip.src", "-e", "udp.srcport",
                  "-e", "udp.dstport"},
                 scratch.file("tshark.out"), scratch.file("tshark.err"));
    ASSERT_EQ(tshark.wait(), 0) << readFile(scratch.file("tshark.err"));
    EXPECT_EQ(readFile(scratch.file("tshark.out")), expected);
  }
}

// --record - is a pcap stream on standard output, flushed after every
// datagram: tcpdump reading the pipe shows each datagram while listen still
// runs, and every one by the end.
TEST(ListenExecutable, RecordToStandardOutputFeedsTcpdumpLive) {
  if (std::string(KV_TCPDUMP_PATH).empty()) GTEST_SKIP() << "tcpdump is not installed (Debian's tcpdump)";
  ScratchFolder scratch;
  const std::string err = scratch.file("listen.err"), shown = scratch.file("tcpdump.out");
  Child pipeline({"/bin/sh", "-c",
                  "\"$0\" listen \"$1\" --udp 127.0.0.1:0 --count 5 --duration 30 --record - --plugin-console \"$2\" "
                  "2>\"$3\" | \"$4\" -r - -n -l 2>/dev/null >\"$5\"",
                  KV_RILOHOST_PATH, KV_PLUGIN_PATH, scratch.file("console.txt"), err, KV_TCPDUMP_PATH, shown},
                 scratch.file("sh.out"), scratch.file("sh.err"));
  ASSERT_TRUE(pipeline.spawned());
  const std::string port = listeningPort(pipeline, err);
  ASSERT_FALSE(port.empty()) << readFile(err) << readFile(scratch.file("sh.err"));
  foundation::UdpSocket sender(foundation::resolveUdp("127.0.0.1", 0).front());
  const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front();
  const std::vector<std::uint8_t> packet = workedExamplePacket();
  const std::string line = "127.0.0.1." + std::to_string(sender.localAddress().port()) + " > 127.0.0.1." + port +
                           ": UDP, length " + std::to_string(packet.size());
  for (std::size_t n = 1; n <= 4; ++n) {
    sender.sendTo(packet.data(), packet.size(), to);
    ASSERT_TRUE(waitForText(pipeline, shown, line, n)) << readFile(shown) << readFile(err);
  }
  EXPECT_EQ(occurrences(readFile(err), "summary of"), 0u) << "listen ended early: " << readFile(err);
  sender.sendTo(packet.data(), packet.size(), to);
  EXPECT_EQ(pipeline.wait(), 0) << readFile(err) << readFile(scratch.file("sh.err"));
  EXPECT_EQ(occurrences(readFile(shown), line), 5u) << readFile(shown);
  EXPECT_NE(readFile(err).find("  record:        standard output (5 datagrams)\n"), std::string::npos) << readFile(err);
}

struct SilenceCase {
  const char* name;
  std::vector<std::string> from;  // listen's --from, if any
  const char* after;              // what the line says after its fixed beginning
  int status;                     // stopped by SIGTERM: 143; 1 when no packet was read
};

// The line is due --silence-after seconds after the last datagram kept (the
// test sets it short; the 3 s default is the watch's own test); the test notes
// a time before that moment (before listen starts, before the datagram is
// sent), so the line cannot be seen sooner than that after it.
TEST(ListenExecutable, SilenceLineAfterTheDelayAndAgainOnlyAfterData) {
  const auto delay = std::chrono::milliseconds(400);
  const std::vector<SilenceCase> cases = {
      {"no sender", {}, "; check that the sender's destination address and port are this one", 143},
      {"every sender dropped by --from", {"--from", "127.0.0.2"},
       " from 127.0.0.2: 1 datagram arrived from other senders (127.0.0.1:", 1},
  };
  for (const SilenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--silence-after", "0.4"};
    args.insert(args.end(), c.from.begin(), c.from.end());
    const auto started = std::chrono::steady_clock::now();
    Listen listen(scratch, args);
    const std::string port = listen.port();
    ASSERT_FALSE(port.empty()) << readFile(listen.err);
    const std::string silence = "rilohost listen: no datagram received on 127.0.0.1:" + port + " for 0.4 s";

    // With no sender the line is due; with --from it is the datagram that
    // --from drops that must make the line say so.
    const auto sendOne = [&] {
      foundation::UdpSocket sender(foundation::resolveUdp("127.0.0.1", 0).front(), foundation::UdpSocket::Use::Send);
      const std::vector<std::uint8_t> packet = workedExamplePacket();
      sender.sendTo(packet.data(), packet.size(), foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front());
    };
    if (!c.from.empty()) sendOne();
    ASSERT_TRUE(waitForText(listen.child, listen.err, silence)) << readFile(listen.err);
    EXPECT_GE(std::chrono::steady_clock::now() - started, delay);
    const std::string said = readFile(listen.err);
    EXPECT_NE(said.find(silence + c.after), std::string::npos) << said;

    if (c.from.empty()) {
      const auto sentAt = std::chrono::steady_clock::now();
      sendOne();
      ASSERT_TRUE(waitForText(listen.child, listen.err, silence, 2)) << readFile(listen.err);
      EXPECT_GE(std::chrono::steady_clock::now() - sentAt, delay);
    }
    const std::string summary = listen.stop();
    EXPECT_EQ(listen.status, c.status) << summary;
    EXPECT_EQ(occurrences(summary, silence), c.from.empty() ? 2u : 1u) << summary;
  }
}

struct ProtocolCase {
  const char* name;
  std::vector<std::uint8_t> datagram;
  const char* firstBytes;
  int status;  // stopped by SIGTERM: 143; 1 when no packet was read (oversized datagrams are not)
};

TEST(ListenExecutable, WrongSizedDatagramsGetTheProtocolHint) {
  std::vector<std::uint8_t> large(3000, 0x7b);
  const std::vector<ProtocolCase> cases = {
      {"shorter than the static section", {'G', 'E', 'T', ' '}, "began 47 45 54 20", 143},
      {"oversized", large, "began 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b 7b", 1},
  };
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    Listen listen(scratch, {"--udp", "127.0.0.1:0"});
    const std::string port = listen.port();
    ASSERT_FALSE(port.empty()) << readFile(listen.err);
    foundation::UdpSocket sender(foundation::resolveUdp("127.0.0.1", 0).front(), foundation::UdpSocket::Use::Send);
    const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front();
    for (int n = 0; n < 3; ++n) sender.sendTo(c.datagram.data(), c.datagram.size(), to);
    const std::string hint = "the sender is probably speaking another protocol";
    ASSERT_TRUE(waitForText(listen.child, listen.err, hint)) << readFile(listen.err);
    EXPECT_NE(readFile(listen.err).find(c.firstBytes), std::string::npos) << readFile(listen.err);
    const std::string summary = listen.stop();
    EXPECT_EQ(listen.status, c.status) << summary;
    EXPECT_EQ(occurrences(summary, hint), 1u) << summary;
  }
}

}  // namespace
}  // namespace kestrovalin::testing
