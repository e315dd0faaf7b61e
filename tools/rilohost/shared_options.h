#pragma once
// The arguments and options several rilohost commands share, each declared
// once with its value name, its checks and the help text they have in
// common.
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kestrovalin::rilohost {

// PLUGIN, required: the plugin library to load.
void addPluginArgument(CLI::App& command, std::string& plugin);

// --csv FILE; `help` says what its rows hold for this command.
void addCsvOption(CLI::App& command, std::string& csv, const std::string& help);

// --plugin-console FILE: where the plugin's console lines go.
void addPluginConsoleOption(CLI::App& command, std::string& pluginConsole);

// --report FILE.html; `when` says when this command writes it ("when the
// run ends (Ctrl-C and --count included)").
CLI::Option* addReportOption(CLI::App& command, std::string& report, const std::string& when);

}  // namespace kestrovalin::rilohost
