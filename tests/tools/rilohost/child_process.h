// Child processes for the tests that run the built executables (POSIX):
// started with their standard output and standard error in files, waited for
// with deadlines, and never outliving the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrovalin::testing {

// Where a child's standard output and standard error go: a file each,
// created or emptied; an empty name closes the descriptor.
struct Streams {
  std::string out;
  std::string err;
};

// A child process with standard input from /dev/null and its standard
// output and standard error in files. `argv[0]` is a path, or a program name
// looked up on PATH. The destructor stops it the way a user would (SIGINT),
// then kills it if it has not ended within a deadline, so that a failed
// assertion never leaves it running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Streams& streams);
  Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
      : Child(argv, Streams{out, err}) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool spawned() const { return spawned_; }
  bool running();
  void signal(int number) const;
  // The exit status; -1 when it ended otherwise or did not end within 30 s,
  // after which it is killed.
  int wait();

 private:
  // Reaps the child if it ends within `limit`.
  bool reapWithin(std::chrono::steady_clock::duration limit);

  pid_t pid_ = -1;
  int status_ = 0;
  bool spawned_ = false;
  bool reaped_ = false;
};

// A UDP socket bound to 127.0.0.1 on a port the system chose, for a sender
// under test to send to; closed on destruction.
class LoopbackReceiver {
 public:
  LoopbackReceiver();
  ~LoopbackReceiver();
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  // False when the socket could not be made; then error() gives the reason.
  bool ready() const { return !port_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& port() const { return port_; }
  // Takes one datagram if one has arrived; never waits.
  bool takeDatagram() const;

 private:
  int fd_ = -1;
  std::string port_;
  std::string error_;
};

// Waits until the file at `path` shows `count` occurrences of `text`; false
// when `child` ended first or 20 s passed.
bool waitForText(Child& child, const std::string& path, const std::string& text, std::size_t count = 1);

// The port in the first "listening on ADDRESS:PORT" line of rilohost
// listen's standard error in `errPath`, `address` as listen writes it
// ("127.0.0.1", "[ff15::77]"); empty when `listen` ended or 20 s passed
// without it. The line is written once the socket, the plugin session and
// the outputs are set up.
std::string listeningPort(Child& listen, const std::string& errPath, const std::string& address = "127.0.0.1");

}  // namespace kestrovalin::testing
