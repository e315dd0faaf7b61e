/*
 * Opens the UDP socket to listen on and works out which senders may be heard on it.
 * openListening() resolves the address, tries the results in order and returns the first that
 * openOn() manages to bind, joined to its group if it is multicast. Along with the socket it
 * returns two texts, where and scope, that describe the binding. allowedSenders() needs the bound
 * socket, because its local address and dual-stack state decide which address families can reach
 * it.
 */
#include <kestrovalin/rilohost/listen_socket.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <kestrovalin/foundation/multicast.h>

namespace kestrovalin::rilohost {
namespace {

using foundation::resolveUdp;
using foundation::SocketAddress;
using foundation::UdpSocket;

// The address a socket binds to receive `group`: the group itself, so that
// only its datagrams arrive; Winsock cannot bind a group address and takes
// the wildcard of its family.
SocketAddress bindAddressForGroup(const SocketAddress& group) {
#if defined(_WIN32)
  return resolveUdp(group.isV6() ? "::" : "0.0.0.0", group.port()).front();
#else
  return group;
#endif
}

// Binds `address`, joining it when it is a group: on --interface, or the
// system's default, and source-specific when `from` (the --from addresses)
// holds exactly one address of the group's family.
ListeningSocket openOn(const SocketAddress& address, const ListenOptions& options,
                       const std::vector<SocketAddress>& from) {
  ListeningSocket listening;
  const foundation::AddressKind kind = foundation::classifyAddress(address.raw(), address.size());
  if (kind == foundation::AddressKind::LimitedBroadcast)
    throw std::runtime_error("cannot bind the broadcast address " + address.text() +
                             ": to receive broadcast, listen on 0.0.0.0:" + std::to_string(address.port()));
  if (kind != foundation::AddressKind::Multicast) {
    listening.socket = std::make_unique<UdpSocket>(address);
    // Read back from the socket rather than taken from `address`, so that a requested port 0
    // appears as the port the system chose.
    listening.where = listening.socket->localAddress().text();
    if (kind == foundation::AddressKind::Wildcard)
      listening.scope = listening.socket->dualStack() ? ", every interface, IPv4 and IPv6" : ", every interface";
    return listening;
  }
  listening.socket = std::make_unique<UdpSocket>(bindAddressForGroup(address), UdpSocket::Use::ReceiveGroup);
  SocketAddress group = address;
  group.setPort(listening.socket->localAddress().port());
  std::optional<foundation::NetworkInterface> iface;
  if (!options.interfaceName.empty()) iface = foundation::findInterface(options.interfaceName);
  std::vector<const SocketAddress*> sameFamily;
  for (const SocketAddress& a : from)
    if (a.isV6() == group.isV6()) sameFamily.push_back(&a);
  // A join names at most one source. If --from resolves to two IPv4 addresses and the group is
  // IPv4, source stays null and the join is for any source.
  const SocketAddress* source = sameFamily.size() == 1 ? sameFamily.front() : nullptr;
  // The interface is read back from the system where it tells: the one whose
  // membership count of the group this join raised.
  const std::vector<foundation::GroupUsers> before = foundation::groupUsers(group.raw(), group.size());
  // The counts in `before` must be taken ahead of this call, since grownInterface() finds the
  // interface by comparing them with those after it. When that yields nothing, the text falls back
  // to the interface asked for, then to the system's default for the group.
  listening.socket->joinGroup(group, iface ? &*iface : nullptr, source);
  const std::string joined = foundation::grownInterface(before, foundation::groupUsers(group.raw(), group.size()));
  std::string on;
  if (!joined.empty())
    on = "interface " + joined + (iface && iface->text != joined ? " (--interface " + iface->text + ")" : "");
  else
    on = iface ? "interface " + iface->text : foundation::defaultInterfaceFor(group.raw(), group.size());
  listening.where = group.text();
  listening.scope = ", group joined on " + on + (source ? ", source-specific" : "");
  return listening;
}

}  // namespace

// A misplaced --interface is a usage error, raised before any socket is opened; one group among
// the resolved addresses is enough to let it pass.
ListeningSocket openListening(const ListenOptions& options) {
  if (!options.interfaceName.empty()) {
    const std::vector<SocketAddress> addresses = resolveUdp(options.udp.host, options.udp.port);
    const bool group = std::any_of(addresses.begin(), addresses.end(), [](const SocketAddress& a) {
      return foundation::classifyAddress(a.raw(), a.size()) == foundation::AddressKind::Multicast;
    });
    if (!group)
      throw listenUsageError("--interface chooses where to join a multicast group, and " + addresses.front().text() +
                    " is not one; bind the interface's own address instead");
  }
  const std::vector<SocketAddress> from =
      options.from.empty() ? std::vector<SocketAddress>() : resolveUdp(options.from, 0);
  std::string errors;
  for (const SocketAddress& address : resolveUdp(options.udp.host, options.udp.port)) {
    try {
      return openOn(address, options, from);
    } catch (const std::runtime_error& error) {
      // A failed address does not end the search. The reasons are collected, separated by "; ",
      // and thrown together only when no address could be opened.
      errors += (errors.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  throw std::runtime_error(errors);
}

// An empty result means that no --from was given. When --from is set but has no address the socket
// can hear, this throws instead, so the two cases cannot be confused.
std::vector<SocketAddress> allowedSenders(const std::string& from, const UdpSocket& socket) {
  const SocketAddress local = socket.localAddress();
  std::vector<SocketAddress> allowed;
  if (from.empty()) return allowed;
  for (const SocketAddress& address : resolveUdp(from, 0))
    if (socket.dualStack() || address.isV6() == local.isV6()) allowed.push_back(address);
  if (allowed.empty())
    throw listenUsageError("--from " + from + " has no " + (local.isV6() ? "IPv6" : "IPv4") + " address, and the socket bound to " +
                     local.text() + " receives only from " + (local.isV6() ? "IPv6" : "IPv4") + " senders");
  return allowed;
}

}  // namespace kestrovalin::rilohost
