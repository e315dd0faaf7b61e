#include <kestrovalin/tracksim/udp_sender.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace kestrovalin::tracksim {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
std::string lastSocketError() { return "error " + std::to_string(WSAGetLastError()); }
void closeSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
std::string lastSocketError() { return std::strerror(errno); }
void closeSocket(Socket s) { ::close(s); }
#endif

std::string describe(const UdpTarget& target) {
  return target.host + ":" + std::to_string(target.port);
}

}  // namespace

bool parseUdpTarget(const std::string& text, UdpTarget& target) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  target.host = host;
  target.port = static_cast<std::uint16_t>(value);
  return true;
}

struct UdpSender::Impl {
  Socket socket = kNoSocket;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  std::string name;
#ifdef _WIN32
  bool started = false;
#endif
};

UdpSender::UdpSender(const UdpTarget& target) : impl_(std::make_unique<Impl>()) {
  impl_->name = describe(target);
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    throw capture::CaptureError("cannot start Winsock");
  }
  impl_->started = true;
#endif
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target.port);
  const int rc = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    const std::string message = impl_->name + ": cannot resolve the host";
    close();
    throw capture::CaptureError(message);
  }
  std::memcpy(&impl_->address, found->ai_addr, found->ai_addrlen);
  impl_->addressLength = static_cast<socklen_t>(found->ai_addrlen);
  impl_->socket = ::socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
  freeaddrinfo(found);
  if (impl_->socket == kNoSocket) {
    const std::string message = impl_->name + ": cannot open a UDP socket: " + lastSocketError();
    close();
    throw capture::CaptureError(message);
  }
}

UdpSender::~UdpSender() { close(); }

void UdpSender::write(const std::uint8_t* data, std::size_t size, double) {
  if (impl_->socket == kNoSocket) throw capture::CaptureError(impl_->name + ": send after close");
  const auto sent = ::sendto(impl_->socket, reinterpret_cast<const char*>(data),
#ifdef _WIN32
                             static_cast<int>(size),
#else
                             size,
#endif
                             0, reinterpret_cast<const sockaddr*>(&impl_->address),
                             impl_->addressLength);
  if (sent < 0 || static_cast<std::size_t>(sent) != size) {
    throw capture::CaptureError(impl_->name + ": send failed: " + lastSocketError());
  }
}

void UdpSender::close() {
  if (impl_->socket != kNoSocket) closeSocket(impl_->socket);
  impl_->socket = kNoSocket;
#ifdef _WIN32
  if (impl_->started) WSACleanup();
  impl_->started = false;
#endif
}

}  // namespace kestrovalin::tracksim
