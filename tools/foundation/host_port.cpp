/*
 * Splits an endpoint text into host and port, by brackets or by its single colon, then checks both
 * parts in common; the host is not resolved or checked as an address.
 */
#include <kestrovalin/foundation/host_port.h>

namespace kestrovalin::foundation {

std::optional<HostPort> parseHostPort(const std::string& text, std::string& why) {
  HostPort result;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    // The size test comes before text[close + 1] is read, so "[::1]" is refused here.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      why = "expected [IPV6]:PORT, got '" + text + "'";
      return std::nullopt;
    }
    result.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // A second colon refuses an unbracketed "::1:80", whose port would be ambiguous.
    if (colon == std::string::npos || text.find(':') != colon) {
      why = "expected HOST:PORT (an IPv6 address in brackets), got '" + text + "'";
      return std::nullopt;
    }
    result.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (result.host.empty()) {
    why = "the address is missing in '" + text + "'";
    return std::nullopt;
  }
  unsigned long value = 0;
  // At most five digits reach std::stoul, so it cannot throw; "99999" passes here and fails the
  // range test.
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (digits) value = std::stoul(port);
  if (!digits || value > 65535) {
    why = "expected a port from 0 to 65535, got '" + port + "' in '" + text + "'";
    return std::nullopt;
  }
  result.port = static_cast<std::uint16_t>(value);
  return result;
}

}  // namespace kestrovalin::foundation
