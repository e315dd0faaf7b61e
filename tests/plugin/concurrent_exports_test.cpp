// Eight host threads call all seven exports at the same time, each with its
// own packets and its own host handle. Each thread's callbacks must carry
// exactly its own values in its own order, and every console line must come
// out whole: the plugin keeps no state and shares nothing but the streams.
// Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>
#include <kestrovalin/host/callbacks.h>

namespace {

constexpr int kThreads = 8;
constexpr int kPacketsPerThread = 4;
constexpr int kRounds = 50;  // each thread runs kRounds * kPacketsPerThread iterations
// With 50 rounds over 4 packets a thread runs 200 iterations, and iteration i uses packet i % 4.
// Each packet is thus used exactly kRounds times, which the expected line counts below rely on.
constexpr int kIterations = kRounds * kPacketsPerThread;

// The host handle of one thread: what its callbacks delivered, and the
// answers of the query exports that were not as documented.
struct ThreadRecord {
  // Both lists grow in call order, 24 entries per iteration, so entry i * 24 + v is call v of
  // iteration i.
  std::vector<kestrovalin::host::NameDeclaration> names;
  std::vector<kestrovalin::host::ValuePublication> values;
  int wrongAnswers = 0;
};

// Hands every callback to the record its host handle points at; each record
// is touched only by its own thread.
class PerHandleSink final : public kestrovalin::host::CallbackSink {
 public:
  void onName(const kestrovalin::host::NameDeclaration& call) noexcept override {
    // The cast holds because iteration() passes the address of its ThreadRecord as host handle to
    // both initializeParameterNames and insertTrackdata. A null or other handle would be
    // dereferenced here as a record.
    static_cast<ThreadRecord*>(call.hostHandle)->names.push_back(call);
  }
  void onValue(const kestrovalin::host::ValuePublication& call) noexcept override {
    static_cast<ThreadRecord*>(call.hostHandle)->values.push_back(call);
  }
};

// What one host thread sends. It is built before the threads start and then only read, so it needs
// no lock.
struct ThreadInput {
  std::vector<std::uint8_t> packets[kPacketsPerThread];
  std::vector<std::uint8_t> badPacket;
  float passThroughA;
  double passThroughB;
};

ThreadInput inputOf(int thread) {
  ThreadInput input;
  for (int k = 0; k < kPacketsPerThread; ++k) {
    std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
    // The number is unique over all threads and packets: thread 2 with k = 1 gives 9, and the
    // highest, thread 7 with k = 3, gives 31, well inside a byte. A value delivered to the wrong
    // thread therefore shows.
    packet[kestrovalin::testing::kFieldOffset(0)] = static_cast<std::uint8_t>(thread * kPacketsPerThread + k);  // packet_number
    packet[kestrovalin::testing::kFieldOffset(1)] = static_cast<std::uint8_t>(thread);                          // timecode
    kestrovalin::testing::putFloat(packet, kestrovalin::testing::kFieldOffset(2), 0.25f * static_cast<float>(thread));       // translation x
    kestrovalin::testing::putFloat(packet, kestrovalin::testing::kFieldOffset(14), 0.001f * static_cast<float>(k + 1));       // frontLensShift
    // Has to come after the last edit of the packet, since iteration() counts any flag other than
    // 1 for these packets as a wrong answer.
    kestrovalin::testing::fixChecksum(packet);
    input.packets[k] = packet;
  }
  input.badPacket = input.packets[0];
  // The byte moves by 1 for thread 0 up to 8 for thread 7. That is never a multiple of 256, so
  // even after wrapping it differs from the valid packet's byte.
  input.badPacket[2] = static_cast<std::uint8_t>(input.badPacket[2] + 1 + thread);
  // Halves and eighths are exact in binary, so the bits can be compared. Thread 3 passes 3.5 and
  // -3.125.
  input.passThroughA = static_cast<float>(thread) + 0.5f;
  input.passThroughB = -static_cast<double>(thread) - 0.125;
  return input;
}

// One iteration of a host thread: every export once, the query answers
// checked on the spot.
void iteration(const kestrovalin::host::PluginExports& p, const ThreadInput& input, int k, ThreadRecord& record) {
  char name[16];
  if (p.getName(name, sizeof name) != 0 || std::strcmp(name, "kestrovalin_dll") != 0) ++record.wrongAnswers;
  // Starts at -1, which is none of the expected numbers, so an output the export leaves untouched
  // is counted as wrong.
  std::int32_t version[4] = {-1, -1, -1, -1};
  p.getRiloVersion(&version[0], &version[1], &version[2], &version[3]);
  if (version[0] != 1 || version[1] != 1 || version[2] != 0 || version[3] != 0) ++record.wrongAnswers;
  std::int32_t param1 = 0, param5 = 0;
  // Every parameter starts at a value other than the expected one; param3 and param4 start at 1
  // because their default is 0.
  std::uint8_t param2 = 0, param3 = 1, param4 = 1, param6 = 0, param7 = 0;
  p.setDefaultParams(&param1, &param2, &param3, &param4, &param5, &param6, &param7);
  if (param1 != 64000 || param2 != 8 || param3 != 0 || param4 != 0 || param5 != 134 || param6 != 10 || param7 != 13)
    ++record.wrongAnswers;
  if (p.loadDefaultTickCount() != 0) ++record.wrongAnswers;
  if (p.initializeParameterNames(&record) != 0) ++record.wrongAnswers;
  const std::vector<std::uint8_t>& packet = input.packets[k];
  std::int32_t flag = 0;
  p.verifyChecksum(packet.data(), packet.size(), &flag);
  if (flag != 1) ++record.wrongAnswers;
  if (p.insertTrackdata(&record, packet.data(), nullptr, input.passThroughA, input.passThroughB) != 0)
    ++record.wrongAnswers;
  // flag still holds 1 from the valid packet, so the export has to write the 0 itself to pass.
  p.verifyChecksum(input.badPacket.data(), input.badPacket.size(), &flag);
  if (flag != 0) ++record.wrongAnswers;
}

// Adds `times` to the count of each line in the text. The newline belongs to the key, so a torn or
// glued line becomes a key of its own: "a\nb" counts "a\n" and "b" once each.
void countLines(const std::string& text, long times, std::map<std::string, long>& counts) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // A last line without newline ends at the end of the text. Without this case npos + 1 would
    // wrap to 0 and the loop would start over forever.
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    counts[text.substr(start, next - start)] += times;
    start = next;
  }
}

// Names are compared as pointers, so the same string object must arrive, not just equal text. The
// numbers are compared as bits, which tells 0 from -0 and lets equal NaNs match.
bool samePublication(const kestrovalin::host::ValuePublication& a, const kestrovalin::host::ValuePublication& b) {
  return a.hostHandle == b.hostHandle && a.name == b.name && a.valueBits == b.valueBits &&
         a.passThroughABits == b.passThroughABits && a.passThroughBBits == b.passThroughBBits;
}

TEST(ConcurrentExports, EightThreadsKeepTheirOwnValuesAndWholeLines) {
  const kestrovalin::host::PluginExports& p = kestrovalin::testing::plugin();
  PerHandleSink sink;
  kestrovalin::host::ScopedCallbackSink scope(sink);

  std::vector<ThreadInput> inputs;
  // Sized once and not resized later, because the addresses of the elements serve as host handles
  // and are compared again at the end.
  std::vector<ThreadRecord> records(kThreads);
  for (int t = 0; t < kThreads; ++t) inputs.push_back(inputOf(t));

  // What each iteration gives when it runs alone.
  std::vector<std::vector<kestrovalin::host::ValuePublication>> referenceValues(kThreads * kPacketsPerThread);
  std::vector<kestrovalin::host::NameDeclaration> referenceNames;
  std::map<std::string, long> expectedOut, expectedErr;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kPacketsPerThread; ++k) {
      ThreadRecord& record = records[static_cast<std::size_t>(t)];
      // The lone run uses the same record as the thread will, so the reference values already
      // carry the right host handle.
      const kestrovalin::host::CapturedConsole alone = kestrovalin::testing::captureConsole([&] { iteration(p, inputs[t], k, record); });
      ASSERT_EQ(record.wrongAnswers, 0);
      ASSERT_EQ(record.values.size(), 24u);
      ASSERT_EQ(record.names.size(), 24u);
      referenceValues[static_cast<std::size_t>(t * kPacketsPerThread + k)] = record.values;
      referenceNames = record.names;
      // One lone run stands for the kRounds times its packet comes up in the threaded run.
      countLines(alone.out, kRounds, expectedOut);
      countLines(alone.err, kRounds, expectedErr);
      // Emptied so that the next lone run again ends with exactly 24 entries, and the threaded run
      // starts from none.
      record.values.clear();
      record.names.clear();
    }
  }
  for (ThreadRecord& record : records) {
    // Room for all 200 * 24 = 4800 entries, so the callbacks do not reallocate while the threads
    // run.
    record.values.reserve(kIterations * 24);
    record.names.reserve(kIterations * 24);
  }

  std::atomic<int> waiting{kThreads};
  const auto hostThread = [&](int t) {
    ThreadRecord& record = records[static_cast<std::size_t>(t)];
    waiting.fetch_sub(1);
    // Each thread spins until the last one has counted itself down, so that all eight enter the
    // loop together and their calls really overlap.
    while (waiting.load() > 0) {
    }
    for (int i = 0; i < kIterations; ++i) iteration(p, inputs[static_cast<std::size_t>(t)], i % kPacketsPerThread, record);
  };
  const kestrovalin::host::CapturedConsole console = kestrovalin::testing::captureConsole([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(hostThread, t);
    // Joining inside the capture keeps all output of the threads in it, and makes the records
    // readable without a lock afterwards.
    for (std::thread& thread : threads) thread.join();
  });

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const ThreadRecord& record = records[static_cast<std::size_t>(t)];
    EXPECT_EQ(record.wrongAnswers, 0);
    ASSERT_EQ(record.names.size(), static_cast<std::size_t>(kIterations) * 24u);
    // Must stop the test on a wrong size, since the loops below index up to entry 4799.
    ASSERT_EQ(record.values.size(), static_cast<std::size_t>(kIterations) * 24u);
    int wrongNames = 0, wrongValues = 0;
    for (std::size_t n = 0; n < record.names.size(); ++n) {
      const kestrovalin::host::NameDeclaration& got = record.names[n];
      if (got.hostHandle != &record || got.name != referenceNames[n % 24].name) ++wrongNames;
    }
    for (int i = 0; i < kIterations; ++i) {
      // Thread 2 in iteration 5 used its packet 1, so its reference is entry 2 * 4 + 1 = 9.
      const auto& want = referenceValues[static_cast<std::size_t>(t * kPacketsPerThread + i % kPacketsPerThread)];
      for (std::size_t v = 0; v < 24; ++v) {
        if (!samePublication(record.values[static_cast<std::size_t>(i) * 24 + v], want[v])) ++wrongValues;
      }
    }
    EXPECT_EQ(wrongNames, 0);
    EXPECT_EQ(wrongValues, 0);
  }

  std::map<std::string, long> writtenOut, writtenErr;
  countLines(console.out, 1, writtenOut);
  countLines(console.err, 1, writtenErr);
  // The order of lines from different threads is left open; only the text of each line and how
  // often it appears must match.
  EXPECT_EQ(writtenOut, expectedOut);
  EXPECT_EQ(writtenErr, expectedErr);
}

}  // namespace
