// Numbers of the link, IP and UDP headers, and big-endian (network order)
// 16-bit fields in caller-owned buffers. Internal to tools/capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrovalin::capture::detail {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;
// The address family values of the Null and Loop link headers written for
// IPv4 and IPv6.
constexpr std::uint32_t kFamilyInet = 2;
constexpr std::uint32_t kFamilyInet6Written = 24;

inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void putBe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace kestrovalin::capture::detail
