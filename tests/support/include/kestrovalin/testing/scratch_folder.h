// A fresh folder per test (and, from files.h, whole files read and written
// in one call).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <kestrovalin/testing/files.h>

#if defined(_WIN32)
#include <process.h>
#define KV_SCRATCH_PID _getpid()
#else
#include <unistd.h>
#define KV_SCRATCH_PID getpid()
#endif

namespace kestrovalin::testing {

// A fresh folder, named after the test, the process (so that suites of
// builds testing at the same time never share one) and its place among the
// process's folders (so that folders of one test never share one either),
// removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<unsigned> made{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kv_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(KV_SCRATCH_PID) + "_" + std::to_string(++made);
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';  // parameterised tests: "Suite/Case/0"
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The UTF-8 path of `name` (UTF-8) in the folder.
  std::string file(const std::string& name) const { return (path_ / pathOf(name)).u8string(); }
  const std::filesystem::path& path() const { return path_; }

  // The names in the folder (UTF-8), sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) found.push_back(entry.path().filename().u8string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrovalin::testing
