/*
 * Decides what becomes of each received datagram, keeps the tally and explains a take that read no
 * packet. routeDatagram() gives each datagram exactly one route, count() books it, and
 * whyNoPacket() reasons from those totals.
 */
#include <kestrovalin/rilohost/datagram_route.h>

#include <algorithm>
#include <array>

namespace kestrovalin::rilohost {

using foundation::SocketAddress;

DatagramRoute routeDatagram(const std::vector<SocketAddress>& allowed, const SocketAddress& sender, bool oversized,
                            std::size_t size) noexcept {
  // The sender is judged before the size, so an oversized datagram from a sender not allowed
  // counts only as another sender's.
  if (!allowed.empty()) {
    bool known = false;
    for (const SocketAddress& a : allowed) known = known || a.sameHost(sender);
    if (!known) return DatagramRoute::OtherSender;
  }
  if (oversized) return DatagramRoute::Oversized;
  return size == 0 ? DatagramRoute::Empty : DatagramRoute::Plugin;
}

// A datagram for the plugin raises only the received total; an empty one is also counted apart.
void ListenCounts::count(DatagramRoute route) noexcept {
  ++received;
  switch (route) {
    case DatagramRoute::OtherSender: ++otherSenders; break;
    case DatagramRoute::Oversized: ++oversized; break;
    case DatagramRoute::Empty: ++empty; break;
    case DatagramRoute::Plugin: break;
  }
}

capture::IpAddress ipAddressOf(const SocketAddress& address) {
  if (!address.isV6()) {
    const std::uint8_t* b = address.addressBytes();
    return capture::IpAddress::ipv4(b[0], b[1], b[2], b[3]);
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy(address.addressBytes(), address.addressBytes() + 16, bytes.begin());
  return capture::IpAddress::ipv6(bytes);
}

std::string whyNoPacket(const ListenCounts& counts, std::uint64_t packetsRead) {
  if (packetsRead > 0) return "";
  // Zero must be tested first, since otherwise 0 == 0 would blame the --from filter.
  if (counts.received == 0) return "no datagram received";
  if (counts.otherSenders == counts.received) return "every datagram came from another sender and --from dropped it";
  const std::string oversized = "longer than " + std::to_string(kLargestDatagram) + " bytes, more than any packet";
  if (counts.oversized == counts.received) return "every datagram was " + oversized;
  // Reached when both causes occurred: with 5 received, 3 from other senders and 2 oversized,
  // neither equals the total.
  return "every datagram came from another sender (" + std::to_string(counts.otherSenders) +
         ", dropped by --from) or was " + oversized + " (" + std::to_string(counts.oversized) + ")";
}

}  // namespace kestrovalin::rilohost
