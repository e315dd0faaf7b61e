#include <gtest/gtest.h>

#include <string>

#include <kestrovalin/capture/sender_filter.h>

namespace kestrovalin::capture {
namespace {

CapturedPacket from(const std::string& source) {
  CapturedPacket packet;
  packet.srcAddress = source;
  packet.srcPort = 6300;
  return packet;
}

TEST(SenderFilter, KeepsOnlyTheHostGiven) {
  const struct {
    const char* from;
    const char* source;  // as the capture reader writes it; "" in a text capture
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
