// The writer thread of the live outputs: order, the bound on what it queues,
// and its signals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/testing/failing_allocation.h>

namespace kestrovalin::foundation {
namespace {

// Jobs handed from one thread run one at a time in the order handed, and
// drain() makes what each did visible without any other synchronisation.
TEST(BackgroundWriter, RunsJobsInTheOrderHandedAndDrainShowsWhatTheyDid) {
  BackgroundWriter writer;
  std::vector<int> ran;  // touched by the jobs only until drain()
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1000; ++i)
      writer.hand(16, [&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        ran.push_back(round * 1000 + i);
        running.fetch_sub(1);
      });
    writer.drain();
    ASSERT_EQ(ran.size(), static_cast<std::size_t>((round + 1) * 1000));
  }
  EXPECT_FALSE(overlapped);
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i)) << "job " << i << " ran out of order";
}

// With room for one job of 10 bytes, a job is handed only once the one
// before it has run: while job k runs, at most k + 1 hand() calls have
// returned. A job larger than the bound still passes, alone.
TEST(BackgroundWriter, HandWaitsWhileTheQueueWouldPassItsBound) {
  for (const std::size_t bytes : {std::size_t{10}, std::size_t{25}}) {
    SCOPED_TRACE(bytes);
    BackgroundWriter writer(10);
    std::atomic<int> handed{0};
    std::vector<int> handedWhenRunning;
    constexpr int kJobs = 200;
    for (int k = 0; k < kJobs; ++k) {
      writer.hand(bytes, [&] { handedWhenRunning.push_back(handed.load()); });
      handed.fetch_add(1);
    }
    writer.drain();
    ASSERT_EQ(handedWhenRunning.size(), static_cast<std::size_t>(kJobs));
    for (int k = 0; k < kJobs; ++k) EXPECT_LE(handedWhenRunning[k], k + 1) << "job " << k;
  }
}

// The destructor runs what is still queued: nothing handed is lost.
TEST(BackgroundWriter, EndsOnlyAfterEveryJobHandedRan) {
  std::vector<int> ran;
  {
    BackgroundWriter writer;
    for (int i = 0; i < 10000; ++i) writer.hand(1, [&ran, i] { ran.push_back(i); });
  }
  ASSERT_EQ(ran.size(), 10000u);
  EXPECT_EQ(ran.back(), 9999);
}

#if !defined(_WIN32)
// The signals the calling thread blocks.
sigset_t blockedSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}
#endif

// A hand() that fails, here on an allocation of the first one, which starts
// the thread, queues nothing: the caller, told of the failure, does not have
// the job run behind its back by the next hand(). The calling thread's signal
// mask is the one it had.
TEST(BackgroundWriter, AHandOverThatFailsQueuesNothing) {
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    BackgroundWriter writer;
    std::vector<int> ran;  // touched by the jobs only until drain()
    ran.reserve(2);        // a job allocates nothing: the failing allocation is hand()'s
#if !defined(_WIN32)
    const sigset_t before = blockedSignals();
#endif
    bool failed = false;
    testing::failAllocation(n);
    try {
      writer.hand(1, [&ran] { ran.push_back(1); });
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    const bool met = !testing::takeBackAllocationFailure();
#if !defined(_WIN32)
    const sigset_t after = blockedSignals();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
      EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
#endif
    writer.hand(1, [&ran] { ran.push_back(2); });
    writer.drain();
    const std::vector<int> expected = failed ? std::vector<int>{2} : std::vector<int>{1, 2};
    EXPECT_EQ(ran, expected);
    if (!met) {
      EXPECT_GT(n, 1u) << "the first hand-over allocates nothing";
      return;
    }
  }
}

// A buffer given back keeps the room it grew to for the next taker, from
// any thread; with none given back, take() makes an empty one.
TEST(SpareBuffers, GiveBackTheRoomABufferGrewTo) {
  SpareBuffers<std::vector<char>> spares;
  EXPECT_EQ(spares.take().capacity(), 0u);
  BackgroundWriter writer;
  auto grown = std::make_shared<std::vector<char>>(1 << 20, 'x');
  const char* const room = grown->data();
  writer.hand(1, [&spares, grown] {
    grown->clear();
    spares.give(std::move(*grown));
  });
  writer.drain();
  const std::vector<char> taken = spares.take();
  EXPECT_TRUE(taken.empty());
  EXPECT_GE(taken.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(taken.data(), room) << "the same buffer, not a copy";
  EXPECT_EQ(spares.take().capacity(), 0u);
}

#if !defined(_WIN32)
// A stop signal sent to the process must wake the thread that waits for
// datagrams: the writer's thread takes none.
TEST(BackgroundWriter, ItsThreadBlocksEverySignal) {
  BackgroundWriter writer;
  sigset_t mask;
  sigemptyset(&mask);
  writer.hand(1, [&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); });
  writer.drain();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    EXPECT_EQ(sigismember(&mask, signal), 1) << "signal " << signal;
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the handing thread's mask changed";
}
#endif

}  // namespace
}  // namespace kestrovalin::foundation
