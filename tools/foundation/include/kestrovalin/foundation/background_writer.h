#pragma once
// A thread that does the blocking writes of outputs for the thread that
// fills them, so that a busy disk stalls the writing and not the receiving.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrovalin::foundation {

// Runs jobs, each one hand-over of an output to the system with the
// bookkeeping of its outcome, on a thread of its own, one at a time, in the
// order they were handed. A job does not throw: it keeps its failure where
// its owner reads it. Every member may be called from any thread. The thread
// starts with the first job and blocks every signal, so that the stop
// signals reach the threads that wait for them.
class BackgroundWriter {
 public:
  // Bytes queued (as counted by hand()) past which hand() waits for the
  // thread to catch up: a disk slower than the stream holds the memory there.
  static constexpr std::size_t kMostQueuedBytes = 64u << 20;

  explicit BackgroundWriter(std::size_t mostQueuedBytes = kMostQueuedBytes) : mostQueuedBytes_(mostQueuedBytes) {}
  // Runs the jobs still queued, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues `job`, which carries `bytes` bytes. Waits first while the queue
  // holds jobs and this one would take it past the bound. Throws
  // std::system_error or std::bad_alloc when the thread cannot start or the
  // job cannot be queued; the job is then not queued.
  void hand(std::size_t bytes, std::function<void()> job);
  // Returns once every job handed before the call has run; what they did is
  // then visible to the caller.
  void drain();

 private:
  // Starts thread_ with every signal blocked. Called with mutex_ held.
  void startThread();
  void run();

  const std::size_t mostQueuedBytes_;
  std::mutex mutex_;
  std::condition_variable handed_;  // a job was queued, or the end came
  std::condition_variable ran_;     // a job ran
  std::deque<std::pair<std::size_t, std::function<void()>>> jobs_;
  std::size_t queuedBytes_ = 0;  // of jobs_ and the job running
  bool running_ = false;         // a job taken off jobs_ runs
  bool ending_ = false;
  std::thread thread_;
};

// Buffers that a BackgroundWriter's jobs are done with, kept for the next
// hand-over: a buffer taken from here keeps the room it grew to, so that
// filling it again neither allocates nor touches fresh pages. Thread-safe.
template <typename Buffer>
class SpareBuffers {
 public:
  SpareBuffers() { spares_.reserve(kKept); }

  // A spare, or an empty buffer when there is none.
  Buffer take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return Buffer();
    Buffer buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }
  // Keeps `buffer` for take(); past kKept it is freed instead. Allocates
  // nothing.
  void give(Buffer&& buffer) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.size() < kKept) spares_.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<Buffer> spares_;
};

}  // namespace kestrovalin::foundation
