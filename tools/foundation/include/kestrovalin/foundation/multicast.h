#pragma once
// Group membership, interface choice and broadcast permission for the tools'
// UDP sockets (POSIX sockets; Winsock on Windows).
//
// Addresses are passed as the system's socket addresses (sockaddr_in or
// sockaddr_in6, `size` bytes); sockets as their native handle widened to
// std::uintptr_t. Every function throws std::runtime_error with the system's
// reason on failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovalin::foundation {

// What a destination or bind address is, by its bytes alone.
enum class AddressKind {
  Unicast,
  Wildcard,          // 0.0.0.0 or ::
  Multicast,         // 224.0.0.0/4 or ff00::/8
  LimitedBroadcast,  // 255.255.255.255
};
AddressKind classifyAddress(const void* address, std::size_t size) noexcept;

// A network interface as the user named it with --interface: a name ("eth0"),
// or one of its addresses ("192.0.2.4", "fe80::1"). `index` is the system's
// interface index; `address` the interface's IPv4 address in network order
// (0 when it has none), used where the IPv4 API wants an address.
struct NetworkInterface {
  std::string text;  // as given, for messages
  unsigned index = 0;
  std::uint32_t ipv4 = 0;
};
// Throws naming `text` when no interface has that name or address.
NetworkInterface findInterface(const std::string& text);

// The interface the system would use to reach `group`, as text for the user
// ("lo (127.0.0.1)"); "the system's default interface" where it cannot tell.
std::string defaultInterfaceFor(const void* group, std::size_t size);

// The memberships the system holds in `group`, by interface name: how many
// sockets joined it there (Linux: /proc/net/igmp and /proc/net/igmp6). Empty
// where the system does not tell.
struct GroupUsers {
  std::string interfaceName;
  unsigned users = 0;
};
std::vector<GroupUsers> groupUsers(const void* group, std::size_t size);

// The one interface whose users of the group grew from `before` to `after`,
// as read back around a join; empty when none or more than one did.
std::string grownInterface(const std::vector<GroupUsers>& before, const std::vector<GroupUsers>& after);

// The interfaces that are up and have multicast, in the system's order, each
// once, as text for the user (Windows: the adapter's name and its IPv4
// address).
std::vector<std::string> multicastInterfaces();

// A membership of `socket` in `group`, on `iface` (index 0: the system's
// choice), optionally restricted to datagrams from `source` (source-specific,
// where the platform has it). join() and leave() are the two ends.
struct GroupMembership {
  std::uintptr_t socket = 0;
  unsigned char group[128] = {};
  std::size_t groupSize = 0;
  unsigned char source[128] = {};
  std::size_t sourceSize = 0;  // 0: any source
  unsigned interfaceIndex = 0;
  std::uint32_t interfaceIpv4 = 0;
};
void joinGroup(const GroupMembership& membership);
// Leaving is best effort (the socket may be closing); never throws.
void leaveGroup(const GroupMembership& membership) noexcept;

// For a sender: datagrams to a group leave with hop limit `ttl` on `iface`
// (nullptr: the system's choice). `family` is AF_INET or AF_INET6.
void setMulticastSending(std::uintptr_t socket, int family, int ttl, const NetworkInterface* iface);

// True when an IPv4 destination is the limited broadcast address or the
// broadcast address of one of this machine's interfaces, so that sending to
// it needs SO_BROADCAST.
bool isBroadcastDestination(const void* address, std::size_t size);
void allowBroadcast(std::uintptr_t socket);

}  // namespace kestrovalin::foundation
