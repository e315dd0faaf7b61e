// tracksim: a simulated camera-tracking source for tests and demos.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <kestrovalin/tools/same_file.h>
#include <kestrovalin/tools/standard_streams.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>

namespace {

namespace ts = kestrovalin::tracksim;
namespace tools = kestrovalin::tools;

void refuseSameFiles(const ts::Command& command) {
  if (command.kind == ts::Command::Kind::Generate) {
    const ts::GenerateCommand& g = command.generate;
    tools::refuseSameFiles(
        {}, {{"--pcap", g.pcapPath}, {"--text", g.textPath}, {"--truth", g.truthPath}, {"--faults-log", g.faultsLogPath}});
  } else if (command.kind == ts::Command::Kind::Convert) {
    tools::refuseSameFiles({{"IN", command.convert.input}}, {{"OUT", command.convert.output}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::ensureStandardDescriptors()) {
    std::fprintf(stderr, "tracksim: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  ts::Command command;
  try {
    command = ts::parseCommandLine(args);
    refuseSameFiles(command);
  } catch (const ts::UsageError& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return 2;
  } catch (const tools::SameFileError& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return 2;
  }
  try {
    switch (command.kind) {
      case ts::Command::Kind::Help:
        std::fputs(ts::helpText().c_str(), stdout);
        return tools::checkedExitStatus("tracksim", 0);
      case ts::Command::Kind::Generate: {
        const ts::SimulationSummary summary = ts::runGenerate(command.generate);
        std::fprintf(stderr, "tracksim: %s\n", ts::describeSummary(summary).c_str());
        return tools::checkedExitStatus("tracksim", 0);
      }
      case ts::Command::Kind::Convert: {
        const ts::ConvertResult result = ts::runConvert(command.convert);
        std::fprintf(stderr, "tracksim: %s\n", ts::describeConvert(result).c_str());
        return tools::checkedExitStatus("tracksim", 0);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
  }
  return tools::checkedExitStatus("tracksim", 1);
}
