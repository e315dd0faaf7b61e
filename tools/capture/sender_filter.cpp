/*
 * Resolves a sender name once, at construction, into a list of distinct IP addresses and then
 * tests the source address of captured packets against it. An empty name leaves the list empty,
 * which lets every packet through.
 */
#include <kestrovalin/capture/sender_filter.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <kestrovalin/capture/ip_address.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::capture {

SenderFilter::SenderFilter(const std::string& from) {
  if (from.empty()) return;
  for (const foundation::SocketAddress& address : foundation::resolveUdp(from, 0)) {
    IpAddress ip;
    ip.v6 = address.isV6();
    std::memcpy(ip.bytes.data(), address.addressBytes(), ip.v6 ? 16 : 4);
    if (std::find(addresses_.begin(), addresses_.end(), ip) == addresses_.end()) addresses_.push_back(ip);
  }
}

bool SenderFilter::keeps(const CapturedPacket& packet) const noexcept {
  // With a list present, a packet without addressed set is dropped.
  return addresses_.empty() ||
         (packet.addressed &&
          std::find(addresses_.begin(), addresses_.end(), packet.srcAddress) != addresses_.end());
}

}  // namespace kestrovalin::capture
