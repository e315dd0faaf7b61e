// tracksim's command line, behind the tools' common front.
//
//   tracksim [OPTIONS]               generate a tracking stream (see helpText())
//   tracksim convert IN OUT [--port N] [--keep-truncated]
//                                    rewrite a capture in the text format
//   tracksim play CAPTURE --udp HOST:PORT [--port N] [--from HOST]
//                 [--speed X | --fast] [--rate HZ] [--loop N] [--ttl N] [--interface IF]
//                                    send a capture's datagrams at its timing
//   tracksim --help | --version
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/tracksim/play.h>
#include <kestrovalin/tracksim/simulation.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace CLI {
class App;
}

namespace kestrovalin::tracksim {

// The most packets one run generates.
inline constexpr std::uint64_t kMostPackets = 1000000000;

struct GenerateCommand {
  SimulationConfig simulation;
  std::optional<foundation::HostPort> udp;  // a destination: its port is never 0
  SendOptions udpSending;              // TTL and interface for a group
  std::string pcapPath;  // empty: no such output
  std::string textPath;
  std::string truthPath;
  std::string faultsLogPath;
  std::uint16_t pcapPort = capture::kTrackingPort;  // destination port in pcap frames
  bool fast = false;  // UDP: no real-time pacing
};

struct ConvertCommand {
  std::string input;
  std::string output;
  capture::CaptureOptions options;
};

struct Command {
  enum class Kind { Help, Version, Generate, Convert, Play };
  Kind kind = Kind::Help;
  GenerateCommand generate;
  ConvertCommand convert;
  PlayCommand play;
};

// tracksim's command line; parsing it fills `command`, which must outlive
// it.
std::unique_ptr<CLI::App> makeCommandLine(Command& command);

// `args` excludes the program name. Throws foundation::UsageError.
Command parseCommandLine(const std::vector<std::string>& args);

std::string helpText();

// Parses a rate in hertz: a decimal ("59.94") or a ratio ("60000/1001"),
// positive and at most 1e6; false otherwise.
bool parseRate(const std::string& text, double& rate);

}  // namespace kestrovalin::tracksim
