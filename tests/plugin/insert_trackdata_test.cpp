// InsertTrackdata through the loaded plugin: the 24 publications, their
// interleaving with the 14 console lines, and the handling of short packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/testing/comma_locale.h>
#include <kestrovalin/testing/golden_file.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

using kestrovalin::testing::captureConsole;
using kestrovalin::testing::plugin;

// The names in the order of publication. The index here is also the index into Insert::values,
// which the tests below use as plain numbers.
const char* const kCatalogue[24] = {
    "version_major", "version_minor", "version_revision", "packet_number", "timecode",    "posx",
    "posy",          "posz",          "pan",              "tilt",          "roll",        "focus",
    "iris",          "zoom",          "focus_mapped",     "iris_mapped",   "zoom_mapped", "frontLensShift",
    "fovX",          "fovY",          "centerX",          "centerY",       "k1",          "k2"};

using kestrovalin::testing::readGoldenFile;

std::string dataPath(const std::string& name) { return std::string(KV_TEST_DATA_DIR) + "/insert/" + name; }

struct Insert {
  std::vector<kestrovalin::host::ValuePublication> values;
  kestrovalin::host::CapturedConsole console;
  // Set to -1 so that a call that never ran cannot pass for the status 0.
  std::int32_t status = -1;
};

// Runs one insertTrackdata call with a fresh recorder and captured console, so that runs share no
// results. The recorder is declared before the scope and so outlives its registration as the sink.
// The checksum is not looked at here; tests that need a valid packet check that themselves.
Insert insert(const std::vector<std::uint8_t>& packet, void* handle = nullptr, float passA = 0.0f,
              double passB = 0.0) {
  kestrovalin::host::CallbackRecorder recorder;
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  Insert result;
  result.console = captureConsole(
      [&] { result.status = plugin().insertTrackdata(handle, packet.data(), nullptr, passA, passB); });
  // Copied out now because the recorder ends with this function.
  result.values = recorder.values();
  return result;
}

// Comparing bits instead of floats tells 0 from -0 and lets a NaN equal itself.
std::vector<std::uint32_t> valueBits(const Insert& run) {
  std::vector<std::uint32_t> bits;
  for (const auto& v : run.values) bits.push_back(v.valueBits);
  return bits;
}

std::string formatValues(const Insert& run) {
  std::string text;
  char line[96];
  for (const auto& v : run.values) {
    std::snprintf(line, sizeof line, "%s 0x%08x\n", v.name, static_cast<unsigned>(v.valueBits));
    text += line;
  }
  return text;
}

// The worked example's console lines under a locale whose decimal point is a
// comma: every float carries the locale's point, as "%f" would print it, the
// values are unchanged. The Windows C runtime always has such a locale, so
// under Wine this is the DLL's own check, never skipped.
TEST(InsertTrackdata, WorkedExampleLinesTakeTheDecimalPointOfTheLocale) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  // Has to run before the locale object exists, so that these values are made under the usual
  // decimal point.
  const Insert plain = insert(packet);
  const kestrovalin::testing::CommaLocale locale;
#if defined(_WIN32)
  ASSERT_FALSE(locale.name().empty()) << "the C runtime knows no German or French locale";
#else
  if (locale.name().empty()) GTEST_SKIP() << "no locale with a decimal point other than '.' is installed";
#endif
  // The expected text below is built with a comma, so a locale with some other point would fail
  // there for the wrong reason.
  ASSERT_EQ(locale.point(), ",");
  const Insert comma = insert(packet);
  // Floats are on every line but the call's own, the version and maxLen.
  std::string expected;
  std::istringstream lines(readGoldenFile(dataPath("worked-example.stdout")));
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the start of the line. The three kinds of line named
    // here keep their dots; on the others every dot is taken for a decimal point.
    if (line.rfind("Kest Plugin: ", 0) != 0 && line.rfind("version: ", 0) != 0 && line.rfind("maxLen: ", 0) != 0)
      std::replace(line.begin(), line.end(), '.', ',');
    // getline drops the newline, so it is put back.
    expected += line + "\n";
  }
  // Makes sure that at least one dot was replaced; otherwise the next check would also pass if the
  // locale had no effect.
  EXPECT_NE(expected, readGoldenFile(dataPath("worked-example.stdout")));
  EXPECT_EQ(comma.console.out, expected);
  EXPECT_EQ(valueBits(comma), valueBits(plain));
}

TEST(InsertTrackdata, WorkedExamplePublishesTheGoldenValuesAndLines) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  ASSERT_EQ(packet[2], 0x32);
  std::int32_t flag = 0;
  const auto verify = captureConsole([&] { plugin().verifyChecksum(packet.data(), packet.size(), &flag); });
  // Shows that the worked example is a valid packet before its published values are compared.
  ASSERT_EQ(flag, 1) << verify.err;

  const Insert run = insert(packet);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.values.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_STREQ(run.values[i].name, kCatalogue[i]);
  EXPECT_EQ(formatValues(run), readGoldenFile(dataPath("worked-example.values")));
  EXPECT_EQ(run.console.out, readGoldenFile(dataPath("worked-example.stdout")));
  EXPECT_EQ(run.console.err, "");
}

TEST(InsertTrackdata, EmptyPayloadStillPublishesAll24AndWrites14Lines) {
  // The buffer holds the 10 header bytes and nothing else, so all the payload fields count as
  // missing and must not be read from it.
  const Insert run = insert(kestrovalin::testing::emptyPacket(0, 10));
  ASSERT_EQ(run.values.size(), 24u);
  EXPECT_EQ(formatValues(run), readGoldenFile(dataPath("empty-payload.values")));
  EXPECT_EQ(run.console.out, readGoldenFile(dataPath("empty-payload.stdout")));
}

// A packet carrying every field with distinct non-zero values, declaring
// `payloadLength` bytes of payload, in a buffer of 265 bytes.
std::vector<std::uint8_t> richPacket(std::uint8_t payloadLength) {
  // 265 is 10 header bytes plus 255, the most a one-byte payload length can declare. The buffer is
  // this large for every payloadLength, so bytes past the declared end are present and not zero.
  std::vector<std::uint8_t> packet = kestrovalin::testing::emptyPacket(payloadLength, 265);
  packet[3] = 9;
  packet[4] = 255;
  packet[5] = 17;
  packet[10] = 200;
  // Bytes 11 and 17 belong to the fields starting at 10 and 14, of which only the first byte
  // counts. They are set so that reading the whole field would give something other than 200 or
  // 77.
  packet[11] = 0xEE;
  packet[14] = 77;
  packet[17] = 0x99;
  // These fill fields 2 to 22, bytes 18 to 101. The two values of 1e9 and -1e9 land in fields 19
  // and 20, bytes 86 to 93, which are not published; being so large, they would stand out if they
  // were.
  const float floats[21] = {0.7f,  -2.5f, 1.25f, 0.4f, 0.9f,  -0.6f, 0.33f, 0.66f, 0.99f, 12.5f, -3.0f,
                            7.25f, 0.02f, 0.8f,  1.2f, 0.45f, 0.58f, 1e9f,  -1e9f, 0.03f, -0.01f};
  for (std::size_t i = 0; i < 21; ++i) kestrovalin::testing::putFloat(packet, kestrovalin::testing::kFieldOffset(2 + i), floats[i]);
  // Fills the rest with a pattern that wraps at 256: byte 102 becomes 3774 % 256 = 190.
  for (std::size_t i = 102; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 37);
  return packet;
}

TEST(InsertTrackdata, MissingFieldsPublishTheConversionOfZero) {
  // With payload length L the first min(23, L / 4) fields are read. The same
  // packet with every later field zeroed and all fields declared must publish
  // exactly the same values: a missing field counts as a field holding 0.
  for (int length : {0, 3, 4, 8, 20, 22, 32, 60, 84, 88, 90, 91, 92, 255}) {
    SCOPED_TRACE("payload_length " + std::to_string(length));
    const std::vector<std::uint8_t> shortPacket = richPacket(static_cast<std::uint8_t>(length));
    std::vector<std::uint8_t> zeroed = richPacket(255);
    // Division drops a field that is only partly declared, and the cap keeps 255 / 4 = 63 down to
    // the 23 fields there are.
    const std::size_t present = std::min(23, length / 4);
    // Length 22 gives 5 present fields, so zeroing starts at byte 30 although bytes 30 and 31 are
    // still declared.
    for (std::size_t i = 10 + 4 * present; i < zeroed.size(); ++i) zeroed[i] = 0;

    const Insert a = insert(shortPacket);
    const Insert b = insert(zeroed);
    EXPECT_EQ(valueBits(a), valueBits(b));
    // The console differs only in the declared-length line.
    const std::string maxLenA = "maxLen: " + std::to_string(length + 10) + "\n";
    std::string outB = b.console.out;
    // 12 is the length of "maxLen: 265" with its newline. If that line were missing, find would
    // return npos and replace would throw, failing the test.
    outB.replace(outB.find("maxLen: 265\n"), 12, maxLenA);
    EXPECT_EQ(a.console.out, outB);
  }
}

TEST(InsertTrackdata, PresentFieldsComeFromTheirOffsets) {
  const Insert full = insert(richPacket(92));
  ASSERT_EQ(full.values.size(), 24u);
  EXPECT_EQ(full.values[0].value(), 9.0f);
  EXPECT_EQ(full.values[1].value(), 255.0f);
  EXPECT_EQ(full.values[2].value(), 17.0f);
  EXPECT_EQ(full.values[3].value(), 200.0f);  // only the first byte of the field counts
  EXPECT_EQ(full.values[4].value(), 77.0f);
  // Positions 14 to 17 hold fields 11 to 14 as they are in the packet, without scaling.
  EXPECT_EQ(full.values[14].value(), 12.5f);
  EXPECT_EQ(full.values[15].value(), -3.0f);
  EXPECT_EQ(full.values[16].value(), 7.25f);
  EXPECT_EQ(full.values[17].value(), 0.02f);
  // k1 is published as four times its field and k2 as sixteen times. Both factors are powers of
  // two, so the products are exact and can be compared with ==.
  EXPECT_EQ(full.values[22].value(), 0.03f * 4.0f);
  EXPECT_EQ(full.values[23].value(), -0.01f * 16.0f);

  // Length 90 ends at byte 99. k1 in bytes 94 to 97 is complete, while k2 in bytes 98 to 101 has
  // only two declared bytes and counts as missing, although the buffer holds all four.
  const Insert ninety = insert(richPacket(90));
  EXPECT_EQ(ninety.values[22].valueBits, full.values[22].valueBits) << "k1 is read with payload length 90";
  EXPECT_EQ(ninety.values[23].value(), 0.0f) << "k2 is missing with payload length 90";
}

TEST(InsertTrackdata, IgnoresUninterpretedFieldsAndBytesPastTheFullPacket) {
  const Insert reference = insert(richPacket(255));
  // The fixed seed gives the same packets on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint8_t> packet = richPacket(255);
    for (std::size_t i = 86; i < 94; ++i) packet[i] = static_cast<std::uint8_t>(random());
    for (std::size_t i = 102; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(random());
    // Bytes 3 to 5 are left alone because they are published as the version, and byte 6 because it
    // carries the declared length. The checksum no longer fits afterwards, and insertTrackdata
    // must still give the same result.
    for (std::size_t i : {0, 1, 2, 7, 8, 9}) packet[i] = static_cast<std::uint8_t>(random());
    const Insert run = insert(packet);
    EXPECT_EQ(valueBits(run), valueBits(reference));
    EXPECT_EQ(run.console.out, reference.console.out);
  }
}

TEST(InsertTrackdata, ForwardsHandleAndPassThroughBitsUntouched) {
  struct Case {
    std::uint32_t a;
    std::uint64_t b;
  };
  const Case cases[] = {
      {0x7F800001u, 0x7FF0000000000001ull},  // signalling NaNs
      {0xFFC12345u, 0xFFF8DEADBEEF0001ull},  // quiet NaNs with payloads
      {0x80000000u, 0x8000000000000000ull},  // negative zeros
      {0x00000001u, 0x0000000000000001ull},  // smallest subnormals
      {0x3F800000u, 0x3FF0000000000000ull},
  };
  int handleTarget = 0;
  // The address is only compared, so any pointer will do; null must be handed on like any other.
  for (void* handle : {static_cast<void*>(&handleTarget), static_cast<void*>(nullptr)}) {
    for (const Case& c : cases) {
      float a;
      double b;
      // Copying the bytes sets the exact pattern, which a conversion from a number could not do
      // for a NaN.
      std::memcpy(&a, &c.a, 4);
      std::memcpy(&b, &c.b, 8);
      const Insert run = insert(kestrovalin::testing::workedExamplePacket(), handle, a, b);
      ASSERT_EQ(run.values.size(), 24u);
      for (const auto& v : run.values) {
        EXPECT_EQ(v.hostHandle, handle);
        EXPECT_EQ(v.passThroughABits, c.a) << v.name;
        EXPECT_EQ(v.passThroughBBits, c.b) << v.name;
      }
    }
  }
}

// The mapped lens values and the front lens shift are handed on unchanged,
// so a signalling NaN must arrive with its own bits: a detour through double
// or any arithmetic would quiet it.
TEST(InsertTrackdata, SignallingNansOfPassedOnFieldsKeepTheirBits) {
  struct Field {
    std::size_t packetField;  // index of the 4-byte payload field
    std::size_t published;    // position in the catalogue
  };
  // The positions are three higher than the field indexes because the three version values, taken
  // from the header, are published first. Field 11, at byte 54, is position 14.
  const Field fields[] = {{11, 14}, {12, 15}, {13, 16}, {14, 17}};  // focus_mapped .. frontLensShift
  // All four have a full exponent, a clear top mantissa bit and some lower bit set. Quieting would
  // set that top bit and turn 0x7F800001 into 0x7FC00001, so the comparison of bits would notice
  // it.
  const std::uint32_t signallingNans[] = {0x7F800001u, 0xFF800001u, 0x7FA5A5A5u, 0x7FBFFFFFu};
  for (const Field& field : fields) {
    for (const std::uint32_t bits : signallingNans) {
      std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
      kestrovalin::testing::putBits(packet, kestrovalin::testing::kFieldOffset(field.packetField), bits);
      kestrovalin::testing::fixChecksum(packet);
      const Insert run = insert(packet);
      ASSERT_EQ(run.values.size(), 24u);
      EXPECT_STREQ(run.values[field.published].name, kCatalogue[field.published]);
      EXPECT_EQ(run.values[field.published].valueBits, bits)
          << kCatalogue[field.published] << " from 0x" << std::hex << bits;
    }
  }
}

TEST(InsertTrackdata, PublishesUnderTheDeclaredStringObjects) {
  kestrovalin::host::CallbackRecorder recorder;
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  captureConsole([&] {
    plugin().initializeParameterNames(nullptr);
    // The temporary packet lives until the end of this statement, which covers the whole call.
    plugin().insertTrackdata(nullptr, kestrovalin::testing::workedExamplePacket().data(), nullptr, 0.0f, 0.0);
  });
  ASSERT_EQ(recorder.names().size(), 24u);
  ASSERT_EQ(recorder.values().size(), 24u);
  // Compares pointers, not text: a host may recognise a value by the address of the name it was
  // declared with.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(recorder.values()[i].name, recorder.names()[i].name);
}

TEST(InsertTrackdata, SamePacketGivesTheSameCallsAndLines) {
  const std::vector<std::uint8_t> packet = richPacket(92);
  const Insert first = insert(packet);
  const Insert second = insert(packet);
  EXPECT_EQ(formatValues(first), formatValues(second));
  EXPECT_EQ(first.console.out, second.console.out);
  EXPECT_EQ(std::count(first.console.out.begin(), first.console.out.end(), '\n'), 14);
}

// A host whose callback prints: its lines land between the plugin's lines.
class PrintingSink final : public kestrovalin::host::CallbackSink {
 public:
  // The brackets keep a callback's line apart from a plugin line starting with the same word, such
  // as <packet_number> and packet_number.
  void onValue(const kestrovalin::host::ValuePublication& call) noexcept override { std::printf("<%s>\n", call.name); }
};

TEST(InsertTrackdata, EachLineFollowsItsGroupOfPublications) {
  PrintingSink sink;
  kestrovalin::host::ScopedCallbackSink scope(sink);
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  // Both streams are captured into one text, so the order in which the lines were written can be
  // checked.
  const auto console = captureConsole(
      [&] { plugin().insertTrackdata(nullptr, packet.data(), nullptr, 0.0f, 0.0); },
      kestrovalin::host::ConsoleCapture::Mode::Merged);

  // Keep the first word of each plugin line and each callback marker.
  std::vector<std::string> sequence;
  std::istringstream lines(console.out);
  // Cuts at the first space or colon, so "maxLen: 102" becomes "maxLen". A callback line has
  // neither and stays whole, as substr accepts npos for the length.
  for (std::string line; std::getline(lines, line);) sequence.push_back(line.substr(0, line.find_first_of(" :")));
  // 38 entries, 24 callbacks and 14 plugin lines. A group's line comes only after all its values
  // are published; the opening line comes before any value, and maxLen and [pan,tilt,roll] follow
  // another line directly.
  const std::vector<std::string> expected = {
      "Kest",        "<version_major>",  "<version_minor>", "<version_revision>", "version",   "maxLen",
      "<packet_number>", "<timecode>",   "packet_number",   "timecode",           "<posx>",    "<posy>",
      "<posz>",      "pos[x,y,z]",       "<pan>",           "<tilt>",             "<roll>",    "rot[x,y,z]",
      "[pan,tilt,roll]", "<focus>",      "<iris>",          "<zoom>",             "FIZ",       "<focus_mapped>",
      "<iris_mapped>", "<zoom_mapped>",  "FIZ",             "<frontLensShift>",   "frontLensShift",
      "<fovX>",      "<fovY>",           "[fovX,",          "<centerX>",          "<centerY>", "[centerX,",
      "<k1>",        "<k2>",             "[k1,"};
  EXPECT_EQ(sequence, expected);
}

}  // namespace
