#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_command.h>
#include <kestrovalin/rilohost/listen_status.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/multicast.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/time_text.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/foundation/usage_error.h>

namespace kestrovalin::rilohost {
namespace {

namespace capture = kestrovalin::capture;
using foundation::resolveUdp;
using foundation::SocketAddress;
using foundation::StatusLine;
using foundation::StopSignals;
using foundation::UdpSocket;

// A command line listen cannot take.
foundation::UsageError refused(const std::string& why) { return foundation::UsageError("rilohost listen", why); }

// The --record output: every datagram kept by --from, each frame with its
// own sender's address and port and the listening address as destination,
// in the format the name asks for. A file's writer is opened at the first
// datagram; the file is written to its partial file and put in place by
// close(). Standard output ("-", a pcap stream) is opened at once, so that a
// reader at the other end of a pipe starts straight away, and flushed after
// every datagram; open it before the plugin's console is moved off standard
// output. A write that fails ends the recording (its failure is kept) and
// not the take.
class Recording {
 public:
  Recording(const std::string& target, std::optional<foundation::OutputFile> file, SocketAddress local)
      : file_(std::move(file)), local_(local), live_(target == kRecordToStandardOutput) {
    if (live_)
      attempt([&] { writer_ = capture::openPcapWriterOnStandardOutput(kStandardOutputName, writerOptions()); });
  }

  bool enabled() const { return live_ || file_.has_value(); }
  // Recording to standard output, which has no file().
  bool live() const { return live_; }
  const foundation::OutputFile& file() const { return *file_; }
  // Datagrams handed to the writer; onDisk() of them are in the file whole
  // (all of them once close() put it in place).
  std::uint64_t written() const { return written_; }
  std::uint64_t onDisk() const { return onDisk_; }
  const std::string& failure() const { return failure_; }
  bool withheld() const { return withheld_; }

  void write(const std::uint8_t* data, std::size_t size, double time, const SocketAddress& sender) {
    if (!enabled() || !failure_.empty()) return;
    if (!writer_ && !attempt([&] { writer_ = capture::openPcapWriter(file_->writePath(), writerOptions()); })) return;
    if (attempt([&] {
          writer_->writeDatagram(flowFrom(sender), data, size, time);
          if (live_) writer_->flush();
        }))
      ++written_;
  }

  // Hands the whole records so far to the system.
  void flush() {
    if (writer_ && failure_.empty()) attempt([&] { writer_->flush(); });
  }

  // Closes the recording. A file is put in place, or left partial with an
  // `incomplete` reason; with no datagram, its empty partial file is
  // withdrawn, so that an existing file stays as it was. Throws
  // foundation::OutputError naming the file when it failed (now or before).
  void close(const std::string& incomplete) {
    if (!enabled()) return;
    if (!live_ && !writer_ && failure_.empty() && file_->withdrawIfEmpty()) {
      withheld_ = true;
      return;
    }
    if (writer_ && attempt([&] { writer_->close(); })) onDisk_ = writer_->recordsOnDisk();
    writer_.reset();
    if (!failure_.empty()) throw foundation::OutputError(failure_);
    if (live_ || !incomplete.empty()) return;
    try {
      file_->commit();
    } catch (const foundation::OutputError& error) {
      failure_ = error.what();
      throw;
    }
  }

  static constexpr const char* kStandardOutputName = "standard output";

 private:
  capture::PcapWriterOptions writerOptions() const {
    capture::PcapWriterOptions options;
    options.format = live_ ? capture::CaptureFormat::Pcap : *capture::pcapFormatOfName(file_->target());
    options.flow = flowFrom(local_);
    return options;
  }

  // The frame's addresses: from `sender` to the listening address. A
  // dual-stack socket (bound to [::]) takes IPv4 datagrams too; theirs go to
  // 0.0.0.0.
  capture::UdpFlow flowFrom(const SocketAddress& sender) const {
    capture::UdpFlow flow;
    flow.src = ipAddressOf(sender);
    flow.dst = sender.isV6() == local_.isV6() ? ipAddressOf(local_) : capture::IpAddress::ipv4(0, 0, 0, 0);
    flow.srcPort = sender.port();
    flow.dstPort = local_.port();
    return flow;
  }

  template <typename Step>
  bool attempt(Step&& step) {
    try {
      step();
      return true;
    } catch (const capture::CaptureError& error) {
      failure_ = error.what();
      if (writer_) onDisk_ = writer_->recordsOnDisk();
      writer_.reset();
      return false;
    }
  }

  std::optional<foundation::OutputFile> file_;
  SocketAddress local_;
  bool live_;
  std::unique_ptr<capture::PacketWriter> writer_;
  std::uint64_t written_ = 0;
  std::uint64_t onDisk_ = 0;
  std::string failure_;
  bool withheld_ = false;
};

// The clock, to the microsecond, as arrival times are.
double secondsSinceEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1e6;
}

// The socket listen receives on, and how the first line describes it.
struct ListeningSocket {
  std::unique_ptr<UdpSocket> socket;
  std::string where;  // the address datagrams are sent to, as text
  std::string scope;  // ", every interface[, IPv4 and IPv6]", ", group joined on ..." or empty
};

// The address a socket binds to receive `group`: the group itself, so that
// only its datagrams arrive; Winsock cannot bind a group address and takes
// the wildcard of its family.
SocketAddress bindAddressForGroup(const SocketAddress& group) {
#if defined(_WIN32)
  return resolveUdp(group.isV6() ? "::" : "0.0.0.0", group.port()).front();
#else
  return group;
#endif
}

// Binds `address`, joining it when it is a group: on --interface, or the
// system's default, and source-specific when `from` (the --from addresses)
// holds exactly one address of the group's family.
ListeningSocket openOn(const SocketAddress& address, const ListenOptions& options,
                       const std::vector<SocketAddress>& from) {
  ListeningSocket listening;
  const foundation::AddressKind kind = foundation::classifyAddress(address.raw(), address.size());
  if (kind == foundation::AddressKind::LimitedBroadcast)
    throw std::runtime_error("cannot bind the broadcast address " + address.text() +
                             ": to receive broadcast, listen on 0.0.0.0:" + std::to_string(address.port()));
  if (kind != foundation::AddressKind::Multicast) {
    listening.socket = std::make_unique<UdpSocket>(address);
    listening.where = listening.socket->localAddress().text();
    if (kind == foundation::AddressKind::Wildcard)
      listening.scope = listening.socket->dualStack() ? ", every interface, IPv4 and IPv6" : ", every interface";
    return listening;
  }
  listening.socket = std::make_unique<UdpSocket>(bindAddressForGroup(address), UdpSocket::Use::ReceiveGroup);
  SocketAddress group = address;
  group.setPort(listening.socket->localAddress().port());
  std::optional<foundation::NetworkInterface> iface;
  if (!options.interfaceName.empty()) iface = foundation::findInterface(options.interfaceName);
  std::vector<const SocketAddress*> sameFamily;
  for (const SocketAddress& a : from)
    if (a.isV6() == group.isV6()) sameFamily.push_back(&a);
  const SocketAddress* source = sameFamily.size() == 1 ? sameFamily.front() : nullptr;
  // The interface is read back from the system where it tells: the one whose
  // membership count of the group this join raised.
  const std::vector<foundation::GroupUsers> before = foundation::groupUsers(group.raw(), group.size());
  listening.socket->joinGroup(group, iface ? &*iface : nullptr, source);
  const std::string joined = foundation::grownInterface(before, foundation::groupUsers(group.raw(), group.size()));
  std::string on;
  if (!joined.empty())
    on = "interface " + joined + (iface && iface->text != joined ? " (--interface " + iface->text + ")" : "");
  else
    on = iface ? "interface " + iface->text : foundation::defaultInterfaceFor(group.raw(), group.size());
  listening.where = group.text();
  listening.scope = ", group joined on " + on + (source ? ", source-specific" : "");
  return listening;
}

// The socket on the first of the --udp host's addresses that takes the bind
// (and the join); every failure is named when none does.
ListeningSocket openListening(const ListenOptions& options) {
  const std::vector<SocketAddress> from =
      options.from.empty() ? std::vector<SocketAddress>() : resolveUdp(options.from, 0);
  std::string errors;
  for (const SocketAddress& address : resolveUdp(options.udp.host, options.udp.port)) {
    try {
      return openOn(address, options, from);
    } catch (const std::runtime_error& error) {
      errors += (errors.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  throw std::runtime_error(errors);
}

// The --from addresses the bound socket can receive from: those of its
// address family (an IPv6 socket takes no IPv4 traffic), or all for a
// dual-stack socket. Throws foundation::UsageError when none is left, since not
// one datagram could ever be kept.
std::vector<SocketAddress> allowedSenders(const std::string& from, const UdpSocket& socket) {
  const SocketAddress local = socket.localAddress();
  std::vector<SocketAddress> allowed;
  if (from.empty()) return allowed;
  for (const SocketAddress& address : resolveUdp(from, 0))
    if (socket.dualStack() || address.isV6() == local.isV6()) allowed.push_back(address);
  if (allowed.empty())
    throw refused("--from " + from + " has no " + (local.isV6() ? "IPv6" : "IPv4") + " address, and the socket bound to " +
                     local.text() + " receives only from " + (local.isV6() ? "IPv6" : "IPv4") + " senders");
  return allowed;
}

struct ListenOutcome {
  SenderTable senders;  // as the watch kept it
  std::string error;  // what stopped the loop early
  bool interrupted = false;
};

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

// The senders' addresses as text, each formatted once: the stream watch
// names senders by text, and a datagram's sender is nearly always one seen
// before. Bounded: past kRemembered senders, the oldest is forgotten.
class SenderTexts {
 public:
  const std::string& of(const SocketAddress& sender) {
    if (last_ < known_.size() && same(known_[last_].first, sender)) return known_[last_].second;
    for (last_ = 0; last_ < known_.size(); ++last_)
      if (same(known_[last_].first, sender)) return known_[last_].second;
    if (known_.size() == kRemembered) known_.erase(known_.begin());
    known_.emplace_back(sender, sender.text());
    last_ = known_.size() - 1;
    return known_.back().second;
  }

 private:
  static constexpr std::size_t kRemembered = 64;
  static bool same(const SocketAddress& a, const SocketAddress& b) { return a.port() == b.port() && a.sameHost(b); }

  std::vector<std::pair<SocketAddress, std::string>> known_;
  std::size_t last_ = 0;
};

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

// Receives until a stop request, --count or --duration, or an error.
ListenOutcome receiveLoop(const ListenOptions& options, const ListeningSocket& listening, Session& session,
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
  SenderTexts senderTexts;
  // The live outputs reach the disk at least this often, whole rows and
  // records only, so that a killed take leaves them up to the last moment.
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
        const std::string& senderText = senderTexts.of(batch.sender(i));
        watch.datagram(senderText, where, time, taken, batch.data(i), batch.size(i));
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
  for (foundation::SummaryRows part : {session.summaryRows(), outcome.senders.summaryRows(foundation::timeOfDay)})
    rows.insert(rows.end(), part.begin(), part.end());
  if (recording.live()) {
    rows.push_back({"record", recording.failure().empty()
                                  ? std::string(Recording::kStandardOutputName) + " (" + u(recording.written()) +
                                        " datagrams)"
                                  : std::string(Recording::kStandardOutputName) + ": " +
                                        foundation::groupedCount(recording.written()) + " whole datagrams written (" +
                                        recording.failure() + ")"});
  } else if (recording.enabled()) {
    const foundation::OutputFile& file = recording.file();
    if (recording.withheld())
      rows.push_back({"record", file.target() + " not written: no datagram was kept"});
    else if (!file.partial())
      rows.push_back({"record", file.target() + " (" + u(recording.onDisk()) + " datagrams)"});
    else if (!recording.failure().empty())
      rows.push_back({"record", file.writePath() + " kept: " + foundation::groupedCount(recording.onDisk()) +
                                    " whole datagrams (" + recording.failure() + ")"});
    else
      rows.push_back({"record", file.writePath() + " kept: " + foundation::groupedCount(recording.onDisk()) +
                                    " whole datagrams"});
  }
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

}  // namespace

int listen(const ListenOptions& options) {
  const bool recordToStandardOutput = options.record == kRecordToStandardOutput;
  if (recordToStandardOutput && options.pluginConsole.empty())
    throw refused("--record - writes the recording to standard output, where the plugin's console lines go "
                   "too: give them a file of their own with --plugin-console FILE");
  try {
    foundation::refuseSameFiles({{"PLUGIN", options.plugin}}, {{"--record", recordToStandardOutput ? "" : options.record},
                                                          {"--csv", options.csv},
                                                          {"--plugin-console", options.pluginConsole},
                                                          {"--report", options.report.path}});
  } catch (const foundation::SameFileError& error) {
    throw refused(error.what());
  }
  try {
    if (!options.interfaceName.empty()) {
      const std::vector<SocketAddress> addresses = resolveUdp(options.udp.host, options.udp.port);
      const bool group = std::any_of(addresses.begin(), addresses.end(), [](const SocketAddress& a) {
        return foundation::classifyAddress(a.raw(), a.size()) == foundation::AddressKind::Multicast;
      });
      if (!group)
        throw refused("--interface chooses where to join a multicast group, and " + addresses.front().text() +
                       " is not one; bind the interface's own address instead");
    }
    const ListeningSocket listening = openListening(options);
    UdpSocket* socket = listening.socket.get();
    const SocketAddress local = socket->localAddress();
    const std::string& where = listening.where;
    const std::vector<SocketAddress> allowed = allowedSenders(options.from, *socket);

    // From here on every catchable ending stops the take cleanly; the
    // outputs are finished before the object goes.
    StopSignals stop;
    std::optional<foundation::OutputFile> csv, record;
    // Every output is checked, so that one refusal names every problem.
    std::vector<std::string> refusals;
    const auto prepare = [&refusals](auto&& step) {
      try {
        step();
      } catch (const foundation::OutputRefused& error) {
        refusals.emplace_back(error.what());
      }
    };
    prepare([&] {
      if (!options.report.path.empty()) foundation::checkOutputTarget(options.report.path);
    });
    prepare([&] {
      if (!options.csv.empty()) csv.emplace(options.csv);
    });
    prepare([&] {
      if (!options.record.empty() && !recordToStandardOutput)
        record.emplace(options.record, "it replays: rilohost replay PLUGIN " + foundation::partialPath(options.record) +
                                           " --csv FILE --report FILE.html makes the CSV and the report of that take");
    });
    if (!refusals.empty()) {
      for (const std::string& refusal : refusals) std::fprintf(stderr, "rilohost listen: %s\n", refusal.c_str());
      return foundation::kUsageStatus;
    }
    host::Plugin plugin(options.plugin);
    Recording recording(options.record, std::move(record), local);
    PluginConsole console(options.pluginConsole);
    std::FILE* messages = console.messages();
    const bool recordFile = recording.enabled() && !recording.live();
    using Named = std::pair<const char*, const foundation::OutputFile*>;
    for (const auto& [name, file] : {Named{"csv", csv ? &*csv : nullptr},
                                     Named{"record", recordFile ? &recording.file() : nullptr}})
      if (file && file->partial())
        std::fprintf(messages, "rilohost listen: %s: writing %s; it becomes %s when the take ends\n", name,
                     file->writePath().c_str(), file->target().c_str());
    std::vector<std::string> failures;
    Session session(plugin.exports(), std::move(csv));
    report::RunInfo run;
    run.command = "listen";
    run.sourceKind = "address";
    run.source = where + (options.from.empty() ? "" : ", only from " + options.from);
    ReportRecorder report(options.report, plugin, session, run);
    ListenCounts counts;
    ListenOutcome outcome = receiveLoop(options, listening, session, allowed, counts, recording, report, console);
    const std::optional<std::uint64_t> kernelDrops = socket->kernelDrops();

    failures = console.finishPluginStreams();
    const auto attempt = [&failures](auto&& step) {
      try {
        step();
      } catch (const std::exception& e) {
        failures.emplace_back(e.what());
      }
    };
    // A loop stopped by an error leaves the outputs partial.
    const std::string incomplete = outcome.error.empty() ? "" : "the take stopped on an error";
    attempt([&] { session.finish(incomplete); });
    attempt([&] { recording.close(incomplete); });
    const foundation::SummaryRows summary = listenSummaryRows(outcome, counts, kernelDrops, session, recording, report);
    attempt([&] { report.write(outcome.interrupted, summary, incomplete.empty()); });
    // A write failure that stopped the loop is named once, among the failures.
    if (!outcome.error.empty() && std::find(failures.begin(), failures.end(), outcome.error) == failures.end())
      std::fprintf(messages, "rilohost listen: %s\n", outcome.error.c_str());
    std::fprintf(messages, "%s\n", listenHeading(where, outcome).c_str());
    foundation::writeSummary(messages, summary);
    for (const std::string& failure : failures) std::fprintf(messages, "rilohost listen: %s\n", failure.c_str());
    if (recordFile && recording.file().partial())
      std::fprintf(messages,
                   "rilohost listen: %s holds the datagrams recorded; rilohost replay %s %s --csv FILE --report "
                   "FILE.html makes the CSV and the report from it\n",
                   recording.file().writePath().c_str(), options.plugin.c_str(), recording.file().writePath().c_str());
    if (!session.csvPartialPath().empty() || (recordFile && recording.file().partial()))
      std::fprintf(messages,
                   "rilohost listen: the partial files stay as they are; move them away (or remove them) before "
                   "the next run with the same names\n");
    const std::string lostMessages = console.finishMessages();
    if (!lostMessages.empty()) std::fprintf(messages, "rilohost listen: %s\n", lostMessages.c_str());
    const bool packetRead = session.counts().read > 0;
    if (!packetRead || !outcome.error.empty() || !failures.empty() || !lostMessages.empty()) return 1;
    return outcome.interrupted ? StopSignals::exitStatus() : 0;
  } catch (const foundation::UsageError&) {
    throw;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rilohost listen: %s\n", error.what());
    return 1;
  }
}

}  // namespace kestrovalin::rilohost
