// Running the built tools as child processes, for the tests that use them
// as users do. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace kestrovalin::testing {

using Clock = std::chrono::steady_clock;

// How a child's standard descriptors are set up: a file for standard output
// and standard error each (empty: closed).
struct Streams {
  std::string out;
  std::string err;
};

// A started tool. The destructor stops it (SIGKILL) and reaps it on every
// path, so that a failed assertion never leaves it running.
class Tool {
 public:
  Tool(const std::vector<std::string>& argv, const Streams& streams) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (streams.out.empty())
      posix_spawn_file_actions_addclose(&actions, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (streams.err.empty())
      posix_spawn_file_actions_addclose(&actions, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tool() {
    if (spawned_ && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  bool spawned() const { return spawned_; }
  void signal(int number) const { kill(pid_, number); }

  // The exit status, or -1 when it was ended by a signal or had not ended
  // within 60 s (it is then killed).
  int wait() {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > giveUp) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  bool reaped_ = false;
};

struct Outcome {
  int status = -1;
  std::string err;
};

inline Outcome run(const std::vector<std::string>& argv, const ScratchFolder& scratch, std::string out = "") {
  if (out.empty()) out = scratch.file("tool.out");
  Tool tool(argv, {out, scratch.file("tool.err")});
  if (!tool.spawned()) return {};
  Outcome result;
  result.status = tool.wait();
  result.err = readFile(scratch.file("tool.err"));
  return result;
}

// Waits until `ready` holds, polling, for at most 20 s.
template <typename Ready>
inline bool waitUntil(Ready&& ready) {
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < giveUp) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The port listen reports once it is receiving ("listening on 127.0.0.1:P").
inline std::string waitForPort(const std::string& errPath) {
  std::string port;
  waitUntil([&] {
    const std::string text = readFile(errPath);
    const std::string prefix = "listening on 127.0.0.1:";
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return false;
    const std::size_t start = at + prefix.size();
    const std::size_t end = text.find_first_not_of("0123456789", start);
    if (end == std::string::npos) return false;  // the line is still being written
    port = text.substr(start, end - start);
    return true;
  });
  return port;
}

class Sender {
 public:
  explicit Sender(const std::string& port) : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  }
  ~Sender() { ::close(socket_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool send(const std::vector<std::uint8_t>& datagram) const {
    return ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(datagram.size());
  }

 private:
  int socket_;
  sockaddr_in to_{};
};


}  // namespace kestrovalin::testing
