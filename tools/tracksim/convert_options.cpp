// tracksim convert's command line: its arguments, options and help text.
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/tracksim/cli.h>

#include "options.h"

namespace kestrovalin::tracksim {

// Parsing writes straight into `c`, which must outlive it. The new subcommand is returned so that
// the caller can refer to it.
CLI::App* addConvertCommand(CLI::App& tracksim, ConvertCommand& c) {
  CLI::App* convert = command_line::addCommand(
      tracksim, "convert",
      "rewrite a pcap, pcapng or text capture in the text format\n"
      "\n"
      "Rewrites the capture IN in the text format as OUT: UDP payloads to port N (all\n"
      "UDP without --port); truncated datagrams are skipped unless --keep-truncated.");
  // CLI11 fills positional arguments in the order they are added, so IN has to come before OUT.
  convert->add_option("IN", c.input, "the capture to read: pcap, pcapng or text")->required();
  convert->add_option("OUT", c.output, "the text capture to write")->required();
  command_line::addPortOption(*convert, c.options.port, 0, "only UDP datagrams to port N");
  // Runs only when the flag is given; otherwise keepTruncated keeps the value `c` came with.
  convert->add_flag_callback("--keep-truncated", [&c] { c.options.keepTruncated = true; },
                             "keep datagrams cut short by the capture's snap length");
  return convert;
}

}  // namespace kestrovalin::tracksim
