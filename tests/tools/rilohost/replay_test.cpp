/*
 * Runs the replay command over text, pcap and pcapng captures and checks its exit status, its
 * messages and the CSV and report it leaves. A typical test takes a fixture or builds frames in
 * memory, writes them to a ScratchFolder, calls replay(), then searches the returned output or
 * parses it into counts. Built frames start in numbered(), are wrapped by udpFrame() or fromHost()
 * and serialized by pcapFile(). The expected statuses split by cause: 0 for success, 2 for refused
 * arguments, 1 for a capture or plugin that failed.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/testing/plugin_under_test.h>
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/capture/frame_builder.h>

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;

const std::string kPlugin = KV_PLUGIN_PATH;
// The trailing slash is needed: tests append bare file names to this.
const std::string kData = std::string(KV_TEST_DATA_DIR) + "/tools/";

// Fills in the plugin under test, so args start at the capture. A test that needs another plugin,
// or none, calls runCommand instead.
CommandResult replay(const std::vector<std::string>& args) { return runWithPlugin("replay", args); }

// Replaces each occurrence of `from`, going on after the inserted text, so a `to` that contains
// `from` is not expanded again. `from` must not be empty: an empty string matches at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The first line of a replay with --csv: where the rows grow until the end.
std::string partialLine(const std::string& csv) {
  // Compared as part of the whole standard error, so wording, order and the final newline all
  // count.
  return "rilohost replay: csv: writing " + csv + ".partial; it becomes " + csv + " when the replay ends\n";
}

TEST(Replay, TextFixtureGivesTheGoldenSummary) {
  ScratchFolder scratch;
  const std::string capturePath = kData + "mixed.txt";
  const std::string csv = scratch.file("out.csv");
  const CommandResult r = replay({capturePath, "--csv", csv, "--plugin-console", scratch.file("console.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The golden file holds placeholders where the paths go, because both depend on where the tests
  // run.
  const std::string golden = replaceAll(replaceAll(readFile(kData + "mixed.summary"), "@CAPTURE@", capturePath), "@CSV@", csv);
  // Equality, not a search: an extra line on standard error fails the test. That works only
  // because --plugin-console takes the plugin's own error lines elsewhere.
  EXPECT_EQ(r.err, partialLine(csv) + golden);
  EXPECT_EQ(r.out, "");
}

TEST(Replay, PcapSampleWithReportGivesTheGoldenSummaryInTheTerminalAndTheReport) {
  ScratchFolder scratch;
  const std::string capturePath = std::string(KV_SAMPLES_DIR) + "/studio-move.pcap";
  const std::string csv = scratch.file("out.csv");
  const std::string html = scratch.file("take.html");
  const CommandResult r =
      replay({capturePath, "--csv", csv, "--report", html, "--plugin-console", scratch.file("console.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  // As in the text fixture, with a third placeholder for the report, whose path the summary also
  // names.
  const std::string golden = replaceAll(
      replaceAll(replaceAll(readFile(kData + "studio-move.summary"), "@CAPTURE@", capturePath), "@CSV@", csv),
      "@REPORT@", html);
  EXPECT_EQ(r.err, partialLine(csv) + golden);
  const std::string page = readFile(html);
  // The rate counts intervals, not packets: 200 packets make 199 intervals, and 199 / 3.98 s is
  // 50.000 Hz, where 200 / 3.98 would give 50.251. The mean interval agrees, 3.98 s / 199 = 20 ms.
  EXPECT_NE(page.find("<tr><th>rate</th><td>50.000 Hz (200 packets over 3.980000 s)</td></tr>"
                      "<tr><th>inter-arrival</th><td>mean 20.000 ms, std dev 4.020 ms, largest 40.000 ms</td></tr>"),
            std::string::npos);
}

#if !defined(_WIN32)
TEST(Replay, StandardInputPipeGivesTheSameSummaryAndCsvAsTheFile) {
  ScratchFolder scratch;
  const std::string text = readFile(kData + "mixed.txt");
  const std::string golden = readFile(kData + "mixed.summary");
  // Both spellings of standard input must behave alike, and the summary must name the capture as
  // it was typed, so the path itself replaces @CAPTURE@.
  for (const char* capturePath : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(capturePath);
    const std::string csv = scratch.file("out.csv");
    CommandResult r;
    {
      // A pipe can be read only once, so each pass gets a new one. The inner scope ends it before
      // the results are checked.
      StdinPipe input({text.begin(), text.end()});
      r = replay({capturePath, "--csv", csv, "--plugin-console", scratch.file("console.txt")});
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, partialLine(csv) + replaceAll(replaceAll(golden, "@CAPTURE@", capturePath), "@CSV@", csv));
    EXPECT_EQ(readCsv(csv).rows.size(), 8u);
  }
}

// A loop has to start the capture again from its beginning, which a stream cannot do. The refusal
// counts as a usage error, status 2, and its message is all that standard error holds.
TEST(Replay, LoopOverAPipeIsRefused) {
  const std::string text = readFile(kData + "mixed.txt");
  StdinPipe input({text.begin(), text.end()});
  const CommandResult r = replay({"-", "--loop"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rilohost replay: --loop needs a capture file that can be read again; - is a stream\n");
}
#endif

// Compares the CSV with an oracle built by calling the plugin directly, without the replay
// command: same packets, same order, same rows. Only packets that the plugin's checksum call
// accepts may have a row.
TEST(Replay, CsvRowsAreWhatThePluginPublishesForEachAcceptedLine) {
  ScratchFolder scratch;
  const std::string capturePath = kData + "mixed.txt";
  const std::string csvPath = scratch.file("out.csv");
  ASSERT_EQ(replay({capturePath, "--csv", csvPath, "--plugin-console", scratch.file("console.txt")}).status, 0);

  // The oracle: the plugin called directly, the way the host must call it.
  host::Plugin plugin(kPlugin);
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string> names;
  {
    host::CallbackRecorder recorder;
    // Holds back what the plugin prints during the direct calls, so that it does not mix with the
    // test's own output.
    host::ConsoleCapture quiet;
    host::ScopedCallbackSink scope(recorder);
    // The recorder serves as the host handle here and in insertTrackdata, and is also the
    // installed callback sink, so names and values both arrive in it. Names must be declared
    // before the first packet.
    plugin.exports().initializeParameterNames(&recorder);
    // Copied into strings of the test's own, as the recorder ends with this block and the names
    // are compared after it.
    for (const host::NameDeclaration& n : recorder.names()) names.emplace_back(n.name);
    const std::vector<std::vector<std::uint8_t>> packets = payloadsIn(capturePath);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // Starts at 0, so a plugin that leaves the flag untouched counts as rejecting the packet.
      std::int32_t flag = 0;
      plugin.exports().verifyChecksum(packets[i].data(), packets[i].size(), &flag);
      if (flag != 1) continue;
      // Drops the values of the packet before; otherwise they would pile up in front of this
      // packet's and the row would grow.
      recorder.clear();
      plugin.exports().insertTrackdata(&recorder, packets[i].data(), nullptr, 0.0f, 0.0);
      // The first cell is the capture time, empty because a text capture has none. The second is
      // the packet's position among all packets read, rejected ones included, so a rejected packet
      // leaves a hole in the numbers.
      std::vector<std::string> row = {"", std::to_string(i)};
      // Compares bit patterns instead of floats: a NaN then equals the same NaN, and 0.0 differs
      // from -0.0.
      for (const host::ValuePublication& v : recorder.values()) row.push_back(std::to_string(kestrovalin::testing::bitsOf(v.value())));
      expected.push_back(row);
    }
    quiet.finish();
  }
  const Csv csv = readCsv(csvPath);
  // Two columns, time and packet position, come before the names the plugin declared; the names
  // must follow in the order of declaration.
  ASSERT_EQ(csv.header.size(), names.size() + 2);
  EXPECT_EQ(std::vector<std::string>(csv.header.begin() + 2, csv.header.end()), names);
  ASSERT_EQ(csv.rows.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    // The value cells are parsed back to floats and then to bits, so the test asks for an exact
    // round trip through the text, not for a particular way to write the digits.
    std::vector<std::string> row = {csv.rows[r][0], csv.rows[r][1]};
    for (std::size_t i = 2; i < csv.rows[r].size(); ++i)
      row.push_back(std::to_string(kestrovalin::testing::bitsOf(parseFloat(csv.rows[r][i]))));
    EXPECT_EQ(row, expected[r]) << "row " << r;
  }
}

TEST(Replay, PluginLinesGoToStandardOutputAndTheToolsToStandardError) {
  const CommandResult r = replay({kData + "mixed.txt"});
  EXPECT_EQ(r.status, 0);
  // The fixture holds 11 packets, of which 8 are accepted. The checksum call runs for each packet,
  // but track data is inserted only for the accepted ones, hence 11 lines against 8.
  EXPECT_EQ(occurrences(r.out, "Kest Plugin: verifying checksum"), 11u);
  EXPECT_EQ(occurrences(r.out, "Kest Plugin: inserting track data"), 8u);
  EXPECT_EQ(occurrences(r.out, "rilohost"), 0u);
  // The plugin's failure lines are its own, on standard error as in the host.
  EXPECT_EQ(occurrences(r.err, "Kest Plugin: checksum is incorrect"), 1u);
  EXPECT_EQ(occurrences(r.err, "Kest Plugin: packet size 50 is less than 102"), 1u);
  EXPECT_EQ(occurrences(r.err, "rilohost replay: summary of"), 1u);
  // Checks the other direction: the plugin's ordinary lines must not leak into the stream that
  // carries the summary.
  EXPECT_EQ(occurrences(r.err, "Kest Plugin: verifying checksum"), 0u);
}

// The 11 checking lines belong to the plugin's standard output and the two failure lines to its
// standard error; with the option, one file gets both, and the command's own streams stay free of
// plugin text.
TEST(Replay, PluginConsoleFileTakesBothOfThePluginsStreams) {
  ScratchFolder scratch;
  const std::string console = scratch.file("console.txt");
  const CommandResult r = replay({kData + "mixed.txt", "--plugin-console", console});
  EXPECT_EQ(r.status, 0);
  const std::string lines = readFile(console);
  EXPECT_EQ(occurrences(lines, "Kest Plugin: verifying checksum"), 11u);
  EXPECT_EQ(occurrences(lines, "Kest Plugin: checksum is incorrect"), 1u);
  EXPECT_EQ(occurrences(lines, "Kest Plugin: packet size is less than size of the static section"), 1u);
  EXPECT_EQ(occurrences(r.err, "Kest Plugin"), 0u);
  EXPECT_EQ(r.out, "");
}

TEST(Replay, DamagedLineReportsFileLineAndWhatCameBefore) {
  ScratchFolder scratch;
  const std::string capturePath = kData + "bad-hex.txt";
  const std::string csv = scratch.file("out.csv");
  const CommandResult r = replay({capturePath, "--csv", csv, "--plugin-console", scratch.file("console.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rilohost replay: " + capturePath + ":7:32: not a hex digit: 'z'"), std::string::npos) << r.err;
  const SummaryCounts s = parseSummary(r.err);
  EXPECT_EQ(s.read, 2);
  EXPECT_EQ(s.accepted, 2);
  // The CSV is found under its final name, not as .partial: a damaged capture still gives a
  // finished file with the rows from before the damage.
  EXPECT_EQ(readCsv(csv).rows.size(), 2u);
}

// A name of its own for the table below, which keeps these cases apart from those of other
// commands.
class ReplayUsage : public UsageTable {};

// Uses runCommand because the rows spell out the whole command line, the plugin included; replay()
// would add a plugin in front and NoArguments could not be tested.
TEST_P(ReplayUsage, IsRefusedWithStatusTwo) { expectRefused(runCommand("replay", GetParam().args)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayUsage,
    ::testing::Values(UsageCase{"NoArguments", {}, "rilohost replay: PLUGIN is required"},
                      UsageCase{"OnlyThePlugin", {"p.so"}, "rilohost replay: CAPTURE is required"},
                      UsageCase{"UnknownOption", {"p.so", "c.txt", "--fast"}, "not expected: --fast"},
                      UsageCase{"ThirdPositional", {"p.so", "c.txt", "x"}, "not expected: x"},
                      UsageCase{"ZeroSpeed", {"p.so", "c.txt", "--speed", "0"},
                                "--speed: expected a speed from 0.001 to 1000000, got '0'"},
                      UsageCase{"SpeedTooSmallForTheClock", {"p.so", "c.txt", "--speed", "1e-300"},
                                "--speed: expected a speed from 0.001 to 1000000, got '1e-300'"},
                      UsageCase{"SpeedNotFinite", {"p.so", "c.txt", "--speed", "inf"}, "--speed: expected a speed"},
                      UsageCase{"SpeedAndRealtime", {"p.so", "c.txt", "--speed", "2", "--realtime"}, "--speed excludes --realtime"},
                      UsageCase{"CountNotANumber", {"p.so", "c.txt", "--count", "ten"}, "--count: expected a whole number from 1"},
                      UsageCase{"CountZero", {"p.so", "c.txt", "--count", "0"}, "--count: expected a whole number from 1"},
                      UsageCase{"CountPastTheLargest", {"p.so", "c.txt", "--count", "9223372036854775808"},
                                "--count: expected a whole number from 1 to 9223372036854775807"},
                      UsageCase{"PortOutOfRange", {"p.so", "c.txt", "--port", "65536"}, "--port: expected a whole number from 1 to 65535"},
                      UsageCase{"MissingValue", {"p.so", "c.txt", "--csv"}, "--csv: 1 required FILE missing"}),
    usageCaseName);

TEST(Replay, HelpGoesToStandardOutput) {
  const CommandResult r = runCommand("replay", {"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the usage line.
  EXPECT_EQ(r.out.rfind("usage: rilohost replay [options] PLUGIN CAPTURE", 0), 0u) << r.out;
}

TEST(Replay, MissingCaptureOrPluginIsAnError) {
  const CommandResult noCapture = replay({"no-such-capture.txt"});
  EXPECT_EQ(noCapture.status, 1);
  EXPECT_NE(noCapture.err.find("rilohost replay: no-such-capture.txt: cannot open"), std::string::npos) << noCapture.err;
  // The capture is a good one, so the plugin is the only thing that can fail here. runCommand is
  // needed since replay() would supply a working plugin.
  const CommandResult noPlugin = runCommand("replay", {"no-such-plugin", kData + "mixed.txt"});
  EXPECT_EQ(noPlugin.status, 1);
  EXPECT_NE(noPlugin.err.find("cannot load plugin 'no-such-plugin'"), std::string::npos) << noPlugin.err;
}

TEST(Replay, LoopRepeatsTheCaptureUntilTheCount) {
  ScratchFolder scratch;
  const std::string csv = scratch.file("out.csv");
  const CommandResult r =
      replay({kData + "mixed.txt", "--loop", "--count", "25", "--csv", csv, "--plugin-console", scratch.file("c")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The fixture has 11 packets, so 25 packets take two whole passes and 3 packets of a third: 11 +
  // 11 + 3. The pass cut off by the count is included.
  EXPECT_NE(r.err.find("  passes:        3\n"), std::string::npos) << r.err;
  const SummaryCounts s = parseSummary(r.err);
  EXPECT_EQ(s.read, 25);
  EXPECT_EQ(s.accepted, 8 + 8 + 3);  // the third pass ends after its first three packets, all accepted
  const Csv rows = readCsv(csv);
  ASSERT_EQ(rows.rows.size(), 19u);
  // The packet column runs on across passes instead of starting again: the 25th packet read is
  // number 24.
  EXPECT_EQ(rows.rows.back()[1], "24");
}

// Text captures carry no times: the speed has nothing to follow.
TEST(Replay, SpeedOnATextCaptureSaysItHasNoTimes) {
  ScratchFolder scratch;
  const CommandResult r = replay({kData + "mixed.txt", "--realtime", "--plugin-console", scratch.file("c")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("has no capture times; played as fast as possible"), std::string::npos) << r.err;
}

TEST(Replay, EmptyOrDamagedCaptureFails) {
  ScratchFolder scratch;
  // empty.txt and empty.pcap hold the same nothing, yet their messages differ: with no content to
  // go by, the name decides the format. A text capture without packet lines is readable but has
  // nothing to replay, while a pcap must at least have its file header.
  writeFile(scratch.file("empty.txt"), "");
  writeFile(scratch.file("comments.txt"), "# nothing but a comment\n\n");
  writeFile(scratch.file("empty.pcap"), "");
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"empty.txt", "  warning:       no packet on the stream: the capture holds no packet lines\n"},
      {"comments.txt", "  warning:       no packet on the stream: the capture holds no packet lines\n"},
      {"empty.pcap", "rilohost replay: " + scratch.file("empty.pcap") + ": damaged pcap capture: the file is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = replay({scratch.file(c.name), "--plugin-console", scratch.file("c")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// --- pcap and pcapng --------------------------------------------------------

class PcapReplay : public ::testing::Test {};

// The worked example packet with byte 10, its packet number, replaced. The plugin sees gaps in
// this number as missing packets in the summary's count, so tests choose the numbers to create or
// avoid a gap.
std::vector<std::uint8_t> numbered(std::uint8_t number) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  packet[10] = number;
  // Must come after the edit: the changed byte makes the old checksum wrong, and the plugin would
  // reject the packet.
  kestrovalin::testing::fixChecksum(packet);
  return packet;
}

// A microsecond pcap of Ethernet frames, each with its own captured and
// original length.
using Frame = PcapRecord;

// The string is built from a range of iterators, so zero bytes in the capture are kept.
std::string pcapFile(const std::vector<Frame>& frames) {
  const std::vector<std::uint8_t> bytes = pcapBytes(frames);
  return {bytes.begin(), bytes.end()};
}

// A whole Ethernet frame from port 6300 to `port`, with the flow's default addresses. `micros` is
// the part of the time below one second; the tests stay under 1000000.
Frame udpFrame(std::uint16_t port, const std::vector<std::uint8_t>& payload, std::uint32_t micros) {
  capture::UdpFlow flow;
  flow.srcPort = 6300;
  flow.dstPort = port;
  std::vector<std::uint8_t> bytes = capture::buildUdpFrame(capture::LinkType::Ethernet, flow, payload.data(), payload.size());
  // Stored as the original length. It stays as it is when a test later shortens `bytes`, and that
  // difference is what makes a frame truncated.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  return {bytes, length, 1700000000u, micros};
}

TEST_F(PcapReplay, SkipsAndCountsOtherPortsNonUdpAndTruncatedFrames) {
  ScratchFolder scratch;
  // Bytes 12 and 13 of an Ethernet frame are the EtherType, and 0x0806 is ARP. The 42 bytes are
  // the 14 of the Ethernet header and the 28 of an ARP message; the rest may stay zero, as the
  // type already rules out UDP.
  Frame arp{std::vector<std::uint8_t>(42, 0), 42, 1700000000u, 30000};
  arp.bytes[12] = 0x08;
  arp.bytes[13] = 0x06;
  Frame cut = udpFrame(6301, numbered(4), 60000);
  cut.bytes.resize(cut.bytes.size() - 30);  // the snap length cut it
  const std::vector<Frame> frames = {udpFrame(6301, numbered(1), 0),   udpFrame(5000, numbered(9), 10000),
                                     udpFrame(6301, numbered(2), 20000), arp,
                                     udpFrame(6301, numbered(3), 40000), cut,
                                     udpFrame(6301, numbered(5), 80000)};
  const std::string path = scratch.file("mixed.pcap");
  writeFile(path, pcapFile(frames));
  const std::string csv = scratch.file("out.csv");
  const CommandResult r = replay({path, "--port", "6301", "--csv", csv, "--plugin-console", scratch.file("c")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The kinds must add up to the frames read: 4 + 1 + 1 + 1 = 7. A frame is counted under one kind
  // only.
  EXPECT_NE(r.err.find("  frames:        7 read: 4 on the stream, 1 to other ports, 1 not UDP, 1 truncated, "
                       "0 fragments, 0 malformed\n"),
            std::string::npos)
      << r.err;
  const SummaryCounts s = parseSummary(r.err);
  EXPECT_EQ(s.read, 4);
  EXPECT_EQ(s.accepted, 4);
  EXPECT_EQ(s.missing, 1);  // 4 was cut short
  // Capture times: intervals 20, 20, 40 ms.
  EXPECT_NE(r.err.find("  rate:          37.500 Hz (4 packets over 0.080000 s)\n"), std::string::npos) << r.err;
  // The mean is 80 / 3 = 26.667 ms. The deviation divides by one less than the number of
  // intervals: the squares 44.4 + 44.4 + 177.8 make 266.7, half of it is 133.3, and the root is
  // 11.547.
  EXPECT_NE(r.err.find("  inter-arrival: mean 26.667 ms, std dev 11.547 ms, largest 40.000 ms\n"), std::string::npos)
      << r.err;
  const Csv rows = readCsv(csv);
  ASSERT_EQ(rows.rows.size(), 4u);
  EXPECT_EQ(rows.rows[1][0], "1700000000.020000");
  EXPECT_EQ(rows.rows[3][0], "1700000000.080000");
}

TEST_F(PcapReplay, WarnsWhenSeveralPortsAreMixedWithoutPort) {
  ScratchFolder scratch;
  const std::string path = scratch.file("two.pcap");
  writeFile(path, pcapFile({udpFrame(6301, numbered(1), 0), udpFrame(5000, numbered(9), 10000)}));
  const CommandResult r = replay({path, "--plugin-console", scratch.file("c")});
  EXPECT_EQ(r.status, 0);
  // The ports are listed in ascending order, not in order of arrival: 6301 came first in the file.
  // Mixing is only warned of, so the status stays 0.
  EXPECT_NE(r.err.find("UDP to several ports (5000, 6301) was replayed as one stream; pick one with --port"),
            std::string::npos)
      << r.err;
}

// A frame of the worked example numbered `number`, from 10.0.0.`host`:6300
// to 127.0.0.1:6301, `micros` after 1700000000 s.
Frame fromHost(std::uint8_t host, std::uint8_t number, std::uint32_t micros) {
  // Differs from udpFrame() in setting the source address, which lets a test have several senders
  // on one port.
  capture::UdpFlow flow;
  flow.src = capture::IpAddress::ipv4(10, 0, 0, host);
  flow.srcPort = 6300;
  flow.dstPort = 6301;
  const std::vector<std::uint8_t> payload = numbered(number);
  std::vector<std::uint8_t> bytes =
      capture::buildUdpFrame(capture::LinkType::Ethernet, flow, payload.data(), payload.size());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  return {bytes, length, 1700000000u, micros};
}

// The capture files of one take to replay: the pcap, and a pcapng made
// from it by mergecap where that is installed.
std::vector<std::string> captureFiles(ScratchFolder& scratch, const std::vector<Frame>& frames) {
  std::vector<std::string> paths = {scratch.file("take.pcap")};
  // Has to be written first: mergecap reads this file to make the pcapng.
  writeFile(paths[0], pcapFile(frames));
#if !defined(_WIN32)
  const std::string pcapng = scratch.file("take.pcapng");
  // If mergecap is absent or fails, the pcapng is left out and the callers' loops run over the
  // pcap alone.
  if (runToEnd({"mergecap", "-F", "pcapng", "-w", pcapng, paths[0]}, {"/dev/null", "/dev/null"}).status == 0)
    paths.push_back(pcapng);
#endif
  return paths;
}

TEST_F(PcapReplay, TwoSendersAreWarnedOfListedOneByOneAndPickedWithFrom) {
  ScratchFolder scratch;
  std::vector<Frame> frames;
  // Even i come from host 1 and odd i from host 2, each numbered 0, 1, 2. Frames are 10 ms apart,
  // so one sender's are 20 ms apart: host 1 at 0, 20 and 40 ms, host 2 at 10, 30 and 50. Two
  // intervals in 0.04 s give the 50.000 Hz of each sender below.
  for (std::uint8_t i = 0; i < 6; ++i) frames.push_back(fromHost(i % 2 == 0 ? 1 : 2, i / 2, i * 10000u));
  for (const std::string& path : captureFiles(scratch, frames)) {
    SCOPED_TRACE(path);
    const CommandResult both = replay({path, "--plugin-console", scratch.file("c")});
    EXPECT_EQ(both.status, 0) << both.err;
    // Host 2 sends three datagrams, but the warning must come once, not for each of them.
    EXPECT_EQ(occurrences(both.err, "second sender"), 1u) << both.err;
    EXPECT_NE(both.err.find("rilohost replay: warning: a second sender, 10.0.0.2:6300, is sending to "
                            "127.0.0.1:6301 besides 10.0.0.1:6300; their packets are interleaved in one stream"),
              std::string::npos)
        << both.err;
    EXPECT_NE(both.err.find("  senders:       2\n"
                            "  10.0.0.1:6300          3 datagrams, 3 accepted, 0 rejected, 50.000 Hz, first "
                            "1700000000.000000, last 1700000000.040000\n"
                            "  10.0.0.2:6300          3 datagrams, 3 accepted, 0 rejected, 50.000 Hz, first "
                            "1700000000.010000, last 1700000000.050000\n"),
              std::string::npos)
        << both.err;

    const CommandResult one = replay({path, "--from", "10.0.0.2", "--plugin-console", scratch.file("c")});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err.find("second sender"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("  packets:       3 read, 3 accepted, 0 rejected\n"), std::string::npos) << one.err;
    // A dropped sender stays in the list with its datagrams counted. They are neither accepted nor
    // rejected, and the total of packets read leaves them out.
    EXPECT_NE(one.err.find("  10.0.0.1:6300          3 datagrams, 0 accepted, 0 rejected, 3 dropped by --from"),
              std::string::npos)
        << one.err;
    EXPECT_NE(one.err.find("  from:          only 10.0.0.2: 3 packets of other senders dropped\n"), std::string::npos)
        << one.err;
  }
}

TEST(Replay, FromOnATextCaptureIsAUsageError) {
  // The option picks by source address, so it is refused as a usage error for a format that the
  // message says cannot serve it, instead of dropping all packets.
  const CommandResult r = replay({kData + "mixed.txt", "--from", "10.0.0.1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--from needs a pcap or pcapng capture"), std::string::npos) << r.err;
}

TEST_F(PcapReplay, TimesGoingBackwardsAreWarnedOfAndNeverGiveANegativeRate) {
  ScratchFolder scratch;
  // 0, 20, 40 ms, back to 30 ms, then 50, 70 ms: forward steps 20, 20, 20, 20 ms.
  std::vector<Frame> frames;
  std::uint8_t number = 0;
  for (std::uint32_t ms : {0u, 20u, 40u, 30u, 50u, 70u}) frames.push_back(fromHost(1, number++, ms * 1000u));
  std::vector<Frame> reversed;
  // The first frame gets 19 * 20 ms = 380 ms and the last gets 0, so all 19 steps go back by 20
  // ms. i stops at 19, which keeps the unsigned difference from wrapping.
  for (std::uint8_t i = 0; i < 20; ++i) reversed.push_back(fromHost(1, i, (19u - i) * 20000u));
  for (const std::string& path : captureFiles(scratch, frames)) {
    SCOPED_TRACE(path);
    const CommandResult r = replay({path, "--plugin-console", scratch.file("c")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 0.08 s is the sum of the four forward steps, not last time minus first, which is 70 ms.
    // 4 / 0.08 gives 50 Hz; 5 steps over 70 ms would give 71.4.
    EXPECT_NE(r.err.find("  rate:          50.000 Hz (6 packets over 0.080000 s)\n"
                         "  inter-arrival: mean 20.000 ms, std dev 0.000 ms, largest 20.000 ms\n"),
              std::string::npos)
        << r.err;
    // Packet 3 counts from 0: it is the fourth frame, the one at 30 ms after 40 ms.
    EXPECT_NE(r.err.find("  warning:       the times went backwards 1 time, by up to 0.010000 s (packet 3); the "
                         "rate and the inter-arrival count only the 4 forward steps\n"),
              std::string::npos)
        << r.err;
  }
  const std::string path = scratch.file("reversed.pcap");
  writeFile(path, pcapFile(reversed));
  const CommandResult r = replay({path, "--plugin-console", scratch.file("c")});
  EXPECT_NE(r.err.find("  rate:          n/a (no time later than the one before it)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the times went backwards 19 times, by up to 0.020000 s"), std::string::npos) << r.err;
  // Looks for a minus sign after a space, as a negative rate or interval would print it, anywhere
  // in the output.
  EXPECT_EQ(r.err.find(" -"), std::string::npos) << r.err;
}

TEST_F(PcapReplay, OneLostPacketIsFlaggedAsAGap) {
  ScratchFolder scratch;
  std::vector<Frame> frames;
  // Leaving out number 9 puts 40 ms between numbers 8 (160 ms) and 10 (200 ms). The median stays
  // 20 ms, so the limit is 30 ms and just this one interval exceeds it.
  for (std::uint8_t i = 0; i < 20; ++i)
    if (i != 9) frames.push_back(fromHost(1, i, i * 20000u));
  for (const std::string& path : captureFiles(scratch, frames)) {
    SCOPED_TRACE(path);
    const CommandResult r = replay({path, "--plugin-console", scratch.file("c")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("  gaps:          1 arrival more than 1.5 times the median inter-arrival time"),
              std::string::npos)
        << r.err;
    // This 9 is a position counted from 0, not the lost number: the packet numbered 10 is now the
    // tenth frame.
    EXPECT_NE(r.err.find("; the largest 40.000 ms, before packet 9\n"), std::string::npos) << r.err;
  }
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct LinkCase {
  const char* name;
  capture::LinkType link;
  bool ipv6;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test.
class PcapLinks : public PcapReplay, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PcapLinks, ReadsUdpPayloadsOnEachLinkType) {
  ScratchFolder scratch;
  capture::PcapWriterOptions options;
  options.linkType = GetParam().link;
  if (GetParam().ipv6) {
    // Fifteen zero bytes and a final 1 are ::1, the IPv6 loopback. Both ends are set, since a
    // datagram cannot mix IP versions.
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    options.flow.src = options.flow.dst = capture::IpAddress::ipv6(loopback);
  }
  const std::string path = scratch.file("link.pcap");
  {
    const std::unique_ptr<capture::PacketWriter> writer = capture::openPcapWriter(path, options);
    // The packet is built twice, once for the pointer and once for the size; both copies are equal
    // and live until the write call returns.
    for (std::uint8_t n = 1; n <= 3; ++n) writer->write(numbered(n).data(), numbered(n).size(), 1700000000.0 + n);
    writer->close();
  }
  const CommandResult r = replay({path, "--port", "6301", "--plugin-console", scratch.file("c")});
  EXPECT_EQ(r.status, 0) << r.err;
  const SummaryCounts s = parseSummary(r.err);
  EXPECT_EQ(s.accepted, 3) << r.err;
  // The numbers 1 to 3 arrive without a gap, which shows that byte 10 was read from the right
  // place behind this link type's header.
  EXPECT_EQ(s.missing, 0);
}

// Five link types, with Ethernet tried over both IP versions and each of the others over one.
INSTANTIATE_TEST_SUITE_P(Links, PcapLinks,
                         ::testing::Values(LinkCase{"EthernetIpv4", capture::LinkType::Ethernet, false},
                                           LinkCase{"EthernetIpv6", capture::LinkType::Ethernet, true},
                                           LinkCase{"LinuxCooked", capture::LinkType::LinuxSll, false},
                                           LinkCase{"LinuxCookedV2Ipv6", capture::LinkType::LinuxSll2, true},
                                           LinkCase{"Null", capture::LinkType::Null, false},
                                           LinkCase{"Loop", capture::LinkType::Loop, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

TEST_F(PcapReplay, ACutLastRecordIsReportedAsACutRecordingAfterEveryWholeOne) {
  ScratchFolder scratch;
  std::vector<Frame> frames;
  for (std::uint8_t n = 1; n <= 5; ++n) frames.push_back(udpFrame(6301, numbered(n), n * 20000u));
  std::string bytes = pcapFile(frames);
  // The four records before the last are untouched, so the reader meets the damage only after it
  // has delivered them.
  bytes.resize(bytes.size() - 50);  // the last record stops half way
  const std::string path = scratch.file("damaged.pcap");
  writeFile(path, bytes);
  const std::string csv = scratch.file("out.csv");
  const CommandResult r = replay({path, "--csv", csv, "--plugin-console", scratch.file("c")});
  // A cut recording fails even though its whole frames were replayed; a caller cannot mistake it
  // for a complete take. The summary and the CSV still hold those four.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rilohost replay: " + path +
                       ": the capture ends inside a record after 4 frames: the recording was cut short"),
            std::string::npos)
      << r.err;
  const SummaryCounts s = parseSummary(r.err);
  EXPECT_EQ(s.read, 4);
  EXPECT_EQ(s.accepted, 4);
  EXPECT_EQ(readCsv(csv).rows.size(), 4u);
}

TEST_F(PcapReplay, NotACaptureIsNamedAsSuch) {
  ScratchFolder scratch;
  const std::string path = scratch.file("short.pcap");
  // The length is given because the literal contains a zero byte, where a plain C string would
  // end. Six bytes are too few for the 24 of a pcap file header.
  writeFile(path, std::string("\xd4\xc3\xb2\xa1\x02\x00", 6));
  const CommandResult r = replay({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rilohost replay: " + path + ": damaged pcap capture: "), std::string::npos) << r.err;
}

// A capture that yields no packet is a failure that says what the capture
// does hold, so a wrong --port or file is seen at once.
TEST_F(PcapReplay, NoPacketOnTheStreamNamesWhatTheCaptureHoldsAndFails) {
  ScratchFolder scratch;
  Frame arp{std::vector<std::uint8_t>(42, 0), 42, 1700000000u, 30000};
  arp.bytes[12] = 0x08;
  arp.bytes[13] = 0x06;
  writeFile(scratch.file("take.pcap"),
            pcapFile({udpFrame(6301, numbered(1), 0), udpFrame(6301, numbered(2), 20000), udpFrame(6400, numbered(3), 40000)}));
  writeFile(scratch.file("arp.pcap"), pcapFile({arp}));
  // No frames, but still a well-formed file, so it gives a warning about the stream instead of the
  // message for a damaged capture.
  writeFile(scratch.file("none.pcap"), pcapFile({}));
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"take.pcap", "--port", "7000"},
       "no packet on the stream: 0 of 3 frames are whole UDP datagrams to port 7000; seen: UDP to ports 6301, 6400 "
       "from 127.0.0.1:6300"},
      {{"arp.pcap"}, "no packet on the stream: 0 of 1 frames are whole UDP datagrams; seen: 1 not UDP"},
      {{"none.pcap", "--port", "6301"}, "no packet on the stream: the capture holds no frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // A copy, because the table is const and the bare file name has to become a path in the
    // scratch folder.
    std::vector<std::string> args = c.args;
    args[0] = scratch.file(args[0]);
    args.insert(args.end(), {"--plugin-console", scratch.file("c")});
    const CommandResult r = replay(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("  warning:       " + c.warning + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(parseSummary(r.err).read, 0);
  }
}

TEST_F(PcapReplay, RealtimeFollowsTheCaptureClock) {
  ScratchFolder scratch;
  std::vector<Frame> frames;
  for (std::uint8_t n = 0; n <= 6; ++n) frames.push_back(udpFrame(6301, numbered(n), n * 50000u));  // 0.3 s
  const std::string path = scratch.file("paced.pcap");
  writeFile(path, pcapFile(frames));
  const auto start = std::chrono::steady_clock::now();
  const CommandResult r = replay({path, "--speed", "2", "--plugin-console", scratch.file("c")});
  // Measured on a steady clock, which changes of the system time do not move. Only a lower bound
  // is checked, as a busy machine may take longer.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(elapsed, 0.15);  // 0.3 s of capture at twice the speed
  EXPECT_EQ(parseSummary(r.err).accepted, 7);
}

}  // namespace
}  // namespace kestrovalin::testing
