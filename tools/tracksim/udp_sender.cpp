#include <kestrovalin/tracksim/udp_sender.h>

#include <stdexcept>

#include <kestrovalin/tools/udp_socket.h>

namespace kestrovalin::tracksim {

struct UdpSender::Impl {
  std::string name;  // HOST:PORT as given, for messages
  tools::SocketAddress destination;
  std::unique_ptr<tools::UdpSocket> socket;
};

UdpSender::UdpSender(const tools::HostPort& target) : impl_(std::make_unique<Impl>()) {
  impl_->name = target.host + ":" + std::to_string(target.port);
  try {
    impl_->destination = tools::resolveUdp(target.host, target.port).front();
    impl_->socket = std::make_unique<tools::UdpSocket>(impl_->destination, tools::UdpSocket::Use::Send);
  } catch (const std::runtime_error& error) {
    throw capture::CaptureError(impl_->name + ": " + error.what());
  }
}

UdpSender::~UdpSender() = default;

void UdpSender::write(const std::uint8_t* data, std::size_t size, double) {
  if (!impl_->socket) throw capture::CaptureError(impl_->name + ": send after close");
  try {
    impl_->socket->sendTo(data, size, impl_->destination);
  } catch (const std::runtime_error& error) {
    throw capture::CaptureError(impl_->name + ": send failed: " + error.what());
  }
}

void UdpSender::close() { impl_->socket.reset(); }

}  // namespace kestrovalin::tracksim
