// tracksim's command line.
//
//   tracksim [OPTIONS]               generate a tracking stream (see helpText())
//   tracksim convert IN OUT [--port N] [--keep-truncated]
//                                    rewrite a capture in the text format
//   tracksim --help
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/simulation.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::tracksim {

// A bad command line; the message says which option and why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GenerateCommand {
  SimulationConfig simulation;
  std::optional<UdpTarget> udp;
  std::string pcapPath;  // empty: no such output
  std::string textPath;
  std::string truthPath;
  std::string faultsLogPath;
  std::uint16_t pcapPort = 6301;  // destination port in pcap frames
  bool fast = false;  // UDP: no real-time pacing
};

struct ConvertCommand {
  std::string input;
  std::string output;
  capture::CaptureOptions options;
};

struct Command {
  enum class Kind { Help, Generate, Convert };
  Kind kind = Kind::Help;
  GenerateCommand generate;
  ConvertCommand convert;
};

// `args` excludes the program name. Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& args);

std::string helpText();

// Parses a rate in hertz: a decimal ("59.94") or a ratio ("60000/1001"),
// positive and at most 1e6; false otherwise.
bool parseRate(const std::string& text, double& rate);

}  // namespace kestrovalin::tracksim
