// Golden data read whole, for the suites that compare against it.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <kestrovalin/testing/files.h>

namespace kestrovalin::testing {

// The whole file as bytes; a file that cannot be opened fails the test (and
// gives nothing), since golden data must be there.
inline std::string readGoldenFile(const std::string& path) {
  const bool opened = std::ifstream(pathOf(path), std::ios::binary).is_open();
  EXPECT_TRUE(opened) << "cannot open " << path;
  return opened ? readFile(path) : std::string();
}

}  // namespace kestrovalin::testing
