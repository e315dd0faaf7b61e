/*
 * Starts programs with posix_spawnp, follows them by polling under deadlines, and offers a
 * loopback UDP socket for a sender to aim at. After the constructor has spawned the child,
 * running(), wait() and the destructor all go through reapWithin(), the one place that collects
 * the exit status and sets reaped_. From then on no signal is sent, because the system may give
 * the pid to another process. The two waiting functions poll a file that the child writes and give
 * up early once running() says it has ended.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "test_support.h"

extern char** environ;

namespace kestrovalin::testing {

Child::Child(const std::vector<std::string>& argv, const Streams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::pair<int, const std::string*> outputs[] = {{1, &streams.out}, {2, &streams.err}};
  for (const auto& [descriptor, path] : outputs) {
    if (path->empty())
      posix_spawn_file_actions_addclose(&actions, descriptor);
    else
      posix_spawn_file_actions_addopen(&actions, descriptor, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // The argument list needs writable strings, hence the copies, which must stay unchanged while
  // `args` points into them. argv must hold at least the program name.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  spawned_ = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (!spawned_ || reaped_) return;
  kill(pid_, SIGINT);
  if (!reapWithin(std::chrono::seconds(10))) {
    kill(pid_, SIGKILL);
    reapWithin(std::chrono::seconds(10));
  }
}

bool Child::running() {
  // A limit of 0 polls once without sleeping. An ended child is reaped here, and its status is
  // kept for a later wait().
  if (spawned_ && !reaped_) reapWithin(std::chrono::seconds(0));
  return spawned_ && !reaped_;
}

void Child::signal(int number) const {
  if (spawned_ && !reaped_) kill(pid_, number);
}

int Child::wait() {
  if (!spawned_) return -1;
  if (!reapWithin(std::chrono::seconds(30))) {
    kill(pid_, SIGKILL);
    reapWithin(std::chrono::seconds(10));
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Child::reapWithin(std::chrono::steady_clock::duration limit) {
  if (reaped_) return true;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // WNOHANG returns 0 at once while the child still runs. The deadline is checked after this
    // attempt, so even a limit of 0 gets one.
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || done < 0) {
      reaped_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool waitForText(Child& child, const std::string& path, const std::string& text, std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (occurrences(readFile(path), text) >= count) return true;
    // Reads the file once more, as the child may have written the text after the read above and
    // then ended.
    if (!child.running() || std::chrono::steady_clock::now() >= giveUp) return occurrences(readFile(path), text) >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string listeningPort(Child& listen, const std::string& errPath, const std::string& address) {
  const std::string prefix = "listening on " + address + ":";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string text = readFile(errPath);
    const std::size_t at = text.find(prefix);
    if (at != std::string::npos) {
      const std::size_t start = at + prefix.size();
      const std::size_t end = text.find_first_not_of("0123456789", start);
      // A port counts only once a character follows its digits; a half-written line ending in
      // ":51" might still become ":51234".
      if (end != std::string::npos && end > start) return text.substr(start, end - start);
    }
    if (!listen.running() || std::chrono::steady_clock::now() >= giveUp) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LoopbackReceiver::LoopbackReceiver() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left 0, so bind lets the system choose one and getsockname reads it back.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error_ = std::string("a UDP socket on 127.0.0.1: ") + std::strerror(errno);
    return;
  }
  port_ = std::to_string(ntohs(address.sin_port));
}

LoopbackReceiver::~LoopbackReceiver() {
  if (fd_ >= 0) close(fd_);
}

bool LoopbackReceiver::takeDatagram() const {
  char byte;
  // One byte is enough, as recv discards the rest of a datagram. An empty datagram gives 0 and
  // counts as arrived too.
  return recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0;
}

}  // namespace kestrovalin::testing
