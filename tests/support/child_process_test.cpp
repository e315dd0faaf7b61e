// The child-process helper: what a child starts with, and that it never
// outlives its Child: asked to stop first, killed when it does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <kestrovalin/testing/child_process.h>
#include <kestrovalin/testing/command_result.h>
#include <kestrovalin/testing/scratch_folder.h>
#include <kestrovalin/testing/text.h>

namespace kestrovalin::testing {
namespace {

// Path of the stub program, which KV_CHILD_STUB_PATH supplies at build time. The first argument
// after it picks what the stub does.
const std::string kStub = KV_CHILD_STUB_PATH;

// A stub that waits, started and seen waiting.
std::unique_ptr<Child> waiting(const ScratchFolder& scratch, const std::vector<std::string>& mode) {
  // The stub expects its mode first and then that mode's operand, such as the marker path.
  std::vector<std::string> argv = {kStub};
  argv.insert(argv.end(), mode.begin(), mode.end());
  auto child = std::make_unique<Child>(argv, Streams{scratch.file("out"), scratch.file("err")});
  EXPECT_TRUE(child->spawned()) << child->error();
  // The stub prints "ready" only once its handling of the stop request is in place. Without this
  // wait a request could arrive earlier and end the stub before it can write its marker.
  EXPECT_TRUE(waitForText(*child, scratch.file("out"), "ready")) << readFile(scratch.file("err"));
  return child;
}

// Whether a stop request reaches a child here: on Windows only through a
// console, which a test under Wine lacks; then the child is terminated.
bool requestsReach() {
#if defined(_WIN32)
  return GetConsoleWindow() != nullptr;
#else
  return true;
#endif
}

TEST(Child, TheDestructorStopsARunningChildAndWaitsForIt) {
  ScratchFolder scratch;
  std::unique_ptr<Child> child = waiting(scratch, {"stoppable", scratch.file("marker")});
  child.reset();
  if (requestsReach()) {
    // The stub writes the marker only after it sees the request, so a child killed outright would
    // leave no such text.
    EXPECT_EQ(readFile(scratch.file("marker")), "stopped\n");
  }
  // It has ended: its files can be removed (on Windows not while open).
  std::error_code error;
  std::filesystem::remove(scratch.file("out"), error);
  EXPECT_FALSE(error) << error.message();
}

TEST(Child, StopGivesTheChildsOwnEndWhenItHeedsTheRequest) {
  ScratchFolder scratch;
  const std::unique_ptr<Child> child = waiting(scratch, {"stoppable", scratch.file("marker")});
  // Where no request can reach the child it is terminated at once, and stop() gives false.
  EXPECT_EQ(child->stop(), requestsReach());
  EXPECT_FALSE(child->running());
  if (requestsReach()) {
    EXPECT_EQ(readFile(scratch.file("marker")), "stopped\n");
    // 3 is what the stub returns after writing its marker. The status can still be had after
    // stop() has reaped the child.
    EXPECT_EQ(child->wait(), 3);
  }
}

TEST(Child, AChildThatIgnoresTheRequestIsKilledAfterTheGrace) {
  ScratchFolder scratch;
  const std::unique_ptr<Child> child = waiting(scratch, {"unstoppable"});
  const auto before = std::chrono::steady_clock::now();
  // The short grace stands in for the default of 10 s, which this stub would use up in full.
  EXPECT_FALSE(child->stop(std::chrono::milliseconds(300)));
  if (requestsReach()) {
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  }
  EXPECT_FALSE(child->running());
  EXPECT_EQ(child->wait(), -1);
}

TEST(Child, WaitPastItsLimitStopsTheChildAndGivesMinusOne) {
  ScratchFolder scratch;
  const std::unique_ptr<Child> child = waiting(scratch, {"stoppable", scratch.file("marker")});
  // The stub waits without end, so the 50 ms always run out and wait() itself has to stop it.
  EXPECT_EQ(child->wait(std::chrono::milliseconds(50)), -1);
  EXPECT_FALSE(child->running());
  if (requestsReach()) {
    EXPECT_EQ(readFile(scratch.file("marker")), "stopped\n") << "asked before it was killed";
  }
}

TEST(Child, WaitGivesTheExitStatus) {
  // 130 is what shells report for a program ended by SIGINT. As a plain exit status it must come
  // back as 130, not as the -1 of a signalled child.
  for (const char* status : {"0", "1", "2", "130"}) {
    Child child({kStub, "exit", status}, Streams{});
    ASSERT_TRUE(child.spawned()) << child.error();
    EXPECT_EQ(child.wait(), std::stoi(status));
  }
}

TEST(Child, StreamsGoToAFileEachOrBothToOne) {
  ScratchFolder scratch;
  const CommandResult apart = runToEnd({kStub, "streams"}, {scratch.file("out"), scratch.file("err")});
  EXPECT_EQ(apart.status, 0);
  EXPECT_EQ(apart.out, "out");
  EXPECT_EQ(apart.err, "err");
  // The stub flushes "out" before it writes "err", so one shared file position gives "outerr". Two
  // separate openings would each start at 0, and "err" would overwrite "out".
  const CommandResult together = runToEnd({kStub, "streams"}, {scratch.file("both"), scratch.file("both")});
  EXPECT_EQ(together.status, 0);
  EXPECT_EQ(readFile(scratch.file("both")), "outerr");
}

TEST(Child, StandardInputFromAPipe) {
  ScratchFolder scratch;
  ChildSetup setup;
  setup.inputPipe = true;
  Child child({kStub, "echo"}, {scratch.file("out"), scratch.file("err")}, setup);
  ASSERT_TRUE(child.spawned()) << child.error();
  std::string bytes;
  // This makes 111748 bytes, more than the 64 KiB a pipe usually holds, so the write depends on
  // the child reading meanwhile. The mixed line ends would show any text-mode translation.
  for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
  EXPECT_TRUE(child.writeInput(bytes));
  // The stub copies until end of file, so wait() would run to its limit if the pipe stayed open.
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readFile(scratch.file("out")), bytes);
}

TEST(Child, EnvironmentEntriesAreAddedOrReplaced) {
  ScratchFolder scratch;
  ChildSetup setup;
  // With the same NAME given twice, the later entry must win.
  setup.environment = {"KV_CHILD_TEST=first", "KV_CHILD_TEST=second"};
  const CommandResult r = runToEnd({kStub, "env", "KV_CHILD_TEST"}, {scratch.file("out"), scratch.file("err")}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "second");
}

TEST(Child, StartsInItsFolder) {
  ScratchFolder scratch;
  ChildSetup setup;
  setup.folder = scratch.path().u8string();
  // The stub opens the bare name relative to its working folder, so the file turns up in the
  // scratch folder only if the child started there.
  const CommandResult r = runToEnd({kStub, "touch", "relative-file"}, {scratch.file("out"), scratch.file("err")}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(scratch.file("relative-file")), "touched\n");
}

#if !defined(_WIN32)
TEST(Child, AForkedBodyExitsWithWhatItReturns) {
  for (const int status : {0, 7}) {
    Child child([status] { return status; });
    ASSERT_TRUE(child.spawned()) << child.error();
    EXPECT_EQ(child.wait(), status);
  }
  // The exception must end as exit status 125 inside the forked copy. An uncaught one would abort
  // it, and wait() would give -1.
  Child throwing([]() -> int { throw 1; });
  EXPECT_EQ(throwing.wait(), 125);
}
#endif

TEST(Child, AProgramThatCannotBeStartedSaysWhy) {
  Child child({"/no/such/program"}, Streams{});
  EXPECT_FALSE(child.spawned());
  EXPECT_TRUE(contains(child.error(), "/no/such/program")) << child.error();
  // Waiting for a child that never started must return -1 too.
  EXPECT_EQ(child.wait(), -1);
}

}  // namespace
}  // namespace kestrovalin::testing
