#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/float_patterns.h>
#include <kestrovalin/testing/scratch_folder.h>
#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/files.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {
namespace {

using Fields = std::vector<std::string>;
using testing::readFile;

using testing::bitsOf;

// compare and --truth read their CSVs line by line: a last line without a
// newline is a line, and a line longer than any read buffer comes whole.
TEST(ReadLine, GivesEveryLineWithOrWithoutANewlineAtTheEnd) {
  const std::string longLine(5000, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ended by a newline", "time,index\n,0\n", {"time,index", ",0"}},
      {"no newline at the end", "time,index\n,0", {"time,index", ",0"}},
      {"a long last line", "a\n" + longLine, {"a", longLine}},
      {"an empty line kept", "a\n\nb", {"a", "", "b"}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    testing::ScratchFolder folder;
    const std::string path = folder.file("lines.csv");
    testing::writeFile(path, c.bytes);
    std::FILE* file = openFile(path, "rb");
    ASSERT_NE(file, nullptr) << path;
    std::vector<std::string> lines;
    std::string line;
    while (readLine(file, path, line)) lines.push_back(line);
    std::fclose(file);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(FloatText, ReadsBackToTheSameFloat) {
  const float values[] = {0.0f,  -0.0f, 1.0f,    0.1f,     1.0f / 3.0f, -123456.789f, 16777217.0f, FLT_MAX,
                          -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1e-40f, 3.4028233e38f, 2.8e-45f, 1e10f};
  for (float v : values) {
    const std::string text = floatText(v);
    EXPECT_EQ(bitsOf(std::strtof(text.c_str(), nullptr)), bitsOf(v)) << text;
  }
}

TEST(FloatText, IsTheNineDigitFormAndNamesNonFiniteValues) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1"},
      {0.1f, "0.100000001"},
      {-0.0f, "-0"},
      {-FLT_MAX, "-3.40282347e+38"},
      {FLT_TRUE_MIN, "1.40129846e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatText(c.value), c.text);
}

// Halfway cases: the exact value lies halfway between two nine-digit texts
// and rounds to the even one, as printf does.
TEST(FloatText, RoundsHalfwayValuesToEven) {
  const struct {
    std::uint32_t bits;
    const char* text;
  } cases[] = {
      {0x416EF000u, "14.9335938"},  // 14.93359375
      {0x42E22400u, "113.070312"},  // 113.0703125
      {0x43200200u, "160.007812"},  // 160.0078125
      {0x4483BE80u, "1053.95312"},  // 1053.953125
      {0xC4A2AD80u, "-1301.42188"},  // -1301.421875
  };
  for (const auto& c : cases) {
    const float value = testing::floatFromBits(c.bits);
    EXPECT_EQ(floatText(value), c.text) << std::hex << c.bits;
  }
}

// The cheap form of bench/csv_float_sweep: the edges of every binade of both
// signs and random bit patterns give printf's "%.9g" bytes and read back.
TEST(FloatText, MatchesPrintfAndReadsBackOverBinadeEdgesAndRandomPatterns) {
  std::vector<std::uint32_t> patterns = kestrovalin::testing::binadeEdgePatterns(16);
  std::mt19937 random(20261224u);
  for (int i = 0; i < 200000; ++i) patterns.push_back(static_cast<std::uint32_t>(random()));
  int failures = 0;
  for (const std::uint32_t bits : patterns) {
    const float value = testing::floatFromBits(bits);
    char expected[64];
    if (std::isnan(value))
      std::snprintf(expected, sizeof expected, "nan");
    else if (std::isinf(value))
      std::snprintf(expected, sizeof expected, "%s", value > 0 ? "inf" : "-inf");
    else
      std::snprintf(expected, sizeof expected, "%.9g", static_cast<double>(value));
    char text[kFloatTextRoom];
    const std::string written(text, writeFloatText(value, text));
    const float back = std::strtof(written.c_str(), nullptr);
    const bool readsBack = std::isnan(value) ? std::isnan(back) : bitsOf(back) == bits;
    if ((written != expected || !readsBack) && ++failures <= 10)
      ADD_FAILURE() << std::hex << bits << ": \"" << written << "\", printf \"" << expected << "\"";
  }
  EXPECT_EQ(failures, 0);
}

// The CSV's time column: the bytes std::to_chars writes for "%.6f" (printf's
// in the C locale), over the values its short way takes (below 2^44 with a
// fraction), ties of millionths (odd multiples of 1/128), and those it
// hands on (whole, tiny, huge and non-finite values).
TEST(SecondsText, IsPrintfsSixDecimalsAtTiesEdgesAndRandomTimes) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.5,
                                1e-7,
                                -1e-9,
                                4.9999999999999996e-7,
                                5e-7,
                                0.9999995,
                                0.99999949999999994,
                                1700000000.0166667,
                                -1700000000.0166667,
                                17592186044415.999,
                                17592186044416.5,
                                4503599627370495.5,
                                9007199254740991.0,
                                9007199254740992.0,
                                1e300,
                                -1e300,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  for (int odd = 1; odd < 256; odd += 2) {
    values.push_back(odd / 128.0);
    values.push_back(1700000000.0 + odd / 128.0);
    values.push_back(-(12345.0 + odd / 128.0));
  }
  std::mt19937_64 random(20261224u);
  std::uniform_real_distribution<double> times(0.0, 4e9);
  for (int i = 0; i < 200000; ++i) {
    const double time = times(random);
    values.push_back(time);
    values.push_back(std::ldexp(time, -static_cast<int>(random() % 60)));
    values.push_back(-std::nextafter(time, 0.0));
  }
  int failures = 0;
  for (const double value : values) {
    char expected[kMaxSecondsText];
    const std::string wanted(expected,
                             std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed, 6).ptr);
    char text[kMaxSecondsText];
    const std::string written(text, writeSecondsText(value, text));
    if (written != wanted && ++failures <= 10) ADD_FAILURE() << value << ": \"" << written << "\", wanted \"" << wanted << "\"";
  }
  EXPECT_EQ(failures, 0);
}

TEST(CsvField, QuotesOnlyWhatNeedsItAndSplitReadsEveryFieldBack) {
  const struct {
    std::string text;
    std::string field;
  } cases[] = {
      {"posx", "posx"},
      {"", ""},
      {"a b", "a b"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\""},
      {",", "\",\""},
  };
  Fields all;
  std::string line;
  for (const auto& c : cases) {
    EXPECT_EQ(csvField(c.text), c.field);
    EXPECT_EQ(splitCsvLine(c.field), Fields{c.text}) << c.field;
    all.push_back(c.text);
    line += (line.empty() ? "" : ",") + csvField(c.text);
  }
  EXPECT_EQ(splitCsvLine(line), all) << line;
}

TEST(SplitCsvLine, SplitsAtEveryCommaOutsideQuotes) {
  const struct {
    std::string line;
    Fields fields;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"index,time,fault", {"index", "time", "fault"}},
      {"1,,3,", {"1", "", "3", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"x,\"\"", {"x", ""}},
      {"a\"b,c", {"a\"b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCsvLine(c.line), c.fields) << c.line;
}

TEST(SplitCsvLine, RefusesAQuotedFieldThatIsNotClosedProperly) {
  for (const std::string line : {"\"", "\"abc", "a,\"b", "\"a\"b,c", "\"a\"\"", "\"a\" ,b"})
    EXPECT_EQ(splitCsvLine(line), std::nullopt) << line;
}

TEST(CsvFile, WritesTheHeaderAndEachLineWithLineFeeds) {
  const std::string path = ::testing::TempDir() + "csv_file_test.csv";
  CsvFile file(path, "a,b");
  file.writeLine("1,2");
  file.writeLine("");
  file.close();
  file.close();
  EXPECT_EQ(readFile(path), "a,b\n1,2\n\n");
  std::remove(path.c_str());
}

// Lines built in place and lines copied in, short and long (one longer than
// a whole gathering), across many hand-overs, by the writing thread and by a
// background writer: the file holds each, whole and in order, and every
// line is counted once on disk.
TEST(CsvFile, KeepsLinesBuiltInPlaceAndCopiedInOrderAcrossHandOvers) {
  for (const bool inBackground : {false, true}) {
    SCOPED_TRACE(inBackground ? "background writer" : "the writing thread");
    const std::string path = ::testing::TempDir() + "csv_file_in_place_test.csv";
    std::string expected = "h\n";
    {
      BackgroundWriter background;
      CsvFile file(path, "h", inBackground ? &background : nullptr);
      const std::size_t sizes[] = {0, 1, 250, 4095, 70000, 3, 64 * 1024, 17};
      std::uint64_t lines = 1;
      for (int round = 0; round < 40; ++round) {
        for (std::size_t size : sizes) {
          std::string line(size, static_cast<char>('a' + (round + size) % 26));
          if (size > 0) line.front() = '<', line.back() = '>';
          if ((round + size) % 2 == 0) {
            char* at = file.lineRoom(size + 8);  // more room than the line takes
            std::memcpy(at, line.data(), size);
            file.endLine(at + size);
          } else {
            file.writeLine(line);
          }
          expected += line + "\n";
          ++lines;
        }
      }
      file.close();
      EXPECT_EQ(file.linesOnDisk(), lines);
    }
    const std::string written = readFile(path);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the file differs from the lines written";
    std::remove(path.c_str());
  }
}

TEST(CsvFile, NamesTheFileItCannotCreate) {
  const std::string path = ::testing::TempDir() + "no-such-folder/x.csv";
  try {
    CsvFile file(path, "a");
    FAIL() << "created " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot create: ", 0), 0u) << e.what();
  }
}

#ifndef _WIN32
// Also when the hand-overs run in the background, the failure reaches the
// writing thread, by a later line, flush or close at the latest, and no line
// counts as on disk.
TEST(CsvFile, NamesTheFileAndTheReasonWhenTheDeviceIsFull) {
  enum class Step { Lines, Flush, Close };
  for (const bool inBackground : {false, true}) {
    for (Step step : {Step::Lines, Step::Flush, Step::Close}) {
      SCOPED_TRACE(std::string(inBackground ? "background writer, step " : "step ") +
                   std::to_string(static_cast<int>(step)));
      BackgroundWriter background;
      std::optional<CsvFile> file;
      try {
        file.emplace("/dev/full", "header", inBackground ? &background : nullptr);
        if (step == Step::Lines)
          for (int i = 0; i < 10000; ++i) file->writeLine(std::string(100, 'x'));
        if (step == Step::Flush) file->flush();
        file->close();
        ADD_FAILURE() << "no write error reported";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/full: cannot write: " + std::string(std::strerror(ENOSPC)));
      }
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->linesOnDisk(), 0u);
      // Once failed, the file takes no more lines.
      EXPECT_THROW(file->writeLine("more"), std::runtime_error);
    }
  }
}

// The descriptor that opening a file gets now: the lowest free one.
int lowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}

// A header longer than one hand-over is written by the constructor: when the
// device refuses it, the constructor throws the reason and leaves no
// descriptor open (no destructor runs for a file not made).
TEST(CsvFile, AHeaderTheDeviceRefusesLeavesNoDescriptorOpen) {
  const int free = lowestFreeDescriptor();
  ASSERT_GE(free, 0) << std::strerror(errno);
  try {
    CsvFile file("/dev/full", std::string(100000, 'h'));
    ADD_FAILURE() << "no write error reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "/dev/full: cannot write: " + std::string(std::strerror(ENOSPC)));
  }
  EXPECT_EQ(lowestFreeDescriptor(), free) << "a descriptor was left open";
}
#endif

}  // namespace
}  // namespace kestrovalin::foundation
