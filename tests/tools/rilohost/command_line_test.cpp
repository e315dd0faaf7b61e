// The front every rilohost subcommand and tracksim go through: --help,
// --version and the status of a bad command line are the same for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/version.h>

#include "test_support.h"

namespace kestrovalin::testing {
namespace {

// The parameter is a subcommand's name; each TEST_P below runs once for each name in the
// INSTANTIATE_TEST_SUITE_P list.
class EverySubcommand : public ::testing::TestWithParam<const char*> {};

TEST_P(EverySubcommand, AnswersHelpOnStandardOutput) {
  const CommandResult r = runCommand(GetParam(), {"--help"});
  EXPECT_EQ(r.status, 0);
  const std::string positional = std::string(GetParam()) == "compare" ? "A.csv B.csv" : "PLUGIN";
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with the usage line.
  EXPECT_EQ(r.out.rfind(std::string("usage: rilohost ") + GetParam() + " [options] " + positional, 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_P(EverySubcommand, AnswersVersionWithTheProductVersion) {
  const CommandResult r = runCommand(GetParam(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("rilohost ") + KV_VERSION_STRING + "\n");
}

// Arguments that the subcommand would accept.
std::vector<std::string> completeArguments(const std::string& command) {
  if (command == "replay") return {"p.so", "c.txt"};
  if (command == "listen") return {"p.so", "--udp", "127.0.0.1:0"};
  if (command == "compare") return {"a.csv", "b.csv"};
  return {"p.so"};
}

// The arguments are complete apart from the added option, so status 2 cannot come from a missing
// one. The message has to name the subcommand and the option and point to that subcommand's own
// help.
TEST_P(EverySubcommand, RefusesAnUnknownOptionWithStatusTwo) {
  std::vector<std::string> args = completeArguments(GetParam());
  args.push_back("--no-such-option");
  const CommandResult r = runCommand(GetParam(), args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(std::string("rilohost ") + GetParam() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string("(rilohost ") + GetParam() + " --help describes the command)"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rilohost, EverySubcommand, ::testing::Values("info", "replay", "listen", "compare"));

TEST(RilohostFront, NamesAnUnknownCommand) {
  const CommandResult r = runCommand("play", {"p.so", "c.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("rilohost: unknown command 'play'"), std::string::npos) << r.err;
}

TEST(RilohostFront, ListsTheCommandsInItsHelp) {
  // The option stands in the place of the command here, so it is the front itself that answers and
  // not a subcommand.
  const CommandResult r = runCommand("--help", {});
  EXPECT_EQ(r.status, 0);
  // The newline and the indent tie each name to the start of a line in the list, so the word
  // elsewhere in the help does not count.
  for (const char* command : {"\n  info ", "\n  replay ", "\n  listen ", "\n  compare "})
    EXPECT_NE(r.out.find(command), std::string::npos) << command << " in\n" << r.out;
}

// One argument too few and one too many are both usage errors, with the same status as an unknown
// option.
TEST(RilohostFront, InfoTakesExactlyOnePlugin) {
  EXPECT_EQ(runCommand("info", {}).status, 2);
  EXPECT_EQ(runCommand("info", {"a.so", "b.so"}).status, 2);
}

// tracksim's front as its main() runs it, with a command that counts runs.
CommandResult runTracksimFront(const std::vector<std::string>& args, int& runs) {
  tracksim::Command command;
  const std::unique_ptr<CLI::App> app = tracksim::makeCommandLine(command);
  CommandResult result;
  host::ConsoleCapture capture;
  result.status = command_line::runCommandLine(*app, args, [&runs](const CLI::App&) {
    ++runs;
    return 0;
  });
  const host::CapturedConsole console = capture.finish();
  result.out = console.out;
  result.err = console.err;
  return result;
}

TEST(TracksimFront, AnswersAsRilohostDoes) {
  // An empty outStart or errHas matches any text. That is why the cases with status 0 are checked
  // separately below for an empty standard error.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string outStart;
    std::string errHas;
  } cases[] = {
      {{"--version"}, 0, std::string("tracksim ") + KV_VERSION_STRING + "\n", ""},
      {{"--help"}, 0, "usage: tracksim [options]", ""},
      {{"convert", "--help"}, 0, "usage: tracksim convert [options] IN OUT", ""},
      {{"convert", "--version"}, 0, std::string("tracksim ") + KV_VERSION_STRING + "\n", ""},
      {{"--rate", "50"}, 2, "", "tracksim: nothing to write: give --udp, --pcap, --text or --truth\n"
                                "(tracksim --help describes the command)\n"},
      {{"convert", "in.txt"}, 2, "", "tracksim convert: OUT is required\n(tracksim convert --help describes the command)"},
      {{"--text", "x", "--no-such-option"}, 2, "", "--no-such-option"},
  };
  for (const auto& c : cases) {
    int runs = 0;
    const CommandResult r = runTracksimFront(c.args, runs);
    EXPECT_EQ(r.status, c.status) << c.args.front();
    // Help, version and a bad command line are all settled before the command would be run.
    EXPECT_EQ(runs, 0) << c.args.front();
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The counterpart to the zeros above: a complete command line does reach the callback, exactly
  // once, and its 0 becomes the status.
  int runs = 0;
  EXPECT_EQ(runTracksimFront({"--text", "x"}, runs).status, 0);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrovalin::testing
