// Two host threads under different locales (uselocale) call InsertTrackdata
// at the same time: every float on every line carries the decimal point of
// the thread that wrote it, as snprintf("%f") on that thread would.
#include <gtest/gtest.h>

#include <locale.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/golden_file.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";
constexpr int kCallsPerThread = 10000;

std::string golden(const std::string& name) {
  return kestrovalin::testing::readGoldenFile(std::string(KV_TEST_DATA_DIR) + "/insert/" + name);
}

// The lines of an InsertTrackdata golden file, with "," for the decimal
// point in the lines that show floats (all but the progress, version and
// declared-length lines).
std::vector<std::string> goldenLines(const std::string& name, bool comma) {
  std::vector<std::string> lines;
  const std::string text = golden(name);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t next = text.find('\n', start) + 1;
    std::string line = text.substr(start, next - start);
    const bool showsFloats = line.rfind("Kest Plugin: ", 0) != 0 && line.rfind("version: ", 0) != 0 &&
                             line.rfind("maxLen: ", 0) != 0;
    if (comma && showsFloats) {
      for (char& c : line) {
        if (c == '.') c = ',';
      }
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, nullptr)) {}
  ~ThreadLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

TEST(ThreadLocale, EveryLineCarriesTheDecimalPointOfItsThread) {
  const ThreadLocale comma(kCommaLocale);
  if (comma.get() == nullptr) {
    GTEST_SKIP() << "locale " << kCommaLocale << " is not installed; make it with: localedef -i de_DE -f UTF-8 "
                 << kCommaLocale << " (./project.sh setup does)";
  }
  const ThreadLocale fullStop("C");
  ASSERT_NE(fullStop.get(), nullptr);

  // Each thread decodes its own packet; no float line of one packet equals a
  // float line of the other, whatever the point.
  const std::vector<std::uint8_t> fullStopPacket = kestrovalin::testing::workedExamplePacket();
  std::vector<std::uint8_t> commaPacket = kestrovalin::testing::emptyPacket(0, 10);
  kestrovalin::testing::fixChecksum(commaPacket);

  std::map<std::string, long> expected;
  for (const std::string& line : goldenLines("worked-example.stdout", false)) expected[line] += kCallsPerThread;
  for (const std::string& line : goldenLines("empty-payload.stdout", true)) expected[line] += kCallsPerThread;

  std::atomic<int> waiting{2};
  const auto hostThread = [&](locale_t locale, const std::vector<std::uint8_t>& packet) {
    uselocale(locale);
    waiting.fetch_sub(1);
    while (waiting.load() > 0) {
    }
    for (int i = 0; i < kCallsPerThread; ++i) {
      kestrovalin::testing::plugin().insertTrackdata(nullptr, packet.data(), nullptr, 0.0f, 0.0);
    }
    uselocale(LC_GLOBAL_LOCALE);
  };
  kestrovalin::testing::plugin();
  const kestrovalin::host::CapturedConsole console = kestrovalin::testing::captureConsole([&] {
    std::thread first(hostThread, fullStop.get(), std::cref(fullStopPacket));
    std::thread second(hostThread, comma.get(), std::cref(commaPacket));
    first.join();
    second.join();
  });

  std::map<std::string, long> written;
  for (std::size_t start = 0; start < console.out.size();) {
    const std::size_t end = console.out.find('\n', start);
    const std::size_t next = end == std::string::npos ? console.out.size() : end + 1;
    ++written[console.out.substr(start, next - start)];
    start = next;
  }
  long unexpected = 0;
  for (const auto& [line, count] : written) {
    if (expected.count(line) == 0 && ++unexpected <= 5) ADD_FAILURE() << count << " x unexpected line: " << line;
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(console.err, "");
}

}  // namespace
