/*
 * Checks that output reaches its target only through commit(). A test makes an OutputFile for a
 * target, writes and closes a stream on writePath(), commits, and then looks at the target by its
 * own name. Leaving the scope without a commit must drop the new data and leave no extra file.
 * Errors have to speak of the target, not of the path written in its place. A device has no such
 * second path and is written directly.
 */
#include <kestrovalin/tools/output_file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <kestrovalin/testing/scratch_folder.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace kestrovalin::testing {
namespace {

using tools::OutputError;
using tools::OutputFile;

// Closes the stream before returning, so buffered bytes are in the file by the time the caller
// commits. A failed ASSERT here leaves only this helper; the calling test goes on.
void writeThrough(const OutputFile& file, const std::string& bytes) {
  std::FILE* out = std::fopen(file.writePath().c_str(), "wb");
  ASSERT_NE(out, nullptr) << file.writePath();
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  ASSERT_EQ(std::fclose(out), 0);
}

TEST(OutputFile, TheTargetChangesOnlyAtCommit) {
  struct Case {
    const char* name;
    bool existing;
    bool commit;
    std::string expected;  // the target afterwards; "-" when absent
  };
  const Case cases[] = {
      {"new, committed", false, true, "new data"},
      {"new, discarded", false, false, "-"},
      {"existing, committed", true, true, "new data"},
      {"existing, discarded", true, false, "good old data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string target = folder.file("take.csv");
    if (c.existing) writeAll(target, "good old data");
    {
      // The inner block ends this object's life before the last checks, because an uncommitted
      // file is discarded on destruction.
      OutputFile file(target);
      EXPECT_NE(file.writePath(), target);
      writeThrough(file, "new data");
      // The new bytes are already written and closed here, yet the target must still be absent or
      // hold the old data.
      EXPECT_EQ(std::filesystem::exists(target) ? readAll(target) : "-", c.existing ? "good old data" : "-");
      if (c.commit) file.commit();
    }
    EXPECT_EQ(std::filesystem::exists(target) ? readAll(target) : "-", c.expected);
    // Nothing is left beside the target.
    EXPECT_EQ(folder.names(), c.expected == "-" ? std::vector<std::string>{} : std::vector<std::string>{"take.csv"});
  }
}

TEST(OutputFile, AFolderIsRefusedByName) {
  ScratchFolder folder;
  try {
    OutputFile file(folder.path().string());
    FAIL() << "no error";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string(error.what()).find(folder.path().string() + ": is a folder"), std::string::npos) << error.what();
  }
}

TEST(OutputFile, AMissingFolderIsReportedWithTheTarget) {
  ScratchFolder folder;
  const std::string target = folder.file("missing/take.csv");
  try {
    OutputFile file(target);
    FAIL() << "no error";
  } catch (const OutputError& error) {
    // rfind() with position 0 can match only at the start, so this demands that the message begins
    // with the target.
    EXPECT_EQ(std::string(error.what()).rfind(target + ": cannot create: ", 0), 0u) << error.what();
  }
}

TEST(OutputFile, ErrorsAboutTheWritePathNameTheTarget) {
  ScratchFolder folder;
  const std::string target = folder.file("take.pcap");
  OutputFile file(target);
  // The write path occurs twice in the text, so replacing just the first occurrence would fail.
  EXPECT_EQ(file.nameTarget(file.writePath() + ": write error; " + file.writePath()),
            target + ": write error; " + target);
}

#if !defined(_WIN32)
TEST(OutputFile, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  ScratchFolder folder;
  const std::string real = folder.file("real.csv"), link = folder.file("link.csv");
  writeAll(real, "old");
  std::filesystem::create_symlink(real, link);
  // Opened by the link's name: a rename onto that name would turn the link into a plain file and
  // leave real.csv with "old".
  OutputFile file(link);
  writeThrough(file, "new");
  file.commit();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readAll(real), "new");
}

TEST(OutputFile, TheReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  ScratchFolder folder;
  const std::string existing = folder.file("existing.csv"), fresh = folder.file("fresh.csv");
  writeAll(existing, "old");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  // The umask belongs to the whole process, so it is fixed for the loop and put back after it.
  // With 022 a new file gets 0666 & ~022 = 0644, which differs from the 0640 set above, so a mode
  // that was not carried over shows.
  const mode_t mask = ::umask(022);
  for (const std::string& target : {existing, fresh}) {
    OutputFile file(target);
    writeThrough(file, "new");
    file.commit();
  }
  ::umask(mask);
  struct stat status{};
  ASSERT_EQ(::stat(existing.c_str(), &status), 0);
  // 07777 drops the file type bits that st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(OutputFile, ADeviceIsWrittenDirectly) {
  OutputFile file("/dev/null");
  // Renaming a finished file over the device would replace it with a regular file, hence the same
  // path here and the device check after the commit.
  EXPECT_EQ(file.writePath(), "/dev/null");
  writeThrough(file, "anything");
  file.commit();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}
#endif

}  // namespace
}  // namespace kestrovalin::testing
