#pragma once
// What replay and listen tell an engineer about the stream beyond the packet
// counts: who is sending, a second sender, silence, and datagrams that look
// like another protocol. Pure bookkeeping on times and outcomes; the caller
// prints.
//
// Times are seconds on one clock (arrival times since the Unix epoch in
// listen, capture times in replay); none of these classes reads a clock
// itself. Single-threaded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/capture/ip_address.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/rilohost/datagram_route.h>

namespace kestrovalin::rilohost {

// What became of one datagram: where it was routed and, for one handed to
// the plugin (Plugin and Empty), the host's verdict.
struct DatagramOutcome {
  DatagramRoute route = DatagramRoute::Plugin;
  protocol::Verdict verdict = protocol::Verdict::Accepted;  // Accepted where the plugin was not asked

  bool accepted() const noexcept { return route == DatagramRoute::Plugin && verdict == protocol::Verdict::Accepted; }
  // Refused by the checksum or length checks, an empty datagram aside.
  bool rejected() const noexcept { return route == DatagramRoute::Plugin && verdict != protocol::Verdict::Accepted; }
};

struct SenderStats {
  std::string address;  // "192.0.2.7:6301", "[2001:db8::7]:6301"
  std::uint64_t datagrams = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;  // handed to the plugin and refused
  std::uint64_t dropped = 0;   // from another sender, dropped by --from
  double first = 0.0;
  double last = 0.0;

  // Datagrams per second between the first and the last arrival; 0 with
  // fewer than two datagrams or no time between them.
  double rate() const noexcept;
};

// A datagram's sender: the endpoint that tells senders apart, and its text
// ("192.0.2.7:6301", "[2001:db8::7]:6301"). An empty text stands for no
// sender known (a capture without addresses); the endpoint is then unused.
struct Sender {
  const capture::Endpoint& endpoint;
  const std::string& text;
};

// The texts of endpoints, each made once while it is remembered: a stream's
// datagrams nearly always come from the endpoint of the one before, which
// costs one comparison. Bounded: past kRemembered endpoints, the oldest is
// forgotten.
class EndpointTexts {
 public:
  static constexpr std::size_t kRemembered = 64;

  // The text of `endpoint`; `format(endpoint)` makes it when it is not
  // remembered. The reference holds until the next call.
  template <typename Format>
  const std::string& of(const capture::Endpoint& endpoint, Format&& format) {
    if (last_ < known_.size() && known_[last_].first == endpoint) return known_[last_].second;
    for (last_ = 0; last_ < known_.size(); ++last_)
      if (known_[last_].first == endpoint) return known_[last_].second;
    if (known_.size() == kRemembered) known_.erase(known_.begin());
    known_.emplace_back(endpoint, format(endpoint));
    last_ = known_.size() - 1;
    return known_.back().second;
  }

 private:
  std::vector<std::pair<capture::Endpoint, std::string>> known_;
  std::size_t last_ = 0;
};

// Every sender seen, in order of first arrival, told apart by endpoint. The
// first kListed senders are kept one by one; datagrams from any later sender
// are counted together under `others`, so memory stays bounded however many
// senders appear.
class SenderTable {
 public:
  static constexpr std::size_t kListed = 16;

  // Returns true when `sender` was not seen before. Its text is kept when it
  // is listed. Inline for the sender of the datagram before, the usual one.
  bool record(const Sender& sender, double time, DatagramOutcome outcome) {
    if (lastListed_ < listedEndpoints_.size() && listedEndpoints_[lastListed_] == sender.endpoint) {
      count(listed_[lastListed_], time, outcome);
      return false;
    }
    return recordAnother(sender, time, outcome);
  }

  const std::vector<SenderStats>& listed() const noexcept { return listed_; }
  // Datagrams of the senders beyond the first kListed, together; `address`
  // is empty and `others()` tells how many distinct senders they were.
  const SenderStats& othersTogether() const noexcept { return others_; }
  std::uint64_t others() const noexcept { return otherSenders_; }
  std::uint64_t senderCount() const noexcept { return listed_.size() + otherSenders_; }

  // The summary's "senders" rows: a Field with their number, then one Entry
  // a listed sender, named by its whole address, and one for the rest.
  // `clock` turns an arrival time into text (local time of day).
  foundation::SummaryRows summaryRows(std::string (*clock)(double)) const;

 private:
  static void count(SenderStats& stats, double time, DatagramOutcome outcome) noexcept {
    if (stats.datagrams == 0) stats.first = time;
    stats.last = time;
    ++stats.datagrams;
    stats.accepted += outcome.accepted();
    stats.rejected += outcome.rejected();
    stats.dropped += outcome.route == DatagramRoute::OtherSender;
  }
  // record() for a sender other than the one before.
  bool recordAnother(const Sender& sender, double time, DatagramOutcome outcome);

  std::vector<SenderStats> listed_;
  std::vector<capture::Endpoint> listedEndpoints_;  // by listed_ index
  std::size_t lastListed_ = 0;  // the listed sender of the datagram before, if any
  SenderStats others_;
  std::uint64_t otherSenders_ = 0;
  // Endpoints of the senders counted under `others_`, to count each once;
  // capped, past which `otherSenders_` counts datagrams of unseen senders.
  std::vector<capture::Endpoint> otherEndpoints_;
};

// Seconds without a kept datagram after which listen says what to check.
inline constexpr double kSilenceSeconds = 3.0;

// The line written when the stream falls silent: after `quietSeconds` with no
// datagram kept (by --from), once; armed again only after a kept datagram
// has arrived.
class SilenceWatch {
 public:
  // `where`: the listening address as shown to the user ("239.1.2.3:6301");
  // `from`: the --from filter as given, empty without one. Times in seconds.
  SilenceWatch(std::string where, std::string from, double start, double quietSeconds = kSilenceSeconds);

  // A datagram arrived at `time` from `sender`; `kept` is false when --from
  // dropped it.
  void datagram(double time, const std::string& sender, bool kept);

  // The line to write now, if it is due (without a trailing newline).
  std::optional<std::string> due(double now);

 private:
  std::string where_;
  std::string from_;
  double quietSeconds_;
  double lastKept_;
  bool armed_ = true;
  std::vector<std::string> droppedSenders_;  // since the last kept datagram, first few
  bool moreDroppedSenders_ = false;
  std::uint64_t droppedSinceKept_ = 0;
};

// The hint that a sender speaks another protocol: no datagram so far was
// accepted, and at least kEnough of them were refused (or oversized),
// whatever their sizes. Said once, naming the command ("rilohost listen").
class ProtocolHint {
 public:
  static constexpr std::uint64_t kEnough = 3;

  explicit ProtocolHint(std::string command = "rilohost listen") : command_(std::move(command)) {}

  // `data`/`size`: the datagram's first bytes as received (for an oversized
  // one, the part that was taken); `sender` empty when unknown.
  void datagram(DatagramOutcome outcome, const std::uint8_t* data, std::size_t size, const std::string& sender);

  // The hint to write now, if due (without a trailing newline).
  std::optional<std::string> due();

  // Said, or ruled out by an accepted datagram: later datagrams change nothing.
  bool settled() const noexcept { return said_ || spoilt_; }

 private:
  std::string command_;
  std::uint64_t refused_ = 0;
  std::size_t smallest_ = 0, largest_ = 0;  // sizes of the refused datagrams
  bool spoilt_ = false;  // a datagram was accepted
  bool said_ = false;
  std::string firstBytes_;  // hex of the first datagram's first 16 bytes
  std::string firstSender_;
};

// The watch both commands keep on a stream: the sender table, the
// second-sender warning (when no --from picks one sender) and the protocol
// hint. Each line it has to say goes to `say`, without a trailing newline.
class StreamWatch {
 public:
  // `command`: "rilohost replay" or "rilohost listen", starting each line.
  StreamWatch(std::string command, bool warnOfSecondSender, std::function<void(const std::string&)> say);

  // One datagram from `sender` (its text empty when the capture has no
  // addresses), sent to `where`; `size` bytes of it are in `data` (for an
  // oversized one, the part taken).
  // Inline: a datagram of a known sender once the protocol hint is settled
  // costs a comparison and the counts.
  void datagram(const Sender& sender, const std::string& where, double time, DatagramOutcome outcome,
                const std::uint8_t* data, std::size_t size) {
    if (!sender.text.empty() && senders_.record(sender, time, outcome)) newSender(sender, where, outcome);
    if (!protocolHint_.settled()) hint(sender, outcome, data, size);
  }

  const SenderTable& senders() const noexcept { return senders_; }

 private:
  void newSender(const Sender& sender, const std::string& where, DatagramOutcome outcome);
  void hint(const Sender& sender, DatagramOutcome outcome, const std::uint8_t* data, std::size_t size);

  std::string command_;
  bool warnOfSecondSender_;
  std::function<void(const std::string&)> say_;
  SenderTable senders_;
  ProtocolHint protocolHint_;
  std::string firstSender_;
  bool warnedOfSecondSender_ = false;
};

// "a7 00 00 ..." of the first min(size, 16) bytes.
std::string hexPrefix(const std::uint8_t* data, std::size_t size);

}  // namespace kestrovalin::rilohost
