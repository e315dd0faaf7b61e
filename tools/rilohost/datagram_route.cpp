#include <kestrovalin/rilohost/datagram_route.h>

namespace kestrovalin::rilohost {

using tools::SocketAddress;

DatagramRoute routeDatagram(const std::vector<SocketAddress>& allowed, const SocketAddress& sender, bool oversized,
                            std::size_t size) noexcept {
  if (!allowed.empty()) {
    bool known = false;
    for (const SocketAddress& a : allowed) known = known || a.sameHost(sender);
    if (!known) return DatagramRoute::OtherSender;
  }
  if (oversized) return DatagramRoute::Oversized;
  return size == 0 ? DatagramRoute::Empty : DatagramRoute::Plugin;
}

void ListenCounts::count(DatagramRoute route) noexcept {
  ++received;
  switch (route) {
    case DatagramRoute::OtherSender: ++otherSenders; break;
    case DatagramRoute::Oversized: ++oversized; break;
    case DatagramRoute::Empty: ++empty; break;
    case DatagramRoute::Plugin: break;
  }
}

}  // namespace kestrovalin::rilohost
