// Sending a recorded take: the tracking datagrams of a capture, each payload
// byte for byte, at the capture's own timing, to a UDP destination.
//
// The schedule is absolute: every datagram is due at the start instant plus
// its capture time since the first datagram (divided by the speed), so a
// late datagram never delays the ones after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::tracksim {

// --speed bounds: slower than this, a second of capture would take over a
// quarter of an hour; faster, it is as fast as the socket goes anyway.
inline constexpr double kSlowestPlaySpeed = 0.001;
inline constexpr double kFastestPlaySpeed = 1e6;
// The most passes --loop asks for.
inline constexpr std::uint64_t kMostPlayPasses = 1000000;

struct PlayCommand {
  std::string capture;  // a pcap, pcapng or text capture; "-" for standard input
  foundation::HostPort udp;  // the destination; its port is never 0
  SendOptions sending;  // TTL and interface for a group
  std::optional<std::uint16_t> port;  // the stream: datagrams to this destination port
  std::string from;                   // the stream: datagrams from this host; empty: every sender
  double speed = 1.0;                 // the capture's pace times this
  bool fast = false;                  // no schedule: kFastSendGap apart
  std::optional<double> rate;         // text captures (no times): datagrams per second
  std::uint64_t passes = 1;           // --loop: the capture this many times over
};

// A command line that is well formed but asks for something that would have
// no effect or cannot be done with this capture (--rate on a capture with
// times, a text capture without --rate or --fast, ...). Thrown before
// anything is sent.
class PlayRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When each datagram is due, in seconds after the start instant.
//
// Captures with times: a datagram's capture time since the first datagram of
// its pass, plus the length of the passes before (each pass lasts its span
// plus one mean period, so that a loop keeps the rate across the seam),
// divided by the speed. Captures without times: the datagram's index over
// all passes divided by the rate, divided by the speed. A datagram whose
// capture time runs back before its predecessor's is due with it.
class PlaySchedule {
 public:
  // `speed` > 0; `rate` > 0 for captures without times, else unused.
  PlaySchedule(double speed, double rate) noexcept;

  // The next datagram of the current pass; `captureTime` in seconds (any
  // epoch), NaN for a capture without times.
  double due(double captureTime) noexcept;
  // The current pass ended; the next datagram begins the next one.
  void nextPass() noexcept;
  // Datagrams due with their predecessor because their time ran back.
  std::uint64_t backwards() const noexcept { return backwards_; }

 private:
  double speed_;
  double rate_;
  double passStart_ = 0.0;  // capture seconds at which the current pass begins
  double passFirst_ = 0.0;  // capture time of the current pass's first datagram
  double passLast_ = 0.0;
  std::uint64_t passCount_ = 0;
  std::uint64_t index_ = 0;  // over all passes
  double previous_ = 0.0;    // the last datagram's due time
  std::uint64_t backwards_ = 0;
};

// How late datagrams left against their due times, in seconds.
struct Lateness {
  std::uint64_t count = 0;
  double sum = 0.0;
  double largest = 0.0;
  double last = 0.0;  // the latest datagram's

  void add(double seconds) noexcept;
  double mean() const noexcept { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
};

struct PlaySummary {
  std::string capture;      // as messages name it: the path, or "standard input"
  std::string destination;  // HOST:PORT as given
  capture::CaptureFormat format = capture::CaptureFormat::Pcap;
  std::uint64_t passes = 0;       // passes begun
  std::uint64_t passesAsked = 1;
  capture::CaptureStats frames;   // over every pass
  std::uint64_t otherSenders = 0; // on the stream's port but from a sender --from does not keep
  std::uint64_t sent = 0;
  std::uint64_t bytes = 0;        // payload bytes sent
  bool paced = true;              // false with --fast
  double speed = 1.0;
  Lateness lateness;              // paced runs only
  std::uint64_t backwards = 0;    // datagrams whose capture time ran back
  double seconds = 0.0;           // from the first send to the last
  bool interrupted = false;       // a stop request ended the run
  std::string error;              // a damaged capture or a failed send, naming the file and frame
  std::string noPacket;           // why a capture read to its end gave nothing to send
};

// Called after each datagram sent, with the summary so far.
using PlayProgress = std::function<void(const PlaySummary&)>;

// The datagrams on the stream in one pass of the capture (the port and the
// sender filters applied), up to its end or its first damaged frame. Throws
// CaptureError when it cannot be opened.
std::uint64_t countPlayDatagrams(const PlayCommand& command);

// Plays the capture to the destination until its last pass ends or a stop
// is requested (foundation::StopSignals). Throws PlayRefusal or SendOptionsError
// for what the command asks that cannot be done, and CaptureError when the
// capture cannot be opened or the destination not set up, all before
// anything is sent. A damaged frame or a failed send later ends the run,
// with the reason in the summary's `error`.
PlaySummary runPlay(const PlayCommand& command, const PlayProgress& progress = {});

// The summary's rows after its first line: passes, frames (or packets),
// sent, lateness and warnings.
foundation::SummaryRows playSummaryRows(const PlaySummary& summary);

// The summary as lines for standard error: "tracksim play: summary of
// CAPTURE (FORMAT) to HOST:PORT[, interrupted]", then the rows.
std::string describePlay(const PlaySummary& summary);

// The progress line for a terminal: datagrams sent (of `total` when not 0,
// with a bar), the pass, and the lateness so far.
std::string playProgressLine(const PlaySummary& summary, std::uint64_t total);

}  // namespace kestrovalin::tracksim
