/*
 * Exercises OutputFile, which collects output under the target's name with .partial added and puts
 * it in the target's place at commit, along with the checks that refuse a target up front and the
 * joining of several refusals into one. The order of use is construct, write to writePath(),
 * close, commit; without a commit the target stays as it was and written data remains in the
 * partial file. Refusals arrive as OutputRefused, a failed rename as OutputError. Tests on
 * ordinary files work in a ScratchFolder and compare contents and folder listings.
 */
#include <kestrovalin/foundation/output_file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/testing/scratch_folder.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kestrovalin::testing {
namespace {

using foundation::OutputError;
using foundation::OutputFile;
using foundation::OutputRefused;

// Writes through a stream of its own and closes it before returning, so no bytes are left in a
// buffer when the caller commits. A failed ASSERT leaves only this helper: the calling test
// records the failure and goes on.
void writeThrough(const OutputFile& file, const std::string& bytes) {
  std::FILE* out = std::fopen(file.writePath().c_str(), "wb");
  ASSERT_NE(out, nullptr) << file.writePath();
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  ASSERT_EQ(std::fclose(out), 0);
}

TEST(OutputFile, TheTargetChangesOnlyAtCommitAndThePartialFileIsNeverRemoved) {
  struct Case {
    const char* name;
    bool existing;
    bool commit;
    std::string target;                // the target afterwards; "-" when absent
    std::vector<std::string> entries;  // the folder afterwards
  };
  const Case cases[] = {
      {"new, committed", false, true, "new data", {"take.csv"}},
      {"new, not committed", false, false, "-", {"take.csv.partial"}},
      {"existing, committed", true, true, "new data", {"take.csv"}},
      {"existing, not committed", true, false, "good old data", {"take.csv", "take.csv.partial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string target = folder.file("take.csv");
    if (c.existing) writeFile(target, "good old data");
    {
      // The object lives only in this inner block, so the checks after it also see what its
      // destructor did to the folder.
      OutputFile file(target);
      EXPECT_EQ(file.writePath(), target + ".partial");
      EXPECT_TRUE(file.partial());
      writeThrough(file, "new data");
      // Nothing may show in the target before the commit: an existing one still reads as the old
      // data, and a new one is not there yet.
      EXPECT_EQ(std::filesystem::exists(target) ? readFile(target) : "-", c.existing ? "good old data" : "-");
      if (c.commit) file.commit();
      EXPECT_EQ(file.partial(), !c.commit);
    }
    EXPECT_EQ(std::filesystem::exists(target) ? readFile(target) : "-", c.target);
    EXPECT_EQ(folder.names(), c.entries);
    if (!c.commit) {
      EXPECT_EQ(readFile(target + ".partial"), "new data");
    }
  }
}

TEST(OutputFile, OneThatWroteNothingLeavesNothingBehind) {
  ScratchFolder folder;
  const std::string target = folder.file("take.csv");
  writeFile(target, "good old data");
  { OutputFile file(target); }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"take.csv"});
  EXPECT_EQ(readFile(target), "good old data");
}

// withdrawIfEmpty() removes the partial file and returns true only when it holds no bytes; a
// single byte is enough to keep it. The object is still alive during the checks, so the removal is
// the work of this call and not of the destructor.
TEST(OutputFile, OnlyAnEmptyPartialFileIsWithdrawn) {
  for (const std::string& written : {std::string(), std::string("x")}) {
    SCOPED_TRACE(written.size());
    ScratchFolder folder;
    const std::string target = folder.file("take.pcap");
    writeFile(target, "good old data");
    OutputFile file(target);
    if (!written.empty()) writeThrough(file, written);
    EXPECT_EQ(file.withdrawIfEmpty(), written.empty());
    EXPECT_EQ(std::filesystem::exists(target + ".partial"), !written.empty());
    EXPECT_EQ(readFile(target), "good old data");
  }
}

// What checkOutputTarget and the constructor refuse, before anything is
// written: exit status 2 in every tool.
TEST(OutputFile, TargetsThatCannotTakeAnOutputAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* target;  // in the scratch folder
    std::function<void(ScratchFolder&)> setUp;
    const char* says;
  };
  const Case cases[] = {
      {"a missing folder", "missing/take.csv", [](ScratchFolder&) {}, "the folder"},
      {"a folder", "sub", [](ScratchFolder& f) { std::filesystem::create_directory(f.file("sub")); },
       "is a folder, not a file"},
      {"a file where the folder should be", "plain/take.csv", [](ScratchFolder& f) { writeFile(f.file("plain"), "x"); },
       "is not a folder"},
      {"a partial file left by an earlier run", "take.csv",
       [](ScratchFolder& f) { writeFile(f.file("take.csv.partial"), "rows of the earlier run"); },
       "take.csv.partial is left from an earlier run"},
#if defined(_WIN32)
      {"a read-only file", "take.csv",
       [](ScratchFolder& f) {
         writeFile(f.file("take.csv"), "x");
         SetFileAttributesA(f.file("take.csv").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       "read-only"},
#else
      {"a read-only file", "take.csv",
       [](ScratchFolder& f) {
         writeFile(f.file("take.csv"), "x");
         ::chmod(f.file("take.csv").c_str(), 0444);
       },
       "the file is read-only"},
      {"a read-only folder", "ro/take.csv",
       [](ScratchFolder& f) {
         // The folder has to exist before it loses its write permission. No take.csv is put in it,
         // so the refusal can only come from the folder.
         std::filesystem::create_directory(f.file("ro"));
         ::chmod(f.file("ro").c_str(), 0555);
       },
       "is read-only"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    c.setUp(folder);
    // Taken after setUp, so it includes the obstacle itself. A refusal must leave just these
    // names, with no partial file added.
    const std::vector<std::string> before = folder.names();
    const std::string target = folder.file(c.target);
    // Way 0 runs the check alone and way 1 the constructor. Both must give the same reason, and
    // since a refusal changes nothing, the second way meets the same obstacle as the first.
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0)
          foundation::checkOutputTarget(target);
        else
          OutputFile file(target);
        // Reached only when nothing was thrown. ADD_FAILURE does not leave the test, so the other
        // way and the restoring of permissions below still run.
        ADD_FAILURE() << "not refused";
      } catch (const OutputRefused& error) {
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      }
    }
    EXPECT_EQ(folder.names(), before);
#if defined(_WIN32)
    // Windows does not delete a read-only file, so the mark is taken off again. In the cases
    // without a take.csv the call fails, and its result is ignored.
    SetFileAttributesA(folder.file("take.csv").c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    ::chmod(folder.file("ro").c_str(), 0755);
#endif
  }
}

// The names Windows opens as a device, whatever the extension; only the last
// component counts, and NUL is not one of them (it takes outputs).
TEST(WindowsDeviceName, IsTheLastComponentWithAnyExtension) {
  struct Case {
    const char* path;
    bool device;
  };
  // The part before the first dot decides, so "Con.Take.csv" is a device and "take.con" is not.
  // Letter case is ignored, and so are spaces and dots after the name: "con .txt" and "aux. . "
  // both count. Of the plain digits, com and lpt take a single one from 1 to 9, which leaves out
  // "com0.csv", "com10.csv" and a bare "com". A drive before the name or a stream after it changes
  // nothing, as in "C:con.txt" and "con:stream".
  const Case cases[] = {
      {"con", true},           {"CON.txt", true},         {"Con.Take.csv", true},   {"com1.csv", true},
      {"COM9", true},          {"lpt9", true},            {"LPT1.pcap", true},      {"prn.html", true},
      {"aux.", true},          {"con .txt", true},        {"aux. . ", true},        {"com3 ", true},
      {"com\xc2\xb9.csv", true}, {"LPT\xc2\xb3", true},    {"con:stream", true},     {"C:con.txt", true},
      {"take\\con.txt", true},  {"take/aux.csv", true},    {"C:\\x\\nul\\com2", true},
      {"com0.csv", false},     {"lpt0", false},           {"com10.csv", false},     {"console.txt", false},
      {"icon.txt", false},     {"conx", false},           {"auxiliary", false},     {"c0n.txt", false},
      {"nul", false},          {"NUL.txt", false},        {"con\\x.txt", false},    {"con/x.txt", false},
      {"take.con", false},     {"", false},               {"com", false},           {"com\xc2\xb4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(foundation::isWindowsDeviceName(c.path), c.device);
  }
}

// Before anything is written: refused by name on Windows, where opening one
// would reach the device; an ordinary file elsewhere.
TEST(OutputFile, AReservedDeviceNameIsRefusedOnWindowsOnly) {
  for (const char* name : {"con.txt", "COM1.csv", "lpt9", "aux."}) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    const std::string target = folder.file(name);
#if defined(_WIN32)
    // The check, the constructor and refuseDeviceName must all give the same text, so the whole
    // message is compared here and not just a fragment.
    for (int way = 0; way < 3; ++way) {
      try {
        if (way == 0)
          foundation::checkOutputTarget(target);
        else if (way == 1)
          OutputFile file(target);
        else
          foundation::refuseDeviceName(target);
        ADD_FAILURE() << "not refused";
      } catch (const OutputRefused& error) {
        EXPECT_EQ(std::string(error.what()), target + ": is a reserved device name on Windows, not a file; choose another name");
      }
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
#else
    // Must return without throwing here; the same names then go through the full cycle of writing
    // and committing.
    foundation::refuseDeviceName(target);
    OutputFile file(target);
    writeThrough(file, "rows");
    file.commit();
    EXPECT_EQ(readFile(target), "rows");
#endif
  }
}

// The folder takes the name after the constructor has accepted the target, so commit() is the
// first to meet it. By then the rows are written, so the partial file must survive the error, and
// the message has to name both paths for the user to find them.
TEST(OutputFile, AFailedRenameKeepsThePartialFileAndNamesBoth) {
  ScratchFolder folder;
  const std::string target = folder.file("take.csv");
  OutputFile file(target);
  writeThrough(file, "every row");
  // Something else took the name meanwhile: a folder, which no rename replaces.
  std::filesystem::create_directories(folder.file("take.csv/inside"));
  try {
    file.commit();
    FAIL() << "no error";
  } catch (const OutputError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("cannot put " + target + ".partial in place as " + target + ": "), std::string::npos) << text;
    // The system's reason has to follow the colon; "unknown error" would mean that its error code
    // was not turned into a proper text.
    EXPECT_EQ(text.find("unknown error"), std::string::npos) << text;
  }
  EXPECT_EQ(readFile(target + ".partial"), "every row");
}

#if defined(_WIN32)
TEST(OutputFile, ATargetHeldOpenWithoutSharingDeletionIsRefused) {
  ScratchFolder folder;
  const std::string target = folder.file("take.csv");
  writeFile(target, "held");
  // The handle shares reading and writing but not deletion, and Windows does not let a file held
  // that way be replaced by a rename. The constructor must find this out before any rows are
  // written, not leave it to commit().
  const HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    OutputFile file(target);
    // Unlike FAIL, this carries on to CloseHandle below.
    ADD_FAILURE() << "not refused";
  } catch (const OutputRefused& error) {
    EXPECT_NE(std::string(error.what()).find("another program holds the file open"), std::string::npos)
        << error.what();
  }
  CloseHandle(held);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"take.csv"});
}
#endif

// One refusal names every refused output, in the order of the steps, and
// another error of a step is not taken for a refusal.
TEST(OutputFile, ARefusalNamesEveryRefusedOutputInTheStepsOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // each step: "" passes, "!" fails otherwise, else refused with that text
    std::vector<std::string> reasons;  // the refusal's; none when empty
    bool otherError;
    // Steps that were started, including one that threw.
    std::size_t ran;
  };
  // In the last row the refusal of a.html is held back while the second step runs. That step's
  // OutputError then escapes at once, so ran is 2, the third step never starts and the held
  // refusal is not reported.
  const Case cases[] = {
      {"nothing refused", {"", ""}, {}, false, 2},
      {"one of three", {"", "b.csv: the folder is read-only", ""}, {"b.csv: the folder is read-only"}, false, 3},
      {"every one", {"a.html: is a folder", "b.csv: is a folder"}, {"a.html: is a folder", "b.csv: is a folder"}, false, 2},
      {"another error stops at once", {"a.html: is a folder", "!", ""}, {}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t ran = 0;
    // Each step counts itself before it may throw. The steps hold a reference to ran, so they must
    // not outlive this round of the loop.
    std::vector<std::function<void()>> steps;
    for (const std::string& step : c.steps)
      steps.emplace_back([&ran, step] {
        ++ran;
        if (step == "!") throw OutputError("x.csv: cannot create: No space left on device");
        if (!step.empty()) throw OutputRefused(step);
      });
    // Stays empty both when nothing is refused and when another error ends the run; otherError
    // tells the two apart.
    std::vector<std::string> reasons;
    bool otherError = false;
    try {
      foundation::refuseOutputs("tool play", steps);
    } catch (const foundation::Refusal& refusal) {
      EXPECT_EQ(refusal.command(), "tool play");
      reasons = refusal.reasons();
    } catch (const OutputError& error) {
      EXPECT_EQ(std::string(error.what()), "x.csv: cannot create: No space left on device");
      otherError = true;
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(otherError, c.otherError);
    EXPECT_EQ(ran, c.ran);
  }
}

// Groups of three are counted from the right, so 8852 becomes 8,852, while 999 is the largest
// count without a comma.
TEST(OutputFile, CountsAreGroupedByThousands) {
  EXPECT_EQ(foundation::groupedCount(0), "0");
  EXPECT_EQ(foundation::groupedCount(999), "999");
  EXPECT_EQ(foundation::groupedCount(8852), "8,852");
  EXPECT_EQ(foundation::groupedCount(1234567), "1,234,567");
}

#if !defined(_WIN32)
// Here the target is the link itself. A rename onto link.csv would turn the link into an ordinary
// file and leave "old" in real.csv, so the commit has to replace the file the link points at.
TEST(OutputFile, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  ScratchFolder folder;
  const std::string real = folder.file("real.csv"), link = folder.file("link.csv");
  writeFile(real, "old");
  std::filesystem::create_symlink(real, link);
  OutputFile file(link);
  writeThrough(file, "new");
  file.commit();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(real), "new");
}

// A commit puts another file in the target's place, so the mode of the old one has to be carried
// over: existing.csv stays 0640. The fresh file has none to keep and gets 0666 less the umask 022,
// which is 0644.
TEST(OutputFile, TheReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  ScratchFolder folder;
  const std::string existing = folder.file("existing.csv"), fresh = folder.file("fresh.csv");
  writeFile(existing, "old");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  // The umask belongs to the whole process, so the old one is kept and put back after the loop.
  // Setting 022 makes the expected 0644 independent of the user's own setting.
  const mode_t mask = ::umask(022);
  for (const std::string& target : {existing, fresh}) {
    OutputFile file(target);
    writeThrough(file, "new");
    file.commit();
  }
  ::umask(mask);
  struct stat status{};
  ASSERT_EQ(::stat(existing.c_str(), &status), 0);
  // The mask 07777 drops the file type bits, which st_mode holds alongside the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A rename would put an ordinary file where the device was, so there is no partial name here:
// writePath() is the device itself. The last check makes sure that commit() left it a device.
TEST(OutputFile, ADeviceIsWrittenDirectly) {
  OutputFile file("/dev/null");
  EXPECT_EQ(file.writePath(), "/dev/null");
  writeThrough(file, "anything");
  file.commit();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}
#endif

}  // namespace
}  // namespace kestrovalin::testing
