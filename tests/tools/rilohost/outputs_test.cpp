// What the tools do with the files a user hands them, run as users run the
// executables: outputs that name an input, failed writes, closed standard
// streams, killed runs, and listen's counts under a flood. POSIX only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/testing/packet_builder.h>
#include "test_support.h"
#include <kestrovalin/capture/capture.h>

namespace kestrovalin::testing {
namespace {

namespace capture = kestrovalin::capture;

// Runs the rilohost and tracksim executables as child processes and judges them by exit status,
// error text and the files left on disk. Every test loops over a table of command lines and gives
// each run a fresh ScratchFolder, filled beforehand when old contents must be compared afterwards.
// Short runs go through runTool, which hands back status and captured text; runs that need a
// closed stream or a signal midway use Child. The tests share one contract: 2 means the run was
// refused, 1 that it failed or had nothing to write, and unfinished outputs sit under a ".partial"
// name beside the file they would replace.
const std::string kSample = std::string(KV_SAMPLES_DIR) + "/studio-move.pcap";

// --- An output that names an input, or another output -----------------------

TEST(ToolOutputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  // The table is built before any scratch folder exists, so its paths are placeholders that the
  // loop fills in for each run. The mentions text must appear in the error output, which ties the
  // refusal to the right option or operand and not just to any failure.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // TAKE: the capture, DIR: the scratch folder
    const char* mentions;
  };
  const Case cases[] = {
      {"--csv is the capture", {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--csv", "TAKE"}, "--csv"},
      {"--plugin-console through another path",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--plugin-console", "DIR/sub/../take.pcap"},
       "--plugin-console"},
      {"--csv through a symbolic link", {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--csv", "DIR/link.pcap"},
       "--csv"},
      {"--csv through a hard link", {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--csv", "DIR/hard.pcap"},
       "--csv"},
      {"--csv over the plugin", {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--csv", KV_PLUGIN_PATH},
       "PLUGIN"},
      {"replay: two outputs in one file",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "TAKE", "--csv", "DIR/out.txt", "--plugin-console", "DIR/./out.txt"},
       "each output needs a file of its own"},
      {"listen: --record is --csv",
       {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--record", "DIR/x.pcap", "--csv", "DIR/x.pcap"},
       "each output needs a file of its own"},
      {"listen: --plugin-console is the capture",
       {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--plugin-console", "DIR/link.pcap",
        "--record", "TAKE"},
       "each output needs a file of its own"},
      {"tracksim: --text is --truth",
       {KV_TRACKSIM_PATH, "--count", "5", "--text", "DIR/t.txt", "--truth", "DIR/sub/../t.txt"},
       "each output needs a file of its own"},
      {"tracksim convert: OUT is IN", {KV_TRACKSIM_PATH, "convert", "TAKE", "DIR/hard.pcap"}, "OUT"},
      {"compare: --report is A", {KV_RILOHOST_PATH, "compare", "TAKE", "TAKE", "--report", "DIR/link.pcap"},
       "--report"},
  };
  // A new folder for each case keeps a file wrongly created or damaged by one command from
  // changing the result of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string take = scratch.file("take.pcap");
    // The folder has to exist for paths such as sub/../take.pcap to resolve, because the system
    // looks up sub before it steps back out of it.
    std::filesystem::create_directories(scratch.file("sub"));
    std::filesystem::copy_file(kSample, take);
    // The links give the capture two more names. A symbolic link can be resolved to its target
    // path, but a hard link is an equal name for the same file, so comparing path text, even
    // resolved, would not catch hard.pcap.
    std::filesystem::create_symlink(take, scratch.file("link.pcap"));
    std::filesystem::create_hard_link(take, scratch.file("hard.pcap"));
    // Both contents are read before the run so that truncation or overwriting shows up afterwards.
    // The plugin is the real built file that the other tests load too, so damage to it would
    // spread beyond this case.
    const std::string pluginBefore = readFile(KV_PLUGIN_PATH), takeBefore = readFile(take);
    std::vector<std::string> args;
    for (std::string arg : c.args) {
      // TAKE is replaced only when it is the whole argument, while DIR/ counts only as a prefix.
      // For example, DIR/sub/../take.pcap loses its first four characters and sub/../take.pcap is
      // placed in the scratch folder. Other arguments pass through unchanged.
      if (arg == "TAKE") arg = take;
      if (arg.rfind("DIR/", 0) == 0) arg = scratch.file(arg.substr(4));
      args.push_back(arg);
    }
    const CommandResult result = runTool(args, scratch);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(contains(result.err, "same file")) << result.err;
    EXPECT_TRUE(contains(result.err, c.mentions)) << result.err;
    // This one comparison also covers writes made through link.pcap and hard.pcap, since both lead
    // to the same data.
    EXPECT_EQ(readFile(take), takeBefore);
    EXPECT_EQ(readFile(KV_PLUGIN_PATH), pluginBefore);
    // A refusal must come before any output is opened: even an empty file here would mean the tool
    // had begun to write.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("out.txt")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("t.txt")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("x")));
  }
}

// --- Failed writes --------------------------------------------------------------

TEST(ToolOutputs, AFailedWriteIsNamedAndEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // after "replay PLUGIN TAKE"
    bool stdoutFull;
    const char* says;
  };
  // On Linux, /dev/full accepts being opened but fails writes with ENOSPC, which gives the "No
  // space left on device" text. The failure therefore comes from writing, not from opening. The
  // CSV case sends the plugin console to /dev/null so that the CSV is the only output that can
  // fail.
  const Case cases[] = {
      {"standard output", {}, true, "rilohost replay: standard output: cannot write: No space left on device"},
      {"the plugin console file", {"--plugin-console", "/dev/full"}, false,
       "rilohost replay: the plugin console file /dev/full: cannot write: No space left on device"},
      {"the CSV", {"--csv", "/dev/full", "--plugin-console", "/dev/null"}, false,
       "rilohost replay: /dev/full: cannot write: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::string> args = {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CommandResult result = runTool(args, scratch, c.stdoutFull ? "/dev/full" : "");
    EXPECT_EQ(result.status, 1) << result.err;
    // The added newline pins the end of the message: the system's reason must be the last thing on
    // its line.
    EXPECT_TRUE(contains(result.err, std::string(c.says) + "\n")) << result.err;
    // The summary of what was done comes all the same.
    EXPECT_TRUE(contains(result.err, "rilohost replay: summary of ")) << result.err;
    // A count above zero shows that the replay really took in packets, so the failed write did not
    // simply stop it at the start.
    EXPECT_GT(parseSummary(result.err).read, 0) << result.err;
  }
}

TEST(ToolOutputs, EveryCommandNamesAFailedWriteOfStandardOutput) {
  const std::vector<std::vector<std::string>> commands = {
      {KV_TRACKSIM_PATH, "--help"},
      {KV_RILOHOST_PATH, "--help"},
      {KV_RILOHOST_PATH, "info", KV_PLUGIN_PATH},
      {KV_RILOHOST_PATH, "replay", "--help"},
  };
  for (const std::vector<std::string>& command : commands) {
    // The message is expected to start with the executable's own name, so the folder part of the
    // built path is cut off, leaving for instance rilohost.
    const std::string tool = std::filesystem::path(command[0]).filename().string();
    SCOPED_TRACE(tool + " " + command[1]);
    ScratchFolder scratch;
    const CommandResult result = runTool(command, scratch, "/dev/full");
    EXPECT_EQ(result.status, 1) << result.err;
    // No subcommand is expected between the tool name and the colon, even for "replay --help". A
    // replay that is under way reports the same failure as "rilohost replay:" instead.
    EXPECT_TRUE(contains(result.err, tool + ": standard output: cannot write: No space left on device")) << result.err;
  }
}

// --- Closed standard streams ---------------------------------------------------

TEST(ToolOutputs, ClosedStandardStreamsNeverCarryAFileOfTheTool) {
  // POSIX gives a newly opened file the lowest free descriptor. With descriptor 1 or 2 closed, the
  // tool's first output file could take that number, and text meant for the standard stream would
  // then land inside the file.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // DIR: the scratch folder
    Streams streams;                // relative to the folder; empty: closed
    const char* output;             // a file the run must leave intact
  };
  const Case cases[] = {
      {"replay with standard output closed",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--plugin-console", "DIR/console.txt", "--csv", "DIR/o.csv"},
       {"", "tool.err"}, "o.csv"},
      {"replay with both closed",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--plugin-console", "DIR/console.txt", "--csv", "DIR/o.csv"},
       {"", ""}, "o.csv"},
      {"tracksim with standard error closed",
       {KV_TRACKSIM_PATH, "--count", "50", "--pcap", "DIR/o.pcap", "--truth", "DIR/truth.csv"}, {"tool.out", ""},
       "o.pcap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::string> args;
    for (std::string arg : c.args) args.push_back(arg.rfind("DIR/", 0) == 0 ? scratch.file(arg.substr(4)) : arg);
    // An empty name must stay empty, because that is what asks for a closed stream. Passing it
    // through scratch.file would turn it into a path.
    const Streams streams{c.streams.out.empty() ? "" : scratch.file(c.streams.out),
                          c.streams.err.empty() ? "" : scratch.file(c.streams.err)};
    Child tool(args, streams);
    ASSERT_TRUE(tool.spawned());
    // A closed stream alone is no failure: the run must still end with 0. Where standard error is
    // the closed stream, the text shown on failure has nothing from the tool in it.
    EXPECT_EQ(tool.wait(), 0) << readFile(scratch.file("tool.err"));
    const std::string output = scratch.file(c.output);
    if (std::string(c.output).find(".csv") != std::string::npos) {
      const Csv csv = readCsv(output);
      // The sample replays to 198 rows, so a lost row, or a stray line counted as one, changes the
      // number.
      EXPECT_EQ(csv.rows.size(), 198u);
      EXPECT_TRUE(contains(readFile(scratch.file("console.txt")), "Kest Plugin: inserting track data"));
      // The plugin's own text is the likeliest to stray, as it is printed while the CSV is open.
      // It must be in console.txt and nowhere in the CSV.
      EXPECT_FALSE(contains(readFile(output), "Kest Plugin"));
    } else {
      // One record is expected for each of the 50 packets asked for with --count.
      EXPECT_EQ(recordsIn(output), 50u);
    }
  }
}

// --- A stopped replay ----------------------------------------------------------

TEST(ToolOutputs, AStoppedReplayKeepsTheFileItWouldReplaceAndExitsAsShellsExpect) {
  struct Case {
    int signal;
    int status;
  };
  // Shells report a command ended by a signal as 128 plus the signal number: SIGINT is 2, giving
  // 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129 and SIGQUIT 3 gives 131.
  const Case cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ScratchFolder scratch;
    const std::string csv = scratch.file("a.csv");
    writeFile(csv, "a complete earlier take\n");
    // One packet at once, the next in 20 ms / 0.001 = 20 s.
    Child tool({KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--speed", "0.001", "--csv", csv,
                "--plugin-console", scratch.file("console.txt")},
               {scratch.file("tool.out"), scratch.file("tool.err")});
    ASSERT_TRUE(tool.spawned());
    // The plugin's line shows that the first packet has been handled. The signal then falls in the
    // 20 s gap before the second, which is what makes the counts of exactly one below dependable.
    // Signalling earlier could stop the tool before it had read anything.
    ASSERT_TRUE(waitUntil([&] {
      return contains(readFile(scratch.file("console.txt")), "Kest Plugin: inserting track data");
    })) << readFile(scratch.file("tool.err"));
    tool.signal(c.signal);
    // The tool has to catch the signal and exit with this number itself; a child killed outright
    // makes wait return -1, as the SIGKILL test below expects.
    EXPECT_EQ(tool.wait(), c.status) << readFile(scratch.file("tool.err"));
    const std::string err = readFile(scratch.file("tool.err"));
    EXPECT_TRUE(contains(err, "rilohost replay: csv: writing " + csv + ".partial; it becomes " + csv)) << err;
    EXPECT_TRUE(contains(err, ", interrupted\n")) << err;
    EXPECT_EQ(parseSummary(err).read, 1) << err;
    EXPECT_TRUE(contains(err, csv + ".partial kept: 1 whole rows (the replay was interrupted)")) << err;
    // The earlier take survives because the new rows went to the .partial file, which takes over
    // the final name only when a run completes.
    EXPECT_EQ(readFile(csv), "a complete earlier take\n");
    EXPECT_EQ(readCsv(csv + ".partial").rows.size(), 1u);
  }
}

// --- A run with nothing to write leaves the previous outputs -------------------

TEST(ToolOutputs, ARunThatReadsNoPacketLeavesTheFilesItWouldReplace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // DIR: the scratch folder
    std::vector<const char*> outputs;
    int status;
    const char* says;
  };
  // Three ways to end up with nothing: packets filtered out by port, input that fails at its first
  // line, and a socket that hears nobody. The listen case asks for port 0, so the system picks a
  // free one, and ends by itself after 0.05 s.
  const Case cases[] = {
      {"replay: no packet on the stream",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--port", "7000", "--csv", "DIR/a.csv", "--plugin-console",
        "/dev/null"},
       {"a.csv"}, 1, "a.csv not written: no packet was read"},
      {"replay: damaged at the first line",
       {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, "DIR/bad.txt", "--csv", "DIR/a.csv", "--plugin-console", "/dev/null"},
       {"a.csv"}, 1, "a.csv not written: no packet was read"},
      {"listen: no datagram",
       {KV_RILOHOST_PATH, "listen", KV_PLUGIN_PATH, "--udp", "127.0.0.1:0", "--duration", "0.05", "--csv", "DIR/a.csv",
        "--record", "DIR/b.pcap", "--plugin-console", "/dev/null"},
       {"a.csv", "b.pcap"}, 1, "b.pcap not written: no datagram was kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    writeFile(scratch.file("bad.txt"), "zz not hex\n");
    // The text includes the file's name, so a mix-up between two outputs would be noticed as well
    // as a loss.
    for (const char* output : c.outputs) writeFile(scratch.file(output), std::string("good data of ") + output);
    std::vector<std::string> args;
    for (std::string arg : c.args) args.push_back(arg.rfind("DIR/", 0) == 0 ? scratch.file(arg.substr(4)) : arg);
    const CommandResult result = runTool(args, scratch);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(contains(result.err, c.says)) << result.err;
    for (const char* output : c.outputs) EXPECT_EQ(readFile(scratch.file(output)), std::string("good data of ") + output);
    // bad.txt, tool.out, tool.err and the outputs: no temporary file is left.
    const auto entries = std::filesystem::directory_iterator(scratch.file("."));
    // With one output the folder must hold 4 entries, and with the two of the listen case 5.
    // bad.txt is written for every case, used or not, which keeps the 3 constant.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(begin(entries), end(entries))), c.outputs.size() + 3);
  }
}

// --- A killed run leaves the previous outputs and its partial files ----------

TEST(ToolOutputs, AKilledRunLeavesTheFilesItWouldReplaceAndItsPartialFilesBlockTheNextRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // DIR: the scratch folder
    // Order matters here: the refusal of the second run is expected to name the first entry.
    std::vector<const char*> outputs;
    // The run is under way: it has written something.
    std::function<bool(const ScratchFolder&)> underWay;
  };
  const auto consoleHasAPacket = [](const ScratchFolder& s) {
    return contains(readFile(s.file("console.txt")), "Kest Plugin: inserting track data");
  };
  // tracksim sends to this socket once its outputs are open.
  LoopbackReceiver receiver;
  const std::string port = receiver.portText();
  // The folder argument is ignored, because the sign of life is a datagram and not a file. The
  // lambda holds the receiver by reference, so the receiver has to outlive the loop.
  const auto datagramArrived = [&receiver](const ScratchFolder&) { return receiver.takeDatagram(); };
  const Case cases[] = {
      // One packet at once, the next in 20 ms / 0.001 = 20 s.
      {"replay", {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, kSample, "--speed", "0.001", "--csv", "DIR/a.csv",
                  "--plugin-console", "DIR/console.txt"},
       {"a.csv"}, consoleHasAPacket},
      {"tracksim sending in real time",
       {KV_TRACKSIM_PATH, "--rate", "1", "--count", "100", "--udp", "127.0.0.1:" + port, "--pcap", "DIR/a.pcap",
        "--truth", "DIR/b.csv", "--text", "DIR/c.txt", "--faults-log", "DIR/d.csv"},
       {"a.pcap", "b.csv", "c.txt", "d.csv"}, datagramArrived},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    for (const char* output : c.outputs) writeFile(scratch.file(output), std::string("good data of ") + output);
    std::vector<std::string> args;
    for (std::string arg : c.args) args.push_back(arg.rfind("DIR/", 0) == 0 ? scratch.file(arg.substr(4)) : arg);
    Child tool(args, {scratch.file("tool.out"), scratch.file("tool.err")});
    ASSERT_TRUE(tool.spawned());
    // Killing before this point could find the outputs not yet opened, and the .partial files
    // checked below would be missing.
    ASSERT_TRUE(waitUntil([&] { return c.underWay(scratch); })) << readFile(scratch.file("tool.err"));
    // SIGKILL cannot be caught, so the tool gets no chance to clean up. The old files can survive
    // only if they were never touched while the run was going on.
    tool.signal(SIGKILL);
    EXPECT_EQ(tool.wait(), -1);
    for (const char* output : c.outputs) {
      EXPECT_EQ(readFile(scratch.file(output)), std::string("good data of ") + output);
      // Every output needs its own .partial file, for tracksim all four, not just the one written
      // most.
      EXPECT_TRUE(std::filesystem::exists(scratch.file(output) + ".partial")) << output;
    }
    // The next run with the same names refuses to start, and names the
    // partial file it would overwrite.
    const CommandResult again = runTool(args, scratch);
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_TRUE(contains(again.err, scratch.file(c.outputs[0]) + ".partial is left from an earlier run")) << again.err;
    for (const char* output : c.outputs)
      EXPECT_EQ(readFile(scratch.file(output)), std::string("good data of ") + output);
  }
}

}  // namespace
}  // namespace kestrovalin::testing
