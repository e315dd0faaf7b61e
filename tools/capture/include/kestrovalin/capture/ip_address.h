// IPv4 and IPv6 addresses as the capture code carries them, and their text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrovalin::capture {

// An IPv4 (4 bytes used) or IPv6 (16 bytes) address in network order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept {
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
  }
  static IpAddress ipv6(const std::array<std::uint8_t, 16>& bytes);

  // The same version and the same bytes (of an IPv4 address, its first
  // four). Inline: every frame of a capture compares its addresses.
  bool operator==(const IpAddress& other) const noexcept {
    if (v6 != other.v6) return false;
    return v6 ? bytes == other.bytes : std::memcmp(bytes.data(), other.bytes.data(), 4) == 0;
  }
  bool operator!=(const IpAddress& other) const noexcept { return !(*this == other); }
};

// A UDP endpoint: an address and a port. Inline comparison, as for the
// address: a stream's every frame compares its endpoints.
struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;

  bool operator==(const Endpoint& other) const noexcept { return port == other.port && address == other.address; }
  bool operator!=(const Endpoint& other) const noexcept { return !(*this == other); }
};

// Dotted quad for IPv4; RFC 5952 text (lower case, longest zero run as "::")
// for IPv6.
std::string formatIpAddress(const IpAddress& address);

// "address:port", an IPv6 address in brackets ("[::1]:6301").
std::string formatEndpoint(const IpAddress& address, std::uint16_t port);

// Parses a dotted-quad IPv4 address; false when `text` is not one.
bool parseIpv4Address(const std::string& text, IpAddress& address);

}  // namespace kestrovalin::capture
