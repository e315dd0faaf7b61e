/*
 * Checks two guards for a program's standard streams, on systems other than Windows. StreamCheck
 * watches a stream under a given label: it is polled after writing, and finish() returns the first
 * failure as text, or nothing. ensureStandardDescriptors opens the null device on whichever of
 * descriptors 0 to 2 are closed.
 */
#include <kestrovalin/foundation/standard_streams.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <kestrovalin/testing/child_process.h>

namespace kestrovalin::testing {
namespace {

using foundation::StreamCheck;
using foundation::ensureStandardDescriptors;

#if !defined(_WIN32)
TEST(StreamCheck, NamesTheStreamAndTheReasonOfTheFirstFailure) {
  struct Case {
    const char* name;
    const char* path;
    std::size_t bytes;  // written before finish()
    std::string expected;
  };
  // Ten bytes fit in the stream's buffer, so that failure appears only at a flush after fwrite.
  // 100000 bytes do not fit, so fwrite itself fails, and the reason has to be kept before errno is
  // reset below.
  const Case cases[] = {
      {"nothing written to a full device", "/dev/full", 0, ""},
      {"a buffered write to a full device", "/dev/full", 10, "the CSV: cannot write: No space left on device"},
      {"more than a buffer to a full device", "/dev/full", 100000, "the CSV: cannot write: No space left on device"},
      {"a device that takes everything", "/dev/null", 100000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* stream = std::fopen(c.path, "wb");
    ASSERT_NE(stream, nullptr);
    StreamCheck check(stream, "the CSV");
    const std::string bytes(c.bytes, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    check.poll();
    errno = 0;  // a later, unrelated errno must not become the reason
    EXPECT_EQ(check.finish(), c.expected);
    EXPECT_EQ(std::ferror(stream), 0) << "the error flag is cleared";
    std::fclose(stream);
  }
}

// In a child, since it changes the process's descriptors.
int closedDescriptorsAfterGuard(const std::vector<int>& closed) {
  // The number returned tells which check failed, from 10 for the guard itself to 13 for a
  // descriptor that is not a character device; 0 means that all held.
  Child child([&closed] {
    for (int fd : closed) ::close(fd);
    if (!ensureStandardDescriptors()) return 10;
    for (int fd = 0; fd <= 2; ++fd)
      if (fcntl(fd, F_GETFD) == -1) return 11;
    // A file opened now never takes a standard descriptor.
    const int opened = ::open("/dev/zero", O_RDONLY);
    // open() takes the lowest free number, so 0 to 2 would mean that a standard descriptor was
    // still closed. A failed open, -1, ends here too.
    if (opened <= 2) return 12;
    struct stat status{};
    for (int fd : closed)
      if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 13;
    return 0;
  });
  return child.wait();
}

TEST(EnsureStandardDescriptors, OpensTheNullDeviceOnEachClosedOne) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_EQ(closedDescriptorsAfterGuard(closed), 0);
  }
}
#endif

}  // namespace
}  // namespace kestrovalin::testing
