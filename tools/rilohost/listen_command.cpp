#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/arguments.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/rilohost/udp_socket.h>
#include <kestrovalin/tools/output_file.h>
#include <kestrovalin/tools/same_file.h>
#include <kestrovalin/tools/terminal.h>

namespace kestrovalin::rilohost {
namespace {

namespace capture = kestrovalin::capture;
using tools::StatusLine;
using tools::StopSignals;

constexpr const char* kListenHelp =
    "usage: rilohost listen PLUGIN --udp HOST:PORT [--from HOST] [--record FILE.pcap]\n"
    "                       [--csv FILE] [--plugin-console FILE] [--report FILE.html]\n"
    "                       [--count N] [--duration S]\n"
    "\n"
    "Receives the tracking stream on a UDP socket bound to exactly HOST:PORT and\n"
    "hands each datagram to PLUGIN the way the host does: VerifyChecksum, then\n"
    "InsertTrackdata only when its flag comes back 1.\n"
    "\n"
    "  --udp HOST:PORT        the address to bind: an IPv4 address, an IPv6 address in\n"
    "                         brackets ([::1]:6301) or a name; port 0 lets the system\n"
    "                         choose (shown at the start). Required: there is no\n"
    "                         default, and no address is bound that was not given.\n"
    "  --from HOST            drop (and count) datagrams from any other sender address\n"
    "  --record FILE.pcap     write every datagram kept by --from to a pcap file that\n"
    "                         rilohost replay and packet analysers open; frames carry\n"
    "                         the first sender's address. Its replay gives the same\n"
    "                         CSV rows, index included\n"
    "  --csv FILE             one row per accepted packet: arrival time (seconds since\n"
    "                         1970, to the microsecond), index (0-based among the\n"
    "                         packets read), then the plugin's parameters; values read\n"
    "                         back to the same float\n"
    "  --plugin-console FILE  the plugin's console lines go to FILE instead of\n"
    "                         standard output and standard error (written in place,\n"
    "                         so that it can be followed as it grows)\n"
    "  --report FILE.html     when the run stops (Ctrl-C, --count, --duration), write a\n"
    "                         report to open in a browser: summary, plots of the pose,\n"
    "                         lens and arrival times, warnings with their packets\n"
    "  --count N              stop after N packets read\n"
    "  --duration S           stop after S seconds\n"
    "\n"
    "Each datagram is one packet; an empty one is read (and rejected) like any\n"
    "other, and counted. Those over 2048 bytes are counted, neither recorded nor\n"
    "decoded. The summary also gives the datagrams the system dropped because\n"
    "the socket's buffer was full (where the system reports it). Ctrl-C (SIGINT)\n"
    "or SIGTERM stops cleanly: the CSV and the pcap are complete, and are put in\n"
    "place only then (until that, they are written beside FILE, and an existing\n"
    "FILE stays as it was, also when no datagram was kept); the CSV and the\n"
    "plugin's console file are flushed whenever the stream pauses. An output\n"
    "that is the same file as PLUGIN or as another output is refused. The\n"
    "summary and rilohost's own messages go to standard error, and a status line\n"
    "refreshed about once a second when that is a terminal. Every write is\n"
    "checked. Exit status: 0 after a clean stop, 1 on an error (a failed write\n"
    "included), 2 on a bad command line or a --from the bound socket can never\n"
    "receive from.\n";

struct ListenOptions {
  std::string plugin;
  std::optional<HostPort> udp;
  std::string from;
  std::string record;
  std::string csv;
  std::string pluginConsole;
  ReportTarget report;
  std::uint64_t count = 0;  // 0: no limit
  double duration = 0.0;    // seconds; 0: no limit
};

ListenOptions parseListen(int argc, char** argv) {
  ListenOptions options;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--udp") {
      options.udp = parseHostPort(arg, optionValue(argc, argv, i));
    } else if (arg == "--from") {
      options.from = optionValue(argc, argv, i);
      if (options.from.empty()) throw UsageError("--from: the address is missing");
    } else if (arg == "--record") {
      options.record = optionValue(argc, argv, i);
    } else if (arg == "--csv") {
      options.csv = optionValue(argc, argv, i);
    } else if (arg == "--plugin-console") {
      options.pluginConsole = optionValue(argc, argv, i);
    } else if (arg == "--report") {
      options.report.path = optionValue(argc, argv, i);
    } else if (arg == "--count") {
      options.count = parseCount(arg, optionValue(argc, argv, i));
    } else if (arg == "--duration") {
      options.duration = parsePositive(arg, optionValue(argc, argv, i));
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "'");
    } else if (options.plugin.empty()) {
      options.plugin = arg;
    } else {
      throw UsageError("unexpected argument '" + arg + "'");
    }
  }
  if (options.plugin.empty()) throw UsageError("PLUGIN is required");
  if (!options.udp) throw UsageError("--udp HOST:PORT is required: the address to listen on");
  try {
    tools::refuseSameFiles({{"PLUGIN", options.plugin}}, {{"--record", options.record},
                                                          {"--csv", options.csv},
                                                          {"--plugin-console", options.pluginConsole},
                                                          {"--report", options.report.path}});
  } catch (const tools::SameFileError& error) {
    throw UsageError(error.what());
  }
  return options;
}

capture::IpAddress ipAddressOf(const SocketAddress& address) {
  if (!address.isV6()) {
    const std::uint8_t* b = address.addressBytes();
    return capture::IpAddress::ipv4(b[0], b[1], b[2], b[3]);
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy(address.addressBytes(), address.addressBytes() + 16, bytes.begin());
  return capture::IpAddress::ipv6(bytes);
}

// The --record file, opened at the first datagram so that its frames carry
// that sender's address and port; written beside the target and put in
// place by close().
class Recording {
 public:
  Recording(std::optional<tools::OutputFile> file, SocketAddress local)
      : file_(std::move(file)), local_(local) {}

  bool enabled() const { return file_.has_value(); }
  const std::string& path() const { return file_->target(); }
  std::uint64_t written() const { return written_; }
  std::uint64_t fromOtherSenders() const { return fromOtherSenders_; }

  void write(const std::uint8_t* data, std::size_t size, double time, const SocketAddress& sender) {
    if (!enabled()) return;
    if (!writer_) open(sender);
    if (!sender.sameHost(sender_) || sender.port() != sender_.port()) ++fromOtherSenders_;
    named([&] { writer_->write(data, size, time); });
    ++written_;
  }

  // Closes the file and puts it in place; with no datagram, removes it
  // unwritten, so that an existing file stays as it was.
  void close() {
    if (!enabled()) return;
    if (!writer_) {
      file_->discard();
      return;
    }
    named([&] { writer_->close(); });
    file_->commit();
  }

 private:
  void open(const SocketAddress& sender) {
    sender_ = sender;
    capture::PcapWriterOptions options;
    options.flow.src = ipAddressOf(sender);
    options.flow.dst = ipAddressOf(local_);
    options.flow.srcPort = sender.port();
    options.flow.dstPort = local_.port();
    named([&] { writer_ = capture::openPcapWriter(file_->writePath(), options); });
  }

  template <typename Step>
  void named(Step&& step) {
    try {
      step();
    } catch (const capture::CaptureError& error) {
      throw tools::OutputError(file_->nameTarget(error.what()));
    }
  }

  std::optional<tools::OutputFile> file_;
  SocketAddress local_;
  SocketAddress sender_;
  std::unique_ptr<capture::PacketWriter> writer_;
  std::uint64_t written_ = 0;
  std::uint64_t fromOtherSenders_ = 0;
};

// The arrival time to the microsecond, as the recording keeps it, so that a
// replay of the recording gives the same CSV cells.
double secondsSinceEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1e6;
}

std::string statusText(const std::string& where, const Session& session, const ListenCounts& counts, double rate) {
  char text[256];
  std::snprintf(text, sizeof text, "%s: %llu packets, %.1f Hz, %llu rejected, %llu from other senders | ",
                where.c_str(), static_cast<unsigned long long>(session.counts().read), rate,
                static_cast<unsigned long long>(session.counts().rejected()),
                static_cast<unsigned long long>(counts.otherSenders));
  return text + livePose(session);
}

// The socket bound to the first address of --udp that can be bound.
std::unique_ptr<UdpSocket> bindSocket(const HostPort& udp) {
  std::string bindErrors;
  for (const SocketAddress& address : resolveUdp(udp.host, udp.port)) {
    try {
      return std::make_unique<UdpSocket>(address);
    } catch (const std::runtime_error& error) {
      bindErrors += (bindErrors.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  throw std::runtime_error(bindErrors);
}

// The --from addresses the bound socket can receive from: those of its
// address family (an IPv6 socket takes no IPv4 traffic). Throws UsageError
// when none is left, since not one datagram could ever be kept.
std::vector<SocketAddress> allowedSenders(const std::string& from, const SocketAddress& local) {
  std::vector<SocketAddress> allowed;
  if (from.empty()) return allowed;
  for (const SocketAddress& address : resolveUdp(from, 0))
    if (address.isV6() == local.isV6()) allowed.push_back(address);
  if (allowed.empty())
    throw UsageError("--from " + from + " has no " + (local.isV6() ? "IPv6" : "IPv4") + " address, and the socket bound to " +
                     local.text() + " receives only from " + (local.isV6() ? "IPv6" : "IPv4") + " senders");
  return allowed;
}

struct ListenOutcome {
  std::string error;  // what stopped the loop early
  bool interrupted = false;
};

// Receives until a stop request, --count or --duration, or an error.
ListenOutcome receiveLoop(const ListenOptions& options, UdpSocket& socket, const std::string& where, Session& session,
                          const std::vector<SocketAddress>& allowed, ListenCounts& counts, Recording& recording,
                          ReportRecorder& report, PluginConsole& console) {
  ListenOutcome outcome;
  StopSignals stop;
  StatusLine status(console.messages(), console.messagesAreTerminal(), std::chrono::seconds(1));
  std::fprintf(console.messages(), "rilohost listen: listening on %s%s%s\n", where.c_str(),
               options.from.empty() ? "" : ", only from ", options.from.c_str());
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.duration));
  auto rateSince = start;
  std::uint64_t rateBase = 0;
  std::vector<std::uint8_t> buffer(kLargestDatagram);
  SocketAddress sender;
  try {
    while (!StopSignals::requested() && (options.count == 0 || session.counts().read < options.count)) {
      auto wait = std::chrono::milliseconds(100);
      if (options.duration > 0.0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
      std::size_t size = 0;
      const UdpSocket::Result result = socket.receive(buffer, size, sender, wait);
      if (result == UdpSocket::Result::Timeout) {
        // Idle: let the CSV and the plugin's console be followed live.
        session.flush();
        std::fflush(stdout);
      } else {
        const double time = secondsSinceEpoch();
        const DatagramRoute route = routeDatagram(allowed, sender, result == UdpSocket::Result::Oversized, size);
        counts.count(route);
        if (route == DatagramRoute::Empty || route == DatagramRoute::Plugin) {
          recording.write(buffer.data(), size, time, sender);
          report.record(buffer.data(), size, time, session.process(buffer.data(), size, time));
        }
      }
      console.poll();
      if (status.due()) {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - rateSince).count();
        const double rate = elapsed > 0.0 ? static_cast<double>(session.counts().read - rateBase) / elapsed : 0.0;
        status.show(statusText(where, session, counts, rate));
        rateSince = now;
        rateBase = session.counts().read;
      }
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.interrupted = StopSignals::requested();
  status.clear();
  return outcome;
}

void writeListenSummary(std::FILE* to, const std::string& where, const ListenOutcome& outcome,
                        const ListenCounts& counts, const std::optional<std::uint64_t>& kernelDrops,
                        const Session& session, const Recording& recording, const ReportRecorder& report) {
  const auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  std::fprintf(to, "rilohost listen: summary of %s%s\n", where.c_str(), outcome.interrupted ? ", interrupted" : "");
  std::fprintf(to, "  datagrams:     %llu received: %llu read, %llu empty, %llu oversized, %llu from other senders\n",
               u(counts.received), u(session.counts().read), u(counts.empty), u(counts.oversized),
               u(counts.otherSenders));
  if (kernelDrops)
    std::fprintf(to, "  dropped:       %llu by the system before they were received (receive buffer full)\n",
                 u(*kernelDrops));
  else
    std::fprintf(to, "  dropped:       not reported by this system\n");
  session.writeSummary(to);
  if (recording.enabled()) {
    if (recording.written() == 0)
      std::fprintf(to, "  record:        %s not written: no datagram was kept\n", recording.path().c_str());
    else
      std::fprintf(to, "  record:        %s (%llu datagrams)\n", recording.path().c_str(), u(recording.written()));
    if (recording.fromOtherSenders() > 0)
      std::fprintf(to, "  warning:       %llu recorded datagrams came from senders other than the first\n",
                   u(recording.fromOtherSenders()));
  }
  if (report.enabled()) std::fprintf(to, "  report:        %s\n", report.path().c_str());
}

}  // namespace

int runListen(int argc, char** argv) {
  int usageStatus = 0;
  const std::optional<ListenOptions> parsed = parseCommandLine("listen", kListenHelp, argc, argv, parseListen, usageStatus);
  if (!parsed) return usageStatus;
  const ListenOptions& options = *parsed;

  try {
    const std::unique_ptr<UdpSocket> socket = bindSocket(*options.udp);
    const SocketAddress local = socket->localAddress();
    const std::string where = local.text();
    std::vector<SocketAddress> allowed;
    try {
      allowed = allowedSenders(options.from, local);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "rilohost listen: %s\n(rilohost listen --help describes the command)\n", error.what());
      return 2;
    }

    host::Plugin plugin(options.plugin);
    std::optional<tools::OutputFile> csv, record;
    if (!options.csv.empty()) csv.emplace(options.csv);
    if (!options.record.empty()) record.emplace(options.record);
    PluginConsole console(options.pluginConsole);
    std::FILE* messages = console.messages();
    std::vector<std::string> failures;
    Session session(plugin.exports(), std::move(csv));
    report::RunInfo run;
    run.command = "listen";
    run.sourceKind = "address";
    run.source = where + (options.from.empty() ? "" : ", only from " + options.from);
    ReportRecorder report(options.report, plugin, session, run);
    Recording recording(std::move(record), local);
    ListenCounts counts;
    ListenOutcome outcome = receiveLoop(options, *socket, where, session, allowed, counts, recording, report, console);
    const std::optional<std::uint64_t> kernelDrops = socket->kernelDrops();

    failures = console.finishPluginStreams();
    const auto attempt = [&failures](auto&& step) {
      try {
        step();
      } catch (const std::exception& e) {
        failures.emplace_back(e.what());
      }
    };
    attempt([&] { session.finish(); });
    attempt([&] { recording.close(); });
    attempt([&] {
      report.write(outcome.interrupted, [&](std::FILE* to) {
        writeListenSummary(to, where, outcome, counts, kernelDrops, session, recording, report);
      });
    });
    // A write failure that stopped the loop is named once, among the failures.
    if (!outcome.error.empty() && std::find(failures.begin(), failures.end(), outcome.error) == failures.end())
      std::fprintf(messages, "rilohost listen: %s\n", outcome.error.c_str());
    writeListenSummary(messages, where, outcome, counts, kernelDrops, session, recording, report);
    for (const std::string& failure : failures) std::fprintf(messages, "rilohost listen: %s\n", failure.c_str());
    const std::string lostMessages = console.finishMessages();
    if (!lostMessages.empty()) std::fprintf(messages, "rilohost listen: %s\n", lostMessages.c_str());
    return outcome.error.empty() && failures.empty() && lostMessages.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rilohost listen: %s\n", error.what());
    return 1;
  }
}

}  // namespace kestrovalin::rilohost
