#pragma once
// rilohost's command line: the subcommands info, replay, listen, compare and inspect behind
// the tools' common front.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrovalin::rilohost {

// Runs `rilohost ARGS...` (`args` without the program name) and returns the
// process exit status: 0 on success, 1 on an error, 2 on a bad command line,
// 128 + the signal when a replay was stopped (130 for Ctrl-C).
int run(const std::vector<std::string>& args);

// --count N: as many packets as a signed 64-bit count holds.
inline constexpr std::uint64_t kLargestCount = 0x7fffffffffffffffull;

// A subcommand added to rilohost's command line, and what runs it with the
// options parsed into it.
struct Subcommand {
  CLI::App* command;
  std::function<int()> run;
};

Subcommand addInfoCommand(CLI::App& rilohost);
Subcommand addReplayCommand(CLI::App& rilohost);
Subcommand addListenCommand(CLI::App& rilohost);
Subcommand addCompareCommand(CLI::App& rilohost);
Subcommand addInspectCommand(CLI::App& rilohost);

}  // namespace kestrovalin::rilohost
