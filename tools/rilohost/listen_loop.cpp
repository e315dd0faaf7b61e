#include <kestrovalin/rilohost/listen_loop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/time_text.h>
#include <kestrovalin/rilohost/listen_status.h>

namespace kestrovalin::rilohost {
namespace {

using foundation::SocketAddress;
using foundation::StatusLine;
using foundation::StopSignals;
using foundation::UdpSocket;

// The clock, to the microsecond, as arrival times are.
double secondsSinceEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1e6;
}

// Counts datagram `i` of `batch` and hands it to the recording and the
// plugin as its route says; tells what became of it.
DatagramOutcome takeDatagram(const std::vector<SocketAddress>& allowed, const foundation::DatagramBatch& batch,
                             std::size_t i, double time, Session& session, ReportRecorder& report,
                             Recording& recording, ListenCounts& counts) {
  const std::uint8_t* data = batch.data(i);
  const std::size_t size = batch.size(i);
  const DatagramRoute route = routeDatagram(allowed, batch.sender(i), batch.oversized(i), size);
  counts.count(route);
  if (route == DatagramRoute::OtherSender || route == DatagramRoute::Oversized) return {route};
  recording.write(data, size, time, batch.sender(i));
  const protocol::Verdict verdict = session.process(data, size, time);
  report.record(data, size, time, verdict);
  return {route, verdict};
}

// The status line's packet rate since its last redraw.
class RateMeter {
 public:
  explicit RateMeter(std::chrono::steady_clock::time_point start) : since_(start) {}

  double next(std::uint64_t packets) {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - since_).count();
    const double rate = elapsed > 0.0 ? static_cast<double>(packets - base_) / elapsed : 0.0;
    since_ = now;
    base_ = packets;
    return rate;
  }

 private:
  std::chrono::steady_clock::time_point since_;
  std::uint64_t base_ = 0;
};

// How often a take hands its CSV, recording and console to the system while
// the stream flows (at each pause as well).
constexpr std::chrono::milliseconds kFlushInterval{250};

// The most datagrams one wake-up takes off the socket.
constexpr std::size_t kBatchDatagrams = 64;

// Says at once when an output fails during the take, which goes on without
// it; the summary gives what its partial file holds.
class OutputFailures {
 public:
  OutputFailures(const Session& session, const Recording& recording) : session_(session), recording_(recording) {}

  // `say` writes one line for the user.
  template <typename Say>
  void poll(Say&& say) {
    tell(session_.csvFailure(), csvTold_, say);
    tell(recording_.failure(), recordTold_, say);
  }

 private:
  template <typename Say>
  static void tell(const std::string& failure, bool& told, Say&& say) {
    if (told || failure.empty()) return;
    told = true;
    say("rilohost listen: " + failure + "; the take goes on without it");
  }

  const Session& session_;
  const Recording& recording_;
  bool csvTold_ = false;
  bool recordTold_ = false;
};

}  // namespace

ListenOutcome receiveTake(const ListenOptions& options, const ListeningSocket& listening, Session& session,
                          const std::vector<SocketAddress>& allowed, ListenCounts& counts, Recording& recording,
                          ReportRecorder& report, PluginConsole& console) {
  ListenOutcome outcome;
  UdpSocket& socket = *listening.socket;
  const std::string& where = listening.where;
  StatusLine status(console.messages(), console.messagesAreTerminal(), std::chrono::seconds(1));
  std::fprintf(console.messages(), "rilohost listen: listening on %s%s%s%s\n", where.c_str(), listening.scope.c_str(),
               options.from.empty() ? "" : ", only from ", options.from.c_str());
  std::FILE* messages = console.messages();
  const auto say = [&status, messages](const std::string& line) {
    status.clear();
    std::fprintf(messages, "%s\n", line.c_str());
  };
  StreamWatch watch("rilohost listen", options.from.empty(), say);
  SilenceWatch silence(where, options.from, secondsSinceEpoch(), options.silenceSeconds);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.duration));
  RateMeter rate(start);
  foundation::DatagramBatch batch(kBatchDatagrams, kLargestDatagram);
  EndpointTexts senderTexts;
  // The live outputs are handed over at least this often (the CSV and the
  // recording to the background writer, which hands them to the system at
  // once), whole rows and records only, so that a killed take leaves them up
  // to the last moment.
  auto flushedAt = start;
  const auto flushOutputs = [&] {
    session.flush();
    recording.flush();
    std::fflush(stdout);  // the plugin's console
    flushedAt = std::chrono::steady_clock::now();
  };
  OutputFailures failures(session, recording);
  try {
    // A batch is taken whole: a stop request or the deadline ends the take
    // after it, and with --count it holds no more datagrams than packets
    // are still to be read, so that the rest stay on the socket.
    while (!StopSignals::requested() && (options.count == 0 || session.counts().read < options.count)) {
      auto wait = std::chrono::milliseconds(100);
      if (options.duration > 0.0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
      const std::size_t most = options.count == 0 ? batch.capacity()
                                                  : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                        batch.capacity(), options.count - session.counts().read));
      if (socket.receive(batch, wait, most) == 0) {
        // Idle: let the CSV and the plugin's console be followed live.
        flushOutputs();
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const double time = static_cast<double>(batch.arrival(i)) / 1e6;
        const DatagramOutcome taken = takeDatagram(allowed, batch, i, time, session, report, recording, counts);
        const SocketAddress& from = batch.sender(i);
        const capture::Endpoint endpoint{ipAddressOf(from), from.port()};
        const std::string& senderText = senderTexts.of(endpoint, [&from](const capture::Endpoint&) { return from.text(); });
        watch.datagram({endpoint, senderText}, where, time, taken, batch.data(i), batch.size(i));
        silence.datagram(time, senderText, taken.route != DatagramRoute::OtherSender);
      }
      console.poll();
      if (std::chrono::steady_clock::now() - flushedAt >= kFlushInterval) flushOutputs();
      failures.poll(say);
      if (const std::optional<std::string> line = silence.due(secondsSinceEpoch())) say(*line);
      if (status.due())
        status.show(statusText(listenStatus(where, session, rate.next(session.counts().read),
                                            watch.senders().senderCount(), counts.otherSenders),
                               status.room()));
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.interrupted = StopSignals::requested();
  outcome.senders = watch.senders();
  status.clear();
  return outcome;
}

std::string listenHeading(const std::string& where, const ListenOutcome& outcome) {
  return "rilohost listen: summary of " + where + (outcome.interrupted ? ", interrupted" : "");
}

foundation::SummaryRows listenSummaryRows(const ListenOutcome& outcome, const ListenCounts& counts,
                                          const std::optional<std::uint64_t>& kernelDrops, const Session& session,
                                          const Recording& recording, const ReportRecorder& report) {
  const auto u = [](std::uint64_t n) { return std::to_string(n); };
  foundation::SummaryRows rows;
  rows.push_back({"datagrams", u(counts.received) + " received: " + u(session.counts().read) + " read, " +
                                   u(counts.empty) + " empty, " + u(counts.oversized) + " oversized, " +
                                   u(counts.otherSenders) + " from other senders"});
  rows.push_back({"dropped", kernelDrops ? u(*kernelDrops) + " by the system before they were received (receive buffer full)"
                                         : "not reported by this system"});
  for (foundation::SummaryRows part :
       {session.summaryRows(), outcome.senders.summaryRows(foundation::timeOfDay), recording.summaryRows()})
    rows.insert(rows.end(), part.begin(), part.end());
  const foundation::SummaryRows truth = report.summaryRows();
  rows.insert(rows.end(), truth.begin(), truth.end());
  // A take stopped by an error leaves its report partial, as its other outputs.
  if (report.enabled())
    rows.push_back({"report", outcome.error.empty() ? report.path()
                                                    : foundation::partialPath(report.path()) + " kept: the take stopped on an error"});
  const std::string noPacket = whyNoPacket(counts, session.counts().read);
  if (!noPacket.empty()) rows.push_back({"no packet", noPacket});
  return rows;
}

}  // namespace kestrovalin::rilohost
