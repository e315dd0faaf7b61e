/*
 * Converts addresses between their network-order bytes and text. Formatting branches on the v6
 * flag, and endpoint text wraps the address text, while parsing covers IPv4 only. The functions
 * share no state.
 */
#include <kestrovalin/capture/ip_address.h>

#include <cstdio>

#include "protocol.h"

namespace kestrovalin::capture {

using detail::be16;

IpAddress IpAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.v6 = true;
  address.bytes = bytes;
  return address;
}

std::string formatEndpoint(const IpAddress& address, std::uint16_t port) {
  const std::string text = formatIpAddress(address);
  return (address.v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

std::string formatIpAddress(const IpAddress& address) {
  char buffer[48];
  if (!address.v6) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address.bytes[0], address.bytes[1],
                  address.bytes[2], address.bytes[3]);
    return buffer;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = be16(address.bytes.data() + 2 * i);
  // Longest run of at least two zero groups, the first of equal runs.
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater, so the first of equal runs stays: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment steps over the run's last group: start 2 and length 2 give 3
      // here, then 4.
      i += bestLength - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so no third one is added.
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    text += buffer;
  }
  return text;
}

bool parseIpv4Address(const std::string& text, IpAddress& address) {
  std::uint8_t parts[4];
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Three digits at most keep the value within 999; a fourth digit fails the next dot check or
    // the final length check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return false;
    parts[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return false;
  // Written only once the whole text has matched, so a failed parse leaves the caller's address
  // unchanged.
  address = IpAddress::ipv4(parts[0], parts[1], parts[2], parts[3]);
  return true;
}

}  // namespace kestrovalin::capture
