#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/host/console_capture.h>

namespace kestrovalin::command_line {
namespace {

using foundation::kFailureStatus;
using foundation::kUsageStatus;
using foundation::UsageError;

// Paths as users write them on either platform reach the positional and the
// option they were given to; only --name is an option.
TEST(CommandLineFront, PathsAreArgumentsOnEveryPlatform) {
  const std::vector<std::string> paths = {"/work/take.pcap", "/csv", "/h", "C:/takes/take.pcap",
                                          "C:\\takes\\take.pcap", "-"};
  for (const std::string& path : paths) {
    std::unique_ptr<CLI::App> app = makeCommandLine("tool", "a tool");
    CLI::App* command = addCommand(*app, "play", "play a capture");
    std::string capture, csv;
    command->add_option("CAPTURE", capture, "the capture")->required();
    command->add_option("--csv", csv, "the CSV")->type_name("FILE");
    const Parsed parsed = parseCommandLine(*app, {"play", path, "--csv", path});
    EXPECT_EQ(parsed.request, Request::Run) << path;
    EXPECT_EQ(parsed.command, command) << path;
    EXPECT_EQ(capture, path);
    EXPECT_EQ(csv, path);
  }
}

TEST(CommandLineFront, NamesTheCommandOfABadCommandLine) {
  const struct {
    std::vector<std::string> args;
    const char* command;
    const char* message;
  } cases[] = {{{"stop"}, "tool", "unknown command 'stop'"},
               {{"play"}, "tool play", "CAPTURE is required"},
               {{"play", "c.txt", "--speed"}, "tool play", "--speed"},
               {{"play", "c.txt", "extra"}, "tool play", "extra"}};
  for (const auto& c : cases) {
    std::unique_ptr<CLI::App> app = makeCommandLine("tool", "a tool");
    CLI::App* command = addCommand(*app, "play", "play a capture");
    std::string capture;
    command->add_option("CAPTURE", capture, "the capture")->required();
    try {
      parseCommandLine(*app, c.args);
      ADD_FAILURE() << "accepted " << c.args.back();
    } catch (const UsageError& error) {
      EXPECT_EQ(error.command(), c.command) << c.args.back();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// A command's own refusal after parsing reads as the parser's: the same
// wording and status, through the one front.
TEST(CommandLineFront, WritesARefusalOfTheCommandAsABadCommandLine) {
  const struct {
    std::vector<std::string> args;
    bool refuse;
    int status;
    std::string err;
  } cases[] = {
      {{"play"}, false, kUsageStatus, "tool play: CAPTURE is required\n(tool play --help describes the command)\n"},
      {{"play", "c.txt"}, true, kUsageStatus,
       "tool play: c.txt is not a capture\n(tool play --help describes the command)\n"},
      {{"play", "c.txt"}, false, 7, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CLI::App> app = makeCommandLine("tool", "a tool");
    CLI::App* command = addCommand(*app, "play", "play a capture");
    std::string capture;
    command->add_option("CAPTURE", capture, "the capture")->required();
    host::ConsoleCapture console;
    const int status = runCommandLine(*app, c.args, [&](const CLI::App& given) {
      EXPECT_EQ(&given, command);
      if (c.refuse) throw UsageError(commandPath(given), capture + " is not a capture");
      return 7;
    });
    const host::CapturedConsole captured = console.finish();
    EXPECT_EQ(status, c.status) << c.err;
    EXPECT_EQ(captured.err, c.err);
    EXPECT_EQ(captured.out, "");
  }
}

// A run refused after parsing for what the command line cannot show (an
// output left partial, a stream where a file is needed): each reason on a
// line of its own, the same status, and no way to the help.
TEST(CommandLineFront, WritesEveryReasonOfARefusedRunWithoutTheWayToTheHelp) {
  const struct {
    std::vector<std::string> reasons;
    std::string err;
  } cases[] = {
      {{"- is a stream"}, "tool play: - is a stream\n"},
      {{"a.html.partial is left", "b.csv: the folder is read-only"},
       "tool play: a.html.partial is left\ntool play: b.csv: the folder is read-only\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CLI::App> app = makeCommandLine("tool", "a tool");
    CLI::App* command = addCommand(*app, "play", "play a capture");
    host::ConsoleCapture console;
    const int status = runCommandLine(*app, {"play"}, [&](const CLI::App& given) -> int {
      EXPECT_EQ(&given, command);
      throw foundation::Refusal(commandPath(given), c.reasons);
    });
    const host::CapturedConsole captured = console.finish();
    EXPECT_EQ(status, kUsageStatus) << c.err;
    EXPECT_EQ(captured.err, c.err);
    EXPECT_EQ(captured.out, "");
  }
}


// A run that failed (a file that cannot be read, a plugin that cannot be
// loaded): one line naming the innermost command given, and the failure
// status.
TEST(CommandLineFront, WritesAFailedRunAsItsCommandAndTheReason) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "tool: c.pcap: cannot open: No such file or directory\n"},
      {{"play"}, "tool play: c.pcap: cannot open: No such file or directory\n"},
      {{"play", "loop"}, "tool play loop: c.pcap: cannot open: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CLI::App> app = makeCommandLine("tool", "a tool");
    CLI::App* play = addCommand(*app, "play", "play a capture");
    addCommand(*play, "loop", "play a capture again and again");
    host::ConsoleCapture console;
    const int status = runCommandLine(*app, c.args, [&](const CLI::App&) -> int {
      throw std::runtime_error("c.pcap: cannot open: No such file or directory");
    });
    const host::CapturedConsole captured = console.finish();
    EXPECT_EQ(status, kFailureStatus) << c.err;
    EXPECT_EQ(captured.err, c.err);
    EXPECT_EQ(captured.out, "");
  }
}
}  // namespace
}  // namespace kestrovalin::command_line
