// Makes one allocation fail on purpose, so that tests can see how code
// reports running out of memory. Linked into a test executable, it replaces
// the global operator new of that executable.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <kestrovalin/capture/capture.h>

namespace kestrovalin::testing {

// The next allocation through operator new, from any thread, throws
// std::bad_alloc; later ones succeed again.
void failNextAllocation() noexcept;

// Takes back a failNextAllocation() that no allocation has met yet; true when
// there was one.
bool takeBackAllocationFailure() noexcept;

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

}  // namespace kestrovalin::testing
