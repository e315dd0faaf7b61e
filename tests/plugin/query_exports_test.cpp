// The set-up entry points of the loaded plugin: outputs, status and the exact
// console bytes of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

using kestrovalin::testing::captureConsole;
using kestrovalin::testing::plugin;

// Calls the loaded plugin's set-up exports inside captureConsole and compares status, outputs and
// console text with literal expectations. Outputs that get checked are preset to other values or
// surrounded by filler bytes, so a missing write and a stray write both show up. Where callbacks
// matter, a ScopedCallbackSink must be in place before the call, because the checks read its
// CallbackRecorder afterwards. The name below is 15 characters plus NUL, so its sizeof is 16, and
// the buffer sizes are chosen around that.
constexpr char kName[] = "kestrovalin_dll";

struct GetNameCase {
  std::uint8_t size;
  std::int32_t status;
  bool written;
};

class GetNameTest : public ::testing::TestWithParam<GetNameCase> {};

TEST_P(GetNameTest, CopiesTheNameOnlyIntoLargeEnoughBuffers) {
  const GetNameCase c = GetParam();
  // One byte longer than the largest announceable size of 255, so even that case leaves byte 255
  // as a guard.
  std::array<char, 256> buffer;
  buffer.fill('#');
  std::int32_t status = -1;
  const auto console = captureConsole([&] { status = plugin().getName(buffer.data(), c.size); });

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(console.out, "Kest Plugin: getting dll name \n");
  EXPECT_EQ(console.err, "");
  const std::size_t written = c.written ? sizeof kName : 0;
  if (c.written) {
    EXPECT_EQ(std::memcmp(buffer.data(), kName, sizeof kName), 0);
  }
  // Bytes behind the NUL are not part of the result, but nothing past the
  // announced size may change, and a refused buffer keeps every byte.
  for (std::size_t i = std::max<std::size_t>(written, c.written ? c.size : 0); i < buffer.size(); ++i) {
    // With size 17 the loop starts at 17, so byte 16 may hold anything; with size 15 the call is
    // refused and the loop starts at 0.
    ASSERT_EQ(buffer[i], '#') << "byte " << i << " changed";
  }
}

// The limit lies between 15 and 16: 15 bytes would hold the characters without the NUL and must
// give status 4, while 16 fit exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, GetNameTest,
                         ::testing::Values(GetNameCase{0, 4, false}, GetNameCase{1, 4, false},
                                           GetNameCase{15, 4, false}, GetNameCase{16, 0, true},
                                           GetNameCase{17, 0, true}, GetNameCase{255, 0, true}));

TEST(GetRiloVersion, WritesAllFourPartsEveryCall) {
  // The second round starts from fresh presets, so a plugin that filled the outputs on its first
  // call alone would fail.
  for (int round = 0; round < 2; ++round) {
    std::int32_t parts[4] = {-7, -7, -7, -7};
    std::int32_t status = -1;
    const auto console =
        captureConsole([&] { status = plugin().getRiloVersion(&parts[0], &parts[1], &parts[2], &parts[3]); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(parts[0], 1);
    EXPECT_EQ(parts[1], 1);
    EXPECT_EQ(parts[2], 0);
    EXPECT_EQ(parts[3], 0);
    EXPECT_EQ(console.out, "Kest Plugin: getting Rilo version \n");
    EXPECT_EQ(console.err, "");
  }
}

TEST(SetDefaultParams, WritesExactlyTheStatedWidths) {
  // Each output sits inside a guarded slot; only its own bytes may change.
  alignas(8) std::array<std::uint8_t, 7 * 16> slots;
  slots.fill(0xA5);
  // Offset 4 leaves four guard bytes in front and keeps the address a multiple of 4 for the int32
  // outputs. Output 4 starts at byte 68; its four-byte value ends at 71, with guards 72 to 79
  // behind it.
  auto at = [&](int index) { return slots.data() + index * 16 + 4; };
  std::int32_t status = -1;
  const auto console = captureConsole([&] {
    status = plugin().setDefaultParams(reinterpret_cast<std::int32_t*>(at(0)), at(1), at(2), at(3),
                                       reinterpret_cast<std::int32_t*>(at(4)), at(5), at(6));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.out, "Kest Plugin: setting default parameters \n");
  EXPECT_EQ(console.err, "");

  struct Expected {
    int width;
    std::int64_t value;
  };
  // Widths and values in argument order. An untouched one-byte output would read as 165 and an
  // untouched four-byte one as a negative number, which match none of these.
  const Expected expected[7] = {{4, 64000}, {1, 8}, {1, 0}, {1, 0}, {4, 134}, {1, 10}, {1, 13}};
  for (int i = 0; i < 7; ++i) {
    std::int64_t value = 0;
    if (expected[i].width == 4) {
      std::int32_t v;
      std::memcpy(&v, at(i), 4);
      value = v;
    } else {
      value = *at(i);
    }
    EXPECT_EQ(value, expected[i].value) << "defaultParam" << i + 1;
    for (int b = 0; b < 16; ++b) {
      const bool own = b >= 4 && b < 4 + expected[i].width;
      if (!own) {
        EXPECT_EQ(slots[static_cast<std::size_t>(i * 16 + b)], 0xA5) << "defaultParam" << i + 1 << " byte " << b;
      }
    }
  }
}

TEST(LoadDefaultTickCount, OnlyWritesItsProgressLine) {
  std::int32_t status = -1;
  kestrovalin::host::CallbackRecorder recorder;
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  const auto console = captureConsole([&] { status = plugin().loadDefaultTickCount(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.out, "Kest Plugin: loading default tick count \n");
  EXPECT_EQ(console.err, "");
  EXPECT_TRUE(recorder.names().empty());
  EXPECT_TRUE(recorder.values().empty());
}

const std::array<const char*, 24> kCatalogue = {
    "version_major", "version_minor", "version_revision", "packet_number", "timecode",    "posx",
    "posy",          "posz",          "pan",              "tilt",          "roll",        "focus",
    "iris",          "zoom",          "focus_mapped",     "iris_mapped",   "zoom_mapped", "frontLensShift",
    "fovX",          "fovY",          "centerX",          "centerY",       "k1",          "k2"};

TEST(InitializeParameterNames, DeclaresTheCatalogueInOrderWithTheHandle) {
  // The address of the catalogue is just a convenient non-null handle. Null is tried as well,
  // since the handle has to reach the callback unchanged in both cases.
  for (void* handle : {const_cast<void*>(static_cast<const void*>(&kCatalogue)), static_cast<void*>(nullptr)}) {
    kestrovalin::host::CallbackRecorder recorder;
    kestrovalin::host::ScopedCallbackSink scope(recorder);
    std::int32_t status = -1;
    const auto console = captureConsole([&] { status = plugin().initializeParameterNames(handle); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(console.out, "Kest Plugin: initializing parameter data \n");
    EXPECT_EQ(console.err, "");
    // Stops the test on a wrong count, because the loop indexes the recorded names up to the
    // catalogue's size.
    ASSERT_EQ(recorder.names().size(), kCatalogue.size());
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
      EXPECT_EQ(recorder.names()[i].hostHandle, handle);
      EXPECT_STREQ(recorder.names()[i].name, kCatalogue[i]);
    }
    EXPECT_TRUE(recorder.values().empty());
  }
}

TEST(InitializeParameterNames, RepeatedCallsDeclareTheSameStringObjects) {
  kestrovalin::host::CallbackRecorder recorder;
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  const auto console = captureConsole([&] {
    plugin().initializeParameterNames(nullptr);
    plugin().initializeParameterNames(nullptr);
  });
  EXPECT_EQ(console.out, "Kest Plugin: initializing parameter data \nKest Plugin: initializing parameter data \n");
  ASSERT_EQ(recorder.names().size(), 48u);
  // Compares addresses, not text: declaration 0 of the first call is paired with 24, the first of
  // the second call. Equal text in a new buffer would fail.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(recorder.names()[i].name, recorder.names()[i + 24].name);
}

TEST(ProgressLines, EveryCallWritesItsLineFirstAndOnlyToStandardOutput) {
  // A merged capture shows that nothing reaches standard error in between.
  char name[32];
  std::int32_t v[4];
  std::int32_t p1, p5;
  std::uint8_t p2, p3, p4, p6, p7;
  const auto console = captureConsole(
      [&] {
        plugin().loadDefaultTickCount();
        // Three bytes are too few for the name, so this call is refused, while the last one with
        // 32 succeeds; both owe the same line.
        plugin().getName(name, 3);
        plugin().getRiloVersion(&v[0], &v[1], &v[2], &v[3]);
        plugin().setDefaultParams(&p1, &p2, &p3, &p4, &p5, &p6, &p7);
        plugin().getName(name, sizeof name);
      },
      kestrovalin::host::ConsoleCapture::Mode::Merged);
  EXPECT_EQ(console.out,
            "Kest Plugin: loading default tick count \n"
            "Kest Plugin: getting dll name \n"
            "Kest Plugin: getting Rilo version \n"
            "Kest Plugin: setting default parameters \n"
            "Kest Plugin: getting dll name \n");
}

}  // namespace
