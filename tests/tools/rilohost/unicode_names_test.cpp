// Windows: the executables take the names users give, in and outside the
// ANSI code page, on the command line (UTF-16), open and write exactly those
// files, and print the names as given. Started with CreateProcessW (Child),
// so that the wide command line arrives as Windows passes it (not through a Unix
// shell or the test driver's own conversion).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/scratch_folder.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/text_encoding.h>
#include <kestrovalin/tracksim/udp_sender.h>

#include "test_support.h"

namespace kestrovalin::testing {
namespace {

using foundation::wideText;

// A run of `program` in `folder` (its working folder, so that relative
// names are the user's), its standard streams in files there, to its end.
CommandResult run(const std::string& program, std::vector<std::string> args, const ScratchFolder& folder) {
  args.insert(args.begin(), program);
  ChildSetup setup;
  setup.folder = folder.path().u8string();
  const CommandResult result = runToEnd(args, {folder.file("tool.out"), folder.file("tool.err")}, setup);
  EXPECT_NE(result.status, -1) << result.err;
  return result;
}

// A tool started in `folder` as run() starts it, left running.
std::unique_ptr<Child> start(const std::string& program, std::vector<std::string> args, const ScratchFolder& folder) {
  args.insert(args.begin(), program);
  ChildSetup setup;
  setup.folder = folder.path().u8string();
  return std::make_unique<Child>(args, Streams{folder.file("tool.out"), folder.file("tool.err")}, setup);
}

// The end of a tool started by start(): its status and what it wrote.
CommandResult finish(Child& tool, const ScratchFolder& folder) {
  CommandResult result;
  result.status = tool.wait();
  result.out = readFile(folder.file("tool.out"));
  result.err = readFile(folder.file("tool.err"));
  return result;
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

const std::string kRilohost = KV_RILOHOST_PATH;
const std::string kTracksim = KV_TRACKSIM_PATH;

// A Latin-1 name, which the ANSI code page may hold, and one outside every
// ANSI code page.
class UnicodeNames : public ::testing::TestWithParam<const char*> {};

// Every output and input of tracksim and of rilohost replay, listen and
// compare under the same name stem, the plugin included: each file is found
// under exactly its name, holds what it should, and the messages name it as
// given.
TEST_P(UnicodeNames, EveryInputAndOutputIsTheNamedFile) {
  const std::string stem = GetParam();
  ScratchFolder folder;
  const std::string pcap = stem + ".pcap", text = stem + ".txt", truth = stem + " truth.csv",
                    faults = stem + " faults.csv", plugin = stem + ".dll";
  ASSERT_NE(CopyFileW(wideText(KV_PLUGIN_PATH).c_str(), wideText(folder.file(plugin)).c_str(), TRUE), 0);

  const CommandResult generated = run(kTracksim, {"--count", "20", "--pcap", pcap, "--text", text, "--truth", truth,
                                        "--faults-log", faults, "--drop", "0.2", "--seed", "3"},
                            folder);
  ASSERT_EQ(generated.status, 0) << generated.err;
  EXPECT_GE(lineCount(readFile(folder.file(faults))), 2u) << "no fault logged";

  const CommandResult converted = run(kTracksim, {"convert", pcap, stem + " converted.txt"}, folder);
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string convertedText = readFile(folder.file(stem + " converted.txt"));
  const std::string generatedText = readFile(folder.file(text));
  EXPECT_TRUE(contains(convertedText, "converted from " + pcap + " (pcap)")) << convertedText.substr(0, 200);
  ASSERT_NE(generatedText.find("\n0"), std::string::npos);
  EXPECT_EQ(convertedText.substr(convertedText.find("\n0")), generatedText.substr(generatedText.find("\n0")));

  const CommandResult missing = run(kRilohost, {"replay", plugin, stem + " missing.pcap"}, folder);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, stem + " missing.pcap: cannot open")) << missing.err;

  const CommandResult replayed =
      run(kRilohost, {"replay", plugin, pcap, "--csv", stem + ".csv", "--plugin-console", stem + " console.txt",
                      "--report", stem + ".html", "--truth", truth},
          folder);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, pcap)) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, stem + ".csv")) << replayed.err;
  const std::string csv = readFile(folder.file(stem + ".csv"));
  EXPECT_GE(lineCount(csv), 2u) << "the CSV holds no row";
  EXPECT_TRUE(contains(readFile(folder.file(stem + " console.txt")), "Kest Plugin: ")) << "no plugin line";
  EXPECT_TRUE(contains(readFile(folder.file(stem + ".html")), "<html")) << "no report";

  const CommandResult replayedText = run(kRilohost, {"replay", plugin, text, "--csv", stem + " from text.csv"}, folder);
  ASSERT_EQ(replayedText.status, 0) << replayedText.err;
  EXPECT_EQ(lineCount(readFile(folder.file(stem + " from text.csv"))), lineCount(csv));

  const CommandResult compared = run(kRilohost, {"compare", stem + ".csv", stem + " from text.csv", "--report", stem + " compare.html"},
                           folder);
  EXPECT_NE(compared.status, 255) << compared.err;
  EXPECT_TRUE(contains(readFile(folder.file(stem + " compare.html")), "<html")) << compared.err;

  const CommandResult info = run(kRilohost, {"info", plugin}, folder);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, plugin)) << info.out;

  const std::unique_ptr<Child> listen =
      start(kRilohost,
            {"listen", plugin, "--udp", "127.0.0.1:0", "--count", "3", "--duration", "20", "--record",
             stem + " take.pcap", "--csv", stem + " take.csv", "--plugin-console", stem + " take console.txt",
             "--report", stem + " take.html"},
            folder);
  ASSERT_TRUE(listen->spawned()) << listen->error();
  const std::string port = listeningPort(*listen, folder.file("tool.err"));
  ASSERT_FALSE(port.empty()) << readFile(folder.file("tool.err"));
  tracksim::UdpSender sender(foundation::HostPort{"127.0.0.1", static_cast<std::uint16_t>(std::stoul(port))});
  const std::vector<std::uint8_t> packet = workedExamplePacket();
  for (int i = 0; i < 3; ++i) sender.write(packet.data(), packet.size(), 0.0);
  const CommandResult listened = finish(*listen, folder);
  ASSERT_EQ(listened.status, 0) << listened.err;
  EXPECT_TRUE(contains(listened.err, stem + " take.pcap")) << listened.err;
  EXPECT_EQ(lineCount(readFile(folder.file(stem + " take.csv"))), 4u);

  const CommandResult replayedTake = run(kRilohost, {"replay", plugin, stem + " take.pcap"}, folder);
  EXPECT_EQ(replayedTake.status, 0) << replayedTake.err;
  EXPECT_TRUE(contains(replayedTake.err, "3 read")) << replayedTake.err;

  const std::vector<std::string> expected = {
      faults,       pcap,          truth,         stem + " compare.html",      stem + " console.txt",
      stem + " converted.txt",     stem + " from text.csv",                     stem + " take console.txt",
      stem + " take.csv",          stem + " take.html",                         stem + " take.pcap",
      stem + ".csv", plugin,       stem + ".html", text,                        "tool.err",
      "tool.out"};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(folder.names(), sorted);
}

INSTANTIATE_TEST_SUITE_P(InAndOutsideTheAnsiCodePage, UnicodeNames,
                         ::testing::Values("\xc3\x9c" "bung \xc3\xab", "\xe6\x97\xa5\xe6\x9c\xac"),
                         [](const ::testing::TestParamInfo<const char*>& name) {
                           return name.index == 0 ? std::string("Latin1") : std::string("OutsideAnsi");
                         });

// Two outputs whose names differ only in case are one file on Windows,
// whether it exists yet or not, and in every script.
struct CaseCase {
  const char* label;
  const char* csv;
  const char* report;
  bool existing;
};

void PrintTo(const CaseCase& c, std::ostream* out) { *out << c.csv << " and " << c.report; }

class CaseOnlyNames : public ::testing::TestWithParam<CaseCase> {};

TEST_P(CaseOnlyNames, AreRefusedAsOneFile) {
  const CaseCase& c = GetParam();
  ScratchFolder folder;
  if (c.existing) {
    std::FILE* file = foundation::openFile(folder.file(c.csv), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("kept\n", file);
    std::fclose(file);
  }
  const CommandResult replayed =
      run(kRilohost, {"replay", KV_PLUGIN_PATH, KV_SAMPLES_DIR "/studio-move.pcap", "--csv", c.csv, "--report", c.report},
          folder);
  EXPECT_EQ(replayed.status, 2) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, "are the same file")) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, c.report)) << replayed.err;
  if (c.existing) {
    EXPECT_EQ(readFile(folder.file(c.csv)), "kept\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CaseOnlyNames,
    ::testing::Values(CaseCase{"AsciiNew", "take.csv", "TAKE.CSV", false},
                      CaseCase{"AsciiExisting", "take.csv", "Take.Csv", true},
                      CaseCase{"LatinNew", "\xc3\xbc" "bung.csv", "\xc3\x9c" "BUNG.csv", false},
                      CaseCase{"LatinExisting", "\xc3\xa9t\xc3\xa9.csv", "\xc3\x89T\xc3\x89.csv", true}),
    [](const ::testing::TestParamInfo<CaseCase>& name) { return std::string(name.param.label); });

// NUL, the null device, takes every output and creates no file.
TEST(NulOutput, TakesEveryOutputOfReplayAndTracksim) {
  ScratchFolder folder;
  const CommandResult replayed = run(kRilohost,
                           {"replay", KV_PLUGIN_PATH, KV_SAMPLES_DIR "/studio-move.pcap", "--csv", "NUL",
                            "--plugin-console", "NUL", "--report", "NUL"},
                           folder);
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  const CommandResult generated =
      run(kTracksim, {"--count", "5", "--pcap", "NUL", "--text", "nul", "--truth", "NUL"}, folder);
  EXPECT_EQ(generated.status, 0) << generated.err;
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"tool.err", "tool.out"}));
}

// A reserved device name as an output is refused before the run, each
// output named, and no file is created; NUL beside them is no such name.
TEST(DeviceNameOutput, IsRefusedBeforeTheRunNamingEachOutput) {
  ScratchFolder folder;
  const CommandResult replayed =
      run(kRilohost,
          {"replay", KV_PLUGIN_PATH, KV_SAMPLES_DIR "/studio-move.pcap", "--csv", "COM1.csv", "--plugin-console",
           "con.txt", "--report", "NUL"},
          folder);
  EXPECT_EQ(replayed.status, 2) << replayed.err;
  for (const char* name : {"COM1.csv", "con.txt"})
    EXPECT_TRUE(contains(replayed.err, std::string(name) + ": is a reserved device name on Windows, not a file"))
        << replayed.err;
  EXPECT_FALSE(contains(replayed.err, "NUL")) << replayed.err;
  const CommandResult generated = run(kTracksim, {"--count", "5", "--pcap", "aux.pcap", "--text", "nul"}, folder);
  EXPECT_EQ(generated.status, 2) << generated.err;
  EXPECT_TRUE(contains(generated.err, "aux.pcap: is a reserved device name on Windows, not a file")) << generated.err;
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"tool.err", "tool.out"}));
}

// --record - on Windows: standard output carries the pcap stream in binary
// (no "\n" turned into "\r\n"), which a reader takes frame for frame.
TEST(RecordToStandardOutput, IsABinaryPcapStream) {
  ScratchFolder folder;
  const std::unique_ptr<Child> listen =
      start(kRilohost,
            {"listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--count", "3", "--duration", "20", "--record", "-",
             "--plugin-console", "console.txt"},
            folder);
  ASSERT_TRUE(listen->spawned()) << listen->error();
  const std::string port = listeningPort(*listen, folder.file("tool.err"));
  ASSERT_FALSE(port.empty()) << readFile(folder.file("tool.err"));
  tracksim::UdpSender sender(foundation::HostPort{"127.0.0.1", static_cast<std::uint16_t>(std::stoul(port))});
  std::vector<std::vector<std::uint8_t>> sent;
  for (const std::uint8_t number : {std::uint8_t{0x0a}, std::uint8_t{0x0d}, std::uint8_t{0x1a}}) {
    std::vector<std::uint8_t> packet = workedExamplePacket();
    packet[10] = number;  // line ends and the end-of-file mark of text mode
    fixChecksum(packet);
    sender.write(packet.data(), packet.size(), 0.0);
    sent.push_back(packet);
  }
  const CommandResult listened = finish(*listen, folder);
  ASSERT_EQ(listened.status, 0) << listened.err;
  EXPECT_TRUE(contains(listened.err, "  record:        standard output (3 datagrams)")) << listened.err;
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(folder.file("tool.out"));
  EXPECT_EQ(reader->format(), capture::CaptureFormat::Pcap);
  EXPECT_EQ(payloadsIn(folder.file("tool.out")), sent);
}

}  // namespace
}  // namespace kestrovalin::testing
