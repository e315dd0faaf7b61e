#pragma once
// How listen takes each datagram its socket hands it: first the --from
// filter, then the size. A pure decision, so that the road and its counts can
// be checked without a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::rilohost {

// Datagrams up to this many bytes are taken whole; a tracking packet declares
// at most 265 bytes.
constexpr std::size_t kLargestDatagram = 2048;

enum class DatagramRoute {
  OtherSender,  // from a sender that --from does not allow: counted only
  Oversized,    // longer than kLargestDatagram: counted only
  Empty,        // no bytes: recorded, counted as empty and handed to the plugin,
                // as a replay of the recording hands it over
  Plugin,       // recorded and handed to the plugin as one packet
};

// `allowed`: the --from addresses, empty to allow every sender; only the
// host is compared, never the port. `oversized`: the socket found the
// datagram longer than its buffer of kLargestDatagram bytes.
DatagramRoute routeDatagram(const std::vector<foundation::SocketAddress>& allowed, const foundation::SocketAddress& sender, bool oversized,
                            std::size_t size) noexcept;

// The datagrams listen received, by route. Those routed to the plugin (empty
// ones included) are counted by the Session that reads them, so that
// received == otherSenders + oversized + the Session's read, and the empty
// ones are among those read.
struct ListenCounts {
  std::uint64_t received = 0;
  std::uint64_t empty = 0;
  std::uint64_t oversized = 0;
  std::uint64_t otherSenders = 0;

  void count(DatagramRoute route) noexcept;
};

// The capture's form of a socket's address (its port left out).
capture::IpAddress ipAddressOf(const foundation::SocketAddress& address);

// Why listen read no packet, for its summary (a run that read none failed):
// "no datagram received", "every datagram came from another sender and
// --from dropped it", and so on. Empty when `packetsRead` is not 0.
std::string whyNoPacket(const ListenCounts& counts, std::uint64_t packetsRead);

}  // namespace kestrovalin::rilohost
