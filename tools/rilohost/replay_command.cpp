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
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/replay_progress.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/command_line.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::rilohost {
namespace {

namespace capture = kestrovalin::capture;
using foundation::progressBar;
using foundation::StatusLine;
using foundation::StopSignals;

constexpr const char* kReplayDescription =
    "play a pcap, pcapng or text capture through a plugin; summary and optional CSV\n"
    "\n"
    "Plays the packets of CAPTURE through PLUGIN the way the host does: VerifyChecksum\n"
    "for every packet, InsertTrackdata only when its flag comes back 1.";

constexpr const char* kReplayNotes =
    "CAPTURE is a pcap or pcapng file (UDP over IPv4 or IPv6 on Ethernet, Linux\n"
    "cooked or loopback links) or a text file with one packet per line as hex bytes\n"
    "and '#' comments; - reads it from standard input, which may be a pipe. Frames\n"
    "that are not UDP, go to another port or were cut short by the capture's snap\n"
    "length are skipped and counted.\n"
    "\n"
    "The summary (packets read, accepted, rejected by reason, packet_number gaps,\n"
    "repeats and reordering, rate and jitter over forward steps in time, gaps in\n"
    "arrival, every sender) and every message of rilohost's own go\n"
    "to standard error; a progress bar too, when that is a terminal and the plugin's\n"
    "console is not. A signal (below) stops it after the current packet.\n"
    "\n"
    "The CSV and the report grow in FILE.partial beside FILE, named at the start,\n"
    "and are renamed to FILE when the replay ends well; an existing FILE stays as\n"
    "it was until then. An interrupted or failed replay leaves FILE.partial, named\n"
    "with what it holds; nothing written is ever deleted. A run refuses to start\n"
    "(status 2) when it finds FILE.partial of an earlier run, an output that is\n"
    "the same file as PLUGIN, CAPTURE or another output, a missing or read-only\n"
    "folder, or a target that is a folder or a read-only file. Every write is\n"
    "checked, standard output and standard error included.\n"
    "Exit status: 0 when the whole capture (or --count) was read, 1 on an error (a\n"
    "damaged capture or a failed write: after the summary of what was done) or\n"
    "when the capture held no packet on the stream, 2 on a bad command line or a\n"
    "refused output; after a signal, as below.";

// --speed: slower than this, a second of capture would take over a quarter
// of an hour; faster, it is as fast as possible anyway.
constexpr double kSlowestSpeed = 0.001;
constexpr double kFastestSpeed = 1e6;

struct ReplayOptions {
  std::string plugin;
  std::string capture;
  std::optional<std::uint16_t> port;
  std::string from;  // only packets from this host; empty: every sender
  std::string csv;
  std::string pluginConsole;
  ReportTarget report;
  double speed = 0.0;  // 0: as fast as possible
  bool realtime = false;
  bool loop = false;
  std::uint64_t count = 0;  // 0: no limit
};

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

// An endpoint's text, "192.0.2.7:6301" or "[2001:db8::7]:6301", empty for
// a packet without addresses (the text format). The last endpoint's text is
// kept, so that a stream from one sender is formatted once, not for every
// packet.
class EndpointText {
 public:
  const std::string& of(const capture::CapturedPacket& packet, const capture::IpAddress& address,
                        std::uint16_t port) {
    if (!packet.addressed) {
      empty_.clear();
      return empty_;
    }
    if (!formatted_ || port != port_ || address != address_) {
      text_ = capture::formatEndpoint(address, port);
      address_ = address;
      port_ = port;
      formatted_ = true;
    }
    return text_;
  }

 private:
  bool formatted_ = false;
  capture::IpAddress address_;
  std::uint16_t port_ = 0;
  std::string text_;
  std::string empty_;
};

// The progress bar, from the first packet on, when enabled: from the
// capture's file position, so that it costs a look at the clock every 64
// packets and a file position at each redraw.
class ReplayProgress {
 public:
  ReplayProgress(std::FILE* to, bool enabled, const ReplayOptions& options)
      : line_(to, enabled, std::chrono::milliseconds(200)), options_(options) {}

  // After `done` packets in all, the last one read by `reader`.
  void update(std::uint64_t done, const capture::CaptureReader& reader) {
    if (drawn_ && done % 64 != 0) return;
    if (!line_.due()) return;
    drawn_ = true;
    line_.show(replayProgressText({done, reader.position(), reader.size(), options_.count, options_.loop}));
  }

  void clear() { line_.clear(); }

 private:
  StatusLine line_;
  const ReplayOptions& options_;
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
  if (options.speed != 0.0 && reader->format() == capture::CaptureFormat::Text)
    std::fprintf(messages, "rilohost replay: %s has no capture times; played as fast as possible\n",
                 options.capture.c_str());
  double offset = 0.0;  // added to capture times from the second pass on
  std::uint64_t total = 0;
  capture::CapturedPacket packet;
  EndpointText senderText, destinationText;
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
        if (!options.port && outcome.ports.size() < 8 && packet.dstPort != 0) outcome.ports.insert(packet.dstPort);
        const std::string& sender = senderText.of(packet, packet.srcAddress, packet.srcPort);
        if (!filter.keeps(packet)) {
          ++outcome.otherSenders;
          watch.datagram(sender, destinationText.of(packet, packet.dstAddress, packet.dstPort), time,
                         DatagramOutcome::DroppedBySender, packet.payload.data(), packet.payload.size());
          continue;
        }
        pacer.waitFor(time);
        if (StopSignals::requested()) break;  // stopped while the packet was held back: not played
        const Rejection verdict = session.process(packet.payload.data(), packet.payload.size(), time);
        report.record(packet.payload.data(), packet.payload.size(), time, verdict);
        watch.datagram(sender, destinationText.of(packet, packet.dstAddress, packet.dstPort), time, outcomeOf(verdict),
                       packet.payload.data(), packet.payload.size());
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

int replay(const ReplayOptions& options) {
  try {
    foundation::refuseSameFiles(
        {{"PLUGIN", options.plugin}, {"CAPTURE", options.capture}, {"--truth", options.report.truthPath}},
        {{"--csv", options.csv}, {"--plugin-console", options.pluginConsole}, {"--report", options.report.path}});
  } catch (const foundation::SameFileError& error) {
    std::fprintf(stderr, "rilohost replay: %s\n(rilohost replay --help describes the command)\n", error.what());
    return foundation::kUsageStatus;
  }
  try {
    capture::CaptureOptions captureOptions;
    captureOptions.port = options.port;
    std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(options.capture, captureOptions);
    if (!options.from.empty() && reader->format() == capture::CaptureFormat::Text) {
      std::fprintf(stderr, "rilohost replay: --from needs a pcap or pcapng capture: %s is a text capture, which has "
                           "no sender addresses\n(rilohost replay --help describes the command)\n",
                   options.capture.c_str());
      return foundation::kUsageStatus;
    }
    if (options.loop && !capture::captureCanBeReread(options.capture)) {
      std::fprintf(stderr, "rilohost replay: --loop needs a capture file that can be read again; %s is a stream\n",
                   options.capture.c_str());
      return 2;
    }
    // From here on every catchable ending stops the replay cleanly; the
    // outputs are finished before the object goes.
    StopSignals stop;
    std::optional<foundation::OutputFile> csv;
    // Both outputs are checked, so that one refusal names every problem.
    std::vector<std::string> refusals;
    for (const bool isReport : {true, false}) {
      try {
        if (isReport && !options.report.path.empty()) foundation::checkOutputTarget(options.report.path);
        if (!isReport && !options.csv.empty()) csv.emplace(options.csv);
      } catch (const foundation::OutputRefused& error) {
        refusals.emplace_back(error.what());
      }
    }
    if (!refusals.empty()) {
      for (const std::string& refusal : refusals) std::fprintf(stderr, "rilohost replay: %s\n", refusal.c_str());
      return foundation::kUsageStatus;
    }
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rilohost replay: %s\n", error.what());
    return 1;
  }
}

}  // namespace

Subcommand addReplayCommand(CLI::App& rilohost) {
  auto options = std::make_shared<ReplayOptions>();
  CLI::App* command = foundation::addCommand(rilohost, "replay", kReplayDescription);
  command->add_option("PLUGIN", options->plugin, "the plugin library to load")->required();
  command->add_option("CAPTURE", options->capture, "the capture to play: pcap, pcapng or text")->required();
  command->add_option_function<std::string>(
             "--port",
             [options](const std::string& text) {
               options->port = static_cast<std::uint16_t>(foundation::wholeNumber("--port", text, 1, 65535));
             },
             "only UDP datagrams to port N (default: every UDP datagram)")
      ->type_name("N");
  command->add_option_function<std::string>(
             "--from",
             [options](const std::string& text) {
               if (text.empty()) throw CLI::ValidationError("--from", "the address is missing");
               options->from = text;
             },
             "only packets from this sender address (pcap and pcapng); the others are counted and "
             "dropped")
      ->type_name("HOST");
  command->add_option("--csv", options->csv,
                      "one row per accepted packet: time (capture time in seconds since 1970, empty for "
                      "text captures), index (0-based position among the packets read), then the "
                      "plugin's parameters; values read back to the same float. Grows in FILE.partial, renamed "
                      "to FILE when the replay ends well; an interrupted replay leaves FILE as it was")
      ->type_name("FILE");
  command->add_option("--plugin-console", options->pluginConsole,
                      "the plugin's console lines go to FILE instead of standard output and standard error "
                      "(written in place, so that it can be followed as it grows)")
      ->type_name("FILE");
  CLI::Option* report =
      command->add_option("--report", options->report.path,
                          "when the run ends (Ctrl-C and --count included), write a report to open in a "
                          "browser: summary, plots of the pose, lens and arrival times, warnings with their "
                          "packets");
  report->type_name("FILE.html");
  command->add_option("--truth", options->report.truthPath,
                      "with --report: compare with what the host should have received, from the tracksim "
                      "--truth file of this take")
      ->type_name("TRUTH.csv")
      ->needs(report);
  CLI::Option* speed = command->add_option_function<std::string>(
      "--speed",
      [options](const std::string& text) {
        options->speed = foundation::number("--speed", text, kSlowestSpeed, kFastestSpeed, "a speed");
      },
      "play at X times the capture's pace (default: as fast as possible)");
  speed->type_name("X");
  command->add_flag("--realtime", options->realtime, "the same as --speed 1")->excludes(speed);
  command->add_flag("--loop", options->loop, "start again at the end, until --count packets or Ctrl-C");
  command->add_option_function<std::string>(
             "--count",
             [options](const std::string& text) {
               options->count = foundation::wholeNumber("--count", text, 1, kLargestCount);
             },
             "stop after N packets")
      ->type_name("N");
  command->footer(std::string(kReplayNotes) + "\n\n" + foundation::kStopSignalsHelp);
  return {command, [options] {
            ReplayOptions run = *options;
            if (run.realtime) run.speed = 1.0;
            return replay(run);
          }};
}

}  // namespace kestrovalin::rilohost
