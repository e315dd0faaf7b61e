/*
 * Sends each packet as one UDP datagram to a fixed destination. The constructor resolves the host,
 * opens the socket and sets it up for the kind of address; write then sends at once, leaving the
 * pacing to its caller. Runtime errors from the network calls come out as CaptureError, while an
 * option that does not fit the address comes out as SendOptionsError.
 */
#include <kestrovalin/tracksim/udp_sender.h>

#include <stdexcept>

#include <kestrovalin/foundation/multicast.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::tracksim {

struct UdpSender::Impl {
  std::string name;  // HOST:PORT as given, for messages
  foundation::SocketAddress destination;
  std::unique_ptr<foundation::UdpSocket> socket;
};

UdpSender::UdpSender(const foundation::HostPort& target, const SendOptions& options) : impl_(std::make_unique<Impl>()) {
  impl_->name = target.host + ":" + std::to_string(target.port);
  try {
    const foundation::SocketAddress destination = foundation::resolveUdp(target.host, target.port).front();
    impl_->destination = destination;
    impl_->socket = std::make_unique<foundation::UdpSocket>(destination, foundation::UdpSocket::Use::Send);
    const foundation::AddressKind kind = foundation::classifyAddress(destination.raw(), destination.size());
    if (kind == foundation::AddressKind::Multicast) {
      std::optional<foundation::NetworkInterface> iface;
      if (!options.interfaceName.empty()) iface = foundation::findInterface(options.interfaceName);
      // Without --ttl the limit is 1, so the datagrams stay on the local network.
      impl_->socket->setMulticastSending(options.ttl.value_or(1), iface ? &*iface : nullptr);
      return;
    }
    if (options.ttl || !options.interfaceName.empty())
      throw SendOptionsError(impl_->name + ": " + (options.ttl ? "--ttl" : "--interface") +
                             " applies to a multicast group (224.0.0.0/4, ff00::/8), and " + destination.text() +
                             " is not one");
    // The system refuses to send to a broadcast address until the socket allows it.
    if (foundation::isBroadcastDestination(destination.raw(), destination.size())) impl_->socket->allowBroadcast();
  } catch (const SendOptionsError&) {
    // Passed on unchanged, so that it stays distinct from the CaptureError made below.
    throw;
  } catch (const std::runtime_error& error) {
    throw capture::CaptureError(impl_->name + ": " + error.what());
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
UdpSender::~UdpSender() = default;

void UdpSender::write(const std::uint8_t* data, std::size_t size, double) {
  if (!impl_->socket) throw capture::CaptureError(impl_->name + ": send after close");
  try {
    impl_->socket->sendTo(data, size, impl_->destination);
  } catch (const std::runtime_error& error) {
    throw capture::CaptureError(impl_->name + ": send failed: " + error.what());
  }
}

// Calling it again does nothing, and a later write throws.
void UdpSender::close() { impl_->socket.reset(); }

}  // namespace kestrovalin::tracksim
