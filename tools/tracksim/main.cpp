// tracksim: a simulated camera-tracking source for tests and demos.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/standard_streams.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/text_encoding.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/play.h>

namespace {

namespace ts = kestrovalin::tracksim;
namespace foundation = kestrovalin::foundation;

// Throws foundation::SameFileError when an output is an input or another output.
void refuseSameFiles(const ts::Command& command) {
  if (command.kind == ts::Command::Kind::Generate) {
    const ts::GenerateCommand& g = command.generate;
    foundation::refuseSameFiles(
        {}, {{"--pcap", g.pcapPath}, {"--text", g.textPath}, {"--truth", g.truthPath}, {"--faults-log", g.faultsLogPath}});
  } else if (command.kind == ts::Command::Kind::Convert) {
    foundation::refuseSameFiles({{"IN", command.convert.input}}, {{"OUT", command.convert.output}});
  }
}

// tracksim play: the progress line on a terminal, then the summary. Throws
// foundation::UsageError for what would have no effect, std::exception for
// a play that fails (the front writes it, status 1).
int play(const ts::PlayCommand& command) {
  const foundation::StopSignals stop;
  try {
    foundation::StatusLine line(stderr, foundation::isTerminal(2), std::chrono::milliseconds(200));
    std::uint64_t total = 0;
    if (foundation::isTerminal(2) && kestrovalin::capture::captureCanBeReread(command.capture))
      total = ts::countPlayDatagrams(command) * command.passes;
    const ts::PlaySummary summary = ts::runPlay(command, [&line, total](const ts::PlaySummary& sofar) {
      if (line.due()) line.show(ts::playProgressLine(sofar, total));
    });
    line.clear();
    std::fputs(ts::describePlay(summary).c_str(), stderr);
    if (!summary.error.empty() || !summary.noPacket.empty()) {
      std::fprintf(stderr, "tracksim play: %s\n",
                   (summary.error.empty() ? summary.noPacket : summary.error).c_str());
      return 1;
    }
    return summary.interrupted ? foundation::StopSignals::exitStatus() : 0;
  } catch (const ts::PlayRefusal& e) {
    throw foundation::UsageError("tracksim play", e.what());
  } catch (const ts::SendOptionsError& e) {
    throw foundation::UsageError("tracksim play", e.what());
  }
}

// Throws foundation::UsageError for --ttl or --interface that would have no
// effect, foundation::Refusal for an output that is an input, another output
// or cannot take the run's data.
int generateOrConvert(const ts::Command& command) {
  const foundation::StopSignals stop;
  try {
    refuseSameFiles(command);
  } catch (const foundation::SameFileError& e) {
    throw foundation::Refusal("tracksim", e.what());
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
  } catch (const foundation::OutputRefused& e) {
    throw foundation::Refusal("tracksim", e.what());
  } catch (const ts::SendOptionsError& e) {
    throw foundation::UsageError("tracksim", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracksim: %s\n", e.what());
    return foundation::StopSignals::requested() ? foundation::StopSignals::exitStatus() : 1;
  }
}

// `arguments`: the command line after the program name, UTF-8.
int runTracksim(const std::vector<std::string>& arguments) {
  if (!foundation::ensureStandardDescriptors()) {
    std::fprintf(stderr, "tracksim: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  foundation::useUtf8Console();
  ts::Command command;
  const std::unique_ptr<CLI::App> app = ts::makeCommandLine(command);
  const int status = kestrovalin::command_line::runCommandLine(*app, arguments, [&command](const CLI::App&) {
    return command.kind == ts::Command::Kind::Play ? play(command.play) : generateOrConvert(command);
  });
  return foundation::checkedExitStatus("tracksim", status);
}

}  // namespace

#if defined(_WIN32)
// The command line as Windows holds it, UTF-16, so that every name arrives
// as the user typed it, in or outside the ANSI code page.
int wmain(int argc, wchar_t** argv) { return runTracksim(foundation::utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return runTracksim(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
