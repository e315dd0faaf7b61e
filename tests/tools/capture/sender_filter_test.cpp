/*
 * Checks which packets a SenderFilter keeps, row by row: the filter is made from the text given to
 * --from, and from() builds a packet as it would come from the row's source address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kestrovalin/capture/sender_filter.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::capture {
namespace {

// A frame's packet from the numeric address `source`; "": a text capture's.
CapturedPacket from(const std::string& source) {
  CapturedPacket packet;
  packet.srcPort = 6300;
  // A packet with no source set is dropped by a filter naming a host and kept by the empty filter.
  if (source.empty()) return packet;
  const foundation::SocketAddress address = foundation::resolveUdp(source, 0).front();
  packet.addressed = true;
  packet.srcAddress.v6 = address.isV6();
  // An IPv6 address fills 16 bytes, an IPv4 address just the first 4; v6 tells which.
  std::memcpy(packet.srcAddress.bytes.data(), address.addressBytes(), address.isV6() ? 16 : 4);
  return packet;
}

TEST(SenderFilter, KeepsOnlyTheHostGiven) {
  const struct {
    const char* from;
    const char* source;  // numeric; "" in a text capture
    bool kept;
  } cases[] = {
      {"", "10.1.2.3", true},
      {"", "", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "10.1.2.3", false},
      {"127.0.0.1", "", false},
      {"::1", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},  // one host however it is written
      {"::1", "127.0.0.1", false},
      {"ff15::1", "ff15::1", true},
      {"ff15::1", "ff15::2", false},
  };
  for (const auto& c : cases) {
    const SenderFilter filter(c.from);
    EXPECT_EQ(filter.keepsAll(), std::string(c.from).empty());
    EXPECT_EQ(filter.keeps(from(c.source)), c.kept) << "--from '" << c.from << "', source '" << c.source << "'";
  }
}

}  // namespace
}  // namespace kestrovalin::capture
