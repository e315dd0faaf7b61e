#pragma once
// Command-line helpers shared by the subcommands.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rilohost::cli {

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

}  // namespace rilohost::cli
