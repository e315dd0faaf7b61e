#pragma once
// The command-line front of every tool and subcommand, on CLI11: the same
// --help and --version, one wording for a bad command line and one set of
// exit statuses (0 after --help or --version, foundation::kUsageStatus for a
// bad command line or a refused run, foundation::kFailureStatus for a run
// that failed). Only the front's own files include this header; the
// commands it runs take plain option structs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/usage_error.h>

namespace kestrovalin::command_line {

// A tool's command line: --help, --version (the product version) and the
// common help layout. `description` opens the help text.
std::unique_ptr<CLI::App> makeCommandLine(const std::string& tool, const std::string& description);

// A subcommand of `parent` with the same --help and help layout.
CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description);

enum class Request { Run, Help, Version };

struct Parsed {
  Request request = Request::Run;
  // The innermost (sub)command given: the one to run or whose help to show.
  const CLI::App* command = nullptr;
};

// Parses `args` (without the program name) into the options bound to
// `app`. Throws foundation::UsageError.
Parsed parseCommandLine(CLI::App& app, const std::vector<std::string>& args);

// "rilohost replay": the names from the tool down to `command`.
std::string commandPath(const CLI::App& command);

// The front for main(): parses; answers --help (help of the innermost
// command on standard output) and --version ("TOOL VERSION" on standard
// output) with status 0. Otherwise returns what `run` returns for the
// innermost command given. A foundation::UsageError, of the parser or
// thrown by `run`, is written on standard error with the way to the help,
// status foundation::kUsageStatus; any other foundation::Refusal thrown by
// `run` is written as its reasons, one line each, with the same status. Any
// other std::exception, a run that failed, is written as "COMMAND: what()"
// (COMMAND the innermost command's path), status foundation::kFailureStatus.
int runCommandLine(CLI::App& app, const std::vector<std::string>& args,
                   const std::function<int(const CLI::App& command)>& run);

// Checked conversions of option values, for option callbacks. Each throws
// CLI::ValidationError naming `option` and the range it takes.
//
// A whole number written in decimal digits, from `low` to `high`.
std::uint64_t wholeNumber(const std::string& option, const std::string& text, std::uint64_t low,
                          std::uint64_t high);
// A finite decimal number ("2.5", "1e-3"; the same in every locale) from
// `low` to `high`; `what` names its unit for the message ("seconds").
double number(const std::string& option, const std::string& text, double low, double high,
              const std::string& what = "a number");

// A UDP endpoint as foundation::parseHostPort reads it.
foundation::HostPort hostPort(const std::string& option, const std::string& text);

// `value` for a help text: the shortest decimal that reads back to it, the
// same in every locale ("3", "0.25", "1e+09").
std::string numberText(double value);

// The options that commands of several tools share, each declared once.
// `help` is the command's own description of the option.
//
// --count N, a whole number from 1 to `largest`.
CLI::Option* addCountOption(CLI::App& command, std::uint64_t& count, std::uint64_t largest, const std::string& help);
// --port N, a UDP port from `lowest` (0 or 1) to 65535.
CLI::Option* addPortOption(CLI::App& command, std::optional<std::uint16_t>& port, std::uint16_t lowest,
                           const std::string& help);
// --from HOST, not empty.
CLI::Option* addFromOption(CLI::App& command, std::string& from, const std::string& help);
// --interface IF, not empty.
CLI::Option* addInterfaceOption(CLI::App& command, std::string& interfaceName, const std::string& help);

}  // namespace kestrovalin::command_line
