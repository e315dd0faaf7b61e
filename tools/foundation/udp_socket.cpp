/*
 * Resolves addresses and sends and receives UDP datagrams over IPv4 and IPv6, with a Winsock and a
 * POSIX branch behind the same methods. A DatagramBatch owns the memory and a UdpSocket fills it:
 * receive() first takes what is already waiting, and only if that is nothing waits with select and
 * tries once more. The single-datagram receive runs through a batch of one, so both share one
 * path. Failures that end a call are thrown as std::runtime_error, with the system's reason read
 * before any clean-up can replace it.
 */
#include <kestrovalin/foundation/udp_socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#if defined(__linux__)
#include <linux/sock_diag.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {
namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;

// The code is fetched first, since later system calls may replace it. The system's text ends in a
// line break, which is trimmed so that the message can stand inside a longer sentence; a code
// without a text still shows its number.
std::string lastSocketError() {
  const int code = WSAGetLastError();
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                 text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + " (error " + std::to_string(code) + ")";
}

void closeSocket(NativeSocket s) { closesocket(s); }

// Winsock stays initialised from the first socket to the end of the process.
void startNetworking() {
  // A function-local static is initialised once even when several threads arrive together. If the
  // initialiser throws, the next call tries again.
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
    return true;
  }();
  (void)started;
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;

// errno holds the reason only until another call changes it, so callers ask for the text before
// they close the socket.
std::string lastSocketError() { return std::strerror(errno); }
void closeSocket(NativeSocket s) { close(s); }
void startNetworking() {}
#endif

// socket_ holds the handle as std::uintptr_t on both platforms; this turns it back into the type
// the system calls take.
NativeSocket native(std::uintptr_t s) { return static_cast<NativeSocket>(s); }

const sockaddr* asSockaddr(const SocketAddress& address) { return static_cast<const sockaddr*>(address.raw()); }

// Wall-clock time on the same scale as the system's receive timestamps, so that arrivals from
// either source can be compared.
std::int64_t microsecondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// With all bytes zero the family is not AF_INET6, so an address that has not been filled in reads
// as IPv4 with port 0.
SocketAddress::SocketAddress() { std::memset(storage_, 0, sizeof storage_); }

// Copies the system's structure, cut to the storage if it is longer. Delegating to the default
// constructor first leaves zeros after a shorter one.
SocketAddress::SocketAddress(const void* address, std::size_t size) : SocketAddress() {
  if (size > sizeof storage_) size = sizeof storage_;
  std::memcpy(storage_, address, size);
  size_ = size;
}

bool SocketAddress::isV6() const noexcept { return asSockaddr(*this)->sa_family == AF_INET6; }

// The bytes are in network order, 16 for IPv6 and 4 for IPv4. The pointer leads into this object,
// so it must not outlive it.
const std::uint8_t* SocketAddress::addressBytes() const noexcept {
  if (isV6()) return reinterpret_cast<const std::uint8_t*>(&static_cast<const sockaddr_in6*>(raw())->sin6_addr);
  return reinterpret_cast<const std::uint8_t*>(&static_cast<const sockaddr_in*>(raw())->sin_addr);
}

// The structure keeps the port in network byte order; ntohs here and htons in setPort() convert,
// so callers see host order.
std::uint16_t SocketAddress::port() const noexcept {
  return ntohs(isV6() ? static_cast<const sockaddr_in6*>(raw())->sin6_port
                      : static_cast<const sockaddr_in*>(raw())->sin_port);
}

void SocketAddress::setPort(std::uint16_t port) noexcept {
  if (isV6())
    static_cast<sockaddr_in6*>(raw())->sin6_port = htons(port);
  else
    static_cast<sockaddr_in*>(raw())->sin_port = htons(port);
}

std::string SocketAddress::text() const {
  char host[INET6_ADDRSTRLEN] = "";
  inet_ntop(isV6() ? AF_INET6 : AF_INET, addressBytes(), host, sizeof host);
  const std::string port = std::to_string(this->port());
  return isV6() ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// The port is ignored. An IPv4-mapped IPv6 address does not match its plain IPv4 form here, so
// pass addresses through withoutIpv4Mapping() first where both can occur.
bool SocketAddress::sameHost(const SocketAddress& other) const noexcept {
  if (isV6() != other.isV6()) return false;
  return std::memcmp(addressBytes(), other.addressBytes(), isV6() ? 16 : 4) == 0;
}

bool SocketAddress::isV6Unspecified() const noexcept {
  if (!isV6()) return false;
  const std::uint8_t* bytes = addressBytes();
  return std::all_of(bytes, bytes + 16, [](std::uint8_t b) { return b == 0; });
}

// An IPv4 address inside IPv6 is ten zero bytes, two 0xff bytes and then the four IPv4 bytes. Such
// an address comes back as plain IPv4 with the same port, any other unchanged.
SocketAddress SocketAddress::withoutIpv4Mapping() const noexcept {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!isV6() || std::memcmp(addressBytes(), kMappedPrefix, sizeof kMappedPrefix) != 0) return *this;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // Both structures hold the port in network order, so it is copied without conversion.
  v4.sin_port = static_cast<const sockaddr_in6*>(raw())->sin6_port;
  std::memcpy(&v4.sin_addr, addressBytes() + 12, 4);
  return SocketAddress(&v4, sizeof v4);
}

// Returns at least one address or throws. The first attempt accepts only a numeric address, which
// needs no name lookup; if it fails, the host is looked up as a name, and the error thrown is that
// of the second attempt.
std::vector<SocketAddress> resolveUdp(const std::string& host, std::uint16_t port) {
  startNetworking();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    hints.ai_flags = AI_NUMERICSERV;
    status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  if (status != 0) throw std::runtime_error("cannot resolve '" + host + "': " + gai_strerror(status));
  std::vector<SocketAddress> addresses;
  // Each address is copied into its own SocketAddress, so the list can be freed before returning.
  // Families other than IPv4 and IPv6 are left out, because the accessors above read only these
  // two layouts.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) addresses.emplace_back(a->ai_addr, a->ai_addrlen);
  freeaddrinfo(found);
  if (addresses.empty()) throw std::runtime_error("'" + host + "' has no IPv4 or IPv6 address");
  return addresses;
}

// What recvmmsg needs for each datagram: a message header, the one iovec it points to and room for
// control data. It is empty on Windows, where datagrams are read one at a time.
struct DatagramBatch::System {
#if !defined(_WIN32)
  // Room in each datagram's control data for the drop counter and the
  // arrival timestamp.
  static constexpr std::size_t kControl = CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(timeval));
  std::vector<mmsghdr> messages;
  std::vector<iovec> data;
  std::vector<unsigned char> control;  // kControl bytes a datagram, aligned for cmsghdr
#endif
};

// All datagrams share one block: datagram i starts at i * largest, so with a largest of 1500 the
// third begins at byte 3000. The message headers keep pointers into bytes_ and system_->data, so
// neither vector may be reallocated after this.
DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t largest)
    : capacity_(capacity),
      largest_(largest),
      bytes_(capacity * largest),
      sizes_(capacity),
      oversized_(capacity),
      senders_(capacity),
      arrivals_(capacity),
      system_(std::make_unique<System>()) {
#if !defined(_WIN32)
  system_->messages.resize(capacity);
  system_->data.resize(capacity);
  system_->control.resize(capacity * System::kControl);
  for (std::size_t i = 0; i < capacity; ++i) {
    system_->data[i] = {bytes_.data() + i * largest, largest};
    system_->messages[i].msg_hdr.msg_iov = &system_->data[i];
    system_->messages[i].msg_hdr.msg_iovlen = 1;
  }
#endif
}

// Defined here because destroying the unique_ptr needs the complete System type.
DatagramBatch::~DatagramBatch() = default;

// Options are set before bind, so that they hold from the first datagram. socket_ is assigned only
// on success, and a constructor that throws runs no destructor, so each failure after the socket
// is created has to close it by hand.
UdpSocket::UdpSocket(const SocketAddress& address, Use use) {
  startNetworking();
  const NativeSocket s = ::socket(address.isV6() ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == kNoSocket) throw std::runtime_error("cannot create a UDP socket: " + lastSocketError());
  v6_ = address.isV6();
  // A sending socket stays unbound, and the system picks its port at the first send. None of the
  // receiving options below apply to it.
  if (use == Use::Send) {
    socket_ = static_cast<std::uintptr_t>(s);
    return;
  }
  if (address.isV6()) {
    // [::] is every interface, so IPv4 too: dual stack, or refused.
    const bool dualStack = use == Use::Receive && address.isV6Unspecified();
    // The option is written in both cases because its default differs between systems. For
    // anything but a plain receiver on [::] it is 1, which keeps IPv4 traffic away from the
    // socket.
    int only = dualStack ? 0 : 1;
    const bool set = setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only) == 0;
    if (dualStack) {
      std::string reason = set ? "" : lastSocketError();
      int value = 1;
      socklen_t size = sizeof value;
      // The value is read back, since a call that succeeds does not prove that the socket became
      // dual stack. A receiver on [::] that would silently miss IPv4 senders is refused with an
      // error instead.
      if (set && (getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value), &size) != 0 || value != 0))
        reason = "the system keeps the socket IPv6-only";
      if (!reason.empty()) {
        closeSocket(s);
        throw std::runtime_error("cannot listen on " + address.text() + " for IPv4 as well as IPv6 (IPV6_V6ONLY: " +
                                 reason + "); for IPv4 senders listen on 0.0.0.0:" + std::to_string(address.port()));
      }
      // Tells takeWaiting() that IPv4 senders arrive here as mapped IPv6 addresses and have to be
      // converted back.
      dualStack_ = true;
    }
  }
  // Lets several sockets on this machine listen to the same group and port; it has to be set
  // before bind.
  if (use == Use::ReceiveGroup) {
    int reuse = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  }
  int bufferBytes = 4 << 20;  // room for bursts; the system may grant less
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes), sizeof bufferBytes);
#if defined(SO_RXQ_OVFL)
  int reportDrops = 1;
  // The answer is kept because kernelDrops() may give a number only if the system agreed to report
  // drops.
  dropsReported_ = setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &reportDrops, sizeof reportDrops) == 0;
#endif
#if defined(_WIN32)
  // receive() reads until the socket has no more.
  u_long nonBlocking = 1;
  // Without this, recvfrom in takeWaiting() would block once the waiting datagrams are used up.
  // The POSIX branch asks for the same on each call with MSG_DONTWAIT.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    const std::string reason = lastSocketError();
    closeSocket(s);
    throw std::runtime_error("cannot make the socket for " + address.text() + " non-blocking: " + reason);
  }
#else
  // Each datagram's arrival, stamped by the system as it comes in.
  int stamp = 1;
  // If the system refuses, takeWaiting() finds no stamp and uses the clock instead.
  setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &stamp, sizeof stamp);
#endif
  if (::bind(s, asSockaddr(address), static_cast<socklen_t>(address.size())) != 0) {
    const std::string reason = lastSocketError();
    closeSocket(s);
    throw std::runtime_error("cannot bind " + address.text() + ": " + reason);
  }
  socket_ = static_cast<std::uintptr_t>(s);
}

// The group is left first, because the membership refers to the socket that is about to be closed.
UdpSocket::~UdpSocket() {
  if (membership_) leaveGroup(*membership_);
  closeSocket(native(socket_));
}

// Without a source or an interface, those fields keep their defaults. The membership is stored
// only after the join has succeeded, so the destructor never leaves a group that was not joined.
void UdpSocket::joinGroup(const SocketAddress& group, const NetworkInterface* iface, const SocketAddress* source) {
  GroupMembership membership;
  membership.socket = socket_;
  std::memcpy(membership.group, group.raw(), group.size());
  membership.groupSize = group.size();
  if (source != nullptr) {
    std::memcpy(membership.source, source->raw(), source->size());
    membership.sourceSize = source->size();
  }
  if (iface != nullptr) {
    membership.interfaceIndex = iface->index;
    membership.interfaceIpv4 = iface->ipv4;
  }
  foundation::joinGroup(membership);
  membership_ = membership;
}

void UdpSocket::setMulticastSending(int ttl, const NetworkInterface* iface) {
  foundation::setMulticastSending(socket_, v6_ ? AF_INET6 : AF_INET, ttl, iface);
}

void UdpSocket::allowBroadcast() { foundation::allowBroadcast(socket_); }

// Asks the system rather than repeating the address given, so after binding to port 0 it shows the
// port that was chosen.
SocketAddress UdpSocket::localAddress() const {
  SocketAddress address;
  socklen_t size = static_cast<socklen_t>(SocketAddress::capacity());
  getsockname(native(socket_), static_cast<sockaddr*>(address.raw()), &size);
  address.setSize(static_cast<std::size_t>(size));
  return address;
}

// The buffer's size sets the largest datagram accepted. On Timeout neither size nor from is
// changed; on Oversized only from is set and the buffer keeps its old content.
UdpSocket::Result UdpSocket::receive(std::vector<std::uint8_t>& buffer, std::size_t& size, SocketAddress& from,
                                     std::chrono::milliseconds timeout) {
  // The batch of one is kept between calls and rebuilt only when the buffer's size changes, which
  // saves an allocation for each datagram.
  if (!single_ || single_->largest() != buffer.size()) single_ = std::make_unique<DatagramBatch>(1, buffer.size());
  if (receive(*single_, timeout) == 0) return Result::Timeout;
  from = single_->sender(0);
  if (single_->oversized(0)) return Result::Oversized;
  size = single_->size(0);
  std::copy_n(single_->data(0), size, buffer.data());
  return Result::Datagram;
}

// Returns how many datagrams the batch now holds, at most the smaller of most and its capacity; 0
// means that nothing came in time. The count is cleared first, so a reused batch never shows
// datagrams of an earlier call.
std::size_t UdpSocket::receive(DatagramBatch& batch, std::chrono::milliseconds timeout, std::size_t most) {
  batch.count_ = 0;
  const std::size_t want = std::min(most, batch.capacity());
  if (want == 0) return 0;
  // An empty socket (EAGAIN) or a signal (EINTR) is no failure of the
  // caller's: errno stays as the caller left it, for the checks of its
  // streams, which read errno after a failed write.
  const int callersErrno = errno;
  // Waiting datagrams are taken without a select call. After a wait the second attempt may still
  // find nothing, which also ends as 0.
  if (takeWaiting(batch, want) == 0 && waitReadable(timeout)) takeWaiting(batch, want);
  errno = callersErrno;
  return batch.count_;
}

// Returns true when a datagram can be read, and false on timeout or when a signal interrupts the
// wait. receive() does not wait again, so it can return before the full timeout has passed.
bool UdpSocket::waitReadable(std::chrono::milliseconds timeout) {
  const NativeSocket s = native(socket_);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{};
  // select takes whole seconds and the remaining microseconds apart: 1500 ms become 1 s and 500000
  // µs.
  wait.tv_sec = static_cast<long>(timeout.count() / 1000);
  wait.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  const int ready = ::select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &wait);
#if defined(_WIN32)
  if (ready == SOCKET_ERROR) throw std::runtime_error("waiting for datagrams failed: " + lastSocketError());
#else
  if (ready < 0 && errno == EINTR) return false;
  if (ready < 0) throw std::runtime_error("waiting for datagrams failed: " + lastSocketError());
#endif
  return ready > 0;
}

#if defined(_WIN32)
std::size_t UdpSocket::takeWaiting(DatagramBatch& batch, std::size_t want) {
  const NativeSocket s = native(socket_);
  // A reference to the batch's own count, so each datagram counted below is in the batch at once.
  std::size_t& taken = batch.count_;
  while (taken < want) {
    SocketAddress& from = batch.senders_[taken];
    int fromSize = static_cast<int>(SocketAddress::capacity());
    const int n = ::recvfrom(s, reinterpret_cast<char*>(batch.bytes_.data() + taken * batch.largest_),
                             static_cast<int>(batch.largest_), 0, static_cast<sockaddr*>(from.raw()), &fromSize);
    bool oversized = false;
    if (n == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK || code == WSAEINTR) break;
      // The report of an earlier datagram this socket sent that found no
      // receiver: not a datagram.
      if (code == WSAECONNRESET) continue;
      // An error after some datagrams were taken ends the loop and delivers those; only an error
      // with none taken is thrown.
      if (code != WSAEMSGSIZE) {
        if (taken == 0) throw std::runtime_error("receiving a datagram failed: " + lastSocketError());
        break;
      }
      // The datagram was longer than its slot: its start has been stored and the sender is known,
      // so it takes a place in the batch, marked as oversized.
      oversized = true;
    }
    from.setSize(static_cast<std::size_t>(fromSize));
    if (dualStack_) from = from.withoutIpv4Mapping();
    batch.sizes_[taken] = oversized ? batch.largest_ : static_cast<std::size_t>(n);
    batch.oversized_[taken] = oversized;
    batch.arrivals_[taken] = microsecondsSinceEpoch();
    ++taken;
  }
  return taken;
}
#else
// Fetches up to want datagrams with one system call and then goes through the headers for sender,
// length, drop counter and arrival time. It never blocks, and it returns 0 when nothing is
// waiting.
std::size_t UdpSocket::takeWaiting(DatagramBatch& batch, std::size_t want) {
  DatagramBatch::System& system = *batch.system_;
  // recvmmsg overwrites the name length, control length and flags with its results, so they are
  // set anew before each call. Left as they were, the room for addresses and control data could
  // shrink from one call to the next.
  for (std::size_t i = 0; i < want; ++i) {
    msghdr& message = system.messages[i].msg_hdr;
    message.msg_name = batch.senders_[i].raw();
    message.msg_namelen = static_cast<socklen_t>(SocketAddress::capacity());
    message.msg_control = system.control.data() + i * DatagramBatch::System::kControl;
    message.msg_controllen = DatagramBatch::System::kControl;
    message.msg_flags = 0;
  }
  // MSG_TRUNC makes the reported length that of the whole datagram, even where only a part fitted
  // into the slot.
  const int n = ::recvmmsg(native(socket_), system.messages.data(), static_cast<unsigned>(want),
                           MSG_DONTWAIT | MSG_TRUNC, nullptr);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    throw std::runtime_error("receiving a datagram failed: " + lastSocketError());
  }
  std::optional<std::int64_t> now;  // the clock, for a datagram without the system's timestamp
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    msghdr& message = system.messages[i].msg_hdr;
    SocketAddress& from = batch.senders_[i];
    // The size comes first, because withoutIpv4Mapping() returns a copy of the whole address when
    // there is nothing to convert.
    from.setSize(static_cast<std::size_t>(message.msg_namelen));
    if (dualStack_) from = from.withoutIpv4Mapping();
    const std::size_t length = system.messages[i].msg_len;
    const bool oversized = (message.msg_flags & MSG_TRUNC) != 0 || length > batch.largest_;
    // The size never exceeds the slot, so readers stay inside it: with a largest of 1500, a
    // datagram of 2000 bytes is stored as 1500 and marked as oversized.
    batch.sizes_[i] = oversized ? batch.largest_ : length;
    batch.oversized_[i] = oversized;
    std::optional<std::int64_t> arrival;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
#if defined(SO_RXQ_OVFL)
      // The counter is a running total for the socket, so the newest value replaces the last one
      // instead of being added.
      if (c->cmsg_type == SO_RXQ_OVFL) std::memcpy(&dropsSeen_, CMSG_DATA(c), sizeof dropsSeen_);
#endif
      if (c->cmsg_type == SCM_TIMESTAMP) {
        timeval stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        // Seconds and microseconds become one number: 2 s and 5 µs give 2000005.
        arrival = static_cast<std::int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
      }
    }
    if (!arrival) {
      // The clock is read at most once a call, so the datagrams of one batch that lack a stamp
      // share the same time.
      if (!now) now = microsecondsSinceEpoch();
      arrival = now;
    }
    batch.arrivals_[i] = *arrival;
  }
  batch.count_ = static_cast<std::size_t>(n);
  return batch.count_;
}
#endif

// Gives the datagrams the system dropped on this socket so far, or nothing where it does not
// report them.
std::optional<std::uint64_t> UdpSocket::kernelDrops() const {
#if defined(SO_RXQ_OVFL)
  if (!dropsReported_) return std::nullopt;
  std::uint64_t drops = dropsSeen_;
#if defined(SO_MEMINFO)
  // The counter in control data comes only with a received datagram, so drops after the last one
  // are not in it yet. Asking the socket directly covers them, and the larger of the two totals is
  // returned.
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof memory;
  // size comes back as the bytes filled in; the comparison makes sure that the drop entry is among
  // them.
  if (getsockopt(native(socket_), SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 && size > SK_MEMINFO_DROPS * sizeof memory[0])
    drops = std::max<std::uint64_t>(drops, memory[SK_MEMINFO_DROPS]);
#endif
  return drops;
#else
  return std::nullopt;
#endif
}


// Sends one datagram or throws. A count other than size is an error too, since the rest of a
// datagram cannot be sent later.
void UdpSocket::sendTo(const std::uint8_t* data, std::size_t size, const SocketAddress& to) {
#if defined(_WIN32)
  const int sent = ::sendto(native(socket_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                            asSockaddr(to), static_cast<int>(to.size()));
#else
  const ssize_t sent = ::sendto(native(socket_), data, size, 0, asSockaddr(to), static_cast<socklen_t>(to.size()));
#endif
  if (sent < 0) throw std::runtime_error(lastSocketError());
  if (static_cast<std::size_t>(sent) != size)
    throw std::runtime_error("only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes left");
}

}  // namespace kestrovalin::foundation
