// The two ends of bench/listen_bench.py on the loopback (Linux only):
//
//   listen_load send PORT RATE SECONDS
//       sends numbered tracking packets (the worked example, 102 bytes) to
//       127.0.0.1:PORT at RATE datagrams a second for SECONDS, paced
//       against the steady clock in bursts of at most kBurst (sendmmsg),
//       from one socket shared by as many threads as the rate needs;
//       prints "sent N in S s" on standard output.
//   listen_load burst PORT COUNT
//       sends COUNT of those packets at once from one thread.
//   listen_load floor
//       the floor a receiver is measured against: a bare recvmmsg loop on
//       127.0.0.1:0 with listen's receive buffer and drop counter, touching
//       nothing it receives. Writes "listening on 127.0.0.1:PORT" to
//       standard error, receives until SIGINT or SIGTERM, then writes
//       "received N, dropped D".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sock_diag.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>

namespace {

using Clock = std::chrono::steady_clock;

// Datagrams per sendmmsg, and per recvmmsg in the floor.
constexpr std::size_t kBurst = 64;
// The floor's buffer for one datagram, as listen's.
constexpr std::size_t kLargest = 2048;
// Datagrams a second one sending thread keeps up with on the loopback.
constexpr double kRatePerThread = 100000;

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "listen_load: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// One of the senders sharing the socket `s`: its share of `total`
// datagrams, paced at `rate` datagrams a second; returns how many left.
// Each burst takes the next packet numbers of the one stream from `next`.
std::uint64_t sendShare(int s, const sockaddr_in& to, const std::vector<std::vector<std::uint8_t>>& packets,
                        std::uint64_t total, double rate, Clock::time_point start, std::atomic<std::uint64_t>& next) {
  std::array<iovec, kBurst> data{};
  std::array<mmsghdr, kBurst> messages{};
  std::uint64_t sent = 0;
  while (sent < total) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(elapsed * rate));
    if (due <= sent) {
      std::this_thread::yield();
      continue;
    }
    const std::size_t burst = static_cast<std::size_t>(std::min<std::uint64_t>(due - sent, kBurst));
    const std::uint64_t first = next.fetch_add(burst);
    for (std::size_t i = 0; i < burst; ++i) {
      const std::vector<std::uint8_t>& packet = packets[(first + i) % packets.size()];
      data[i] = {const_cast<std::uint8_t*>(packet.data()), packet.size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
      messages[i].msg_hdr.msg_namelen = sizeof to;
      messages[i].msg_hdr.msg_iov = &data[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(s, messages.data(), static_cast<unsigned>(burst), 0);
    if (n < 0 && errno != ENOBUFS && errno != EAGAIN) fail("sendmmsg");
    if (n > 0) sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

// One packet for each value of packet_number.
std::vector<std::vector<std::uint8_t>> numberedPackets() {
  std::vector<std::vector<std::uint8_t>> packets;
  for (int n = 0; n < 256; ++n) {
    std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
    packet[10] = static_cast<std::uint8_t>(n);
    kestrovalin::testing::fixChecksum(packet);
    packets.push_back(packet);
  }
  return packets;
}

int burst(std::uint16_t port, std::uint64_t count) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) fail("socket");
  std::atomic<std::uint64_t> next{0};
  // Due at once: the pace is never the limit.
  const std::uint64_t sent = sendShare(s, loopback(port), numberedPackets(), count, 1e12, Clock::now(), next);
  ::close(s);
  std::printf("sent %llu\n", static_cast<unsigned long long>(sent));
  return 0;
}

int send(std::uint16_t port, double rate, double seconds) {
  const std::vector<std::vector<std::uint8_t>> packets = numberedPackets();
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) fail("socket");
  const sockaddr_in to = loopback(port);
  const auto total = static_cast<std::uint64_t>(rate * seconds);
  // On the loopback the sender also pays for the delivery: above about
  // kRatePerThread one thread cannot keep the pace, so the rate is shared.
  const int threads = static_cast<int>(std::ceil(rate / kRatePerThread));
  std::vector<std::uint64_t> sent(static_cast<std::size_t>(threads));
  std::vector<std::thread> senders;
  std::atomic<std::uint64_t> next{0};
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      const std::uint64_t share = total / threads + (static_cast<std::uint64_t>(t) < total % threads ? 1 : 0);
      sent[static_cast<std::size_t>(t)] = sendShare(s, to, packets, share, rate / threads, start, next);
    });
  for (std::thread& sender : senders) sender.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(s);
  std::uint64_t all = 0;
  for (std::uint64_t n : sent) all += n;
  std::printf("sent %llu in %.6f s\n", static_cast<unsigned long long>(all), took);
  return 0;
}

int floor() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) fail("socket");
  int bufferBytes = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  int reportDrops = 1;
  setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &reportDrops, sizeof reportDrops);
  sockaddr_in address = loopback(0);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  socklen_t size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  std::fprintf(stderr, "listening on 127.0.0.1:%u\n", ntohs(address.sin_port));

  std::vector<std::uint8_t> buffers(kBurst * kLargest);
  std::array<iovec, kBurst> data{};
  std::array<sockaddr_storage, kBurst> senders{};
  std::array<std::array<unsigned char, CMSG_SPACE(sizeof(std::uint32_t))>, kBurst> controls{};
  std::array<mmsghdr, kBurst> messages{};
  std::uint64_t received = 0;
  while (!stopRequested) {
    for (std::size_t i = 0; i < kBurst; ++i) {
      data[i] = {buffers.data() + i * kLargest, kLargest};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &data[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    const int n = ::recvmmsg(s, messages.data(), kBurst, MSG_DONTWAIT, nullptr);
    if (n > 0) {
      received += static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail("recvmmsg");
    pollfd readable{s, POLLIN, 0};
    ::poll(&readable, 1, 100);
  }
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  size = sizeof memory;
  const unsigned long long dropped =
      getsockopt(s, SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 ? memory[SK_MEMINFO_DROPS] : 0;
  std::fprintf(stderr, "received %llu, dropped %llu\n", static_cast<unsigned long long>(received), dropped);
  ::close(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "send" && argc == 5) {
    const int port = std::atoi(argv[2]);
    const double rate = std::atof(argv[3]), seconds = std::atof(argv[4]);
    if (port > 0 && port < 65536 && rate > 0.0 && seconds > 0.0)
      return send(static_cast<std::uint16_t>(port), rate, seconds);
  }
  if (command == "burst" && argc == 4) {
    const int port = std::atoi(argv[2]);
    const long long count = std::atoll(argv[3]);
    if (port > 0 && port < 65536 && count > 0) return burst(static_cast<std::uint16_t>(port), static_cast<std::uint64_t>(count));
  }
  if (command == "floor" && argc == 2) return floor();
  std::fprintf(stderr, "usage: listen_load send PORT RATE SECONDS | listen_load burst PORT COUNT | listen_load floor\n");
  return 2;
}
