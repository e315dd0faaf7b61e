#pragma once
// listen's take: the loop that receives the datagrams in batches and hands
// each to the recording, the plugin's session, the report and the stream's
// watches, and the summary of what it received.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_command.h>
#include <kestrovalin/rilohost/listen_recording.h>
#include <kestrovalin/rilohost/listen_socket.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/rilohost/plugin_console.h>
#include <kestrovalin/rilohost/report_recorder.h>
#include <kestrovalin/rilohost/session.h>

namespace kestrovalin::rilohost {

struct ListenOutcome {
  SenderTable senders;  // as the watch kept it
  std::string error;    // what stopped the loop early
  bool interrupted = false;
};

// Receives on `listening` until a stop request, --count or --duration, or an
// error (in the outcome); `allowed`: the --from senders (allowedSenders()).
// Writes the "listening on" line first, then the watches' lines, the
// outputs' failures and the status line to the console's messages.
ListenOutcome receiveTake(const ListenOptions& options, const ListeningSocket& listening, Session& session,
                          const std::vector<foundation::SocketAddress>& allowed, ListenCounts& counts,
                          Recording& recording, ReportRecorder& report, PluginConsole& console);

// "rilohost listen: summary of WHERE[, interrupted]".
std::string listenHeading(const std::string& where, const ListenOutcome& outcome);

// The summary after the outputs are closed: the datagrams by route, the
// system's drops (`kernelDrops`, none where the system does not tell), the
// session's rows, the senders, the recording, the report and, when no
// packet was read, why.
foundation::SummaryRows listenSummaryRows(const ListenOutcome& outcome, const ListenCounts& counts,
                                          const std::optional<std::uint64_t>& kernelDrops, const Session& session,
                                          const Recording& recording, const ReportRecorder& report);

}  // namespace kestrovalin::rilohost
