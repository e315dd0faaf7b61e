// Golden packets: tests/data/packets/accept/ holds packets VerifyChecksum must
// accept, tests/data/packets/reject/ packets it must reject, each <name>.bin
// with the exact console bytes expected beside it in <name>.stdout and
// <name>.stderr. The files are written by tests/packet/make_golden_packets.py
// (run `python3 tests/packet/make_golden_packets.py` from the repository
// root; it reproduces them byte for byte and refreshes the reader fuzz seed
// corpus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/testing/golden_file.h>
#include <kestrovalin/testing/verdict_printer.h>

namespace kestrovalin::packet {
namespace {

using namespace protocol;

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) { return kestrovalin::testing::readGoldenFile(path.string()); }

std::vector<fs::path> packetsIn(const char* folder) {
  std::vector<fs::path> packets;
  for (const auto& entry : fs::directory_iterator(fs::path(KV_TEST_DATA_DIR) / "packets" / folder)) {
    if (entry.path().extension() == ".bin") {
      packets.push_back(entry.path());
    }
  }
  std::sort(packets.begin(), packets.end());
  return packets;
}

ChecksumJudgement judgeFile(const std::string& bytes) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return judgePacket(exact.get(), bytes.size());
}

// The failure line that goes with a judgement, empty for a valid packet.
std::string failureLine(const ChecksumJudgement& judgement, std::size_t length) {
  switch (judgement.verdict) {
    case Verdict::Accepted:
      return "";
    case Verdict::ShorterThanStaticSection:
      return "Kest Plugin: packet size is less than size of the static section \n";
    case Verdict::ShorterThanDeclared:
      return "Kest Plugin: packet size " + std::to_string(length) + " is less than " +
             std::to_string(judgement.declaredLength) + "\n";
    case Verdict::BadChecksum:
      return "Kest Plugin: checksum is incorrect, " + std::to_string(int{judgement.sum}) + " != 0\n";
  }
  return "unknown verdict";
}

void checkFolder(const char* folder, bool mustAccept) {
  const std::vector<fs::path> packets = packetsIn(folder);
  EXPECT_GE(packets.size(), 5u) << "golden packets missing in " << folder;
  for (const fs::path& path : packets) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = readFile(path);
    const ChecksumJudgement judgement = judgeFile(bytes);
    EXPECT_EQ(judgement.verdict == Verdict::Accepted, mustAccept) << ::testing::PrintToString(judgement.verdict);

    fs::path console = path;
    EXPECT_EQ(readFile(console.replace_extension(".stdout")),
              "Kest Plugin: verifying checksum \nKest Plugin: packet length = " +
                  std::to_string(bytes.size()) + "\n");
    EXPECT_EQ(readFile(console.replace_extension(".stderr")), failureLine(judgement, bytes.size()));
  }
}

TEST(GoldenPackets, AcceptFolderHoldsOnlyValidPackets) { checkFolder("accept", true); }

TEST(GoldenPackets, RejectFolderHoldsOnlyRejectedPackets) { checkFolder("reject", false); }

}  // namespace
}  // namespace kestrovalin::packet
