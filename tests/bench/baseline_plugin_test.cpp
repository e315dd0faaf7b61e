// The baseline plugin of the benchmarks is a fair yardstick only while it does
// exactly what the plugin does: for every packet the same flag, the same
// console bytes on both streams and the same publications, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

namespace kvtest = kestrovalin::testing;

// The function-local static loads the library on the first call and keeps it loaded until the
// program exits, so the returned reference stays usable across cases.
const kestrovalin::host::PluginExports& baseline() {
  static kestrovalin::host::Plugin loaded(KV_BASELINE_PLUGIN_PATH);
  return loaded.exports();
}

// Numbers are held as bit patterns, so a NaN equals itself and -0.0 differs from 0.0. The name is
// held as text because two libraries may keep equal strings at different addresses.
struct Publication {
  std::string name;
  std::uint32_t valueBits;
  std::uint32_t passThroughABits;
  std::uint64_t passThroughBBits;
  void* hostHandle;
  bool operator==(const Publication& other) const {
    return name == other.name && valueBits == other.valueBits && passThroughABits == other.passThroughABits &&
           passThroughBBits == other.passThroughBBits && hostHandle == other.hostHandle;
  }
};

// What a host step (InsertTrackdata only when the flag is 1) shows the host.
struct HostStep {
  // Starts at a value that is neither verdict, so a plugin that leaves the flag unwritten fails
  // the flag check.
  std::int32_t flag = -1;
  kestrovalin::host::CapturedConsole verifyConsole;
  kestrovalin::host::CapturedConsole insertConsole;
  std::vector<Publication> publications;
};

// Plays the host for one packet: verify first, then decode if accepted. A rejected packet returns
// with no publications and an empty insert console.
HostStep hostStep(const kestrovalin::host::PluginExports& p, const std::vector<std::uint8_t>& packet) {
  HostStep step;
  step.verifyConsole = kvtest::captureConsole([&] { p.verifyChecksum(packet.data(), packet.size(), &step.flag); });
  if (step.flag != 1) return step;
  kestrovalin::host::CallbackRecorder recorder;
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  int handle = 0;
  step.insertConsole =
      kvtest::captureConsole([&] { p.insertTrackdata(&handle, packet.data(), nullptr, 0.25f, -3.5); });
  for (const kestrovalin::host::ValuePublication& v : recorder.values()) {
    // The handle is the address of a local and may differ between the two runs, so the expected
    // address is stored as null to make them comparable.
    step.publications.push_back({v.name, v.valueBits, v.passThroughABits, v.passThroughBBits,
                                 v.hostHandle == &handle ? nullptr : v.hostHandle});
  }
  return step;
}

struct Case {
  std::string name;
  std::vector<std::uint8_t> packet;
  bool accepted = true;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"worked example", kvtest::workedExamplePacket()});
  std::vector<std::uint8_t> badSum = kvtest::workedExamplePacket();
  // Byte 2 is the first one the checksum covers. Adding 3 moves the sum from 0 to 3 and leaves the
  // lengths alone.
  badSum[2] = static_cast<std::uint8_t>(badSum[2] + 3);
  all.push_back({"bad checksum", badSum, false});
  std::vector<std::uint8_t> belowStaticSection = kvtest::workedExamplePacket();
  // One byte less than the 10-byte static section.
  belowStaticSection.resize(9);
  all.push_back({"shorter than the static section", belowStaticSection, false});
  std::vector<std::uint8_t> shortOfDeclared = kvtest::workedExamplePacket();
  // Long enough for the static section, but short of the length that byte 6 still declares.
  shortOfDeclared.resize(60);
  all.push_back({"shorter than declared", shortOfDeclared, false});
  std::vector<std::uint8_t> awkward = kvtest::workedExamplePacket();
  // In order: two NaNs, both infinities, -0.0, the smallest subnormal, the largest finite values
  // of either sign, then 2^-7, 16777215, 2^-23 and -2^-24. They fill fields 2 to 13, from pos_x to
  // zoom_mapped.
  const std::uint32_t awkwardBits[] = {0x7F800001u, 0xFFC00000u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0x00000001u,
                                       0x7F7FFFFFu, 0xFF7FFFFFu, 0x3C000000u, 0x4B7FFFFFu, 0x34000000u, 0xB3800000u};
  for (std::size_t i = 0; i < sizeof awkwardBits / sizeof awkwardBits[0]; ++i) {
    kvtest::putBits(awkward, kvtest::kFieldOffset(2 + i), awkwardBits[i]);
  }
  // Without this the edited packet would be rejected and its decoding never compared.
  kvtest::fixChecksum(awkward);
  all.push_back({"NaN, infinity, zeros, extremes", awkward});
  // A fixed seed repeats the same packets on each run with a given standard library.
  std::mt19937 random(3u);
  std::uniform_real_distribution<float> field(-5000.0f, 5000.0f);
  for (int n = 0; n < 20; ++n) {
    std::vector<std::uint8_t> packet = kvtest::workedExamplePacket();
    // Starts at 2 because the packet number and timecode are read as single bytes, not floats.
    for (std::size_t i = 2; i < 23; ++i) kvtest::putFloat(packet, kvtest::kFieldOffset(i), field(random));
    kvtest::fixChecksum(packet);
    all.push_back({"random fields " + std::to_string(n), packet});
  }
  return all;
}

TEST(BaselinePlugin, DoesWhatThePluginDoesForEveryPacket) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const HostStep expected = hostStep(kvtest::plugin(), c.packet);
    const HostStep actual = hostStep(baseline(), c.packet);
    // The reference is checked before the comparison, so two plugins that are both silent or both
    // reject a good packet cannot pass by agreeing.
    ASSERT_EQ(expected.flag, c.accepted ? 1 : 0);
    ASSERT_EQ(expected.publications.size(), c.accepted ? 24u : 0u);
    ASSERT_NE(expected.verifyConsole.out, "");
    ASSERT_NE((c.accepted ? expected.insertConsole.out : expected.verifyConsole.err), "");
    EXPECT_EQ(actual.flag, expected.flag);
    EXPECT_EQ(actual.verifyConsole.out, expected.verifyConsole.out);
    EXPECT_EQ(actual.verifyConsole.err, expected.verifyConsole.err);
    EXPECT_EQ(actual.insertConsole.out, expected.insertConsole.out);
    EXPECT_EQ(actual.insertConsole.err, expected.insertConsole.err);
    // Compared apart from the contents, so that a missing or extra publication shows as two
    // counts.
    EXPECT_EQ(actual.publications.size(), expected.publications.size());
    EXPECT_TRUE(actual.publications == expected.publications);
  }
}

}  // namespace
