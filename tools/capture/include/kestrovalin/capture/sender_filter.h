// Picking the stream in a capture by its sender, as `--from HOST` does.
#pragma once

#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>

namespace kestrovalin::capture {

// Keeps the datagrams sent from one host: `from` is resolved with the tools'
// resolver (every address of a name counts) and only the host is compared,
// never the port, as listen's --from compares live senders. Empty: every
// sender is kept. A text capture's packets carry no sender, so a filter
// keeps none of them.
class SenderFilter {
 public:
  // Throws std::runtime_error naming `from` when it does not resolve.
  explicit SenderFilter(const std::string& from);

  bool keepsAll() const noexcept { return addresses_.empty(); }
  bool keeps(const CapturedPacket& packet) const noexcept;

 private:
  std::vector<IpAddress> addresses_;  // compared with a frame's source address as bytes
};

}  // namespace kestrovalin::capture
