/*
 * Follows the incoming datagrams and decides what to tell the user about them. SenderTable keeps
 * counts per sender for the summary, SilenceWatch notices when nothing kept has come for a while,
 * and ProtocolHint notices when datagrams come but none is accepted. The latter two are fed
 * datagram by datagram and then asked through due() for a line. StreamWatch owns a ProtocolHint,
 * adds the warning about a second sender and passes both texts to its callback. Times are handed
 * in by the caller; no clock is read here.
 */
#include <kestrovalin/rilohost/listen_watch.h>

#include <algorithm>
#include <cstdio>

namespace kestrovalin::rilohost {
namespace {

// Distinct endpoints remembered beyond the listed senders, to count them.
constexpr std::size_t kOtherEndpointsRemembered = 4096;
// Dropped senders named in the silence line.
constexpr std::size_t kDroppedNamed = 4;

// %g drops trailing zeros: 5.0 gives "5" and 0.5 gives "0.5".
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

foundation::SummaryRow senderRow(const std::string& label, const SenderStats& s, std::string (*clock)(double)) {
  std::string text = std::to_string(s.datagrams) + " datagrams, " + std::to_string(s.accepted) + " accepted, " +
                     std::to_string(s.rejected) + " rejected";
  if (s.dropped > 0) text += ", " + std::to_string(s.dropped) + " dropped by --from";
  char rate[48];
  std::snprintf(rate, sizeof rate, ", %.3f Hz", s.rate());
  text += rate;
  text += ", first " + clock(s.first) + ", last " + clock(s.last);
  return {label, text, foundation::SummaryRow::Kind::Entry};
}

}  // namespace

// n datagrams span n - 1 intervals, so 101 datagrams over 10 s are 10 Hz, not 10.1. A single
// datagram, or a last time not after the first, gives 0 instead of a division by zero or a
// negative rate.
double SenderStats::rate() const noexcept {
  if (datagrams < 2 || !(last > first)) return 0.0;
  return static_cast<double>(datagrams - 1) / (last - first);
}

// Returns true when the sender is taken as new. listed_ and listedEndpoints_ are parallel, so an
// entry must be added to both together, and lastListed_ is left at the row just counted.
bool SenderTable::recordAnother(const Sender& sender, double time, DatagramOutcome outcome) {
  for (std::size_t i = 0; i < listedEndpoints_.size(); ++i) {
    if (listedEndpoints_[i] == sender.endpoint) {
      lastListed_ = i;
      count(listed_[i], time, outcome);
      return false;
    }
  }
  if (listed_.size() < kListed) {
    listed_.push_back(SenderStats{sender.text});
    listedEndpoints_.push_back(sender.endpoint);
    lastListed_ = listed_.size() - 1;
    count(listed_.back(), time, outcome);
    return true;
  }
  // Senders beyond the first kListed share this one row, so its counts, times and rate describe
  // them together.
  count(others_, time, outcome);
  if (std::find(otherEndpoints_.begin(), otherEndpoints_.end(), sender.endpoint) != otherEndpoints_.end()) return false;
  if (otherEndpoints_.size() < kOtherEndpointsRemembered) otherEndpoints_.push_back(sender.endpoint);
  ++otherSenders_;
  return true;
}

foundation::SummaryRows SenderTable::summaryRows(std::string (*clock)(double)) const {
  foundation::SummaryRows rows{{"senders", std::to_string(senderCount())}};
  for (const SenderStats& s : listed_) rows.push_back(senderRow(s.address, s, clock));
  if (otherSenders_ > 0) rows.push_back(senderRow(std::to_string(otherSenders_) + " more senders", others_, clock));
  return rows;
}

// lastKept_ begins at the start time, so the quiet period is measured from there until a first
// datagram is kept.
SilenceWatch::SilenceWatch(std::string where, std::string from, double start, double quietSeconds)
    : where_(std::move(where)), from_(std::move(from)), quietSeconds_(quietSeconds), lastKept_(start) {}

// Only a kept datagram ends the silence and clears the evidence. Dropped ones are gathered for the
// message instead: up to four distinct senders by name, and a fifth only sets the flag that prints
// ", ...".
void SilenceWatch::datagram(double time, const std::string& sender, bool kept) {
  if (kept) {
    lastKept_ = time;
    armed_ = true;
    droppedSinceKept_ = 0;
    droppedSenders_.clear();
    moreDroppedSenders_ = false;
    return;
  }
  ++droppedSinceKept_;
  if (std::find(droppedSenders_.begin(), droppedSenders_.end(), sender) != droppedSenders_.end()) return;
  if (droppedSenders_.size() < kDroppedNamed)
    droppedSenders_.push_back(sender);
  else
    moreDroppedSenders_ = true;
}

std::optional<std::string> SilenceWatch::due(double now) {
  if (!armed_ || now - lastKept_ < quietSeconds_) return std::nullopt;
  // Disarming gives one line per silence. With 5 s of quiet and the last datagram kept at 100,
  // due(104) says nothing, due(105) speaks and due(106) is silent again until a datagram is kept.
  armed_ = false;
  std::string line = "rilohost listen: no datagram received on " + where_ + " for " + seconds(quietSeconds_) + " s";
  if (droppedSinceKept_ > 0) {
    line += " from " + from_ + ": " + std::to_string(droppedSinceKept_) +
            (droppedSinceKept_ == 1 ? " datagram" : " datagrams") + " arrived from other senders (";
    for (std::size_t i = 0; i < droppedSenders_.size(); ++i) line += (i ? ", " : "") + droppedSenders_[i];
    if (moreDroppedSenders_) line += ", ...";
    line += ") and --from dropped them; check the address given to --from, or leave it out to take every sender";
  } else {
    line += "; check that the sender's destination address and port are this one, that its packets reach this "
            "machine on the interface listened on, and that no firewall drops them";
  }
  return line;
}

void ProtocolHint::datagram(DatagramOutcome outcome, const std::uint8_t* data, std::size_t size,
                            const std::string& sender) {
  if (settled()) return;
  // Empty datagrams and those from senders dropped by --from tell nothing about the protocol the
  // wanted sender speaks, so they count neither for nor against the hint.
  if (outcome.route == DatagramRoute::Empty || outcome.route == DatagramRoute::OtherSender) return;
  if (outcome.accepted()) {
    // One accepted datagram is enough to contradict the message, which claims that none was.
    spoilt_ = true;
    return;
  }
  // The first refused datagram sets both size limits, so that min and max below compare with a
  // real size.
  if (refused_ == 0) {
    firstBytes_ = hexPrefix(data, size);
    firstSender_ = sender;
    smallest_ = largest_ = size;
  }
  smallest_ = std::min(smallest_, size);
  largest_ = std::max(largest_, size);
  ++refused_;
}

std::optional<std::string> ProtocolHint::due() {
  if (settled() || refused_ < kEnough) return std::nullopt;
  said_ = true;
  const std::string sizes = smallest_ == largest_
                                ? std::to_string(smallest_) + " bytes each"
                                : std::to_string(smallest_) + " to " + std::to_string(largest_) + " bytes";
  return command_ + ": none of the " + std::to_string(refused_) + " datagrams so far was accepted (" + sizes +
         "): the sender is probably speaking another protocol; the first" +
         (firstSender_.empty() ? "" : ", from " + firstSender_ + ",") + " began " + firstBytes_;
}

// protocolHint_ is built from the member command_, since the parameter has been moved from.
// Members are initialised in the order of their declaration, so command_ must be declared before
// protocolHint_.
StreamWatch::StreamWatch(std::string command, bool warnOfSecondSender, std::function<void(const std::string&)> say)
    : command_(std::move(command)), warnOfSecondSender_(warnOfSecondSender), say_(std::move(say)),
      protocolHint_(command_) {}

// To be called once for each new sender: the address is not compared with firstSender_, so a
// repeated call for the first one would be reported as a second. Senders dropped by --from are
// ignored, as their packets never enter the stream.
void StreamWatch::newSender(const Sender& sender, const std::string& where, DatagramOutcome outcome) {
  if (outcome.route == DatagramRoute::OtherSender || !warnOfSecondSender_) return;
  if (firstSender_.empty()) {
    firstSender_ = sender.text;
  } else if (!warnedOfSecondSender_) {
    warnedOfSecondSender_ = true;
    say_(command_ + ": warning: a second sender, " + sender.text + ", is sending to " + where + " besides " +
         firstSender_ + "; their packets are interleaved in one stream. --from HOST keeps only one sender's packets");
  }
}

void StreamWatch::hint(const Sender& sender, DatagramOutcome outcome, const std::uint8_t* data, std::size_t size) {
  protocolHint_.datagram(outcome, data, size, sender.text);
  if (const std::optional<std::string> hint = protocolHint_.due()) say_(*hint);
}

std::string hexPrefix(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // At most 16 bytes are shown, each as its high and then its low four bits: 75 is 0x4b and prints
  // as "4b".
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i) {
    if (i) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text.empty() ? "(no bytes)" : text;
}

}  // namespace kestrovalin::rilohost
