// Child processes for the tests that run programs as users do: started with
// their standard streams in files, waited for with deadlines, and never
// outliving the test.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/command_result.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace kestrovalin::testing {

// Where a child's standard output and standard error go: a file each,
// created or emptied; both to one file when they name the same path (as
// 2>&1); an empty name closes the stream.
struct Streams {
  std::string out;
  std::string err;
};

// What else a child starts with.
struct ChildSetup {
  // Its working folder; empty: this process's.
  std::string folder;
  // NAME=VALUE entries that it gets beside this process's environment, each
  // in place of this process's entry of the same NAME.
  std::vector<std::string> environment;
  // Standard input from a pipe that writeInput() fills and closeInput()
  // ends, instead of from the null device.
  bool inputPipe = false;
};

// A child process. `argv[0]` is a path, or on POSIX a program name looked up
// on PATH; on Windows the command line is built from `argv` (UTF-8) with the
// quoting the C runtime undoes, and started through the wide API.
//
// It is stopped the way a user stops a run on every path that leaves it
// running (the destructor after a failed assertion or an exception, wait()
// past its deadline): first asked (SIGINT on POSIX; on Windows Ctrl-Break to
// its own process group), then, when it has not ended within a grace period,
// killed (SIGKILL; TerminateProcess). A Windows child without a console
// (under Wine, or started by a service) cannot be sent Ctrl-Break; it is
// terminated at once.
class Child {
 public:
  static constexpr std::chrono::seconds kWaitLimit{30};
  static constexpr std::chrono::seconds kStopGrace{10};

  Child(const std::vector<std::string>& argv, const Streams& streams, const ChildSetup& setup = {});
  Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
      : Child(argv, Streams{out, err}) {}
#if !defined(_WIN32)
  // A forked copy of this process that runs `body` and exits with what it
  // returns (125 when it throws), for code that changes the process itself
  // (its descriptors, its standard output). Its streams are this process's.
  explicit Child(const std::function<int()>& body);
#endif
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when it could not be started; error() then says why.
  bool spawned() const { return spawned_; }
  const std::string& error() const { return error_; }
  bool running();
  // Its exit status once it ends by itself within `limit`; -1 when it ended
  // by a signal or was killed (by stop(), after `limit` too).
  int wait(std::chrono::steady_clock::duration limit = kWaitLimit);
  // Asks it to end, kills it when it has not within `grace`, and reaps it.
  // True when it ended on being asked (or had ended already).
  bool stop(std::chrono::steady_clock::duration grace = kStopGrace);
#if !defined(_WIN32)
  void signal(int number) const;
  // The signal that ended it; 0 when it exited or still runs.
  int endingSignal() const;
#endif

  // With ChildSetup::inputPipe: writes all of `bytes` to its standard input;
  // false when it stopped reading (it ended, or closed the pipe). On POSIX
  // such a child sets this process to ignore SIGPIPE, so that a reader that
  // stops is a failed write here, not the end of the test.
  bool writeInput(const std::string& bytes);
  void closeInput();

 private:
  // Reaps it if it ends within `limit`.
  bool endsWithin(std::chrono::steady_clock::duration limit);
  int exitStatus() const;

  bool spawned_ = false;
  bool reaped_ = false;
  bool killed_ = false;
  std::string error_;
#if defined(_WIN32)
  PROCESS_INFORMATION process_{};
  HANDLE input_ = INVALID_HANDLE_VALUE;
#else
  pid_t pid_ = -1;
  int status_ = 0;
  int input_ = -1;
#endif
};

// Runs `argv` to its end (Child::wait()) with its streams in the files of
// `streams`, and gives its status and what it wrote there (regular files
// only); `err` is why it could not be started when it could not.
CommandResult runToEnd(const std::vector<std::string>& argv, const Streams& streams, const ChildSetup& setup = {},
                       std::chrono::steady_clock::duration limit = Child::kWaitLimit);

// Polls `ready` every `interval` until it holds, for at most `limit`.
template <typename Ready>
bool waitUntil(Ready&& ready, std::chrono::steady_clock::duration limit = std::chrono::seconds(20),
               std::chrono::steady_clock::duration interval = std::chrono::milliseconds(5)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (ready()) return true;
    std::this_thread::sleep_for(interval);
  }
  return ready();
}

// Waits until the file at `path` shows `count` occurrences of `text`; false
// when `running` turned false first (the writer ended: a child, or a command
// on a thread of this process) or 20 s passed.
bool waitForText(const std::function<bool()>& running, const std::string& path, const std::string& text,
                 std::size_t count = 1);
inline bool waitForText(Child& child, const std::string& path, const std::string& text, std::size_t count = 1) {
  return waitForText([&child] { return child.running(); }, path, text, count);
}

}  // namespace kestrovalin::testing
