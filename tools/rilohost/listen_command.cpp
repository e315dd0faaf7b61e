/*
 * Carries one take from its options to its exit status: it opens the socket and the outputs, runs
 * the receiving loop, finishes each output and prints the summary. Bad options and outputs that
 * cannot be opened end the run by exception before the loop; later failures are collected as text,
 * so that one failing output does not keep the others from being finished. Locals are destroyed in
 * reverse order, so the background writer and the plugin must stay declared before the session and
 * the recording that use them.
 */
#include <kestrovalin/rilohost/listen_command.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/listen_loop.h>
#include <kestrovalin/rilohost/listen_recording.h>
#include <kestrovalin/rilohost/listen_socket.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>

namespace kestrovalin::rilohost {

using foundation::SocketAddress;
using foundation::StopSignals;

foundation::UsageError listenUsageError(const std::string& why) { return foundation::UsageError("rilohost listen", why); }

int listen(const ListenOptions& options) {
  const bool recordToStandardOutput = options.record == kRecordToStandardOutput;
  if (recordToStandardOutput && options.pluginConsole.empty())
    throw listenUsageError("--record - writes the recording to standard output, where the plugin's console lines go "
                   "too: give them a file of their own with --plugin-console FILE");
  // A recording to standard output is passed as an empty path, so that "-" is not compared as a
  // file name.
  foundation::refuseSameFiles("rilohost listen", {{"PLUGIN", options.plugin}},
                              {{"--record", recordToStandardOutput ? "" : options.record},
                               {"--csv", options.csv},
                               {"--plugin-console", options.pluginConsole},
                               {"--report", options.report.path}});
  // Done before any output is opened, so an address that cannot be used ends the run without
  // leaving new output files.
  const ListeningSocket listening = openListening(options);
  foundation::UdpSocket* socket = listening.socket.get();
  const SocketAddress local = socket->localAddress();
  const std::string& where = listening.where;
  const std::vector<SocketAddress> allowed = allowedSenders(options.from, *socket);

  // From here on every catchable ending stops the take cleanly; the
  // outputs are finished before the object goes.
  StopSignals stop;
  // The CSV's and the recording's writes, off the receiving thread: a busy
  // disk then delays the files, not the socket. Outlives both.
  foundation::BackgroundWriter background;
  // Empty means that the output was not asked for; the session and the recording take them over in
  // that state.
  std::optional<foundation::OutputFile> csv, record;
  foundation::refuseOutputs(
      "rilohost listen",
      {[&] {
         if (!options.report.path.empty()) foundation::checkOutputTarget(options.report.path);
       },
       [&] {
         if (!options.csv.empty()) csv.emplace(options.csv);
       },
       [&] {
         if (!options.record.empty() && !recordToStandardOutput)
           record.emplace(options.record, "it replays: rilohost replay PLUGIN " + foundation::partialPath(options.record) +
                                              " --csv FILE --report FILE.html makes the CSV and the report of that take");
       },
       [&] {
         // Only the name is checked at this point; the path itself goes to the PluginConsole built
         // below.
         if (!options.pluginConsole.empty()) foundation::refuseDeviceName(options.pluginConsole);
       }});
  host::Plugin plugin(options.plugin);
  Recording recording(options.record, std::move(record), local, &background);
  PluginConsole console(options.pluginConsole);
  std::FILE* messages = console.messages();
  // False for a recording to standard output, which has no partial file to report on;
  // recording.file() is called only where this is true.
  const bool recordFile = recording.enabled() && !recording.live();
  using Named = std::pair<const char*, const foundation::OutputFile*>;
  // Has to come before csv is moved into the session, while its paths can still be read here.
  for (const auto& [name, file] : {Named{"csv", csv ? &*csv : nullptr},
                                   Named{"record", recordFile ? &recording.file() : nullptr}})
    if (file && file->partial())
      std::fprintf(messages, "rilohost listen: %s: writing %s; it becomes %s when the take ends\n", name,
                   file->writePath().c_str(), file->target().c_str());
  std::vector<std::string> failures;
  Session session(plugin.exports(), std::move(csv), &background);
  report::RunInfo run;
  run.command = "listen";
  run.sourceKind = "address";
  run.source = where + (options.from.empty() ? "" : ", only from " + options.from);
  ReportRecorder report(options.report, plugin, session, run);
  ListenCounts counts;
  // An exception inside the loop comes back as outcome.error instead of leaving this function, so
  // the finishing steps below run in that case too.
  ListenOutcome outcome = receiveTake(options, listening, session, allowed, counts, recording, report, console);
  const std::optional<std::uint64_t> kernelDrops = socket->kernelDrops();

  // This assignment replaces the whole list, so it must stay ahead of the attempts, which append
  // to it.
  failures = console.finishPluginStreams();
  // Runs one finishing step and turns an exception into an entry of the list, so the next step
  // still gets its turn.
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
  // Built after the session and the recording are finished, so that its rows can tell how they
  // ended, and before the report is written, which takes the rows in.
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
  // Comes after the summary and the failures have been written, so that a loss among those lines
  // can be noticed as well; it also decides the exit status.
  const std::string lostMessages = console.finishMessages();
  if (!lostMessages.empty()) std::fprintf(messages, "rilohost listen: %s\n", lostMessages.c_str());
  const bool packetRead = session.counts().read > 0;
  // Failure goes before interruption: a take stopped by a signal with no packet read returns 1,
  // while one that read packets and finished its outputs returns the signal's status. A take that
  // ended by its count or duration without trouble returns 0.
  if (!packetRead || !outcome.error.empty() || !failures.empty() || !lostMessages.empty()) return 1;
  return outcome.interrupted ? StopSignals::exitStatus() : 0;
}

}  // namespace kestrovalin::rilohost
