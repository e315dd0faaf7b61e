// rilohost listen's command line: its options and help texts.
#include <memory>
#include <string>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_command.h>
#include <kestrovalin/rilohost/listen_watch.h>

#include "shared_options.h"

namespace kestrovalin::rilohost {
namespace {

// This help text states the contract users rely on: the socket binds to exactly HOST:PORT, and
// InsertTrackdata follows only a VerifyChecksum that returned 1. It is plain prose that the
// compiler cannot compare with the receiving code, so a change of behaviour there needs a matching
// edit here.
constexpr const char* kListenDescription =
    "receive the tracking stream on a UDP address and decode it live; optional CSV and pcap\n"
    "\n"
    "Receives the tracking stream on a UDP socket bound to exactly HOST:PORT and\n"
    "hands each datagram to PLUGIN the way the host does: VerifyChecksum, then\n"
    "InsertTrackdata only when its flag comes back 1.";

// Built at run time because three of its numbers come from constants: kLargestDatagram,
// SenderTable::kListed and kSilenceSeconds. Those follow a change of the constant by themselves.
// The rest, such as the exit statuses, the four flushes a second and the rules for FILE.partial,
// is fixed wording and has to be edited by hand when the behaviour changes. The words "(below)"
// and "as below" point at the signal help that addListenCommand() appends after this text.
std::string listenNotes() {
  return "Each datagram is one packet; an empty one is read (and rejected) like any\n"
         "other, and counted. Those over " +
         std::to_string(kLargestDatagram) +
         " bytes are counted, neither recorded nor\n"
         "decoded. The summary also gives the datagrams the system dropped because\n"
         "the socket's buffer was full (where the system reports it), and every sender\n"
         "seen (the first " +
         std::to_string(SenderTable::kListed) +
         " one by one). Without --from, a second sender gets a\n"
         "warning: its packets are interleaved with the first one's. After " +
         command_line::numberText(kSilenceSeconds) +
         " s without\n"
         "a datagram a line says what to check; datagrams of which not one is accepted\n"
         "get a hint with their first bytes. A stop by a signal (below) ends the take\n"
         "cleanly: the CSV and the pcap are complete, and are put in place only then.\n"
         "Until that they grow in FILE.partial beside FILE, named at\n"
         "the start, and an existing FILE stays as it was (also when no datagram was\n"
         "kept). A take that fails or is killed leaves FILE.partial; nothing written\n"
         "is ever deleted, and a partial recording replays. The CSV and the plugin's\n"
         "console file are flushed whenever the stream pauses, and at least four times\n"
         "a second while it flows; the recording in whole records. The CSV and the\n"
         "recording are written by a thread of their own, so that a busy disk holds up\n"
         "the files and not the receiving. An output whose\n"
         "write fails (a full disk) is named with the reason, keeps what it holds, and\n"
         "the take goes on with the others. A run refuses to start\n"
         "(status 2) when it finds FILE.partial of an earlier run, an output that is\n"
         "the same file as PLUGIN or another output, a missing or read-only folder, or\n"
         "a target that is a folder or a read-only file (--report included). The\n"
         "summary and rilohost's own messages go to standard error, and a status line\n"
         "refreshed about once a second when that is a terminal, within its width.\n"
         "Every write is checked. Exit status: 0 after --count or --duration with at\n"
         "least one packet read; 1 when no packet was read (the summary says why: no\n"
         "datagram received, every one dropped by --from or oversized), however the\n"
         "take ended, and on an error (a failed write included); 2 on a bad command\n"
         "line, a refused output, an --interface for an address that is not a group\n"
         "or a --from the bound socket can never receive from; after a signal, as\n"
         "below.";
}

// --duration: from a millisecond to about 31 years, within the steady
// clock's range.
constexpr double kShortestDuration = 0.001;
// Where the steady clock counts nanoseconds in a signed 64-bit integer, 1e9 s is 1e18 ticks, under
// the limit of about 9.22e18, so such a duration can still be added to a current reading without
// overflow.
constexpr double kLongestDuration = 1e9;

}  // namespace

// The option callbacks run while the command line is parsed, after this function has returned.
// That is why the options live in a shared_ptr which each lambda captures by value: a local struct
// captured by reference would be gone by then. The returned run function holds a copy of the
// pointer too, which keeps the parsed values alive until listen() has read them.
Subcommand addListenCommand(CLI::App& rilohost) {
  auto options = std::make_shared<ListenOptions>();
  CLI::App* command = command_line::addCommand(rilohost, "listen", kListenDescription);
  addPluginArgument(*command, options->plugin);
  // Parsing only splits the text into host and port; the name is resolved later, in
  // openListening(), which may try several addresses for it. Being required() is what keeps the
  // promise of the help text that there is no default address: without --udp the parse fails and
  // nothing is bound.
  command->add_option_function<std::string>(
             "--udp", [options](const std::string& text) { options->udp = command_line::hostPort("--udp", text); },
             "the address to bind: an IPv4 address, an IPv6 address in brackets ([::1]:6301) or a "
             "name; port 0 lets the system choose (shown at the start). Required: there is no "
             "default, and no address is bound that was not given. A multicast group (224.0.0.0/4, "
             "[ff0X::...]) is joined; 0.0.0.0:PORT or [::]:PORT, written out, listens on every "
             "interface, which receiving broadcast needs; [::]:PORT hears IPv4 senders too (dual stack), "
             "and is refused where the system cannot do that.")
      ->type_name("HOST:PORT")
      ->required();
  // Kept as text and resolved twice later: openListening() uses it to choose the source of a group
  // join, and allowedSenders() to list the addresses let through. The source-specific join happens
  // only when the name yields exactly one address of the group's family.
  command_line::addFromOption(*command, options->from,
                              "drop (and count) datagrams from any other sender address; with a group, a "
                              "source-specific join where the system has one");
  // Whether the option fits the address cannot be told until --udp is resolved, so openListening()
  // makes that check and refuses the option with a usage error when none of the resolved addresses
  // is a group.
  command_line::addInterfaceOption(*command, options->interfaceName,
                                   "the interface (name or address) on which to join the group; without it the "
                                   "system picks it by the group's route. The first line names the interface "
                                   "joined on");
  command->add_option_function<std::string>(
             "--record",
             [options](const std::string& text) {
               // The name is checked during parsing, so a wrong one ends the run before a socket
               // or a file is opened. "-" has to be let through first, as it has no ending to
               // judge: "-" and "take.pcap" pass, "take.txt" is refused.
               // Recording::writerOptions() dereferences the result of pcapFormatOfName() without
               // testing it and so depends on this check.
               if (text != kRecordToStandardOutput && !capture::pcapFormatOfName(text))
                 throw CLI::ValidationError("--record", "'" + text +
                                                            "' ends in neither .pcap nor .pcapng: the name gives "
                                                            "the format, or - for a pcap stream on standard output");
               options->record = text;
             },
             "write every datagram kept by --from to a capture that rilohost replay and packet analysers "
             "open: pcap for FILE.pcap, pcapng for FILE.pcapng (no other name is taken); each frame carries "
             "its own sender's address and port. Its replay gives the same CSV rows, index included. - "
             "writes a pcap stream to standard output, flushed after every datagram, for a reader at the "
             "other end of a pipe (| tcpdump -r -); then --plugin-console FILE is required")
      ->type_name("FILE.pcap|FILE.pcapng|-");
  addCsvOption(*command, options->csv,
               "one row per accepted packet: arrival time (seconds since 1970, to the microsecond), index "
               "(0-based among the packets read), then the plugin's parameters; values read back to the same "
               "float");
  addPluginConsoleOption(*command, options->pluginConsole);
  addReportOption(*command, options->report.path, "when the run stops (Ctrl-C, --count, --duration)");
  // N counts packets read, not packets accepted: by the notes above, an empty datagram is read,
  // rejected and still counted.
  command_line::addCountOption(*command, options->count, kLargestCount, "stop after N packets read");
  command->add_option_function<std::string>(
             "--duration",
             [options](const std::string& text) {
               // The bounds go along with the text, so 0 lies outside the accepted range and is no
               // way to ask for an endless take; leaving the option out is, since
               // options->duration then stays as it was constructed.
               options->duration =
                   command_line::number("--duration", text, kShortestDuration, kLongestDuration, "seconds");
             },
             "stop after S seconds")
      ->type_name("S");
  // Not in the help: lets the tests see the silence line without waiting
  // kSilenceSeconds.
  command->add_option_function<std::string>(
             "--silence-after",
             [options](const std::string& text) {
               // The range of 0.1 s to 3600 s belongs to this option alone. When it is not given,
               // silenceSeconds keeps the value it was constructed with. The empty group name
               // below is how CLI11 leaves an option out of the help while still parsing it.
               options->silenceSeconds = command_line::number("--silence-after", text, 0.1, 3600.0, "seconds");
             },
             "say what to check after S seconds without a datagram")
      ->type_name("S")
      ->group("");
  // The signal help must come last, because listenNotes() refers to it as standing below.
  command->footer(listenNotes() + "\n\n" + foundation::kStopSignalsHelp);
  return {command, [options] { return listen(*options); }};
}

}  // namespace kestrovalin::rilohost
