// The tracksim executable's play command sending to a socket of this test
// process: on Linux natively, in the Windows build the Windows executable
// under Wine.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>

#include "play_fixtures.h"
#include "play_receiver.h"

namespace kestrovalin::tracksim {
namespace {

using testing::ScratchFolder;

constexpr int kToolDeadlineSeconds = 60;

// Runs the program `args[0]` with standard output and standard error into
// the file at `outputPath`; its exit status, or -1 when it could not be
// started or did not end within the deadline (it is then killed).
int runTool(const std::vector<std::string>& args, const std::string& outputPath) {
#if defined(_WIN32)
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "\"" : " \"") + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) return -1;
  DWORD status = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, kToolDeadlineSeconds * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kToolDeadlineSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST(PlayExecutable, SendsEachDatagramOfTheStreamToTheDestination) {
  ScratchFolder dir;
  runGenerate(parseCommandLine({"--move", "pan", "--count", "120", "--rate", "60", "--reorder", "0.05", "--corrupt",
                                "0.05", "--pcap", dir.file("take.pcap")})
                  .generate);
  const std::vector<capture::CapturedPacket> packets = testing::capturedPackets(dir.file("take.pcap"));
  const testing::MixedCapture mixed = testing::mixedCapture(packets);
  testing::writeBytes(dir.file("mixed.pcap"), testing::pcapBytes(mixed.frames));
  std::vector<std::vector<std::uint8_t>> expected;
  for (const capture::CapturedPacket& p : packets) expected.push_back(p.payload);

  testing::PlayReceiver receiver;
  const std::string output = dir.file("play.txt");
  // Two seconds of capture at four times its pace.
  std::future<int> status = std::async(std::launch::async, [&] {
    return runTool({KV_TRACKSIM_PATH, "play", dir.file("mixed.pcap"), "--udp",
                    "127.0.0.1:" + std::to_string(receiver.port()), "--port", "6301", "--from", "127.0.0.1",
                    "--speed", "4"},
                   output);
  });
  const std::vector<std::vector<std::uint8_t>> got = receiver.receive(expected.size(), std::chrono::seconds(30));
  const int exitStatus = status.get();
  const std::vector<std::uint8_t> said = testing::readBytes(output);
  const std::string summary(said.begin(), said.end());
  ASSERT_EQ(exitStatus, 0) << summary;
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(receiver.anotherQueued());
  EXPECT_NE(summary.find("  frames:        " + std::to_string(mixed.frames.size()) + " read: " +
                         std::to_string(expected.size()) + " sent, " +
                         std::to_string(mixed.otherPort + mixed.otherSender) + " skipped (" +
                         std::to_string(mixed.otherPort) + " to other ports, " + std::to_string(mixed.otherSender) +
                         " from other senders, 0 not UDP"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("  lateness:      mean "), std::string::npos) << summary;
}

}  // namespace
}  // namespace kestrovalin::tracksim
