#pragma once
// The socket listen receives on: bound to exactly the --udp address, a
// multicast group joined (on --interface, source-specific for one --from
// address), and the --from senders it can receive from.
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/rilohost/listen_command.h>

namespace kestrovalin::rilohost {

// The socket listen receives on, and how the first line describes it.
struct ListeningSocket {
  std::unique_ptr<foundation::UdpSocket> socket;
  std::string where;  // the address datagrams are sent to, as text
  std::string scope;  // ", every interface[, IPv4 and IPv6]", ", group joined on ..." or empty
};

// The socket on the first of the --udp host's addresses that takes the bind
// (and the join). Throws foundation::UsageError for an --interface when the
// address is not a group, and std::runtime_error naming every failure when
// no address takes the bind.
ListeningSocket openListening(const ListenOptions& options);

// The --from addresses the bound socket can receive from: those of its
// address family (an IPv6 socket takes no IPv4 traffic), or all for a
// dual-stack socket; empty without --from. Throws foundation::UsageError
// when none is left, since not one datagram could ever be kept.
std::vector<foundation::SocketAddress> allowedSenders(const std::string& from, const foundation::UdpSocket& socket);

}  // namespace kestrovalin::rilohost
