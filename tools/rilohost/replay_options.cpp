// rilohost replay's command line: its options and help texts.
#include <memory>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/replay_command.h>

#include "shared_options.h"

namespace kestrovalin::rilohost {
namespace {

constexpr const char* kReplayDescription =
    "play a pcap, pcapng or text capture through a plugin; summary and optional CSV\n"
    "\n"
    "Plays the packets of CAPTURE through PLUGIN the way the host does: VerifyChecksum\n"
    "for every packet, InsertTrackdata only when its flag comes back 1.";

// Printed below the option list. Exit status 1 as promised here is decided at the end of replay(),
// from a capture error, a stream without packets, a failed output or lost messages; the two have
// to change together.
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
// At this speed an hour of capture is due within 3.6 ms.
constexpr double kFastestSpeed = 1e6;

// The command line's view: --realtime is --speed 1.
struct ReplayCommandLine {
  // The parser writes straight into these fields through references, so the object must not move
  // between declaring the options and running the command.
  ReplayOptions options;
  bool realtime = false;
};

}  // namespace

// Only declares the options and returns the action; parsing happens later, and the files are
// opened when the action calls replay().
Subcommand addReplayCommand(CLI::App& rilohost) {
  // Shared, because the option bindings refer to it after this function has returned. The closure
  // returned at the end holds the owning copy, so it has to be kept until parsing is over.
  auto line = std::make_shared<ReplayCommandLine>();
  ReplayOptions& options = line->options;
  CLI::App* command = command_line::addCommand(rilohost, "replay", kReplayDescription);
  addPluginArgument(*command, options.plugin);
  command->add_option("CAPTURE", options.capture, "the capture to play: pcap, pcapng or text")->required();
  command_line::addPortOption(*command, options.port, 1, "only UDP datagrams to port N (default: every UDP datagram)");
  // Whether the capture has sender addresses is known only once it is open, so replay() itself
  // refuses this option for a text capture.
  command_line::addFromOption(*command, options.from,
                              "only packets from this sender address (pcap and pcapng); the others are counted "
                              "and dropped");
  addCsvOption(*command, options.csv,
               "one row per accepted packet: time (capture time in seconds since 1970, empty for text "
               "captures), index (0-based position among the packets read), then the plugin's parameters; "
               "values read back to the same float. Grows in FILE.partial, renamed to FILE when the replay "
               "ends well; an interrupted replay leaves FILE as it was");
  addPluginConsoleOption(*command, options.pluginConsole);
  // Kept so that --truth can require it: without a report path the recorder does nothing, and a
  // truth file would be ignored without a word.
  CLI::Option* report = addReportOption(*command, options.report.path, "when the run ends (Ctrl-C and --count included)");
  command
      ->add_option("--truth", options.report.truthPath,
                   "with --report: compare with what the host should have received, from the tracksim --truth "
                   "file of this take")
      ->type_name("TRUTH.csv")
      ->needs(report);
  // Goes through a function so that the text is checked against the two limits before it is
  // stored. Without the option the function is not called and options.speed keeps its default; the
  // pacer takes 0 as no waiting at all.
  CLI::Option* speed =
      command
          ->add_option_function<std::string>(
              "--speed",
              [&options](const std::string& text) {
                options.speed = command_line::number("--speed", text, kSlowestSpeed, kFastestSpeed, "a speed");
              },
              "play at X times the capture's pace (default: as fast as possible)")
          ->type_name("X");
  // Without the exclusion, --speed 2 --realtime would be accepted and the action would replace the
  // 2 with 1.
  command->add_flag("--realtime", line->realtime, "the same as --speed 1")->excludes(speed);
  // The capture is opened anew for each further pass, so replay() refuses a capture that cannot be
  // read again.
  command->add_flag("--loop", options.loop, "start again at the end, until --count packets or Ctrl-C");
  // Counts packets played over all passes, not those --from dropped; 0 means no limit. With
  // --loop, a capture of 300 packets and a count of 1000, the run ends 100 packets into the fourth
  // pass.
  command_line::addCountOption(*command, options.count, kLargestCount, "stop after N packets");
  command->footer(std::string(kReplayNotes) + "\n\n" + foundation::kStopSignalsHelp);
  return {command, [line] {
            // A copy, so that applying --realtime leaves the parsed options as they were.
            ReplayOptions run = line->options;
            if (line->realtime) run.speed = 1.0;
            return replay(run);
          }};
}

}  // namespace kestrovalin::rilohost
