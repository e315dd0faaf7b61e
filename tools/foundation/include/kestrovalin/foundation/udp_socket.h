#pragma once
// UDP sockets for the tools: one bound to exactly one address to receive
// the stream, or one that sends it (POSIX sockets, Winsock on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/foundation/multicast.h>

namespace kestrovalin::foundation {

// An IPv4 or IPv6 socket address.
class SocketAddress {
 public:
  SocketAddress();
  SocketAddress(const void* sockaddr, std::size_t size);

  bool isV6() const noexcept;
  // The address in network order: 4 bytes for IPv4, 16 for IPv6.
  const std::uint8_t* addressBytes() const noexcept;
  std::uint16_t port() const noexcept;
  void setPort(std::uint16_t port) noexcept;
  // "127.0.0.1:6301", "[::1]:6301".
  std::string text() const;
  // Same family and address; the port is not compared.
  bool sameHost(const SocketAddress& other) const noexcept;
  // The IPv6 unspecified address, [::].
  bool isV6Unspecified() const noexcept;
  // For an IPv4-mapped IPv6 address ([::ffff:a.b.c.d]:p, how a dual-stack
  // socket names an IPv4 sender), the IPv4 address a.b.c.d:p; otherwise
  // this address.
  SocketAddress withoutIpv4Mapping() const noexcept;

  const void* raw() const noexcept { return storage_; }
  void* raw() noexcept { return storage_; }
  std::size_t size() const noexcept { return size_; }
  void setSize(std::size_t size) noexcept { size_ = size; }
  static constexpr std::size_t capacity() noexcept { return sizeof(storage_); }

 private:
  alignas(8) unsigned char storage_[128];
  std::size_t size_ = 0;
};

// The UDP addresses of `host`: taken as a numeric address when it is one,
// resolved as a name otherwise. Throws std::runtime_error naming the host.
std::vector<SocketAddress> resolveUdp(const std::string& host, std::uint16_t port);

class UdpSocket {
 public:
  enum class Use {
    // Bound to the address exactly: an IPv6 socket takes no IPv4 traffic,
    // except on [::], which is dual stack (IPV6_V6ONLY off) and so takes
    // IPv4 datagrams as well, from senders named by their IPv4 address.
    Receive,
    // Bound like Receive, and other sockets may bind the same address and
    // port too, as receivers of one multicast group do.
    ReceiveGroup,
    Send,     // unbound, for sending to addresses of the address's family
  };
  // Throws std::runtime_error with the system's reason, also when [::]
  // cannot be made dual stack.
  explicit UdpSocket(const SocketAddress& address, Use use = Use::Receive);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The bound address, with the port the system chose for port 0.
  SocketAddress localAddress() const;
  // Receives IPv4 and IPv6 datagrams alike: bound to [::] for Receive.
  bool dualStack() const noexcept { return dualStack_; }

  enum class Result {
    Datagram,   // `size` bytes in the buffer
    Oversized,  // longer than the buffer; its contents are not usable
    Timeout,    // nothing within the timeout, or a signal arrived
  };
  // Waits up to `timeout` for one datagram into `buffer` (its size is the
  // largest datagram taken whole). Throws std::runtime_error on a socket
  // error.
  Result receive(std::vector<std::uint8_t>& buffer, std::size_t& size, SocketAddress& from,
                 std::chrono::milliseconds timeout);

  // Datagrams for this socket that the system dropped since it was bound
  // (its receive buffer was full), where the platform reports it: Linux
  // (SO_RXQ_OVFL on each datagram, and the socket's current count, which
  // also covers drops after the last datagram received). Nothing elsewhere.
  std::optional<std::uint64_t> kernelDrops() const;

  // Joins `group` on `iface` (nullptr: the system's choice), taking only
  // datagrams from `source` when given (source-specific); the group is left
  // when the socket closes. Throws std::runtime_error with the system's reason.
  void joinGroup(const SocketAddress& group, const NetworkInterface* iface, const SocketAddress* source);

  // For sending: datagrams to a group leave with hop limit `ttl` on `iface`
  // (nullptr: the system's choice). Throws std::runtime_error.
  void setMulticastSending(int ttl, const NetworkInterface* iface);
  // For sending: permits broadcast destinations (SO_BROADCAST).
  void allowBroadcast();

  // Sends `size` bytes as one datagram to `to`. Throws std::runtime_error
  // with the system's reason when the datagram did not leave whole.
  void sendTo(const std::uint8_t* data, std::size_t size, const SocketAddress& to);

 private:
  std::uintptr_t socket_;
  std::uint32_t dropsSeen_ = 0;  // the counter carried by the last datagram
  bool dropsReported_ = false;
  bool v6_;
  bool dualStack_ = false;
  std::optional<GroupMembership> membership_;
};

}  // namespace kestrovalin::foundation
