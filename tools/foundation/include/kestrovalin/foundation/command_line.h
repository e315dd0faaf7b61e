#pragma once
// The command-line front of every tool and subcommand, on CLI11: the same
// --help and --version, one wording for a bad command line and one set of
// exit statuses (0 after --help or --version, 2 for a bad command line).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <kestrovalin/foundation/usage_error.h>

namespace kestrovalin::foundation {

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
// `app`. Throws UsageError.
Parsed parseCommandLine(CLI::App& app, const std::vector<std::string>& args);

// "rilohost replay": the names from the tool down to `command`.
std::string commandPath(const CLI::App& command);

// The front for main(): parses; answers --help (help of the innermost
// command on standard output) and --version ("TOOL VERSION" on standard
// output) with status 0. Otherwise returns what `run` returns for the
// innermost command given. A UsageError, of the parser or thrown by `run`,
// is written on standard error with the way to the help, status 2.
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

// `value` for a help text: the shortest decimal that reads back to it, the
// same in every locale ("3", "0.25", "1e+09").
std::string numberText(double value);

}  // namespace kestrovalin::foundation
