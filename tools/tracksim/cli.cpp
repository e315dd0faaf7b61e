/*
 * Declares tracksim's options with CLI11 and turns the arguments into a Command. Option callbacks
 * check their text and store the result in objects of the caller, which must therefore live until
 * parsing is over. A bad value ends as a CLI::ValidationError, except in parseRate(), which
 * answers false.
 */
#include <kestrovalin/tracksim/cli.h>

#include <kestrovalin/command_line/front.h>

#include "options.h"

namespace kestrovalin::tracksim {

// Throws, so a callback that calls it before its assignment leaves the stored option as it was.
[[noreturn]] void bad(const std::string& option, const std::string& why, const std::string& value) {
  throw CLI::ValidationError(option, why + ", got '" + value + "'");
}

// Keeps empty parts: "5/" gives "5" and "", and an empty text gives one empty part. The result
// thus has at least one element, which parseRate() relies on for parts[0].
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

std::string byDefault(const std::string& value) { return " (default " + value + ")"; }

void option(CLI::App& app, const std::string& name, const std::string& argument, const std::string& help,
            Apply apply) {
  app.add_option_function<std::string>(name, std::move(apply), help)->type_name(argument);
}

void addDestinationOptions(CLI::App& app, std::optional<foundation::HostPort>& udp, SendOptions& sending,
                           const std::string& pacing) {
  option(app, "--udp", "HOST:PORT",
         "send each packet as a UDP datagram to HOST:PORT ([IPV6]:PORT for IPv6), " + pacing +
             "; HOST may be a multicast group (224.0.0.0/4, ff00::/8), the broadcast address "
             "255.255.255.255 or a network's broadcast address",
         [&udp](const std::string& v) {
           const foundation::HostPort target = command_line::hostPort("--udp", v);
           if (target.port == 0) bad("--udp", "port 0 cannot be a destination: give the port the receiver listens on", v);
           udp = target;
         });
  option(app, "--ttl", "N", "with --udp to a group: how many routers the datagrams may cross, 1 to 255 (default 1: "
         "the local network only)",
         [&sending](const std::string& v) { sending.ttl = static_cast<int>(command_line::wholeNumber("--ttl", v, 1, 255)); });
  command_line::addInterfaceOption(app, sending.interfaceName,
                                   "with --udp to a group: the interface the datagrams leave by, as a name or one "
                                   "of its addresses (default: the system's choice)");
}

Command parseCommandLine(const std::vector<std::string>& args) {
  Command command;
  // The options are bound to `command`, so parsing fills it; a help or version request then
  // overrides its kind.
  const std::unique_ptr<CLI::App> app = makeCommandLine(command);
  const command_line::Parsed parsed = command_line::parseCommandLine(*app, args);
  if (parsed.request == command_line::Request::Help) command.kind = Command::Kind::Help;
  if (parsed.request == command_line::Request::Version) command.kind = Command::Kind::Version;
  return command;
}

std::string helpText() {
  // Serves only as a target for the options to bind to, since nothing is parsed.
  Command command;
  return makeCommandLine(command)->help();
}

// Takes a number or a fraction: "30000/1001" gives about 29.97. `rate` is written only on success.
bool parseRate(const std::string& text, double& rate) {
  const std::vector<std::string> parts = split(text, '/');
  double value = 0.0;
  double denominator = 1.0;
  try {
    value = command_line::number("--rate", parts[0], 0.0, kLargest);
    if (parts.size() == 2) denominator = command_line::number("--rate", parts[1], 0.0, kLargest);
  } catch (const CLI::ValidationError&) {
    return false;
  }
  // A zero denominator is refused before the division; the negated comparison would refuse a NaN
  // too.
  if (parts.size() > 2 || !(denominator > 0.0)) return false;
  value /= denominator;
  // Checked again after dividing, since two acceptable numbers can give a quotient that is too
  // large or underflows to zero.
  if (!(value > 0.0) || value > 1e6) return false;
  rate = value;
  return true;
}

}  // namespace kestrovalin::tracksim
