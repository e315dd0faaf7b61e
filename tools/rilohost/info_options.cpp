// rilohost info's command line: its argument and help text.
#include <memory>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/info_command.h>

#include "shared_options.h"

namespace kestrovalin::rilohost {
namespace {

constexpr const char* kInfoDescription =
    "load a plugin and show its name, interface version, defaults and parameter names\n"
    "\n"
    "Loads PLUGIN as the host does and shows what it answers to the set-up\n"
    "queries: its name, the host interface version it was built for, its seven\n"
    "default parameters and the parameter names it declares. The plugin's own\n"
    "console lines appear on standard output as the calls are made. The report\n"
    "also gives rilohost's own version and, on Windows, the file version from\n"
    "the plugin's version resource.";

}  // namespace

// The path is written by the parser and read by the returned closure, so both work on one shared
// string. The parser has a plain reference to it; the closure's copy of the shared_ptr is what
// keeps it alive once this function returns, so the Subcommand has to be kept until parsing is
// over and the closure has run.
Subcommand addInfoCommand(CLI::App& rilohost) {
  auto plugin = std::make_shared<std::string>();
  CLI::App* command = command_line::addCommand(rilohost, "info", kInfoDescription);
  addPluginArgument(*command, *plugin);
  return {command, [plugin] { return info(*plugin); }};
}

}  // namespace kestrovalin::rilohost
