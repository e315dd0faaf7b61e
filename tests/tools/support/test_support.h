// Helpers for the tools' tests: running a rilohost subcommand in process with
// its console captured, rilohost listen's port, a socket for a sender under
// test, CSV files and the summary's counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/testing/child_process.h>
#include <kestrovalin/testing/command_result.h>
#include <kestrovalin/testing/scratch_folder.h>
#include <kestrovalin/testing/text.h>
#include <kestrovalin/testing/usage_table.h>

namespace kestrovalin::tracksim {
class UdpSender;
}

namespace kestrovalin::testing {

// A record of a microsecond pcap: the frame's captured bytes, its length on
// the wire and its time.
struct PcapRecord {
  std::vector<std::uint8_t> bytes;
  std::uint32_t originalLength = 0;
  std::uint32_t seconds = 0, micros = 0;
};

// A little-endian microsecond pcap of Ethernet frames (snap length 65535),
// written byte by byte here rather than by the capture library under test.
std::vector<std::uint8_t> pcapBytes(const std::vector<PcapRecord>& records);

// Every datagram of the capture at `path`, read as replay reads them, in
// order; their payloads; how many there are.
std::vector<capture::CapturedPacket> capturedPackets(const std::string& path);
std::vector<std::vector<std::uint8_t>> payloadsIn(const std::string& path);
inline std::size_t recordsIn(const std::string& path) { return capturedPackets(path).size(); }

// Runs `rilohost SUBCOMMAND ARGS...` in this process with both standard
// streams captured (in rilohost_tests, which links the subcommands).
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args);
// The same with standard error written to the file at `errPath` as it runs,
// so that another thread can follow it; `err` is that file's contents.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args,
                         const std::string& errPath);
// runCommand with the built plugin as the first argument (suites that load
// it).
CommandResult runWithPlugin(const std::string& subcommand, const std::vector<std::string>& args);

// The port in the first "listening on ADDRESS:PORT" line of rilohost
// listen's standard error in `errPath`, `address` as listen writes it
// ("127.0.0.1", "[ff15::77]"; empty: any); empty when `running` turned false
// (listen ended) or 20 s passed without it. The line is written once the
// socket, the plugin session and the outputs are set up.
std::string listeningPort(const std::function<bool()>& running, const std::string& errPath,
                          const std::string& address);
inline std::string listeningPort(Child& listen, const std::string& errPath, const std::string& address = "127.0.0.1") {
  return listeningPort([&listen] { return listen.running(); }, errPath, address);
}

// Runs `argv` to its end (runToEnd) with standard output in `out` (by
// default "tool.out" of `scratch`) and standard error in "tool.err".
inline CommandResult runTool(const std::vector<std::string>& argv, const ScratchFolder& scratch,
                             const std::string& out = "") {
  return runToEnd(argv, {out.empty() ? scratch.file("tool.out") : out, scratch.file("tool.err")});
}

// Datagrams to 127.0.0.1:`port` (as listeningPort gives it), sent by
// tracksim's sender.
class LoopbackSender {
 public:
  explicit LoopbackSender(const std::string& port);
  ~LoopbackSender();
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  // False, with the reason added as a test failure, when the send failed.
  bool send(const std::vector<std::uint8_t>& datagram) const;

 private:
  std::unique_ptr<tracksim::UdpSender> sender_;
};

// A UDP socket of the test process on a port the system chooses, on
// 127.0.0.1 or in a group, standing in for the host that a sender under test
// sends to.
class LoopbackReceiver {
 public:
  LoopbackReceiver();
  // A member of `group` on the interface `iface` (a name or an address).
  LoopbackReceiver(const char* group, const char* iface);

  std::uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  // The next `count` datagrams, or fewer when `limit` passes first.
  std::vector<std::vector<std::uint8_t>> receive(std::size_t count, std::chrono::milliseconds limit);
  // Takes one datagram if one is waiting now; never waits. Loopback
  // delivers a datagram before its send returns, so one sent by a run that
  // has ended is already here.
  bool takeDatagram();

 private:
  foundation::UdpSocket socket_;
  std::uint16_t port_;
};

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The column of `name`; fails the test (and returns 0) when missing.
  std::size_t column(const std::string& name) const;
};

// The fields of a CSV line without quoted fields, and back: an empty line
// is one empty field.
std::vector<std::string> csvFields(const std::string& line);
std::string csvLine(const std::vector<std::string>& fields);

// A CSV file without quoted fields. Fails the test when a row's field count
// differs from the header's or the last line lacks its line break.
Csv readCsv(const std::string& path);

float parseFloat(const std::string& text);

// The counts of a summary written by replay or listen; -1 where a line is
// missing.
struct SummaryCounts {
  long long read = -1, accepted = -1, rejected = -1;
  long long staticSection = -1, shorterThanDeclared = -1, badChecksum = -1;
  long long missing = -1, repeated = -1, outOfOrder = -1;
  long long csvRows = -1;
};
SummaryCounts parseSummary(const std::string& text);

}  // namespace kestrovalin::testing
