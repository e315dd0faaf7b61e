#pragma once
// Command-line helpers shared by the subcommands.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrovalin::rilohost {

// A bad command line; what() says which argument and why. The subcommand
// prints it with its usage and exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of option argv[i] ("--name VALUE"): argv[i + 1], and i moves past
// it. Throws UsageError when there is none.
std::string optionValue(int argc, char** argv, int& i);

// A whole number from 1 to 2^63 - 1.
std::uint64_t parseCount(const std::string& option, const std::string& text);
// A port from 0 to 65535 (0 only where `allowZero`).
std::uint16_t parsePort(const std::string& option, const std::string& text, bool allowZero);
// A finite number greater than 0.
double parsePositive(const std::string& option, const std::string& text);

bool isHelp(const char* argument) noexcept;

// The front of every subcommand: answers a lone --help with `help` on
// standard output (status 0), or parses the arguments with `parse`, reporting
// a UsageError on standard error (status 2). Returns the options, or nothing
// with `status` set when the command ends here.
template <typename Parse>
auto parseCommandLine(const char* command, const char* help, int argc, char** argv, Parse parse, int& status)
    -> std::optional<decltype(parse(argc, argv))> {
  if (argc == 1 && isHelp(argv[0])) {
    std::fputs(help, stdout);
    status = 0;
    return std::nullopt;
  }
  try {
    return parse(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "rilohost %s: %s\n(rilohost %s --help describes the command)\n", command, error.what(),
                 command);
    status = 2;
    return std::nullopt;
  }
}

}  // namespace kestrovalin::rilohost
