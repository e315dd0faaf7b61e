// Capture readers and writers when an allocation fails on purpose
// (kestrovalin/testing/failing_allocation.h).
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/testing/failing_allocation.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::testing {

// Reads the first packet of the capture at `path`, then the second with its
// allocation failing: what the reader says then. Fails the test when the
// second read does not fail, or does not need an allocation.
inline std::string errorOfSecondReadOutOfMemory(const std::string& path) {
  auto reader = capture::openCapture(path);
  capture::CapturedPacket packet;
  EXPECT_TRUE(reader->next(packet));
  failNextAllocation();
  std::string error;
  try {
    reader->next(packet);
    ADD_FAILURE() << "no error";
  } catch (const capture::CaptureError& e) {
    error = e.what();
  }
  EXPECT_FALSE(takeBackAllocationFailure());
  return error;
}

// The descriptor that opening a file gets now: the lowest free one (the C
// runtime's on Windows). -1 when `path` cannot be opened.
inline int lowestFreeDescriptor(const std::string& path) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd >= 0) _close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
#endif
  return fd;
}

// Runs `open` (which returns what it opened, its owner) with its first
// allocation failing, then its second, and so on until it needs fewer: each
// time it must throw std::bad_alloc or CaptureError, or open all the same,
// and leave no descriptor open once what it opened is gone. `probe`: a file
// to open for lowestFreeDescriptor().
template <typename Open>
void expectNoDescriptorLeftByAFailingAllocation(const std::string& probe, Open&& open) {
  const int free = lowestFreeDescriptor(probe);
  ASSERT_GE(free, 0) << probe;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    bool met = true;
    failAllocation(n);
    try {
      auto opened = open();
      met = !takeBackAllocationFailure();
    } catch (const std::bad_alloc&) {
      met = !takeBackAllocationFailure();
    } catch (const capture::CaptureError&) {
      met = !takeBackAllocationFailure();
    }
    ASSERT_EQ(lowestFreeDescriptor(probe), free) << "a descriptor was left open";
    if (!met) {
      EXPECT_GT(n, 1u) << "the open allocates nothing";
      return;
    }
  }
}

}  // namespace kestrovalin::testing
