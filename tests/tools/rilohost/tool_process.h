// Running the built tools as child processes (child_process.h), for the
// tests that use them as users do, and sending them datagrams. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace kestrovalin::testing {

using Clock = std::chrono::steady_clock;

// The defaults are what run() returns for a tool that could not be started: status -1 and no error
// text.
struct Outcome {
  int status = -1;
  std::string err;
};

inline Outcome run(const std::vector<std::string>& argv, const ScratchFolder& scratch, std::string out = "") {
  if (out.empty()) out = scratch.file("tool.out");
  Child tool(argv, {out, scratch.file("tool.err")});
  if (!tool.spawned()) return {};
  Outcome result;
  result.status = tool.wait();
  // Read after wait(), when the tool has ended and written all it will.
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
  // Asks once more, as the condition may have come true during the last sleep.
  return ready();
}


// Sends UDP datagrams to one port on the loopback address. It owns its socket, so copying is
// deleted: two copies would close the same descriptor.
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

  // True when the whole datagram was handed to the system, which does not tell that anyone
  // received it; a failed sendto returns -1 and so gives false.
  bool send(const std::vector<std::uint8_t>& datagram) const {
    return ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(datagram.size());
  }

 private:
  int socket_;
  sockaddr_in to_{};
};


}  // namespace kestrovalin::testing
