/*
 * Builds CLI11 command lines with one help layout, runs them and turns the outcome into an exit
 * status. Tools declare commands and options first, then call runCommandLine, which parses,
 * answers help and version requests itself and otherwise passes the innermost command to the
 * tool's function. Option callbacks check values during the parse; their CLI::ValidationError is a
 * CLI::ParseError, which parseCommandLine rethrows as UsageError. The shared options write through
 * references, so the caller's variables must outlive the parse.
 */
#include <kestrovalin/command_line/front.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <sstream>

#include <kestrovalin/command_line/help_examples.h>
#include <kestrovalin/version.h>

namespace kestrovalin::command_line {

using foundation::kFailureStatus;
using foundation::kUsageStatus;
using foundation::UsageError;
namespace {

constexpr std::size_t kHelpColumn = 26;  // where option descriptions start
constexpr std::size_t kHelpWidth = 79;

// Breaks each line of `text` at spaces into lines of at most `width`
// columns.
std::string wrap(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word. At width 53, a word of 2 after 50 columns ends at 53 and
    // stays; a word of 3 would reach 54 and moves down. A word longer than the width gets its own
    // line, unbroken.
    if (column > 0 && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    if (end < text.size() && text[end] == '\n') {
      out += '\n';
      column = 0;
    }
    start = end + 1;
  }
  return out;
}

// A command's description is its summary, a blank line, then the details;
// lists of commands show the summary alone.
std::string summaryOf(const std::string& description) {
  // Without a blank line find returns npos, and the whole description is the summary.
  return description.substr(0, description.find("\n\n"));
}

// The worked examples that end `command`'s help (from QUICKSTART.md), or
// nothing for a command without.
std::string examplesOf(const CLI::App& command) {
  // Matched by the full path, so commands of the same name under different tools keep their own
  // examples.
  const std::string path = commandPath(command);
  for (const HelpExamples& examples : kHelpExamples)
    if (path == examples.command) return std::string("\n") + examples.text;
  return std::string();
}

// CLI11's layout with the usage line first, as "usage: ...", and text
// wrapped to the terminal's usual width.
class HelpLayout final : public CLI::Formatter {
 public:
  HelpLayout() {
    label("Usage", "usage");
    label("OPTIONS", "options");
    label("SUBCOMMAND", "command");
    label("REQUIRED", "(required)");
    column_width(kHelpColumn);
  }

  // The value's name alone ("--csv FILE"); the option's description says
  // what it needs or excludes.
  std::string make_option_opts(const CLI::Option* option) const override {
    // Flags take no value (type size 0), so nothing follows their name.
    if (option->get_positional() || option->get_type_size() == 0) return std::string();
    return " " + option->get_type_name();
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    return wrap(option->get_description(), kHelpWidth - kHelpColumn);
  }

  std::string make_subcommand(const CLI::App* command) const override {
    std::ostringstream out;
    // format_help indents the text after each line break to the description column, so wrap only
    // has to keep lines within 79 - 26 = 53 columns.
    CLI::detail::format_help(out, command->get_display_name(true),
                             wrap(summaryOf(command->get_description()), kHelpWidth - kHelpColumn),
                             kHelpColumn);
    return out.str();
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::ostringstream out;
    out << make_usage(app, name) << '\n'
        << make_description(app) << make_positionals(app) << make_groups(app, mode)
        << make_subcommands(app, mode) << '\n'
        << make_footer(app) << examplesOf(*app);
    return out.str();
  }
};

void setUpFront(CLI::App& app, const std::string& tool) {
  // Options are written --name on every platform: a path such as
  // /work/take.pcap is an argument, not a /name option.
  app.allow_windows_style_options(false);
  app.formatter(std::make_shared<HelpLayout>());
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", tool + " " + KV_VERSION_STRING, "show the version and exit");
}

// Follows the parsed subcommands down from `app`, taking the first listed where several were
// parsed at one level. parseCommandLine also calls it after a failed parse, to name the command
// that was reached.
const CLI::App* innermost(const CLI::App& app) {
  const CLI::App* command = &app;
  for (;;) {
    const std::vector<const CLI::App*> given = command->get_subcommands([](const CLI::App* sub) {
      return sub->parsed();
    });
    if (given.empty()) return command;
    command = given.front();
  }
}

std::string helpOf(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  // CLI11 appends the command's own name to this prefix, so it must be the parent's path:
  // "rilohost" for "rilohost replay".
  return command.help(parent != nullptr ? commandPath(*parent) : std::string());
}

}  // namespace

std::unique_ptr<CLI::App> makeCommandLine(const std::string& tool, const std::string& description) {
  auto app = std::make_unique<CLI::App>(description, tool);
  setUpFront(*app, tool);
  return app;
}

CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* command = parent.add_subcommand(name, description);
  command->group("Commands");
  // The version text carries the tool's name, not the subcommand's, so walk up to the root for it.
  const CLI::App* root = &parent;
  while (root->get_parent() != nullptr) root = root->get_parent();
  setUpFront(*command, root->get_name());
  return command;
}

std::string commandPath(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr; parent = parent->get_parent())
    path = parent->get_name() + " " + path;
  return path;
}

Parsed parseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  const std::vector<CLI::App*> commands = app.get_subcommands({});
  // Gives an unknown first word its own message before CLI11 parses anything. An empty argument or
  // one starting with '-' is left to CLI11, and so is a tool without subcommands. check_name,
  // unlike a plain comparison, also accepts aliases.
  if (!commands.empty() && !args.empty() && !args.front().empty() && args.front()[0] != '-' &&
      std::none_of(commands.begin(), commands.end(),
                   [&](const CLI::App* command) { return command->check_name(args.front()); }))
    throw UsageError(app.get_name(), "unknown command '" + args.front() + "'");
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  Parsed parsed;
  // The help and version exceptions derive from CLI::ParseError, so their handlers must stay ahead
  // of the ParseError one, or --help would end as a usage error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.request = Request::Help;
  } catch (const CLI::CallForAllHelp&) {
    parsed.request = Request::Help;
  } catch (const CLI::CallForVersion&) {
    parsed.request = Request::Version;
  } catch (const CLI::ParseError& error) {
    throw UsageError(commandPath(*innermost(app)), error.what());
  }
  parsed.command = innermost(app);
  return parsed;
}

int runCommandLine(CLI::App& app, const std::vector<std::string>& args,
                   const std::function<int(const CLI::App& command)>& run) {
  // Until parsing has found the command, the last handler names the tool itself.
  const CLI::App* command = &app;
  try {
    const Parsed parsed = parseCommandLine(app, args);
    command = parsed.command;
    switch (parsed.request) {
      case Request::Help:
        std::fputs(helpOf(*parsed.command).c_str(), stdout);
        return 0;
      case Request::Version:
        std::printf("%s %s\n", app.get_name().c_str(), KV_VERSION_STRING);
        return 0;
      case Request::Run:
        break;
    }
    // A CLI::ValidationError thrown in here no longer passes through parseCommandLine and ends
    // with kFailureStatus, so checks of option values belong in the option callbacks.
    return run(*parsed.command);
  } catch (const UsageError& error) {
    // This handler must precede the one for Refusal; swapped, a usage error would lose its pointer
    // to --help.
    std::fprintf(stderr, "%s: %s\n(%s --help describes the command)\n", error.command().c_str(), error.what(),
                 error.command().c_str());
    return kUsageStatus;
  } catch (const foundation::Refusal& refusal) {
    for (const std::string& reason : refusal.reasons())
      std::fprintf(stderr, "%s: %s\n", refusal.command().c_str(), reason.c_str());
    return kUsageStatus;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", commandPath(*command).c_str(), error.what());
    return kFailureStatus;
  }
}

std::uint64_t wholeNumber(const std::string& option, const std::string& text, std::uint64_t low,
                          std::uint64_t high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  // UINT64_MAX has 20 digits, so longer text is refused, even when the excess is leading zeros.
  // Signs and spaces fail the digit test.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    throw CLI::ValidationError(option, "expected " + range + ", got '" + text + "'");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether value * 10 + digit would pass UINT64_MAX. After 1844674407370955161 a final 5
    // gives exactly the maximum, while a final 6 sets the flag; the wrapped value is then ignored.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (overflow || value < low || value > high)
    throw CLI::ValidationError(option, "expected " + range + ", got '" + text + "'");
  return value;
}

double number(const std::string& option, const std::string& text, double low, double high,
              const std::string& what) {
  std::ostringstream range;
  // The stream's default of 6 digits would round a bound such as 1234567.5 in the message.
  range << std::setprecision(15) << what << " from " << low << " to " << high;
  double value = 0.0;
  const char* const last = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), last, value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "2.5s" leaves ptr short of last. It
  // also accepts "inf" and "nan", and NaN would slip past both range comparisons, hence isfinite.
  // A leading '+' or space is refused.
  if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(value) || value < low || value > high)
    throw CLI::ValidationError(option, "expected " + range.str() + ", got '" + text + "'");
  return value;
}

foundation::HostPort hostPort(const std::string& option, const std::string& text) {
  std::string why;
  const std::optional<foundation::HostPort> address = foundation::parseHostPort(text, why);
  if (!address) throw CLI::ValidationError(option, why);
  return *address;
}

std::string numberText(double value) {
  char text[32];
  // to_chars writes no terminating null, so the string is built from both ends. The longest double
  // takes 24 characters, which fits in 32.
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

CLI::Option* addCountOption(CLI::App& command, std::uint64_t& count, std::uint64_t largest, const std::string& help) {
  // Taken as text so that wholeNumber does the checking and words the error. `count` keeps its
  // earlier value when the option is absent.
  return command
      .add_option_function<std::string>(
          "--count", [&count, largest](const std::string& text) { count = wholeNumber("--count", text, 1, largest); },
          help)
      ->type_name("N");
}

CLI::Option* addPortOption(CLI::App& command, std::optional<std::uint16_t>& port, std::uint16_t lowest,
                           const std::string& help) {
  return command
      .add_option_function<std::string>(
          "--port",
          [&port, lowest](const std::string& text) {
            // wholeNumber has capped the value at 65535, so the cast loses nothing. Without the
            // option `port` is left as it was.
            port = static_cast<std::uint16_t>(wholeNumber("--port", text, lowest, 65535));
          },
          help)
      ->type_name("N");
}

namespace {

// An option `name` whose value, shown as `typeName`, may be any text but the
// empty one, which is refused with `missing`.
CLI::Option* addTextOption(CLI::App& command, const std::string& name, const std::string& typeName,
                           const std::string& missing, std::string& target, const std::string& help) {
  // The callback runs at parse time, after the caller's temporary strings are gone, so it holds
  // copies of `name` and `missing`.
  return command
      .add_option_function<std::string>(
          name,
          [name, missing, &target](const std::string& text) {
            if (text.empty()) throw CLI::ValidationError(name, missing);
            target = text;
          },
          help)
      ->type_name(typeName);
}

}  // namespace

CLI::Option* addFromOption(CLI::App& command, std::string& from, const std::string& help) {
  return addTextOption(command, "--from", "HOST", "the address is missing", from, help);
}

CLI::Option* addInterfaceOption(CLI::App& command, std::string& interfaceName, const std::string& help) {
  return addTextOption(command, "--interface", "IF", "the interface is missing", interfaceName, help);
}

}  // namespace kestrovalin::command_line
