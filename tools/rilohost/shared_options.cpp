/*
 * Each function adds one argument or option to a CLI11 command and binds it to a string of the
 * caller, which parsing fills in later, so that string must outlive the parse.
 */
#include "shared_options.h"

#include <kestrovalin/command_line/front.h>

namespace kestrovalin::rilohost {

void addPluginArgument(CLI::App& command, std::string& plugin) {
  command.add_option("PLUGIN", plugin, "the plugin library to load")->required();
}

void addCsvOption(CLI::App& command, std::string& csv, const std::string& help) {
  command.add_option("--csv", csv, help)->type_name("FILE");
}

void addPluginConsoleOption(CLI::App& command, std::string& pluginConsole) {
  command
      .add_option("--plugin-console", pluginConsole,
                  "the plugin's console lines go to FILE instead of standard output and standard error "
                  "(written in place, so that it can be followed as it grows)")
      ->type_name("FILE");
}

// `when` opens the help sentence and must read on into the comma that follows. The option is
// returned for the caller to configure further.
CLI::Option* addReportOption(CLI::App& command, std::string& report, const std::string& when) {
  return command
      .add_option("--report", report,
                  when + ", write a report to open in a browser: summary, plots of the pose, lens and arrival "
                         "times, warnings with their packets")
      ->type_name("FILE.html");
}

}  // namespace kestrovalin::rilohost
