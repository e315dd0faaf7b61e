#pragma once
// What tracksim's options files share: an option with a value, the refusal
// of a value, the splitting of a value into parts, and the destination
// options of the generator and of play. The front's own header; the
// commands never include it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::tracksim {

// The bound of every length, angle, time and rate the options take.
inline constexpr double kLargest = 1e12;

using Apply = std::function<void(const std::string&)>;

// Throws CLI::ValidationError: `option` `why`, got 'value'.
[[noreturn]] void bad(const std::string& option, const std::string& why, const std::string& value);

// The parts of `text` between each `separator`.
std::vector<std::string> split(const std::string& text, char separator);

// An option `name` whose value, shown as `argument` in the help, goes to
// `apply`.
void option(CLI::App& app, const std::string& name, const std::string& argument, const std::string& help,
            Apply apply);

// --udp, --ttl and --interface: where datagrams go and how they leave;
// `pacing` says how they are paced.
void addDestinationOptions(CLI::App& app, std::optional<foundation::HostPort>& udp, SendOptions& sending,
                           const std::string& pacing);

// A default as the help gives it: " (default VALUE)".
std::string byDefault(const std::string& value);

// The subcommands, bound to the commands they fill.
CLI::App* addConvertCommand(CLI::App& tracksim, ConvertCommand& command);
CLI::App* addPlayCommand(CLI::App& tracksim, PlayCommand& command);

}  // namespace kestrovalin::tracksim
