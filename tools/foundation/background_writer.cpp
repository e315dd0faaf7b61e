#include <kestrovalin/foundation/background_writer.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace kestrovalin::foundation {

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  handed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::hand(std::size_t bytes, std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) startThread();
  ran_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + bytes <= mostQueuedBytes_; });
  jobs_.emplace_back(bytes, std::move(job));
  queuedBytes_ += bytes;
  lock.unlock();
  handed_.notify_one();
}

void BackgroundWriter::startThread() {
#if defined(_WIN32)
  thread_ = std::thread([this] { run(); });
#else
  // The new thread inherits the mask: every signal blocked from its start.
  // The caller's own mask comes back also when the thread cannot start.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct RestoreMask {
    const sigset_t& mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  thread_ = std::thread([this] { run(); });
#endif
}

void BackgroundWriter::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  ran_.wait(lock, [&] { return jobs_.empty() && !running_; });
}

void BackgroundWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return !jobs_.empty() || ending_; });
    if (jobs_.empty()) return;
    auto [bytes, job] = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;  // the job's buffers go here, outside the lock
    lock.lock();
    running_ = false;
    queuedBytes_ -= bytes;
    ran_.notify_all();
  }
}

}  // namespace kestrovalin::foundation
