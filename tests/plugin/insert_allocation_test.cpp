// InsertTrackdata and VerifyChecksum make no heap allocation: this executable
// interposes the C allocator and counts calls made while a counter is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <iostream>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

extern "C" {
// The C library's own entry points. The replacements below forward to them, because calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

// Runs inside the replaced allocation functions, so it must not allocate itself; it touches
// nothing but the two atomics.
void note() noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  note();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  note();
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}
}

namespace {

// Counts the calls of every thread while `call` runs. It must not be nested: the inner use would
// reset the counter and disarm it for the rest of the outer one.
template <typename Call>
int allocationsDuring(Call&& call) {
  g_allocations = 0;
  g_counting = true;
  call();
  g_counting = false;
  return g_allocations.load();
}

// Shows that the replacements are really in use; without this, the zero expected in the next test
// would prove nothing.
TEST(Allocation, CounterSeesAllocations) {
  EXPECT_GE(allocationsDuring([] { std::free(std::malloc(16)); }), 1);
}

TEST(Allocation, PacketPathAllocatesNothing) {
  // The console goes to an already open file; the streams' buffers exist
  // before counting starts.
  kestrovalin::host::CallbackRecorder recorder(64);
  kestrovalin::host::ScopedCallbackSink scope(recorder);
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  std::vector<std::uint8_t> bad = packet;
  // One flipped bit with the checksum left as it was, so the failure path is measured too.
  bad[40] ^= 1;
  const auto& api = kestrovalin::testing::plugin();
  std::int32_t flag = 0;
  // Starts at -1, so the test fails if the counting is never reached.
  int allocations = -1;
  const auto console = kestrovalin::testing::captureConsole([&] {
    // Warm up the streams once, then count.
    api.verifyChecksum(packet.data(), packet.size(), &flag);
    api.insertTrackdata(nullptr, packet.data(), nullptr, 0.0f, 0.0);
    // Drops the 24 warm-up values; the 24 expected at the end then come from the one counted
    // insert.
    recorder.clear();
    allocations = allocationsDuring([&] {
      api.verifyChecksum(packet.data(), packet.size(), &flag);
      api.insertTrackdata(nullptr, packet.data(), nullptr, 0.0f, 0.0);
      api.verifyChecksum(bad.data(), bad.size(), &flag);
      api.verifyChecksum(bad.data(), 5, &flag);
    });
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(recorder.values().size(), 24u);
  // Confirms that the counted calls did reach the line written for a wrong checksum.
  EXPECT_NE(console.err.find("checksum is incorrect"), std::string::npos);
}

}  // namespace
