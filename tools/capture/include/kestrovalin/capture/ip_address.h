// IPv4 and IPv6 addresses as the capture code carries them, and their text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrovalin::capture {

// An IPv4 (4 bytes used) or IPv6 (16 bytes) address in network order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress ipv6(const std::array<std::uint8_t, 16>& bytes);

  // The same version and the same bytes (of an IPv4 address, its first four).
  bool operator==(const IpAddress& other) const noexcept;
  bool operator!=(const IpAddress& other) const noexcept { return !(*this == other); }
};

// Dotted quad for IPv4; RFC 5952 text (lower case, longest zero run as "::")
// for IPv6.
std::string formatIpAddress(const IpAddress& address);

// "address:port", an IPv6 address in brackets ("[::1]:6301").
std::string formatEndpoint(const IpAddress& address, std::uint16_t port);

// Parses a dotted-quad IPv4 address; false when `text` is not one.
bool parseIpv4Address(const std::string& text, IpAddress& address);

}  // namespace kestrovalin::capture
