// listen's status line: the pose of the last accepted packet, and the parts
// left out, in a fixed order, to fit the terminal's width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/rilohost/listen_status.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace kestrovalin::testing {
namespace {

// Processes one good packet and then a corrupted copy, so the text compared at the end is read
// after a rejection. It must still hold the pose of the earlier, accepted packet.
TEST(ListenStatus, ShowsThePoseOfTheLastAcceptedPacket) {
  rilohost::Session session(plugin(), "");
  // Before any packet is processed, livePose returns a fixed phrase, not a pose of zeros.
  EXPECT_EQ(rilohost::livePose(session), "no pose yet");
  const std::vector<std::uint8_t> packet = workedExamplePacket();
  session.process(packet.data(), packet.size(), NAN);
  std::vector<std::uint8_t> bad = packet;
  bad[20] ^= 0x40;  // a bad checksum changes nothing shown
  session.process(bad.data(), bad.size(), NAN);
  std::fflush(stdout);
  EXPECT_EQ(rilohost::livePose(session), "pos -75.9 108.8 -298.8 cm, pan/tilt/roll -167.84 3.90 162.32°, fov 53.13°");
}

TEST(ListenStatus, FitsTheWidthByLeavingPartsOutInAFixedOrder) {
  // The count from other senders is not set here, yet the widest line prints it as 0.
  rilohost::ListenStatus status;
  status.where = "239.1.1.1:6301";
  status.packets = 1234;
  status.rate = 50.0;
  status.rejected = 2;
  status.senders = 1;
  status.havePose = true;
  status.position[0] = 12.3, status.position[1] = 45.6, status.position[2] = -78.9;
  status.angles[0] = -170.0, status.angles[1] = -5.0, status.angles[2] = 180.0;
  status.fov = 53.13;
  // Most widths sit on a boundary: the full line takes 155 columns, so at 154 the other senders'
  // count goes, and the result, 133 wide, stays the same down to 133. At 87 the address still fits
  // (16 + 71 columns); at 86 it goes, but the angles stay until 70. Once only the packet count and
  // rate are left, the text is cut mid-word, as at 8.
  const struct {
    std::size_t columns;
    const char* line;
  } cases[] = {
      {155, "239.1.1.1:6301: 1234 packets, 50.0 Hz, 2 rejected, 1 sender, 0 from other senders | pos 12.3 45.6 -78.9 "
            "cm, pan/tilt/roll -170.00 -5.00 180.00°, fov 53.13°"},
      {154, "239.1.1.1:6301: 1234 packets, 50.0 Hz, 2 rejected, 1 sender | pos 12.3 45.6 -78.9 cm, pan/tilt/roll "
            "-170.00 -5.00 180.00°, fov 53.13°"},
      {133, "239.1.1.1:6301: 1234 packets, 50.0 Hz, 2 rejected, 1 sender | pos 12.3 45.6 -78.9 cm, pan/tilt/roll "
            "-170.00 -5.00 180.00°, fov 53.13°"},
      {87, "239.1.1.1:6301: 1234 packets, 50.0 Hz, 2 rejected | pan/tilt/roll -170.00 -5.00 180.00°"},
      {86, "1234 packets, 50.0 Hz, 2 rejected | pan/tilt/roll -170.00 -5.00 180.00°"},
      {71, "1234 packets, 50.0 Hz, 2 rejected | pan/tilt/roll -170.00 -5.00 180.00°"},
      {70, "1234 packets, 50.0 Hz, 2 rejected"},
      {33, "1234 packets, 50.0 Hz, 2 rejected"},
      {32, "1234 packets, 50.0 Hz"},
      {8, "1234 pac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(rilohost::statusText(status, c.columns), c.line);
  }
  // Covers the widths between the cases above, down to 0, where only an empty line passes. The
  // limit is in columns, not bytes: the degree sign takes one column but two bytes in UTF-8.
  for (std::size_t columns = 0; columns <= 200; ++columns)
    EXPECT_LE(foundation::displayWidth(rilohost::statusText(status, columns)), columns);
}

}  // namespace
}  // namespace kestrovalin::testing
