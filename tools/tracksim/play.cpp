/*
 * Replays a recorded capture over UDP and reports how the run went. runPlay reads packets one at a
 * time, passes each through the sender filter, asks PlaySchedule when it is due, waits on the
 * steady clock and writes it, while one PlaySummary gathers counts, lateness and errors. Refusals
 * and failures before the first pass are thrown; later ones end the run and are stored in the
 * summary, so what was sent is still reported. PlaySchedule carries state between datagrams, so
 * due must be called once for each, in order, with nextPass between passes.
 */
#include <kestrovalin/tracksim/play.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <kestrovalin/capture/sender_filter.h>
#include <kestrovalin/foundation/terminal.h>

#if defined(_WIN32)
#include <windows.h>
#include <timeapi.h>
#elif defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kestrovalin::tracksim {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds; far below the steady clock's range of about 292 years.
constexpr double kLongestWait = 1e9;
// A stop request is noticed within this while a datagram is held back.
constexpr std::chrono::milliseconds kStopCheck{50};

// An IPv6 host is put in brackets, since its own colons would otherwise run into the port: ::1
// with port 6000 gives [::1]:6000.
std::string endpointText(const foundation::HostPort& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

// countPlayDatagrams and runPlay both open the capture with these options, so the total and the
// run select by the same port.
capture::CaptureOptions streamOptions(const PlayCommand& command) {
  capture::CaptureOptions options;
  options.port = command.port;
  return options;
}

// Refuses what the command asks that this capture makes pointless.
void checkAgainstFormat(const PlayCommand& command, const capture::CaptureReader& reader) {
  const std::string name = reader.path();
  if (reader.format() == capture::CaptureFormat::Text) {
    if (command.port)
      throw PlayRefusal("--port picks datagrams by destination port, and the text capture " + name + " has none");
    if (!command.from.empty())
      throw PlayRefusal("--from picks datagrams by sender, and the text capture " + name + " has none");
    if (!command.fast && !command.rate)
      throw PlayRefusal(name + " is a text capture, which has no times: give --rate HZ to send it at a steady rate, "
                               "or --fast");
    return;
  }
  if (command.rate)
    throw PlayRefusal("--rate applies to a text capture, and " + name + " (" +
                      capture::captureFormatName(reader.format()) +
                      ") has its own times (--speed scales them)");
}

// Holds the caller back until `deadline`; false when a stop was requested
// first.
bool waitUntil(Clock::time_point deadline) {
  // Sleeps in slices of at most kStopCheck: a deadline 120 ms away takes sleeps of about 50, 50
  // and 20 ms with a stop check before each. A deadline already past returns at once, but a stop
  // wins even then.
  for (;;) {
    if (foundation::StopSignals::requested()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStopCheck));
  }
}

// For the life of the object, the system wakes the calling thread as close
// to its time as it can: on Linux the thread's timer slack drops from its
// default 50 microseconds to 1; on Windows the timer resolution goes from its
// default of up to 15.6 ms to 1 ms, and the thread runs at the highest
// priority of its process's class, which needs no privilege.
class FineTimers {
 public:
  // Each setting is remembered only if it was really changed, so the destructor undoes just what
  // took effect. A refused change is not an error: sending goes on with coarser timing.
  FineTimers() noexcept {
#if defined(_WIN32)
    fine_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    previousPriority_ = GetThreadPriority(GetCurrentThread());
    raised_ = previousPriority_ != THREAD_PRIORITY_ERROR_RETURN &&
              SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
#elif defined(__linux__)
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous > 0 && prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0, 0, 0) == 0) previous_ = previous;
#endif
  }
  // Must run on the thread that built the object, because the priority and the timer slack belong
  // to the calling thread.
  ~FineTimers() {
#if defined(_WIN32)
    if (raised_) SetThreadPriority(GetCurrentThread(), previousPriority_);
    if (fine_) timeEndPeriod(1);
#elif defined(__linux__)
    if (previous_ > 0) prctl(PR_SET_TIMERSLACK, previous_, 0, 0, 0);
#endif
  }
  FineTimers(const FineTimers&) = delete;
  FineTimers& operator=(const FineTimers&) = delete;

 private:
#if defined(_WIN32)
  bool fine_ = false;
  int previousPriority_ = 0;
  bool raised_ = false;
#elif defined(__linux__)
  static constexpr unsigned long kTimerSlackNanoseconds = 1000;
  int previous_ = 0;
#endif
};

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  return text;
}

}  // namespace

PlaySchedule::PlaySchedule(double speed, double rate) noexcept : speed_(speed), rate_(rate) {}

// Returns seconds from the start of the run, already divided by the speed. A NaN capture time
// means that there is none, and the index over the rate is used: at 50 Hz and speed 1 the fourth
// datagram is due at 3 / 50 = 0.06 s. Other times count from the first of their pass, shifted by
// passStart_.
double PlaySchedule::due(double captureTime) noexcept {
  double at = 0.0;
  if (std::isnan(captureTime)) {
    at = rate_ > 0.0 ? static_cast<double>(index_) / rate_ : 0.0;
  } else {
    if (passCount_ == 0) passFirst_ = captureTime;
    passLast_ = captureTime;
    at = passStart_ + (captureTime - passFirst_);
  }
  ++passCount_;
  ++index_;
  double due = std::min(at / speed_, kLongestWait);
  // The schedule does not go back: capture times 10.0, 10.5 and 10.4 at speed 2 give 0, 0.25 and
  // 0.2, and the last is raised to 0.25 and counted. The negated comparison also catches a NaN.
  if (index_ > 1 && !(due >= previous_)) {
    ++backwards_;
    due = previous_;
  }
  previous_ = due;
  return due;
}

// Moves the next pass on by the span plus one mean period, so that the last datagram and the next
// first one do not fall together. Times 0, 1 and 2 have a span of 2, and 2 * 3 / 2 = 3 puts the
// next pass at 3. A single datagram has no period: passStart_ stays, and the division by 0 is
// avoided. index_ and previous_ run on across passes.
void PlaySchedule::nextPass() noexcept {
  if (passCount_ > 1) {
    const double span = std::max(0.0, passLast_ - passFirst_);
    passStart_ += span * static_cast<double>(passCount_) / static_cast<double>(passCount_ - 1);
  }
  passCount_ = 0;
}

void Lateness::add(double seconds) noexcept {
  ++count;
  sum += seconds;
  last = seconds;
  largest = count == 1 ? seconds : std::max(largest, seconds);
}

// Counts what one pass would send, with a reader of its own. A damaged frame ends the count early
// and the number so far is returned, but a capture that cannot be opened throws, since openCapture
// stands outside the try.
std::uint64_t countPlayDatagrams(const PlayCommand& command) {
  const capture::SenderFilter filter(command.from);
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(command.capture, streamOptions(command));
  std::uint64_t count = 0;
  capture::CapturedPacket packet;
  try {
    while (reader->next(packet))
      if (filter.keeps(packet)) ++count;
  } catch (const capture::CaptureError&) {
    // The run itself reports the damaged frame.
  }
  return count;
}

PlaySummary runPlay(const PlayCommand& command, const PlayProgress& progress) {
  PlaySummary s;
  s.capture = command.capture == "-" ? "standard input" : command.capture;
  s.destination = endpointText(command.udp);
  s.passesAsked = command.passes;
  s.paced = !command.fast;
  s.speed = command.speed;
  if (command.passes > 1 && !capture::captureCanBeReread(command.capture))
    throw PlayRefusal("--loop reads the capture again for each pass, and " + s.capture +
                      " can be read only once; save it to a file first");

  const capture::SenderFilter filter(command.from);
  const capture::CaptureOptions options = streamOptions(command);
  std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(command.capture, options);
  s.format = reader->format();
  // Needs the opened reader for its format, and comes before the sender so that a refused command
  // opens no socket.
  checkAgainstFormat(command, *reader);
  UdpSender sender(command.udp, command.sending);

  const FineTimers fineTimers;
  PlaySchedule schedule(command.speed, command.rate.value_or(0.0));
  Clock::time_point start;
  Clock::time_point lastSent;
  capture::CapturedPacket packet;
  for (std::uint64_t pass = 1; pass <= command.passes; ++pass) {
    // Each later pass reads through a new reader. If the capture cannot be opened again, the
    // summary of the passes already sent is kept.
    if (pass > 1) {
      try {
        reader = capture::openCapture(command.capture, options);
      } catch (const capture::CaptureError& error) {
        s.error = std::string(error.what()) + " (for pass " + std::to_string(pass) + ")";
        break;
      }
      schedule.nextPass();
    }
    ++s.passes;
    const std::uint64_t sentBefore = s.sent;
    try {
      while (!foundation::StopSignals::requested() && reader->next(packet)) {
        if (!filter.keeps(packet)) {
          ++s.otherSenders;
          continue;
        }
        Clock::time_point deadline;
        if (s.paced) {
          const double due = schedule.due(packet.timestamp);
          // The clock starts at the first datagram to be sent, not when the capture is opened, so
          // time spent on skipped frames does not count as lateness. Subtracting due makes this
          // datagram due right now.
          if (s.sent == 0) start = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
          deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
          if (!waitUntil(deadline)) break;  // stopped while it was held back: not sent
        } else if (s.sent > 0) {
          if (!waitUntil(lastSent + kFastSendGap)) break;
        }
        // Taken before the write, so that lateness and lastSent leave out the time the send itself
        // takes.
        const Clock::time_point now = Clock::now();
        try {
          sender.write(packet.payload.data(), packet.payload.size(), packet.timestamp);
        } catch (const capture::CaptureError& error) {
          s.error = s.capture + (s.format == capture::CaptureFormat::Text ? ": line " : ": frame ") +
                    std::to_string(packet.frameNumber) + ": " + error.what();
          break;
        }
        if (s.paced) s.lateness.add(std::chrono::duration<double>(now - deadline).count());
        if (s.sent == 0) start = s.paced ? start : now;
        lastSent = now;
        ++s.sent;
        s.bytes += packet.payload.size();
        s.seconds = std::chrono::duration<double>(now - start).count();
        if (progress) progress(s);
      }
    } catch (const capture::CaptureError& error) {
      s.error = error.what();
    }
    // Each pass has a fresh reader with its own counts, so they are added here however the pass
    // ended.
    s.frames += reader->stats();
    if (!s.error.empty() || foundation::StopSignals::requested()) break;
    // A pass that sent nothing would send nothing again. The explanation is given only if no
    // earlier pass sent anything either.
    if (s.sent == sentBefore) {
      if (s.sent == 0) {
        s.noPacket = capture::noPacketExplanation(*reader, options);
        // noPacketExplanation is given the reader and the port but not the sender filter, so the
        // --from case is worded here.
        if (s.otherSenders > 0 && s.format != capture::CaptureFormat::Text)
          s.noPacket = "no packet on the stream: every one of its " + std::to_string(s.otherSenders) +
                       " datagrams came from a sender other than --from " + command.from;
      }
      break;  // nothing to loop over
    }
  }
  s.backwards = schedule.backwards();
  s.interrupted = foundation::StopSignals::requested();
  sender.close();
  return s;
}

foundation::SummaryRows playSummaryRows(const PlaySummary& s) {
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  foundation::SummaryRows rows;
  if (s.passesAsked > 1) rows.push_back({"passes", n(s.passes) + " of " + n(s.passesAsked)});
  const capture::CaptureStats& f = s.frames;
  // The reader also counts as delivered what the sender filter dropped, so that is taken off. With
  // 100 delivered, 10 from other senders and 89 sent, 1 was read but not sent: its send failed, or
  // a stop came while it was held back.
  const std::uint64_t onStream = f.delivered - s.otherSenders;
  const std::string unsent = onStream > s.sent ? ", " + n(onStream - s.sent) + " read but not sent" : "";
  if (s.format == capture::CaptureFormat::Text) {
    rows.push_back({"packets", n(f.frames) + " read, " + n(s.sent) + " sent" + unsent});
  } else {
    const std::uint64_t skipped = f.otherPort + s.otherSenders + f.nonUdp + f.truncated + f.fragments + f.malformed;
    rows.push_back({"frames", n(f.frames) + " read: " + n(s.sent) + " sent, " + n(skipped) + " skipped (" +
                                  n(f.otherPort) + " to other ports, " + n(s.otherSenders) + " from other senders, " +
                                  n(f.nonUdp) + " not UDP, " + n(f.truncated) + " truncated, " + n(f.fragments) +
                                  " fragments, " + n(f.malformed) + " malformed)" + unsent});
  }
  char sent[96];
  std::snprintf(sent, sizeof sent, "%llu datagrams, %llu bytes, over %.3f s", static_cast<unsigned long long>(s.sent),
                static_cast<unsigned long long>(s.bytes), s.seconds);
  rows.push_back({"sent", sent});
  if (!s.paced) {
    rows.push_back({"lateness", "not measured: --fast sends without a schedule"});
  } else if (s.lateness.count > 0) {
    char speed[32];
    std::snprintf(speed, sizeof speed, "%g", s.speed);
    rows.push_back({"lateness", "mean " + milliseconds(s.lateness.mean()) + ", largest " +
                                    milliseconds(s.lateness.largest) + " against the " +
                                    (s.format == capture::CaptureFormat::Text ? "--rate" : "capture's") +
                                    " schedule at speed " + speed});
  }
  if (s.backwards > 0)
    rows.push_back({"warning", n(s.backwards) +
                                   " datagrams had capture times before their predecessor's and were sent right after it"});
  return rows;
}

std::string describePlay(const PlaySummary& s) {
  return "tracksim play: summary of " + s.capture + " (" + capture::captureFormatName(s.format) + ") to " +
         s.destination + (s.interrupted ? ", interrupted" : "") + "\n" + foundation::summaryText(playSummaryRows(s));
}

// A total of 0 gives the line without a bar. s.sent runs on through the passes, so total has to
// cover them all, while countPlayDatagrams counts a single pass.
std::string playProgressLine(const PlaySummary& s, std::uint64_t total) {
  std::string text = total > 0 ? "playing " + foundation::progressBar(s.sent, total, 30) + "  " + std::to_string(s.sent) +
                                     " of " + std::to_string(total) + " datagrams"
                               : "playing: " + std::to_string(s.sent) + " datagrams sent";
  if (s.passesAsked > 1) text += ", pass " + std::to_string(s.passes) + " of " + std::to_string(s.passesAsked);
  if (s.paced && s.lateness.count > 0)
    text += ", late by " + milliseconds(s.lateness.mean()) + " mean, " + milliseconds(s.lateness.largest) + " largest";
  return text;
}

}  // namespace kestrovalin::tracksim
