// rilohost listen's counts as users see them: under a loopback flood, every
// datagram sent is either received or reported as dropped by the system;
// datagrams taken together keep each sender's counts exact; a recorded take
// replays into the same CSV; a --from the socket can never receive from is
// refused. POSIX (Linux for the system's drop counter).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/testing/packet_builder.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

// The system's view of the UDP socket bound to 127.0.0.1:port.
struct SocketState {
  unsigned long queued = 0;  // bytes waiting to be received
  unsigned long long drops = 0;
};

// One reading of the system's table of UDP sockets. It is read in pieces, so
// it may miss a line while other sockets come and go.
std::optional<SocketState> readSocketState(const std::string& port) {
  std::ifstream table("/proc/net/udp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(std::stoi(port)));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, field, last;
    fields >> slot >> address >> remote >> state >> queues;
    if (address != local) continue;
    while (fields >> field) last = field;
    SocketState result;
    result.queued = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    result.drops = std::stoull(last);
    return result;
  }
  return std::nullopt;
}

// The state of the socket bound to 127.0.0.1:port, which exists: the table
// is read again until its line shows, within waitUntil's deadline.
std::optional<SocketState> socketState(const std::string& port) {
  std::optional<SocketState> state;
  waitUntil([&] {
    state = readSocketState(port);
    return state.has_value();
  });
  return state;
}

long long summaryNumber(const std::string& summary, const std::string& before) {
  const std::size_t at = summary.find(before);
  if (at == std::string::npos) return -1;
  return std::stoll(summary.substr(at + before.size()));
}

std::vector<std::uint8_t> numberedPacket(int n) {
  std::vector<std::uint8_t> packet = workedExamplePacket();
  packet[10] = static_cast<std::uint8_t>(n);
  fixChecksum(packet);
  return packet;
}

#if defined(__linux__)
// listen is paused (SIGSTOP) while the flood arrives, so that its socket's
// receive buffer fills and the system must drop datagrams; then it goes on
// and takes what was kept. Its summary's count of drops is the system's own
// for the socket, and above 0.
TEST(ListenCounts, UnderAFloodEveryDatagramIsReceivedOrReportedDropped) {
  constexpr long long kSent = 200000;
  ScratchFolder scratch;
  const std::string err = scratch.file("listen.err");
  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--plugin-console", "/dev/null"},
               {scratch.file("listen.out"), err});
  ASSERT_TRUE(listen.spawned());
  const std::string port = listeningPort(listen, err);
  ASSERT_FALSE(port.empty()) << readFile(err);
  listen.signal(SIGSTOP);
  {
    LoopbackSender sender(port);
    const std::vector<std::uint8_t> packet = numberedPacket(1);
    for (long long n = 0; n < kSent; ++n) ASSERT_TRUE(sender.send(packet)) << n;
  }
  const std::optional<SocketState> paused = socketState(port);
  ASSERT_TRUE(paused);
  ASSERT_GT(paused->drops, 0u) << "the system dropped nothing while listen was paused, queued " << paused->queued;
  listen.signal(SIGCONT);
  // Every datagram the system kept has been taken from the socket.
  std::optional<SocketState> state;
  ASSERT_TRUE(waitUntil([&] {
    state = socketState(port);
    return state && state->queued == 0;
  })) << "still queued: " << (state ? state->queued : 0);
  listen.signal(SIGINT);
  ASSERT_EQ(listen.wait(), 130) << readFile(err);
  const std::string summary = readFile(err);
  const long long received = summaryNumber(summary, "datagrams:     ");
  const long long dropped = summaryNumber(summary, "dropped:       ");
  ASSERT_GE(received, 0) << summary;
  ASSERT_GE(dropped, 0) << summary;
  EXPECT_EQ(received + dropped, kSent) << summary;
  EXPECT_GT(dropped, 0) << summary;
  EXPECT_EQ(static_cast<unsigned long long>(dropped), state->drops) << summary;
  EXPECT_EQ(state->drops, paused->drops) << "the system dropped more after listen went on";
  EXPECT_EQ(parseSummary(summary).read, received) << summary;
  std::printf("flood: sent %lld, received %lld, dropped by the system %lld\n", kSent, received, dropped);
}
#endif

// The line of `sender` in the summary's table of senders, from its
// datagrams count on; empty when it has none.
std::string senderLine(const std::string& summary, const foundation::SocketAddress& sender) {
  const std::string label = "  " + sender.text() + " ";
  const std::size_t at = summary.find(label);
  if (at == std::string::npos) return "";
  const std::size_t from = summary.find_first_not_of(' ', at + label.size());
  return summary.substr(from, summary.find('\n', from) - from);
}

// Datagrams that reach listen together, while it is stopped (SIGSTOP), so
// that it takes them in batches: from two ports of 127.0.0.1 and from
// 127.0.0.2, accepted and rejected ones, an empty and an oversized one. With
// or without --from, and with --count ending the take in the middle of what
// is queued, the counts and each sender's line are those of the datagrams
// up to the last packet counted, one by one; the rest are never taken.
TEST(ListenCounts, DatagramsTakenTogetherKeepEachSendersCountsExact) {
  enum Kind { Accepted, BadChecksum, Short, Empty, Oversized };
  // Senders: 0 and 1 are 127.0.0.1 on two ports, 2 is 127.0.0.2.
  const std::vector<std::pair<int, Kind>> sent = {
      {0, Accepted}, {2, Accepted}, {1, Accepted}, {0, BadChecksum}, {2, Accepted}, {1, Short},    {0, Accepted},
      {1, Accepted}, {2, Accepted}, {0, Accepted}, {1, Empty},       {0, Oversized}, {0, Accepted}};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* datagrams;
    const char* packets;
    std::vector<const char*> senders;  // each sender's line, up to its rate
  };
  const Case cases[] = {
      {"every datagram, --from",
       {"--from", "127.0.0.1", "--count", "9"},
       "13 received: 9 read, 1 empty, 1 oversized, 3 from other senders",
       "9 read, 6 accepted, 3 rejected",
       {"6 datagrams, 4 accepted, 1 rejected, ", "4 datagrams, 2 accepted, 1 rejected, ",
        "3 datagrams, 0 accepted, 0 rejected, 3 dropped by --from, "}},
      {"--count in the middle, --from",
       {"--from", "127.0.0.1", "--count", "5"},
       "7 received: 5 read, 0 empty, 0 oversized, 2 from other senders",
       "5 read, 3 accepted, 2 rejected",
       {"3 datagrams, 2 accepted, 1 rejected, ", "2 datagrams, 1 accepted, 1 rejected, ",
        "2 datagrams, 0 accepted, 0 rejected, 2 dropped by --from, "}},
      {"--count in the middle",
       {"--count", "10"},
       "10 received: 10 read, 0 empty, 0 oversized, 0 from other senders",
       "10 read, 8 accepted, 2 rejected",
       {"4 datagrams, 3 accepted, 1 rejected, ", "3 datagrams, 2 accepted, 1 rejected, ",
        "3 datagrams, 3 accepted, 0 rejected, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string err = scratch.file("listen.err");
    std::vector<std::string> argv = {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0",
                                     "--plugin-console", "/dev/null", "--duration", "20"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    Child listen(argv, {scratch.file("listen.out"), err});
    ASSERT_TRUE(listen.spawned());
    const std::string port = listeningPort(listen, err);
    ASSERT_FALSE(port.empty()) << readFile(err);
    const foundation::SocketAddress to = foundation::resolveUdp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))).front();
    std::vector<std::unique_ptr<foundation::UdpSocket>> senders;
    for (const char* host : {"127.0.0.1", "127.0.0.1", "127.0.0.2"})
      senders.push_back(std::make_unique<foundation::UdpSocket>(foundation::resolveUdp(host, 0).front()));
    listen.signal(SIGSTOP);
    for (std::size_t n = 0; n < sent.size(); ++n) {
      std::vector<std::uint8_t> datagram = numberedPacket(static_cast<int>(n));
      switch (sent[n].second) {
        case Accepted: break;
        case BadChecksum: datagram[20] ^= 0x40; break;
        case Short: datagram.resize(6); break;
        case Empty: datagram.clear(); break;
        case Oversized: datagram.resize(3000, 0x5a); break;
      }
      senders[static_cast<std::size_t>(sent[n].first)]->sendTo(datagram.data(), datagram.size(), to);
    }
    listen.signal(SIGCONT);
    ASSERT_EQ(listen.wait(), 0) << readFile(err);
    const std::string summary = readFile(err);
    EXPECT_TRUE(contains(summary, std::string("datagrams:     ") + c.datagrams + "\n")) << summary;
    EXPECT_TRUE(contains(summary, std::string("packets:       ") + c.packets + "\n")) << summary;
    EXPECT_TRUE(contains(summary, "dropped:       0 by the system")) << summary;
    EXPECT_TRUE(contains(summary, "senders:       3\n")) << summary;
    for (std::size_t s = 0; s < senders.size(); ++s)
      EXPECT_EQ(senderLine(summary, senders[s]->localAddress()).rfind(c.senders[s], 0), 0u)
          << "sender " << s << ": " << senderLine(summary, senders[s]->localAddress()) << "\n" << summary;
  }
}

TEST(ListenCounts, ARecordedTakeReplaysIntoTheSameCsv) {
  ScratchFolder scratch;
  const std::string err = scratch.file("listen.err"), console = scratch.file("console.txt");
  Child listen({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--record", scratch.file("take.pcap"),
                "--csv", scratch.file("live.csv"), "--plugin-console", console},
               {scratch.file("listen.out"), err});
  ASSERT_TRUE(listen.spawned());
  const std::string port = listeningPort(listen, err);
  ASSERT_FALSE(port.empty()) << readFile(err);
  // Accepted packets around empty datagrams, a short buffer and a bad sum.
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (int n = 0; n < 12; ++n) {
    std::vector<std::uint8_t> datagram = numberedPacket(n);
    if (n == 0 || n == 4 || n == 5) datagram.clear();
    if (n == 7) datagram.resize(6);
    if (n == 9) datagram[20] ^= 0x40;
    datagrams.push_back(datagram);
  }
  {
    LoopbackSender sender(port);
    for (const auto& datagram : datagrams) ASSERT_TRUE(sender.send(datagram));
  }
  ASSERT_TRUE(waitUntil([&] {
    std::string text = readFile(console);
    std::size_t checks = 0;
    for (std::size_t at = text.find("Kest Plugin: verifying checksum"); at != std::string::npos;
         at = text.find("Kest Plugin: verifying checksum", at + 1))
      ++checks;
    return checks == datagrams.size();
  })) << readFile(console);
  listen.signal(SIGINT);
  ASSERT_EQ(listen.wait(), 130) << readFile(err);
  const std::string live = readFile(err);
  EXPECT_TRUE(contains(live, "12 received: 12 read, 3 empty")) << live;

  const CommandResult replay = runTool({KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, scratch.file("take.pcap"), "--csv",
                              scratch.file("replayed.csv"), "--plugin-console", "/dev/null"},
                             scratch);
  ASSERT_EQ(replay.status, 0) << replay.err;
  const SummaryCounts l = parseSummary(live), r = parseSummary(replay.err);
  EXPECT_EQ(l.read, 12);
  EXPECT_EQ(l.accepted, 7);
  EXPECT_EQ(l.staticSection, 4);
  EXPECT_EQ(l.badChecksum, 1);
  EXPECT_EQ(std::vector<long long>({r.read, r.accepted, r.staticSection, r.shorterThanDeclared, r.badChecksum}),
            std::vector<long long>({l.read, l.accepted, l.staticSection, l.shorterThanDeclared, l.badChecksum}));
  const std::string liveCsv = readFile(scratch.file("live.csv"));
  EXPECT_EQ(readFile(scratch.file("replayed.csv")), liveCsv);
  const Csv rows = readCsv(scratch.file("live.csv"));
  ASSERT_EQ(rows.rows.size(), 7u);
  EXPECT_EQ(rows.rows.front()[rows.column("index")], "1");
  EXPECT_EQ(rows.rows.back()[rows.column("index")], "11");
}

TEST(ListenCounts, AFromTheSocketCanNeverReceiveFromIsRefused) {
  struct Case {
    const char* udp;
    const char* from;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "::1", 2, "--from ::1 has no IPv4 address"},
      {"127.0.0.1:0", "127.0.0.2", 1, "only from 127.0.0.2"},  // runs, and reads nothing
      {"[::1]:0", "127.0.0.1", 2, "--from 127.0.0.1 has no IPv6 address"},  // last: skipped without IPv6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.udp) + " from " + c.from);
    ScratchFolder scratch;
    const CommandResult result = runTool({KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", c.udp, "--from", c.from,
                                "--duration", "0.05", "--plugin-console", "/dev/null"},
                               scratch);
    if (std::string(c.udp)[0] == '[' && contains(result.err, "cannot bind")) GTEST_SKIP() << "no IPv6 loopback";
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(contains(result.err, c.says)) << result.err;
  }
}

}  // namespace
}  // namespace kestrovalin::testing
