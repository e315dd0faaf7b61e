// Receiving datagrams in batches on the loopback: each datagram with its own
// bytes, length, sender and arrival time, in order, never more than asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::foundation {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargest = 2048;

std::int64_t microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<UdpSocket> loopbackSocket(const char* host = "127.0.0.1") {
  return std::make_unique<UdpSocket>(resolveUdp(host, 0).front());
}

// Datagram `n` of a test: `size` bytes counting up from n.
std::vector<std::uint8_t> datagram(int n, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(n + i);
  return bytes;
}

struct Taken {
  std::vector<std::uint8_t> bytes;
  bool oversized;
  SocketAddress sender;
  std::int64_t arrival;
};

// Receives into `batch`, `most` at a time, until `count` datagrams came or
// 20 s passed; fails the test when a call takes more than `most`.
std::vector<Taken> receiveAll(UdpSocket& socket, DatagramBatch& batch, std::size_t count, std::size_t most) {
  std::vector<Taken> taken;
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (taken.size() < count && Clock::now() < giveUp) {
    const std::size_t n = socket.receive(batch, std::chrono::milliseconds(200), most);
    EXPECT_EQ(n, batch.size());
    EXPECT_LE(n, most);
    for (std::size_t i = 0; i < n; ++i)
      taken.push_back({std::vector<std::uint8_t>(batch.data(i), batch.data(i) + batch.size(i)), batch.oversized(i),
                       batch.sender(i), batch.arrival(i)});
  }
  return taken;
}

// More datagrams than the batch holds, from three senders, an empty and an
// oversized one among them. Under Wine every loopback socket sends from
// 127.0.0.1, so the third sender differs by its port only there.
TEST(UdpSocketBatch, HoldsEachDatagramWithItsBytesSenderAndArrivalInOrder) {
  const std::unique_ptr<UdpSocket> receiver = loopbackSocket();
  const SocketAddress to = receiver->localAddress();
  std::vector<std::unique_ptr<UdpSocket>> senders;
  senders.push_back(loopbackSocket());
  senders.push_back(loopbackSocket());
#if defined(_WIN32)
  senders.push_back(loopbackSocket());
#else
  senders.push_back(loopbackSocket("127.0.0.2"));
#endif
  struct Sent {
    std::size_t sender;
    std::size_t size;
  };
  const std::vector<Sent> plan = {{0, 102}, {1, 102}, {0, 0},  {2, 40},   {1, 3000},
                                  {0, 102}, {2, 1},   {1, 102}, {0, kLargest}, {2, 102}};
  DatagramBatch batch(4, kLargest);
  const std::int64_t before = microsecondsNow();
  for (std::size_t n = 0; n < plan.size(); ++n) {
    const std::vector<std::uint8_t> bytes = datagram(static_cast<int>(n), plan[n].size);
    senders[plan[n].sender]->sendTo(bytes.data(), bytes.size(), to);
  }
  const std::vector<Taken> taken = receiveAll(*receiver, batch, plan.size(), batch.capacity());
  const std::int64_t after = microsecondsNow();
  ASSERT_EQ(taken.size(), plan.size());
  for (std::size_t n = 0; n < plan.size(); ++n) {
    SCOPED_TRACE(n);
    const bool oversized = plan[n].size > kLargest;
    std::vector<std::uint8_t> expected = datagram(static_cast<int>(n), plan[n].size);
    if (oversized) expected.resize(kLargest);
    EXPECT_EQ(taken[n].oversized, oversized);
    EXPECT_EQ(taken[n].bytes, expected);
    const SocketAddress from = senders[plan[n].sender]->localAddress();
    EXPECT_TRUE(taken[n].sender.sameHost(from)) << taken[n].sender.text() << " for " << from.text();
    EXPECT_EQ(taken[n].sender.port(), from.port());
    EXPECT_GE(taken[n].arrival, before);
    EXPECT_LE(taken[n].arrival, after);
    if (n > 0) {
      EXPECT_GE(taken[n].arrival, taken[n - 1].arrival);
    }
  }
}

// Asked for at most two, each receive takes one or two, and those it leaves
// stay queued, in order, for the next; an emptied socket gives none.
TEST(UdpSocketBatch, TakesNoMoreThanAskedAndLeavesTheRestQueued) {
  const std::unique_ptr<UdpSocket> receiver = loopbackSocket();
  const std::unique_ptr<UdpSocket> sender = loopbackSocket();
  constexpr int kSent = 7;
  for (int n = 0; n < kSent; ++n) {
    const std::vector<std::uint8_t> bytes = datagram(n, 20);
    sender->sendTo(bytes.data(), bytes.size(), receiver->localAddress());
  }
  DatagramBatch batch(64, kLargest);
  const std::vector<Taken> taken = receiveAll(*receiver, batch, kSent, 2);
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kSent));
  for (int n = 0; n < kSent; ++n) EXPECT_EQ(taken[static_cast<std::size_t>(n)].bytes, datagram(n, 20)) << n;
  EXPECT_EQ(receiver->receive(batch, std::chrono::milliseconds(0)), 0u);
  EXPECT_EQ(batch.size(), 0u);
  EXPECT_EQ(receiver->receive(batch, std::chrono::milliseconds(0), 0), 0u);
}

}  // namespace
}  // namespace kestrovalin::foundation
