// Fuzz target for listen's road of one datagram. Each input is one datagram
// as listen's socket hands it over (an input longer than listen takes whole
// is an oversized one). It arrives from a loopback sender under four --from
// filters: none, that sender, that sender's host on another port, and
// another host. Each time it is routed as listen routes it, and whatever is
// routed to the plugin is read by a Session on the built plugin, as a sender
// repeating one datagram would have it read. The counts must add up, the
// verdicts must agree with the datagram's length, and the stream statistics
// must agree with the counts. A broken invariant aborts.
//
// The plugin writes console lines for every buffer: run libFuzzer with
// -close_fd_mask=1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/udp_socket.h>

#include "invariant.h"

namespace {

using namespace kestrovalin::rilohost;
using kestrovalin::protocol::Verdict;
using kestrovalin::foundation::resolveUdp;
using kestrovalin::foundation::SocketAddress;

constexpr kestrovalin::fuzzing::Invariants require("listen_datagram_fuzz");

const kestrovalin::host::Plugin& plugin() {
  static const kestrovalin::host::Plugin loaded(KV_PLUGIN_PATH);
  return loaded;
}

SocketAddress address(const char* host, std::uint16_t port) { return resolveUdp(host, port).front(); }

struct Filter {
  std::vector<SocketAddress> allowed;
  bool passes;  // whether the sender gets through
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SocketAddress sender = address("127.0.0.1", 40000);
  static const std::vector<Filter> filters = {
      {{}, true},
      {{sender}, true},
      {{address("::1", 6301), address("127.0.0.1", 6301)}, true},
      {{address("127.0.0.2", 40000), address("::ffff:127.0.0.1", 40000)}, false},
  };

  // The socket's buffer holds kLargestDatagram bytes and reports longer
  // datagrams as oversized; only the datagram's own bytes are readable.
  const bool oversized = size > kLargestDatagram;
  const std::size_t taken = oversized ? kLargestDatagram : size;
  const std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[taken]);
  std::copy(data, data + taken, datagram.get());

  Session session(plugin().exports(), "");
  ListenCounts counts;
  std::optional<Verdict> firstVerdict;
  double time = 1.7e9;
  for (const Filter& filter : filters) {
    const DatagramRoute route = routeDatagram(filter.allowed, sender, oversized, taken);
    counts.count(route);
    if (!filter.passes) {
      require(route == DatagramRoute::OtherSender, "a sender outside --from is dropped");
      continue;
    }
    require(route != DatagramRoute::OtherSender, "a sender inside --from is taken");
    require((route == DatagramRoute::Oversized) == oversized, "oversized exactly when longer than the buffer");
    require((route == DatagramRoute::Empty) == (!oversized && size == 0), "empty exactly when no bytes");
    if (route == DatagramRoute::Oversized) continue;
    const Verdict verdict = session.process(datagram.get(), taken, time);
    time += 0.01;
    require(!firstVerdict || verdict == *firstVerdict, "the same datagram gets the same verdict");
    firstVerdict = verdict;
    const Verdict byLength = kestrovalin::protocol::judgeLength(datagram.get(), taken);
    require(byLength == Verdict::Accepted
                ? verdict != Verdict::ShorterThanStaticSection && verdict != Verdict::ShorterThanDeclared
                : verdict == byLength,
            "a short buffer is rejected for its length");
  }

  const PacketCounts& read = session.counts();
  require(counts.received == filters.size(), "every datagram is received once");
  require(counts.received == counts.otherSenders + counts.oversized + read.read,
          "received = other senders + oversized + read");
  require(counts.empty <= read.read, "empty datagrams are read");
  require(read.read == read.accepted + read.rejected(), "read = accepted + rejected by reason");
  require(read.acceptedButShort == 0, "the plugin never accepts a buffer shorter than it declares");
  require(session.strayValues() == 0, "the plugin publishes each declared name once per packet");
  require(session.times().count() == read.read, "every read datagram has its arrival time");
  const PacketNumberSequence& sequence = session.sequence();
  require(sequence.count() == read.accepted, "every accepted packet has its packet number");
  if (sequence.count() > 0) {
    require(sequence.repeated() == sequence.count() - 1, "a repeated datagram repeats its packet number");
    require(sequence.missing() == 0 && sequence.outOfOrder() == 0, "a repeated datagram leaves no gap");
  }
  return 0;
}
