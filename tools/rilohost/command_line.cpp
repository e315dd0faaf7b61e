/*
 * Builds the rilohost command line, registers its five subcommands and hands parsing to the common
 * front. The front calls back with the chosen command, and its return value becomes the exit
 * status.
 */
#include <kestrovalin/rilohost/commands.h>

#include <memory>

#include <kestrovalin/command_line/front.h>

namespace kestrovalin::rilohost {

int run(const std::vector<std::string>& args) {
  const std::unique_ptr<CLI::App> rilohost = command_line::makeCommandLine(
      "rilohost",
      "Loads a tracking-data plugin as the camera-tracking host does, and feeds it\n"
      "packets from a capture or from the network.");
  const Subcommand subcommands[] = {addInfoCommand(*rilohost), addReplayCommand(*rilohost),
                                    addListenCommand(*rilohost), addCompareCommand(*rilohost),
                                    addInspectCommand(*rilohost)};
  rilohost->require_subcommand(1);
  rilohost->footer("'rilohost COMMAND --help' describes a command.");
  return command_line::runCommandLine(*rilohost, args, [&](const CLI::App& command) {
    // Commands are matched by address, not name: each Subcommand holds the pointer its add
    // function got when registering.
    for (const Subcommand& subcommand : subcommands)
      if (subcommand.command == &command) return subcommand.run();
    return foundation::kUsageStatus;
  });
}

}  // namespace kestrovalin::rilohost
