/*
 * Interprets socket addresses and interface names for multicast and broadcast traffic, and sets
 * the matching options on a socket the caller owns. An interface text goes through findInterface,
 * which yields an index and an IPv4 address; the IPv4 socket calls take the address and the IPv6
 * calls take the index. Joining and leaving share one request builder, so both describe the same
 * membership. The other functions tell the user which interface the system picked: one asks the
 * routing table, and another compares user counts read before and after a join. Addresses arrive
 * as untyped pointers to sockaddr structures, whose family field decides how they are read.
 */
#include <kestrovalin/foundation/multicast.h>
#include <kestrovalin/foundation/text_encoding.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {
namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
// Reads the thread's last error, so it must run before another system call can replace that value.
std::string socketError() { return "error " + std::to_string(WSAGetLastError()); }
void closeNative(NativeSocket s) { closesocket(s); }
#else
using NativeSocket = int;
std::string socketError() { return std::strerror(errno); }
void closeNative(NativeSocket s) { ::close(s); }
#endif

NativeSocket native(std::uintptr_t s) { return static_cast<NativeSocket>(s); }

int familyOf(const void* address) { return static_cast<const sockaddr*>(address)->sa_family; }

// Neither accessor checks the family: the caller must have established that the address is of the
// matching type.
const in_addr& v4(const void* address) { return static_cast<const sockaddr_in*>(address)->sin_addr; }
const in6_addr& v6(const void* address) { return static_cast<const sockaddr_in6*>(address)->sin6_addr; }

// Gives the address alone, without port or scope. A family other than AF_INET6 is read as IPv4.
std::string addressText(const void* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (familyOf(address) == AF_INET6)
    inet_ntop(AF_INET6, const_cast<in6_addr*>(&v6(address)), text, sizeof text);
  else
    inet_ntop(AF_INET, const_cast<in_addr*>(&v4(address)), text, sizeof text);
  // Still the empty string when inet_ntop failed, since the buffer starts empty.
  return text;
}

// `what` becomes the start of the exception's message, before the system's reason. `size` must be
// that of the type the option expects on this platform.
void setOption(std::uintptr_t socket, int level, int name, const void* value, std::size_t size, const char* what) {
  if (setsockopt(native(socket), level, name, static_cast<const char*>(value), static_cast<socklen_t>(size)) != 0)
    throw std::runtime_error(std::string(what) + ": " + socketError());
}

// `out` needs room for 4 bytes with AF_INET and 16 with AF_INET6. inet_pton gives 0 for malformed
// text and -1 for an unsupported family; both count as not numeric here.
bool parseNumeric(const std::string& text, int family, void* out) {
  return inet_pton(family, text.c_str(), out) == 1;
}

}  // namespace

// `size` is checked before the address bytes are read, but after the family, so at least the
// family field must be readable.
AddressKind classifyAddress(const void* address, std::size_t size) noexcept {
  if (familyOf(address) == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v6(address));
    // IPv6 multicast is ff00::/8, so the first byte decides.
    if (b[0] == 0xff) return AddressKind::Multicast;
    for (int i = 0; i < 16; ++i)
      if (b[i] != 0) return AddressKind::Unicast;
    return AddressKind::Wildcard;
  }
  if (familyOf(address) == AF_INET && size >= sizeof(sockaddr_in)) {
    const std::uint32_t a = ntohl(v4(address).s_addr);
    if (a == 0) return AddressKind::Wildcard;
    if (a == 0xffffffffu) return AddressKind::LimitedBroadcast;
    if ((a >> 28) == 0xe) return AddressKind::Multicast;
  }
  return AddressKind::Unicast;
}

#if defined(_WIN32)

// Windows: an IPv4 address is used as it is; a name or an index number is
// looked up as an interface index.
NetworkInterface findInterface(const std::string& text) {
  NetworkInterface iface;
  iface.text = text;
  in_addr address{};
  if (parseNumeric(text, AF_INET, &address)) {
    // Kept in network order, as the socket calls take it. The address is not looked up among the
    // machine's interfaces, and no index is filled in.
    iface.ipv4 = address.s_addr;
    return iface;
  }
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str(), &end, 10);
  // The whole text must be digits: "12" is index 12, while "12abc" stops before its end and is
  // tried as a name. Zero is no interface index.
  if (!text.empty() && *end == '\0' && number > 0) {
    iface.index = static_cast<unsigned>(number);
    return iface;
  }
  iface.index = if_nametoindex(text.c_str());
  if (iface.index == 0)
    throw std::runtime_error("--interface: no network interface is named '" + text +
                             "' (on Windows, give its IPv4 address or its index number)");
  return iface;
}

std::string interfaceNameOf(const void* local) { return addressText(local); }

bool isBroadcastDestination(const void* address, std::size_t size) {
  const AddressKind kind = classifyAddress(address, size);
  if (kind == AddressKind::LimitedBroadcast) return true;
  if (kind != AddressKind::Unicast || familyOf(address) != AF_INET) return false;
  ULONG tableSize = 0;
  // The call without a buffer is expected to fail, and in doing so stores the needed size in
  // tableSize.
  if (GetIpAddrTable(nullptr, &tableSize, FALSE) != ERROR_INSUFFICIENT_BUFFER) return false;
  std::vector<unsigned char> table(tableSize);
  auto* rows = reinterpret_cast<MIB_IPADDRTABLE*>(table.data());
  if (GetIpAddrTable(rows, &tableSize, FALSE) != NO_ERROR) return false;
  const std::uint32_t wanted = v4(address).s_addr;
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = rows->table[i];
    if (row.dwMask != 0xffffffffu && (row.dwAddr | ~row.dwMask) == wanted) return true;
  }
  return false;
}

#else

NetworkInterface findInterface(const std::string& text) {
  NetworkInterface iface;
  iface.text = text;
  // Sixteen bytes hold either family; an IPv4 address fills the first four.
  unsigned char wanted[16] = {};
  const bool isV4 = parseNumeric(text, AF_INET, wanted);
  const bool isV6 = !isV4 && parseNumeric(text, AF_INET6, wanted);
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) throw std::runtime_error("cannot list the network interfaces: " + socketError());
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    bool match = false;
    if (isV4 || isV6) {
      match = (isV4 && family == AF_INET && std::memcmp(&v4(a->ifa_addr), wanted, 4) == 0) ||
              (isV6 && family == AF_INET6 && std::memcmp(&v6(a->ifa_addr), wanted, 16) == 0);
    } else {
      // An interface has one entry per address, so a name can match several. The first is enough,
      // because the index and the IPv4 address below are both looked up by name.
      match = text == a->ifa_name;
    }
    if (!match) continue;
    iface.index = if_nametoindex(a->ifa_name);
    // Filled before the search below, whose condition then fails at once: an interface with
    // several IPv4 addresses keeps the one the user gave.
    if (isV4) std::memcpy(&iface.ipv4, wanted, 4);
    // The interface's IPv4 address, for the IPv4 membership calls.
    for (const ifaddrs* b = all; b != nullptr && iface.ipv4 == 0; b = b->ifa_next)
      if (b->ifa_addr != nullptr && b->ifa_addr->sa_family == AF_INET && std::strcmp(b->ifa_name, a->ifa_name) == 0)
        iface.ipv4 = v4(b->ifa_addr).s_addr;
    break;
  }
  // Released before the check that may throw, so the list does not leak.
  freeifaddrs(all);
  if (iface.index == 0)
    throw std::runtime_error("--interface: no network interface is named or has the address '" + text + "'");
  return iface;
}

// "lo (127.0.0.1)": the interface that holds the local address `local`.
std::string interfaceNameOf(const void* local) {
  std::string name;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) == 0) {
    const int family = familyOf(local);
    for (const ifaddrs* a = all; a != nullptr && name.empty(); a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family) continue;
      if ((family == AF_INET && std::memcmp(&v4(a->ifa_addr), &v4(local), 4) == 0) ||
          (family == AF_INET6 && std::memcmp(&v6(a->ifa_addr), &v6(local), 16) == 0))
        name = a->ifa_name;
    }
    freeifaddrs(all);
  }
  const std::string address = addressText(local);
  // When the list cannot be read or no interface holds the address, the address alone is returned.
  return name.empty() ? address : name + " (" + address + ")";
}

bool isBroadcastDestination(const void* address, std::size_t size) {
  const AddressKind kind = classifyAddress(address, size);
  if (kind == AddressKind::LimitedBroadcast) return true;
  if (kind != AddressKind::Unicast || familyOf(address) != AF_INET) return false;
  ifaddrs* all = nullptr;
  // Without the interface list, a subnet broadcast address is reported as not broadcast.
  if (getifaddrs(&all) != 0) return false;
  bool found = false;
  // The flag is tested first because the broadcast field shares its storage with the peer address
  // of a point-to-point link.
  for (const ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next)
    found = (a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr != nullptr && a->ifa_broadaddr->sa_family == AF_INET &&
            v4(a->ifa_broadaddr).s_addr == v4(address).s_addr;
  freeifaddrs(all);
  return found;
}

#endif

std::string defaultInterfaceFor(const void* group, std::size_t size) {
  const std::string unknown = "the system's default interface";
  const int family = familyOf(group);
  const NativeSocket probe = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  // The cast makes -1 match the failure value of both platforms: -1 for a POSIX descriptor,
  // INVALID_SOCKET for Winsock's unsigned type.
  if (probe == static_cast<NativeSocket>(-1)) return unknown;
  std::string result = unknown;
  // Connecting a datagram socket sends nothing; it asks the routing table
  // which local address would reach the group.
  if (::connect(probe, static_cast<const sockaddr*>(group), static_cast<socklen_t>(size)) == 0) {
    // Large enough for the local address of either family.
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&local), &localSize) == 0)
      result = "the system's default, " + interfaceNameOf(&local);
  }
  closeNative(probe);
  return result;
}

// An empty result can mean that nobody has joined, that the table could not be opened, or that the
// platform is not Linux.
std::vector<GroupUsers> groupUsers(const void* group, std::size_t size) {
  std::vector<GroupUsers> found;
#if defined(__linux__)
  if (classifyAddress(group, size) != AddressKind::Multicast) return found;
  const bool isV6 = familyOf(group) == AF_INET6;
  // The kernel prints an IPv4 group as the hexadecimal of its 32 bits in
  // memory order, an IPv6 group as its 16 bytes in hexadecimal.
  char wanted[33] = "";
  if (isV6) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v6(group));
    // Each step writes two digits and a terminator that the next step overwrites; 16 bytes thus
    // need 33 characters.
    for (int i = 0; i < 16; ++i) std::snprintf(wanted + 2 * i, 3, "%02x", b[i]);
  } else {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v4(group), 4);
    std::snprintf(wanted, sizeof wanted, "%08X", static_cast<unsigned>(bits));
  }
  std::FILE* file = std::fopen(isV6 ? "/proc/net/igmp6" : "/proc/net/igmp", "r");
  if (file == nullptr) return found;
  char line[512];
  std::string device;  // igmp: the device of the group lines that follow
  while (std::fgets(line, sizeof line, file) != nullptr) {
    char name[64] = "", address[64] = "";
    unsigned users = 0, index = 0;
    if (isV6) {
      // "1    lo              ff020000000000000000000000000001     1 0000000C 0"
      if (std::sscanf(line, "%u %63s %63s %u", &index, name, address, &users) == 4 && std::strcmp(address, wanted) == 0)
        found.push_back({name, users});
    } else if (line[0] != '\t' && std::sscanf(line, "%u %63s", &index, name) == 2) {
      // Device lines begin with a number and group lines with a tab. The heading line begins with
      // a word, so it fails the number conversion and is skipped.
      device = name;  // "2\teth0      :     1      V3"
    } else if (line[0] == '\t' && std::sscanf(line, " %63s %u", address, &users) == 2 &&
               std::strcmp(address, wanted) == 0) {
      found.push_back({device, users});  // "\t\t\t\t010000E0     1 0:00000000\t\t0"
    }
  }
  std::fclose(file);
#else
  (void)group;
  (void)size;
#endif
  return found;
}

// Compares two groupUsers results. An interface absent from `before` counts as zero users: from
// eth0 at 1 to eth0 at 1 and wlan0 at 1, the answer is "wlan0".
std::string grownInterface(const std::vector<GroupUsers>& before, const std::vector<GroupUsers>& after) {
  std::string grown;
  for (const GroupUsers& now : after) {
    unsigned earlier = 0;
    for (const GroupUsers& then : before)
      if (then.interfaceName == now.interfaceName) earlier = then.users;
    if (now.users <= earlier) continue;
    // With a second interface grown, the join cannot be attributed to either, so the answer is
    // empty, as when none grew.
    if (!grown.empty()) return "";
    grown = now.interfaceName;
  }
  return grown;
}

std::vector<std::string> multicastInterfaces() {
  std::vector<std::string> names;
  // The POSIX list has one entry per address, so the same name comes up repeatedly; the first
  // occurrence sets the order.
  const auto add = [&names](const std::string& name) {
    for (const std::string& n : names)
      if (n == name) return;
    names.push_back(name);
  };
#if defined(_WIN32)
  ULONG tableSize = 16384;
  std::vector<unsigned char> table(tableSize);
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small the call stores the needed size in tableSize, and the next
  // attempt resizes to it. The adapter list may grow between calls, so it is tried up to three
  // times.
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    table.resize(tableSize);
    status = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table.data()), &tableSize);
  }
  if (status != NO_ERROR) return names;
  for (const auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data()); a != nullptr; a = a->Next) {
    if ((a->Flags & IP_ADAPTER_NO_MULTICAST) != 0 || a->OperStatus != IfOperStatusUp) continue;
    std::string text = a->FriendlyName != nullptr ? utf8Text(a->FriendlyName) : std::string();
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next)
      if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET) {
        text += " (" + addressText(u->Address.lpSockaddr) + ")";
        break;
      }
    add(text);
  }
#else
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return names;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next)
    if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_MULTICAST)) add(a->ifa_name);
  freeifaddrs(all);
#endif
  return names;
}

namespace {

enum class Membership { Join, Leave };

// Applies the membership request that fits the group's family and whether a
// source is given; returns 0 or the system's error as setsockopt reports it.
int changeMembership(const GroupMembership& m, Membership change) noexcept {
  const bool join = change == Membership::Join;
  const NativeSocket s = native(m.socket);
  // The request's own type supplies the length, so each option below receives the size of its own
  // structure.
  const auto apply = [s](int level, int name, const auto& request) {
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&request), sizeof request);
  };
  if (familyOf(m.group) == AF_INET) {
    if (m.sourceSize > 0) {
      // Filled by member name, since the platforms order the fields of this structure differently.
      ip_mreq_source request{};
      request.imr_multiaddr = v4(m.group);
      request.imr_sourceaddr = v4(m.source);
      request.imr_interface.s_addr = m.interfaceIpv4;
      return apply(IPPROTO_IP, join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP, request);
    }
    ip_mreq request{};
    request.imr_multiaddr = v4(m.group);
    // Zero leaves the choice of interface to the system, as a zero index does in the IPv6
    // requests.
    request.imr_interface.s_addr = m.interfaceIpv4;
    return apply(IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, request);
  }
  if (m.sourceSize > 0) {
    group_source_req request{};
    request.gsr_interface = m.interfaceIndex;
    // This request carries whole socket addresses, family included, so the stored sizes must be
    // those of the real addresses and fit a sockaddr_storage.
    std::memcpy(&request.gsr_group, m.group, m.groupSize);
    std::memcpy(&request.gsr_source, m.source, m.sourceSize);
    return apply(IPPROTO_IPV6, join ? MCAST_JOIN_SOURCE_GROUP : MCAST_LEAVE_SOURCE_GROUP, request);
  }
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = v6(m.group);
  request.ipv6mr_interface = m.interfaceIndex;
  return apply(IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, request);
}

}  // namespace

void joinGroup(const GroupMembership& m) {
  if (changeMembership(m, Membership::Join) != 0) {
    // Taken first, because listing the interfaces makes system calls that may overwrite the error.
    const std::string why = socketError();
    std::string interfaces;
    for (const std::string& name : multicastInterfaces()) interfaces += (interfaces.empty() ? "" : ", ") + name;
    throw std::runtime_error("cannot join " + addressText(m.group) + ": " + why +
                             "; name the interface to join it on with --interface IF (interfaces with multicast: " +
                             (interfaces.empty() ? "none found" : interfaces) + ")");
  }
}

// Builds the same request as the join, so `m` must still hold the values it was joined with. A
// failure is ignored.
void leaveGroup(const GroupMembership& m) noexcept { changeMembership(m, Membership::Leave); }

void setMulticastSending(std::uintptr_t socket, int family, int ttl, const NetworkInterface* iface) {
  if (family == AF_INET) {
#if defined(_WIN32)
    const DWORD hops = static_cast<DWORD>(ttl);
#else
    // This option takes a single byte here, so `ttl` must lie in 0 to 255; 256 would be stored as
    // 0.
    const unsigned char hops = static_cast<unsigned char>(ttl);
#endif
    setOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops, "cannot set the multicast TTL");
    if (iface != nullptr) {
      in_addr address{};
      address.s_addr = iface->ipv4;
      // A zero address would select the system's default interface, so the named interface is
      // refused instead of being silently replaced.
      if (address.s_addr == 0)
        throw std::runtime_error("--interface " + iface->text + ": the interface has no IPv4 address");
      setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address, "cannot choose the interface");
    }
    return;
  }
  const int hops = ttl;
  setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops, "cannot set the multicast hop limit");
  if (iface != nullptr) {
    const unsigned index = iface->index;
    // Index zero would likewise mean the system's choice. An interface given on Windows by its
    // IPv4 address has no index filled in.
    if (index == 0) throw std::runtime_error("--interface " + iface->text + ": IPv6 needs the interface's index or name");
    setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index, "cannot choose the interface");
  }
}

// Without this option the system refuses to send to a broadcast address.
void allowBroadcast(std::uintptr_t socket) {
  const int on = 1;
  setOption(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on, "cannot allow broadcast");
}

}  // namespace kestrovalin::foundation
