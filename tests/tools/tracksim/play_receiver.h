// A UDP socket of the test process on a loopback port (or in a group) the
// system chooses the port of, standing in for the host that tracksim play
// sends to.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::testing {

class PlayReceiver {
 public:
  PlayReceiver() : socket_(foundation::resolveUdp("127.0.0.1", 0).front()), port_(socket_.localAddress().port()) {}

  // A member of `group` on the interface `iface` (a name or an address).
  PlayReceiver(const char* group, const char* iface)
      : socket_(foundation::resolveUdp(group, 0).front(), foundation::UdpSocket::Use::ReceiveGroup),
        port_(socket_.localAddress().port()) {
    const foundation::NetworkInterface chosen = foundation::findInterface(iface);
    socket_.joinGroup(foundation::resolveUdp(group, port_).front(), &chosen, nullptr);
  }

  std::uint16_t port() const { return port_; }

  // The next `count` datagrams, or fewer when `limit` passes first.
  std::vector<std::vector<std::uint8_t>> receive(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::uint8_t> buffer(70000);
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::size_t size = 0;
      foundation::SocketAddress from;
      if (socket_.receive(buffer, size, from, left) == foundation::UdpSocket::Result::Datagram)
        got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return got;
  }

  // Whether a datagram is waiting now, beyond those received: loopback
  // delivers a datagram before its send returns, so one sent by a run that
  // has ended is already here.
  bool anotherQueued() {
    std::vector<std::uint8_t> buffer(70000);
    std::size_t size = 0;
    foundation::SocketAddress from;
    return socket_.receive(buffer, size, from, std::chrono::milliseconds(0)) != foundation::UdpSocket::Result::Timeout;
  }

 private:
  foundation::UdpSocket socket_;
  std::uint16_t port_;
};

}  // namespace kestrovalin::testing
