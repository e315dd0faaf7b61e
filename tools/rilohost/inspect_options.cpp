// rilohost inspect's command line: its options and help texts.
#include <memory>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/inspect_command.h>

#include "shared_options.h"

namespace kestrovalin::rilohost {
namespace {

constexpr const char* kInspectDescription =
    "show single packets of a capture whole: their bytes field by field, the verdict and the values\n"
    "\n"
    "Reads CAPTURE as replay does and shows the packet of index N (--packet), or the\n"
    "first K packets (--first), the way the host sees each one: where it came from,\n"
    "its bytes field by field as the wire layout gives them with the value each\n"
    "field is read as, the verdict with its lengths and 8-bit sum, the values the\n"
    "plugin published for it, and the plugin's console lines for it.";

constexpr const char* kInspectNotes =
    "N is the packet's index as replay's --csv and --report give it: its 0-based\n"
    "position among the packets read (with the same --port and --from). CAPTURE\n"
    "is a pcap, pcapng or text capture; - reads it from standard input. The\n"
    "inspection goes to standard output, rilohost's own messages to standard\n"
    "error.\n"
    "Exit status: 0 when every packet asked for was shown, 1 on an error or when\n"
    "the capture holds fewer packets, 2 on a bad command line.";

}  // namespace

// The parser's callbacks and the returned closure share one InspectOptions, which they fill and
// read at different times: the closure must run after parsing. The plugin path and the capture are
// bound by reference into the same object, so it has to stay alive until then, which the
// shared_ptr copies see to.
Subcommand addInspectCommand(CLI::App& rilohost) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App* command = command_line::addCommand(rilohost, "inspect", kInspectDescription);
  addPluginArgument(*command, options->plugin);
  command->add_option("CAPTURE", options->capture, "the capture: pcap, pcapng or text")->required();
  // Kept in a variable so that --first can name it as the option it excludes.
  CLI::Option* packet =
      command
          ->add_option_function<std::string>(
              "--packet",
              [options](const std::string& text) {
                // Taken as text and converted here, so the range is checked by wholeNumber. Zero
                // is allowed, as it is the index of the first packet.
                options->packet = command_line::wholeNumber("--packet", text, 0, kLargestCount);
              },
              "show the packet of index N")
          ->type_name("N");
  command
      ->add_option_function<std::string>(
          "--first",
          [options](const std::string& text) {
            // The lower limit of 1 leaves 0 free to mean that the option was not given, which
            // inspect() relies on. The parser refuses --packet and --first together; a command
            // line with neither passes here and is refused by inspect().
            options->first = command_line::wholeNumber("--first", text, 1, kLargestCount);
          },
          "show the first K packets")
      ->type_name("K")
      ->excludes(packet);
  command_line::addPortOption(*command, options->port, 1, "only UDP datagrams to port N, as with replay --port");
  command_line::addFromOption(*command, options->from, "only packets from this sender address, as with replay --from");
  command->footer(kInspectNotes);
  return {command, [options] { return inspect(*options); }};
}

}  // namespace kestrovalin::rilohost
