// Sending datagrams to a UDP address (IPv4 or IPv6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kestrovalin/capture/capture.h>

namespace kestrovalin::tracksim {

struct UdpTarget {
  std::string host;  // name or numeric address, without brackets
  std::uint16_t port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT", port 1 to 65535; false when malformed.
bool parseUdpTarget(const std::string& text, UdpTarget& target);

// One socket for the life of the object. write() sends the payload as one
// datagram (the timestamp is not used) and throws capture::CaptureError when
// the send fails; the constructor throws it when the host does not resolve
// or no socket can be made.
class UdpSender final : public capture::PacketWriter {
 public:
  explicit UdpSender(const UdpTarget& target);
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
