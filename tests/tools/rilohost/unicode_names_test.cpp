// Windows: the executables take the names users give, in and outside the
// ANSI code page, on the command line (UTF-16), open and write exactly those
// files, and print the names as given. Started with CreateProcessW, so that
// the wide command line arrives as Windows passes it (not through a Unix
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

using foundation::utf8Text;
using foundation::wideText;

// A finished run of a tool: its exit status and what it wrote to standard
// output and standard error (UTF-8 as written, in binary).
struct Finished {
  DWORD status = 0xffffffff;
  std::string out;
  std::string err;
};

// The file named by the UTF-8 `path`, opened through the wide API.
std::string readThroughWideApi(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = foundation::openFile(path, "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    std::fclose(file);
  }
  return bytes;
}

// The quoting CommandLineToArgvW and the C runtime undo: every argument in
// double quotes, backslashes doubled before a quote.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

// A tool started in `folder` (its working folder, so that relative names
// are the user's), its standard streams in files there.
class Started {
 public:
  Started(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
      : outPath_(folder + "\\tool.out"), errPath_(folder + "\\tool.err") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& path) {
      return CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    out_ = create(outPath_);
    err_ = create(errPath_);
    in_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring commandLine = quoted(wideText(program));
    for (const std::string& arg : args) commandLine += L" " + quoted(wideText(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_;
    startup.hStdOutput = out_;
    startup.hStdError = err_;
    started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              wideText(folder).c_str(), &startup, &process_) != 0;
  }
  ~Started() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 255);
      WaitForSingleObject(process_.hProcess, INFINITE);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    for (HANDLE handle : {in_, out_, err_})
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool started() const { return started_; }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  std::string err() const { return readThroughWideApi(errPath_); }

  // Waits for the end, 60 s at most (then it is ended with status 255).
  Finished finish() {
    Finished run;
    if (!started_) return run;
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 255);
    WaitForSingleObject(process_.hProcess, INFINITE);
    GetExitCodeProcess(process_.hProcess, &run.status);
    for (HANDLE* handle : {&out_, &err_}) {
      CloseHandle(*handle);
      *handle = INVALID_HANDLE_VALUE;
    }
    run.out = readThroughWideApi(outPath_);
    run.err = readThroughWideApi(errPath_);
    return run;
  }

 private:
  std::string outPath_, errPath_;
  HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE, err_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

Finished run(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  Started tool(program, args, folder);
  EXPECT_TRUE(tool.started()) << program << ": CreateProcessW failed, error " << GetLastError();
  return tool.finish();
}

// The names in `folder` as the file system holds them, UTF-8.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wideText(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = utf8Text(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class Folder {
 public:
  std::string path() const { return foundation::pathText(scratch_.path()); }
  std::string file(const std::string& name) const { return path() + "\\" + name; }

 private:
  ScratchFolder scratch_;
};

// The port of listen's "listening on 127.0.0.1:PORT" line; 0 when listen
// ended first or 20 s passed.
std::uint16_t listeningPort(Started& listen) {
  const std::string lead = "listening on 127.0.0.1:";
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       listen.running() && std::chrono::steady_clock::now() < giveUp;) {
    const std::string err = listen.err();
    const std::size_t at = err.find(lead);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos)
      return static_cast<std::uint16_t>(std::stoul(err.substr(at + lead.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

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
  Folder folder;
  const std::string pcap = stem + ".pcap", text = stem + ".txt", truth = stem + " truth.csv",
                    faults = stem + " faults.csv", plugin = stem + ".dll";
  ASSERT_NE(CopyFileW(wideText(KV_PLUGIN_PATH).c_str(), wideText(folder.file(plugin)).c_str(), TRUE), 0);

  const Finished generated = run(kTracksim, {"--count", "20", "--pcap", pcap, "--text", text, "--truth", truth,
                                        "--faults-log", faults, "--drop", "0.2", "--seed", "3"},
                            folder.path());
  ASSERT_EQ(generated.status, 0u) << generated.err;
  EXPECT_GE(lineCount(readThroughWideApi(folder.file(faults))), 2u) << "no fault logged";

  const Finished converted = run(kTracksim, {"convert", pcap, stem + " converted.txt"}, folder.path());
  ASSERT_EQ(converted.status, 0u) << converted.err;
  const std::string convertedText = readThroughWideApi(folder.file(stem + " converted.txt"));
  const std::string generatedText = readThroughWideApi(folder.file(text));
  EXPECT_TRUE(contains(convertedText, "converted from " + pcap + " (pcap)")) << convertedText.substr(0, 200);
  ASSERT_NE(generatedText.find("\n0"), std::string::npos);
  EXPECT_EQ(convertedText.substr(convertedText.find("\n0")), generatedText.substr(generatedText.find("\n0")));

  const Finished missing = run(kRilohost, {"replay", plugin, stem + " missing.pcap"}, folder.path());
  EXPECT_EQ(missing.status, 1u);
  EXPECT_TRUE(contains(missing.err, stem + " missing.pcap: cannot open")) << missing.err;

  const Finished replayed =
      run(kRilohost, {"replay", plugin, pcap, "--csv", stem + ".csv", "--plugin-console", stem + " console.txt",
                      "--report", stem + ".html", "--truth", truth},
          folder.path());
  ASSERT_EQ(replayed.status, 0u) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, pcap)) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, stem + ".csv")) << replayed.err;
  const std::string csv = readThroughWideApi(folder.file(stem + ".csv"));
  EXPECT_GE(lineCount(csv), 2u) << "the CSV holds no row";
  EXPECT_TRUE(contains(readThroughWideApi(folder.file(stem + " console.txt")), "Kest Plugin: ")) << "no plugin line";
  EXPECT_TRUE(contains(readThroughWideApi(folder.file(stem + ".html")), "<html")) << "no report";

  const Finished replayedText = run(kRilohost, {"replay", plugin, text, "--csv", stem + " from text.csv"}, folder.path());
  ASSERT_EQ(replayedText.status, 0u) << replayedText.err;
  EXPECT_EQ(lineCount(readThroughWideApi(folder.file(stem + " from text.csv"))), lineCount(csv));

  const Finished compared = run(kRilohost, {"compare", stem + ".csv", stem + " from text.csv", "--report", stem + " compare.html"},
                           folder.path());
  EXPECT_NE(compared.status, 255u) << compared.err;
  EXPECT_TRUE(contains(readThroughWideApi(folder.file(stem + " compare.html")), "<html")) << compared.err;

  const Finished info = run(kRilohost, {"info", plugin}, folder.path());
  ASSERT_EQ(info.status, 0u) << info.err;
  EXPECT_TRUE(contains(info.out, plugin)) << info.out;

  Started listen(kRilohost,
                 {"listen", plugin, "--udp", "127.0.0.1:0", "--count", "3", "--duration", "20", "--record",
                  stem + " take.pcap", "--csv", stem + " take.csv", "--plugin-console", stem + " take console.txt",
                  "--report", stem + " take.html"},
                 folder.path());
  ASSERT_TRUE(listen.started());
  const std::uint16_t port = listeningPort(listen);
  ASSERT_NE(port, 0) << listen.err();
  tracksim::UdpSender sender(foundation::HostPort{"127.0.0.1", port});
  const std::vector<std::uint8_t> packet = workedExamplePacket();
  for (int i = 0; i < 3; ++i) sender.write(packet.data(), packet.size(), 0.0);
  const Finished listened = listen.finish();
  ASSERT_EQ(listened.status, 0u) << listened.err;
  EXPECT_TRUE(contains(listened.err, stem + " take.pcap")) << listened.err;
  EXPECT_EQ(lineCount(readThroughWideApi(folder.file(stem + " take.csv"))), 4u);

  const Finished replayedTake = run(kRilohost, {"replay", plugin, stem + " take.pcap"}, folder.path());
  EXPECT_EQ(replayedTake.status, 0u) << replayedTake.err;
  EXPECT_TRUE(contains(replayedTake.err, "3 read")) << replayedTake.err;

  const std::vector<std::string> expected = {
      faults,       pcap,          truth,         stem + " compare.html",      stem + " console.txt",
      stem + " converted.txt",     stem + " from text.csv",                     stem + " take console.txt",
      stem + " take.csv",          stem + " take.html",                         stem + " take.pcap",
      stem + ".csv", plugin,       stem + ".html", text,                        "tool.err",
      "tool.out"};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(namesIn(folder.path()), sorted);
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
  Folder folder;
  if (c.existing) {
    std::FILE* file = foundation::openFile(folder.file(c.csv), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("kept\n", file);
    std::fclose(file);
  }
  const Finished replayed =
      run(kRilohost, {"replay", KV_PLUGIN_PATH, KV_SAMPLES_DIR "/studio-move.pcap", "--csv", c.csv, "--report", c.report},
          folder.path());
  EXPECT_EQ(replayed.status, 2u) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, "are the same file")) << replayed.err;
  EXPECT_TRUE(contains(replayed.err, c.report)) << replayed.err;
  if (c.existing) {
    EXPECT_EQ(readThroughWideApi(folder.file(c.csv)), "kept\n");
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
  Folder folder;
  const Finished replayed = run(kRilohost,
                           {"replay", KV_PLUGIN_PATH, KV_SAMPLES_DIR "/studio-move.pcap", "--csv", "NUL",
                            "--plugin-console", "NUL", "--report", "NUL"},
                           folder.path());
  EXPECT_EQ(replayed.status, 0u) << replayed.err;
  const Finished generated =
      run(kTracksim, {"--count", "5", "--pcap", "NUL", "--text", "nul", "--truth", "NUL"}, folder.path());
  EXPECT_EQ(generated.status, 0u) << generated.err;
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"tool.err", "tool.out"}));
}

// --record - on Windows: standard output carries the pcap stream in binary
// (no "\n" turned into "\r\n"), which a reader takes frame for frame.
TEST(RecordToStandardOutput, IsABinaryPcapStream) {
  Folder folder;
  Started listen(kRilohost,
                 {"listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--count", "3", "--duration", "20", "--record",
                  "-", "--plugin-console", "console.txt"},
                 folder.path());
  ASSERT_TRUE(listen.started());
  const std::uint16_t port = listeningPort(listen);
  ASSERT_NE(port, 0) << listen.err();
  tracksim::UdpSender sender(foundation::HostPort{"127.0.0.1", port});
  std::vector<std::vector<std::uint8_t>> sent;
  for (const std::uint8_t number : {std::uint8_t{0x0a}, std::uint8_t{0x0d}, std::uint8_t{0x1a}}) {
    std::vector<std::uint8_t> packet = workedExamplePacket();
    packet[10] = number;  // line ends and the end-of-file mark of text mode
    fixChecksum(packet);
    sender.write(packet.data(), packet.size(), 0.0);
    sent.push_back(packet);
  }
  const Finished listened = listen.finish();
  ASSERT_EQ(listened.status, 0u) << listened.err;
  EXPECT_TRUE(contains(listened.err, "  record:        standard output (3 datagrams)")) << listened.err;
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(folder.file("tool.out"));
  EXPECT_EQ(reader->format(), capture::CaptureFormat::Pcap);
  std::vector<std::vector<std::uint8_t>> recorded;
  capture::CapturedPacket packet;
  while (reader->next(packet)) recorded.push_back(packet.payload);
  EXPECT_EQ(recorded, sent);
}

}  // namespace
}  // namespace kestrovalin::testing
