// tracksim: a simulated camera-tracking source for tests and demos.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <kestrovalin/tools/output_file.h>
#include <kestrovalin/tools/same_file.h>
#include <kestrovalin/tools/standard_streams.h>
#include <kestrovalin/tools/text_encoding.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>

namespace {

namespace ts = kestrovalin::tracksim;
namespace tools = kestrovalin::tools;

// Throws tools::SameFileError when an output is an input or another output.
void refuseSameFiles(const ts::Command& command) {
  if (command.kind == ts::Command::Kind::Generate) {
    const ts::GenerateCommand& g = command.generate;
    tools::refuseSameFiles(
        {}, {{"--pcap", g.pcapPath}, {"--text", g.textPath}, {"--truth", g.truthPath}, {"--faults-log", g.faultsLogPath}});
  } else if (command.kind == ts::Command::Kind::Convert) {
    tools::refuseSameFiles({{"IN", command.convert.input}}, {{"OUT", command.convert.output}});
  }
}

int generateOrConvert(const ts::Command& command) {
  try {
    refuseSameFiles(command);
  } catch (const tools::SameFileError& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return tools::kUsageStatus;
  }
  try {
    if (command.kind == ts::Command::Kind::Convert) {
      const ts::ConvertResult result = ts::runConvert(command.convert);
      std::fprintf(stderr, "tracksim: %s\n", ts::describeConvert(result).c_str());
    } else {
      const ts::SimulationSummary summary = ts::runGenerate(command.generate);
      std::fprintf(stderr, "tracksim: %s\n", ts::describeSummary(summary).c_str());
    }
    return 0;
  } catch (const tools::OutputRefused& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return tools::kUsageStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return 1;
  }
}

// `arguments`: the command line after the program name, UTF-8.
int runTracksim(const std::vector<std::string>& arguments) {
  if (!tools::ensureStandardDescriptors()) {
    std::fprintf(stderr, "tracksim: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  tools::useUtf8Console();
  ts::Command command;
  const std::unique_ptr<CLI::App> app = ts::makeCommandLine(command);
  const int status = tools::runCommandLine(*app, arguments,
                                           [&command](const CLI::App&) { return generateOrConvert(command); });
  return tools::checkedExitStatus("tracksim", status);
}

}  // namespace

#if defined(_WIN32)
// The command line as Windows holds it, UTF-16, so that every name arrives
// as the user typed it, in or outside the ANSI code page.
int wmain(int argc, wchar_t** argv) { return runTracksim(tools::utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return runTracksim(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
