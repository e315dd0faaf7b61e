/*
 * Checks parseHostPort from both sides: text it accepts, with the host and port it yields, and
 * text it refuses, with the reason it writes into the caller's string. Both tests walk a table and
 * put the tried text into the failure messages, so a failing row can be told from the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <kestrovalin/foundation/host_port.h>

namespace kestrovalin::foundation {
namespace {

// Brackets are stripped from an IPv6 host, both ends of the port range pass, and leading zeros are
// dropped: "00080" gives 80.
TEST(HostPort, ParsesAddressesWithTheirPort) {
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
  } cases[] = {{"127.0.0.1:6301", "127.0.0.1", 6301},
               {"[fe80::1]:1", "fe80::1", 1},
               {"[::1]:0", "::1", 0},
               {"localhost:65535", "localhost", 65535},
               {"studio-tracker.example:00080", "studio-tracker.example", 80}};
  for (const auto& c : cases) {
    std::string why;
    const std::optional<HostPort> parsed = parseHostPort(c.text, why);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << why;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(HostPort, RefusesMalformedTextSayingWhy) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {{"", "expected HOST:PORT"},
               {":6301", "the address is missing"},
               {"[]:6301", "the address is missing"},
               {"host:", "expected a port from 0 to 65535, got ''"},
               {"[::1]6301", "expected [IPV6]:PORT"},
               {"[::1]:", "expected a port"},
               {"[::1", "expected [IPV6]:PORT"},
               {"::1:6301", "an IPv6 address in brackets"},
               {"h:6a01", "got '6a01'"},
               {"h:065536", "got '065536'"},
               {"h:65536", "got '65536'"},
               {"h:-1", "got '-1'"},
               {"h: 80", "got ' 80'"}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(parseHostPort(c.text, why).has_value()) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    // Whatever the reason, the message also quotes the whole text that was tried; for the empty
    // text that is ''.
    EXPECT_NE(why.find(std::string("'") + c.text + "'"), std::string::npos) << c.text << ": " << why;
  }
}

}  // namespace
}  // namespace kestrovalin::foundation
