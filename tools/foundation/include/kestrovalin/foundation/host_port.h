#pragma once
// A UDP endpoint as users write it on the command line.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrovalin::foundation {

struct HostPort {
  std::string host;  // name or numeric address, without brackets
  std::uint16_t port = 0;
};

// "HOST:PORT", or "[IPV6]:PORT" for an IPv6 address, with a port from 0 to
// 65535 in decimal digits. Nothing when malformed, with `why` saying what
// is wrong and quoting `text`.
std::optional<HostPort> parseHostPort(const std::string& text, std::string& why);

}  // namespace kestrovalin::foundation
