// Sending the stream as UDP datagrams to one address (IPv4 or IPv6).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/host_port.h>

namespace kestrovalin::tracksim {

// How datagrams leave: for a multicast group, the hop limit (TTL) and the
// outgoing interface (a name or one of its addresses; empty: the system's
// choice). Broadcast destinations need nothing: they are recognised.
struct SendOptions {
  std::optional<int> ttl;  // 1 to 255; unset: 1
  std::string interfaceName;
};

// With --fast, datagrams leave this far apart instead of at their times, so
// that a receiver on the same machine keeps up.
inline constexpr std::chrono::microseconds kFastSendGap{100};

// A TTL or an interface given for a destination they do not apply to: the
// command line asks for something that would have no effect.
class SendOptionsError : public capture::CaptureError {
 public:
  using capture::CaptureError::CaptureError;
};

// One socket for the life of the object. A multicast destination gets the
// options' TTL and interface; the limited broadcast address or the broadcast
// address of one of this machine's networks gets SO_BROADCAST. A TTL or an
// interface given for any other destination is refused with
// SendOptionsError, since it would have no effect. write() sends the payload as one
// datagram (the timestamp is not used) and throws capture::CaptureError when
// the send fails; the constructor throws it when the host does not resolve
// or no socket can be made.
class UdpSender final : public capture::PacketWriter {
 public:
  explicit UdpSender(const foundation::HostPort& target, const SendOptions& options = {});
  ~UdpSender() override;
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  void write(const std::uint8_t* data, std::size_t size, double timestamp) override;
  void close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovalin::tracksim
