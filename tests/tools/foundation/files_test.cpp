/*
 * Checks the file helpers on real files in scratch folders and on the null device. Files are
 * opened as descriptors or as streams, written, closed and then read back by path, so the content
 * checks do not depend on unflushed buffers. Failed calls are judged by their return value
 * together with errno. A descriptor turned into a stream is closed through that stream alone.
 */
#include <kestrovalin/foundation/files.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <kestrovalin/testing/files.h>
#include <kestrovalin/testing/scratch_folder.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::testing {
namespace {

// Closes fd even when the write failed: the close stands first in the condition, so && cannot skip
// it. A short write counts as failure and is not retried, which suits the few bytes written here.
bool writeAndClose(int fd, const std::string& bytes) {
#if defined(_WIN32)
  const bool written = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
  return _close(fd) == 0 && written;
#else
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
#endif
}

// A file opened to be written from its start holds only what was written
// after, whatever it held before; and it may be a device.
TEST(Files, OpeningForWritingCreatesOrEmptiesTheFile) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
  };
  // "longer" is the case that proves the emptying: writing "new" over "older and longer data"
  // without truncation would leave "newer and longer data".
  const Case cases[] = {{"missing", nullptr}, {"empty", ""}, {"longer", "older and longer data"}, {"shorter", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string descriptorPath = folder.file("descriptor.txt");
    const std::string streamPath = folder.file("stream.txt");
    // An empty string still creates both files; only nullptr leaves them missing. Each way of
    // opening has its own file, so the second does not meet what the first wrote.
    if (c.before != nullptr) {
      writeFile(descriptorPath, c.before);
      writeFile(streamPath, c.before);
    }
    // O_CREAT needs the mode argument; the umask still takes bits away from 0666.
    const int fd = foundation::openDescriptor(descriptorPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << descriptorPath;
    ASSERT_TRUE(writeAndClose(fd, "new"));
    EXPECT_EQ(readFile(descriptorPath), "new");

    std::FILE* stream = foundation::openFile(streamPath, "wb");
    ASSERT_NE(stream, nullptr) << streamPath;
    ASSERT_EQ(std::fwrite("new", 1, 3, stream), 3u);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(streamPath), "new");
  }
#if defined(_WIN32)
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  // The same flags as for a plain file: creating and truncating must not make the open fail on a
  // device.
  const int fd = foundation::openDescriptor(device, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0) << device;
  EXPECT_TRUE(writeAndClose(fd, "discarded"));
  std::FILE* stream = foundation::openFile(device, "wb");
  ASSERT_NE(stream, nullptr) << device;
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST(Files, ADescriptorBecomesAStreamThatOwnsIt) {
  ScratchFolder folder;
  const std::string path = folder.file("stream.txt");
  writeFile(path, "older data");
  const int fd = foundation::openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0) << path;
  // From here fd must not be closed separately, since its number could by then belong to another
  // open file.
  std::FILE* stream = foundation::streamOnDescriptor(fd, "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_GE(std::fputs("through the stream", stream), 0);
  ASSERT_EQ(std::fclose(stream), 0);  // closes fd too
  EXPECT_EQ(readFile(path), "through the stream");
}

TEST(Files, OpeningAMissingFolderFailsWithTheReason) {
  ScratchFolder folder;
  const std::string path = folder.file("missing/file.txt");
  // Cleared before each call because a successful call need not reset errno, and an ENOENT left
  // from earlier would pass the check.
  errno = 0;
  // O_CREAT makes the file but not its parent folder, so the open fails with ENOENT.
  EXPECT_LT(foundation::openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(foundation::openFile(path, "wb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A file's data is flushed to the disk by its name, whether a writer still
// holds it open or not; a file that is not there is an error with the reason.
TEST(Files, FlushingAFileToTheDiskNeedsTheFile) {
  ScratchFolder folder;
  const std::string path = folder.file("data.csv");
  std::FILE* stream = foundation::openFile(path, "wb");
  ASSERT_NE(stream, nullptr) << path;
  ASSERT_EQ(std::fwrite("row\n", 1, 4, stream), 4u);
  // Moves the row out of the stream's own buffer first: flushToDisk() gets only the path and
  // cannot reach bytes still held by this stream.
  ASSERT_EQ(std::fflush(stream), 0);
  EXPECT_TRUE(foundation::flushToDisk(path)) << "open: " << std::strerror(errno);
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_TRUE(foundation::flushToDisk(path)) << "closed: " << std::strerror(errno);
  EXPECT_EQ(readFile(path), "row\n");
  errno = 0;
  EXPECT_FALSE(foundation::flushToDisk(folder.file("missing.csv")));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kestrovalin::testing
