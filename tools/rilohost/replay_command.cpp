#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/capture/sender_filter.h>
#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/replay_command.h>
#include <kestrovalin/rilohost/replay_progress.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/foundation/usage_error.h>

namespace kestrovalin::rilohost {
namespace {

namespace capture = kestrovalin::capture;
using foundation::progressBar;
using foundation::StatusLine;
using foundation::StopSignals;

// Seconds; far below the steady clock's range of about 292 years.
constexpr double kLongestWait = 1e9;

// Holds back each packet until its capture time, scaled by the speed, has
// come on the wall clock; returns early on a stop request.
class Pacer {
 public:
  explicit Pacer(double speed) : speed_(speed) {}

  void waitFor(double captureTime) {
    if (speed_ == 0.0 || std::isnan(captureTime)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      firstTime_ = captureTime;
      wallStart_ = now;
      return;
    }
    // Capture times that run backwards are due at once; a gap of years at a
    // low speed would overflow the clock, and is capped at a wait nobody sees end.
    const double offset = std::clamp((captureTime - firstTime_) / speed_, 0.0, kLongestWait);
    const auto due = wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(offset));
    bool flushed = false;
    while (!StopSignals::requested()) {
      const auto remaining = due - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::steady_clock::duration::zero()) return;
      if (!flushed) {
        // Waiting anyway: the plugin's console so far can be followed.
        std::fflush(stdout);
        flushed = true;
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(remaining, std::chrono::milliseconds(50)));
    }
  }

 private:
  double speed_;
  bool started_ = false;
  double firstTime_ = 0.0;
  std::chrono::steady_clock::time_point wallStart_;
};

// "192.0.2.7:6301", "[2001:db8::7]:6301".
std::string endpointText(const capture::Endpoint& endpoint) { return capture::formatEndpoint(endpoint.address, endpoint.port); }

// The progress bar, from the first packet on, when enabled: from the
// capture's file position, so that it costs a look at the clock every 64
// packets and a file position at each redraw.
class ReplayProgress {
 public:
  ReplayProgress(std::FILE* to, bool enabled, const ReplayOptions& options)
      : line_(to, enabled, std::chrono::milliseconds(200)), options_(options), enabled_(enabled) {}

  // After `done` packets in all, the last one read by `reader`.
  void update(std::uint64_t done, const capture::CaptureReader& reader) {
    if (!enabled_ || (drawn_ && done % 64 != 0)) return;
    if (!line_.due()) return;
    drawn_ = true;
    line_.show(replayProgressText({done, reader.position(), reader.size(), options_.count, options_.loop}));
  }

  void clear() { line_.clear(); }

 private:
  StatusLine line_;
  const ReplayOptions& options_;
  bool enabled_;
  bool drawn_ = false;
};

struct ReplayOutcome {
  capture::CaptureStats frames;
  SenderTable senders;           // as the watch kept it
  std::uint64_t otherSenders = 0;  // packets --from dropped
  capture::CaptureFormat format = capture::CaptureFormat::Text;
  std::uint64_t passes = 0;
  std::set<std::uint16_t> ports;  // destination ports seen, without --port
  std::string error;              // a damaged frame or line
  std::string noPacket;           // why a capture read to its end gave no packet
  bool interrupted = false;
};

// Stops at the end (of the last pass), at --count, on a stop request, at a
// damaged frame or line (in outcome.error). A CSV that cannot be written
// does not stop it (Session::finish() names that failure).
void replayPasses(const ReplayOptions& options, std::unique_ptr<capture::CaptureReader> reader, Session& session,
                  ReportRecorder& report, PluginConsole& console, ReplayProgress& progress,
                  ReplayOutcome& outcome) {
  std::FILE* messages = console.messages();
  const capture::SenderFilter filter(options.from);
  StreamWatch watch("rilohost replay", options.from.empty(), [&progress, messages](const std::string& line) {
    progress.clear();
    std::fprintf(messages, "%s\n", line.c_str());
  });
  struct KeepSenders {
    ReplayOutcome& outcome;
    const StreamWatch& watch;
    ~KeepSenders() { outcome.senders = watch.senders(); }
  } keepSenders{outcome, watch};
  capture::CaptureOptions captureOptions;
  captureOptions.port = options.port;
  outcome.format = reader->format();
  Pacer pacer(options.speed);
  const bool paced = options.speed != 0.0;
  if (options.speed != 0.0 && reader->format() == capture::CaptureFormat::Text)
    std::fprintf(messages, "rilohost replay: %s has no capture times; played as fast as possible\n",
                 options.capture.c_str());
  double offset = 0.0;  // added to capture times from the second pass on
  std::uint64_t total = 0;
  capture::CapturedPacket packet;
  EndpointTexts senderTexts, destinationTexts;
  const std::string noText;  // of the endpoints of a packet without addresses
  std::uint16_t lastPort = 0;  // the port last added to outcome.ports
  for (;;) {
    ++outcome.passes;
    std::uint64_t passPackets = 0;
    double passFirst = NAN, passLast = NAN;
    bool countReached = false;
    try {
      while (!countReached && !StopSignals::requested() && reader->next(packet)) {
        const double time = packet.timestamp + offset;
        if (std::isnan(passFirst)) passFirst = packet.timestamp;
        passLast = packet.timestamp;
        if (!options.port && packet.dstPort != lastPort && packet.dstPort != 0 && outcome.ports.size() < 8) {
          outcome.ports.insert(packet.dstPort);
          lastPort = packet.dstPort;
        }
        const capture::Endpoint source{packet.srcAddress, packet.srcPort};
        const capture::Endpoint destination{packet.dstAddress, packet.dstPort};
        const Sender sender{source, packet.addressed ? senderTexts.of(source, endpointText) : noText};
        const std::string& where = packet.addressed ? destinationTexts.of(destination, endpointText) : noText;
        if (!filter.keepsAll() && !filter.keeps(packet)) {
          ++outcome.otherSenders;
          watch.datagram(sender, where, time, {DatagramRoute::OtherSender}, packet.payload.data(),
                         packet.payload.size());
          continue;
        }
        if (paced) {
          pacer.waitFor(time);
          if (StopSignals::requested()) break;  // stopped while the packet was held back: not played
        }
        const protocol::Verdict verdict = session.process(packet.payload.data(), packet.payload.size(), time);
        if (report.enabled()) report.record(packet.payload.data(), packet.payload.size(), time, verdict);
        watch.datagram(sender, where, time, {DatagramRoute::Plugin, verdict}, packet.payload.data(),
                       packet.payload.size());
        console.poll();
        ++passPackets;
        ++total;
        countReached = options.count != 0 && total >= options.count;
        progress.update(total, *reader);
      }
    } catch (const capture::CaptureError& error) {
      outcome.error = error.what();
    }
    outcome.frames += reader->stats();
    outcome.interrupted = StopSignals::requested();
    if (total == 0 && outcome.error.empty() && !outcome.interrupted)
      outcome.noPacket = outcome.otherSenders > 0
                             ? "every packet on the stream came from a sender other than --from " + options.from +
                                   " (the senders are listed above)"
                             : capture::noPacketExplanation(*reader, captureOptions);
    if (countReached || outcome.interrupted || !outcome.error.empty() || !options.loop) return;
    if (passPackets == 0) {
      std::fprintf(messages, "rilohost replay: %s holds no packets to loop over\n", options.capture.c_str());
      return;
    }
    if (passPackets > 1 && !std::isnan(passFirst))
      offset += (passLast - passFirst) * static_cast<double>(passPackets) / static_cast<double>(passPackets - 1);
    reader = capture::openCapture(options.capture, captureOptions);
  }
}

// "rilohost replay: summary of CAPTURE (format)", the heading of the summary.
std::string replayHeading(const ReplayOptions& options, const ReplayOutcome& outcome) {
  return "rilohost replay: summary of " + options.capture + " (" + capture::captureFormatName(outcome.format) + ")" +
         (outcome.interrupted ? ", interrupted" : "");
}

// A capture time as the CSV gives it: seconds since the Unix epoch.
std::string captureTime(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

// `from`: the --from host, empty without one.
foundation::SummaryRows replaySummaryRows(const std::string& from, const ReplayOutcome& outcome, const Session& session,
                                     const ReportRecorder& report) {
  const auto u = [](std::uint64_t n) { return std::to_string(n); };
  foundation::SummaryRows rows;
  if (outcome.passes > 1) rows.push_back({"passes", u(outcome.passes)});
  const capture::CaptureStats& f = outcome.frames;
  if (outcome.format == capture::CaptureFormat::Text)
    rows.push_back({"lines", u(f.frames) + " packet lines"});
  else
    rows.push_back({"frames", u(f.frames) + " read: " + u(f.delivered) + " on the stream, " + u(f.otherPort) +
                                  " to other ports, " + u(f.nonUdp) + " not UDP, " + u(f.truncated) + " truncated, " +
                                  u(f.fragments) + " fragments, " + u(f.malformed) + " malformed"});
  const foundation::SummaryRows sessionRows = session.summaryRows();
  rows.insert(rows.end(), sessionRows.begin(), sessionRows.end());
  if (outcome.senders.senderCount() > 0) {  // a text capture has no addresses
    const foundation::SummaryRows senderRows = outcome.senders.summaryRows(captureTime);
    rows.insert(rows.end(), senderRows.begin(), senderRows.end());
  }
  if (!from.empty()) rows.push_back({"from", "only " + from + ": " + u(outcome.otherSenders) + " packets of other senders dropped"});
  if (outcome.ports.size() > 1) {
    std::string ports;
    for (std::uint16_t port : outcome.ports) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    rows.push_back({"warning", "UDP to several ports (" + ports + ") was replayed as one stream; pick one with --port"});
  }
  if (!outcome.noPacket.empty()) rows.push_back({"warning", outcome.noPacket});
  const foundation::SummaryRows truth = report.summaryRows();
  rows.insert(rows.end(), truth.begin(), truth.end());
  if (report.enabled())
    rows.push_back({"report", outcome.interrupted ? foundation::partialPath(report.path()) + " kept: the replay was interrupted"
                                                  : report.path()});
  return rows;
}

// A command line replay cannot take.
foundation::UsageError refused(const std::string& why) { return foundation::UsageError("rilohost replay", why); }

}  // namespace

int replay(const ReplayOptions& options) {
  foundation::refuseSameFiles(
      "rilohost replay",
      {{"PLUGIN", options.plugin}, {"CAPTURE", options.capture}, {"--truth", options.report.truthPath}},
      {{"--csv", options.csv}, {"--plugin-console", options.pluginConsole}, {"--report", options.report.path}});
  capture::CaptureOptions captureOptions;
  captureOptions.port = options.port;
  std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(options.capture, captureOptions);
  if (!options.from.empty() && reader->format() == capture::CaptureFormat::Text)
    throw refused("--from needs a pcap or pcapng capture: " + options.capture +
                  " is a text capture, which has no sender addresses");
  if (options.loop && !capture::captureCanBeReread(options.capture))
    throw foundation::Refusal("rilohost replay",
                              "--loop needs a capture file that can be read again; " + options.capture + " is a stream");
  // From here on every catchable ending stops the replay cleanly; the
  // outputs are finished before the object goes.
  StopSignals stop;
  std::optional<foundation::OutputFile> csv;
  foundation::refuseOutputs(
      "rilohost replay",
      {[&] {
         if (!options.report.path.empty()) foundation::checkOutputTarget(options.report.path);
       },
       [&] {
         if (!options.csv.empty()) csv.emplace(options.csv);
       },
       [&] {
         if (!options.pluginConsole.empty()) foundation::refuseDeviceName(options.pluginConsole);
       }});
  host::Plugin plugin(options.plugin);
  PluginConsole console(options.pluginConsole);
  std::FILE* messages = console.messages();
  if (csv && csv->partial())
    std::fprintf(messages, "rilohost replay: csv: writing %s; it becomes %s when the replay ends\n",
                 csv->writePath().c_str(), csv->target().c_str());
  ReplayOutcome outcome;
  std::vector<std::string> failures;
  {
    Session session(plugin.exports(), std::move(csv));
    report::RunInfo run;
    run.command = "replay";
    run.sourceKind = "capture";
    run.source = options.capture;
    ReportRecorder report(options.report, plugin, session, run);
    {
      ReplayProgress progress(messages, console.messagesAreTerminal() && (!options.pluginConsole.empty() || !foundation::isTerminal(host::descriptors::kStdout)),
                              options);
      replayPasses(options, std::move(reader), session, report, console, progress, outcome);
      progress.clear();
    }
    failures = console.finishPluginStreams();
    // An interrupted replay covers part of the capture: its outputs stay
    // partial, and the files they would replace as they were.
    const std::string incomplete = outcome.interrupted ? "the replay was interrupted" : "";
    try {
      session.finish(incomplete);
    } catch (const foundation::OutputError& error) {
      failures.emplace_back(error.what());
    }
    const foundation::SummaryRows summary = replaySummaryRows(options.from, outcome, session, report);
    try {
      report.write(outcome.interrupted, summary, !outcome.interrupted);
    } catch (const std::exception& error) {
      failures.emplace_back(error.what());
    }
    if (!report.truthError().empty()) failures.insert(failures.begin(), report.truthError());
    if (!outcome.error.empty()) std::fprintf(messages, "rilohost replay: %s\n", outcome.error.c_str());
    std::fprintf(messages, "%s\n", replayHeading(options, outcome).c_str());
    foundation::writeSummary(messages, summary);
    for (const std::string& failure : failures) std::fprintf(messages, "rilohost replay: %s\n", failure.c_str());
    if (!session.csvPartialPath().empty() || (report.enabled() && outcome.interrupted))
      std::fprintf(messages,
                   "rilohost replay: the partial files stay as they are; move them away (or remove them) "
                   "before the next run with the same names\n");
  }
  const std::string lostMessages = console.finishMessages();
  if (!lostMessages.empty()) std::fprintf(messages, "rilohost replay: %s\n", lostMessages.c_str());
  if (!outcome.error.empty() || !outcome.noPacket.empty() || !failures.empty() || !lostMessages.empty()) return 1;
  return outcome.interrupted ? StopSignals::exitStatus() : 0;
}

}  // namespace kestrovalin::rilohost
