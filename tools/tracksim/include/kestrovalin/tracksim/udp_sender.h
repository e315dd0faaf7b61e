// Sending the stream as UDP datagrams to one address (IPv4 or IPv6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tools/host_port.h>

namespace kestrovalin::tracksim {

// One socket for the life of the object. write() sends the payload as one
// datagram (the timestamp is not used) and throws capture::CaptureError when
// the send fails; the constructor throws it when the host does not resolve
// or no socket can be made.
class UdpSender final : public capture::PacketWriter {
 public:
  explicit UdpSender(const tools::HostPort& target);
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
