#pragma once
// UDP sockets for the tools: one bound to exactly one address to receive
// the stream, or one that sends it (POSIX sockets, Winsock on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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

// Room for the datagrams that one UdpSocket::receive() takes at once: up to
// capacity() of them, each taken whole up to largest() bytes. What it holds
// stays valid until the next receive() into it. Not copyable; one thread.
class DatagramBatch {
 public:
  DatagramBatch(std::size_t capacity, std::size_t largest);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t largest() const noexcept { return largest_; }
  // Datagrams taken by the last receive(), in arrival order.
  std::size_t size() const noexcept { return count_; }

  // The bytes of datagram `i`: size(i) of them, or largest() of an oversized
  // one.
  const std::uint8_t* data(std::size_t i) const noexcept { return bytes_.data() + i * largest_; }
  // Its length in bytes; for an oversized one, largest(), the part taken.
  std::size_t size(std::size_t i) const noexcept { return sizes_[i]; }
  // Longer than largest(): only its first largest() bytes were taken.
  bool oversized(std::size_t i) const noexcept { return oversized_[i] != 0; }
  // Its sender; an IPv4 sender of a dual-stack socket by its IPv4 address.
  const SocketAddress& sender(std::size_t i) const noexcept { return senders_[i]; }
  // When it arrived, in microseconds since the Unix epoch: the system's
  // timestamp where it gives one (Linux), otherwise the clock when the
  // datagram was taken.
  std::int64_t arrival(std::size_t i) const noexcept { return arrivals_[i]; }

 private:
  friend class UdpSocket;
  struct System;  // the platform's message headers, one per datagram

  std::size_t capacity_;
  std::size_t largest_;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> bytes_;  // capacity_ slots of largest_ bytes
  std::vector<std::size_t> sizes_;
  std::vector<char> oversized_;
  std::vector<SocketAddress> senders_;
  std::vector<std::int64_t> arrivals_;
  std::unique_ptr<System> system_;
};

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

  // Takes into `batch` every datagram waiting, up to `most` and the batch's
  // capacity, waiting up to `timeout` only when none is: one wake-up for
  // the lot (recvmmsg on Linux; elsewhere the non-blocking socket is read
  // until it has no more). Datagrams beyond `most` stay queued for the next
  // call. Returns how many it took (batch.size()); 0 when none came within
  // the timeout or a signal arrived; errno is left as it was. Throws
  // std::runtime_error on a socket error met before the first datagram; one
  // met after it ends the batch and is met again by the next call.
  std::size_t receive(DatagramBatch& batch, std::chrono::milliseconds timeout,
                      std::size_t most = std::numeric_limits<std::size_t>::max());

  // Datagrams for this socket that the system dropped since it was bound
  // (its receive buffer was full), where the platform reports it: Linux
  // (SO_RXQ_OVFL on each datagram received, and the socket's current count,
  // which also covers drops after the last datagram received). Nothing
  // elsewhere.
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
  // Whether a datagram came within `timeout`; false also when a signal came.
  bool waitReadable(std::chrono::milliseconds timeout);
  // Takes up to `want` datagrams that are waiting into `batch`, without
  // waiting; returns how many.
  std::size_t takeWaiting(DatagramBatch& batch, std::size_t want);

  std::uintptr_t socket_;
  std::uint32_t dropsSeen_ = 0;  // the counter carried by the last datagram
  bool dropsReported_ = false;
  bool v6_;
  bool dualStack_ = false;
  std::optional<GroupMembership> membership_;
  // A one-datagram batch for the single receive(), made at its first use.
  std::unique_ptr<DatagramBatch> single_;
};

}  // namespace kestrovalin::foundation
