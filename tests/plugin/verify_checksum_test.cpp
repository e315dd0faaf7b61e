// VerifyChecksum through the loaded plugin: verdict flag, result and the exact
// console bytes on each stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <kestrovalin/testing/golden_file.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

namespace fs = std::filesystem;
using kestrovalin::testing::captureConsole;
using kestrovalin::testing::plugin;
using Mode = kestrovalin::host::ConsoleCapture::Mode;

// Runs the plugin's checksum verdict on built and stored packets and compares flag, status and
// console text. The verify helpers preset the flag, make the call under captureConsole and bundle
// what came back into one Verify. The verdict travels through the flag alone: a rejected packet
// still expects status 0. Many presets differ from the expected verdict, so a flag left unwritten
// is noticed. In a two-argument call the second number is the flag preset, not a length.
struct Verify {
  std::int32_t status = -1;
  std::int32_t flag = 0;
  kestrovalin::host::CapturedConsole console;
};

// Runs VerifyChecksum on the first `length` bytes of `buffer` with the flag
// preset to `flagBefore`.
Verify verify(const std::vector<std::uint8_t>& buffer, std::uint64_t length, std::int32_t flagBefore,
              Mode mode = Mode::Separate) {
  Verify result;
  result.flag = flagBefore;
  result.console = captureConsole(
      [&] { result.status = plugin().verifyChecksum(buffer.data(), length, &result.flag); }, mode);
  return result;
}

Verify verify(const std::vector<std::uint8_t>& buffer, std::int32_t flagBefore = -7) {
  return verify(buffer, buffer.size(), flagBefore);
}

// The number is the length handed in, not the one the packet declares: the 102-byte example padded
// to 300 expects 300.
std::string lengthLines(std::uint64_t length) {
  return "Kest Plugin: verifying checksum \nKest Plugin: packet length = " + std::to_string(length) + "\n";
}

const std::string kStaticSectionLine = "Kest Plugin: packet size is less than size of the static section \n";

struct LengthCase {
  const char* what;
  std::vector<std::uint8_t> buffer;
  std::uint64_t length;
  std::string err;
};

TEST(VerifyChecksum, RejectsBuffersTooShortToJudgeAndClearsTheFlag) {
  // Both packets are one byte short of what they declare: 10 bytes against 11, and 264 against
  // 265.
  std::vector<std::uint8_t> declares11 = kestrovalin::testing::emptyPacket(1, 10);
  std::vector<std::uint8_t> declares265 = kestrovalin::testing::emptyPacket(255, 264);
  const std::vector<LengthCase> cases = {
      {"length 0", std::vector<std::uint8_t>(16, 0), 0, kStaticSectionLine},
      {"length 5", std::vector<std::uint8_t>(16, 0), 5, kStaticSectionLine},
      {"length 9", std::vector<std::uint8_t>(16, 0), 9, kStaticSectionLine},
      {"declared 11, 10 bytes", declares11, 10, "Kest Plugin: packet size 10 is less than 11\n"},
      {"declared 265, 264 bytes", declares265, 264, "Kest Plugin: packet size 264 is less than 265\n"},
  };
  for (const LengthCase& c : cases) {
    // A host that leaves a stale 1 in its flag must still read "rejected".
    for (std::int32_t before : {1, 0, -7}) {
      SCOPED_TRACE(std::string(c.what) + ", flag before " + std::to_string(before));
      const Verify run = verify(c.buffer, c.length, before);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.flag, 0);
      EXPECT_EQ(run.console.out, lengthLines(c.length));
      EXPECT_EQ(run.console.err, c.err);
    }
  }
}

TEST(VerifyChecksum, AcceptsTheSmallestValidPacket) {
  // Ten zero bytes are just long enough and sum to 0. The preset 0 makes the expected 1 proof of a
  // write.
  const Verify run = verify(std::vector<std::uint8_t>(10, 0), 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.flag, 1);
  EXPECT_EQ(run.console.out, lengthLines(10));
  EXPECT_EQ(run.console.err, "");
}

TEST(VerifyChecksum, ShowsTheSumAsASignedByte) {
  struct SumCase {
    std::uint8_t sum;
    const char* shown;
  };
  for (const SumCase c : {SumCase{1, "1"}, SumCase{127, "127"}, SumCase{128, "-128"}, SumCase{255, "-1"}}) {
    std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
    // The valid packet sums to 0 modulo 256, so adding to one covered byte makes the total equal
    // c.sum. The cast wraps: 0x32 + 255 is 305, stored as 0x31, and the plugin shows the sum 255
    // as -1.
    packet[2] = static_cast<std::uint8_t>(packet[2] + c.sum);
    const Verify run = verify(packet, 1);
    EXPECT_EQ(run.flag, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console.out, lengthLines(102));
    EXPECT_EQ(run.console.err, std::string("Kest Plugin: checksum is incorrect, ") + c.shown + " != 0\n");
  }
}

TEST(VerifyChecksum, WorkedExampleIsValidAndOneMoreInByte2IsNot) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  EXPECT_EQ(verify(packet).flag, 1);
  packet[2] = 0x33;
  const Verify run = verify(packet, 1);
  EXPECT_EQ(run.flag, 0);
  EXPECT_EQ(run.console.err, "Kest Plugin: checksum is incorrect, 1 != 0\n");
}

TEST(VerifyChecksum, JudgesOnlyTheDeclaredBytes) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  packet.resize(300, 0xEE);  // garbage behind the declared length
  // Counting the 198 extra bytes would add 198 * 0xEE, which is 20 modulo 256, so a sum over the
  // whole buffer would reject this packet.
  const Verify run = verify(packet);
  EXPECT_EQ(run.flag, 1);
  EXPECT_EQ(run.console.out, lengthLines(300));
  EXPECT_EQ(run.console.err, "");
}

TEST(VerifyChecksum, EveryCoveredByteMattersAndBytes0And1DoNot) {
  const std::vector<std::uint8_t> valid = kestrovalin::testing::workedExamplePacket();
  for (std::size_t offset = 0; offset < valid.size(); ++offset) {
    std::vector<std::uint8_t> changed = valid;
    // 0x5B is not 0 modulo 256, so changing one covered byte by it cannot leave the sum intact.
    // Bytes 0 and 1 lie outside the sum and keep the verdict at 1.
    changed[offset] = static_cast<std::uint8_t>(changed[offset] + 0x5B);
    const Verify run = verify(changed, -7);
    // At offset 6 the change also declares more bytes than the buffer holds.
    EXPECT_EQ(run.flag, offset < 2 ? 1 : 0) << "offset " << offset;
  }
}

TEST(VerifyChecksum, FailureLineFollowsTheStandardOutputLines) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  packet[2] = 0x33;
  // Mode is the fourth parameter, so the full length has to be spelled out here. In the merged
  // capture both streams arrive in out, which makes their order visible.
  const Verify run = verify(packet, packet.size(), 1, Mode::Merged);
  EXPECT_EQ(run.console.out, lengthLines(102) + "Kest Plugin: checksum is incorrect, 1 != 0\n");
}

std::string readFile(const fs::path& path) { return kestrovalin::testing::readGoldenFile(path.string()); }

// Golden packets: files under accept/ must be valid, under reject/ must not;
// each has its exact console text beside it.
TEST(VerifyChecksum, GoldenPacketsGiveTheirVerdictAndConsoleText) {
  const fs::path root = fs::path(KV_TEST_DATA_DIR) / "packets";
  int checked = 0;
  for (const char* folder : {"accept", "reject"}) {
    const bool accept = std::string(folder) == "accept";
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      if (entry.path().extension() != ".bin") continue;
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = readFile(entry.path());
      // Built from iterators so that zero bytes inside the packet are kept.
      const std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
      fs::path stem = entry.path();
      // Without an argument this removes the extension, so accept/a.bin leads to accept/a.stdout
      // and accept/a.stderr.
      stem.replace_extension();
      for (std::int32_t before : {1, 0}) {
        const Verify run = verify(buffer, before);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.flag, accept ? 1 : 0);
        EXPECT_EQ(run.console.out, readFile(stem.string() + ".stdout"));
        EXPECT_EQ(run.console.err, readFile(stem.string() + ".stderr"));
      }
      ++checked;
    }
  }
  // Guards against passing on empty folders, where the loops would check nothing. The count covers
  // both folders together.
  EXPECT_GE(checked, 6);
}

}  // namespace
