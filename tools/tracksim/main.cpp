// tracksim: a simulated camera-tracking source for tests and demos.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>

int main(int argc, char** argv) {
  namespace ts = kestrovalin::tracksim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  ts::Command command;
  try {
    command = ts::parseCommandLine(args);
  } catch (const ts::UsageError& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return 2;
  }
  try {
    switch (command.kind) {
      case ts::Command::Kind::Help:
        std::fputs(ts::helpText().c_str(), stdout);
        return 0;
      case ts::Command::Kind::Generate: {
        const ts::SimulationSummary summary = ts::runGenerate(command.generate);
        std::fprintf(stderr, "tracksim: %s\n", ts::describeSummary(summary).c_str());
        return 0;
      }
      case ts::Command::Kind::Convert: {
        const ts::ConvertResult result = ts::runConvert(command.convert);
        std::fprintf(stderr, "tracksim: %s\n", ts::describeConvert(result).c_str());
        return 0;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
  }
  return 1;
}
