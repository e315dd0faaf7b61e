/*
 * Checks refuseSameFiles, which takes labelled inputs and outputs and throws SameFileError when an
 * output is the same file as an input or as another output. Each case of a table sets up its own
 * scratch folder, names paths in it and says whether the call must throw; the input's bytes are
 * compared before and after. A second test, left out on Windows, looks for folders on different
 * file systems that share a file number.
 */
#include <kestrovalin/foundation/same_file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <kestrovalin/testing/scratch_folder.h>

namespace kestrovalin::testing {
namespace {

using foundation::SameFileError;
using foundation::refuseSameFiles;

namespace fs = std::filesystem;

// Each case names an input and two outputs as a user might spell them;
// `refused` says whether the command must be refused.
struct Case {
  const char* name;
  std::function<void(const ScratchFolder&)> setUp;
  std::string input, first, second;  // relative to the folder; "" for none
  bool refused;
  const char* mentions;  // in the message when refused; TAKE: the input's path
};

// The rows cover both ways in which names can meet. A hard link gives one file two unrelated
// names, so comparing paths is not enough. Of "a.csv" and "./a.csv" neither exists yet, so there
// is no file to look up and the match has to come from the paths.
std::vector<Case> cases() {
  const auto capture = [](const ScratchFolder& f) { writeFile(f.file("take.pcap"), "capture bytes"); };
  const auto none = [](const ScratchFolder&) {};
  std::vector<Case> all = {
      {"output is the input", capture, "take.pcap", "take.pcap", "", true, "--csv 'TAKE' is the same file as CAPTURE"},
      {"through a folder and back", capture, "take.pcap", "sub/../take.pcap", "",
       true, "is the same file as CAPTURE 'TAKE'"},
      {"a hard link", [](const ScratchFolder& f) {
         writeFile(f.file("take.pcap"), "capture bytes");
         fs::create_hard_link(f.file("take.pcap"), f.file("hard.pcap"));
       }, "take.pcap", "hard.pcap", "", true, "same file"},
      {"two outputs, one not yet there", none, "", "a.csv", "./a.csv", true, "each output needs a file of its own"},
      {"different files", capture, "take.pcap", "a.csv", "b.csv", false, ""},
      {"same name in other folders", [](const ScratchFolder& f) {
         fs::create_directories(f.file("x"));
         fs::create_directories(f.file("y"));
       }, "", "x/a.csv", "y/a.csv", false, ""},
      {"a copy is another file", [](const ScratchFolder& f) {
         writeFile(f.file("take.pcap"), "capture bytes");
         writeFile(f.file("copy.pcap"), "capture bytes");
       }, "take.pcap", "copy.pcap", "", false, ""},
  };
#if !defined(_WIN32)
  all.push_back({"a symbolic link to the input", [](const ScratchFolder& f) {
                   writeFile(f.file("take.pcap"), "capture bytes");
                   fs::create_symlink(f.file("take.pcap"), f.file("link.pcap"));
                 }, "take.pcap", "link.pcap", "", true, "same file"});
  // Neither a.csv exists, but both folders are the same one, so the second output would overwrite
  // the first.
  all.push_back({"a link to a folder on the way", [](const ScratchFolder& f) {
                   fs::create_directories(f.file("real"));
                   fs::create_directory_symlink(f.file("real"), f.file("alias"));
                 }, "", "real/a.csv", "alias/a.csv", true, "each output needs a file of its own"});
  // Outputs sent to /dev/null cannot overwrite each other, so naming it twice is allowed.
  all.push_back({"devices are never the same file", none, "", "/dev/null", "/dev/null", false, ""});
#endif
  return all;
}

// Leaves an empty path, which stands for none, and an absolute one such as /dev/null as they are;
// others are placed in the scratch folder.
std::string inFolder(const ScratchFolder& folder, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return folder.file(path);
}

TEST(RefuseSameFiles, ComparesFilesHoweverTheyAreSpelled) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    // Made for every case, because "sub/../take.pcap" can only be followed when sub exists.
    fs::create_directories(folder.file("sub"));
    c.setUp(folder);
    const std::string before = c.input.empty() ? "" : readFile(inFolder(folder, c.input));
    // Stays empty when nothing is thrown, and so doubles as the record of whether the call was
    // refused.
    std::string message;
    try {
      // A missing input or second output is still passed, as an empty path under its label, so
      // empty paths must not be taken for files.
      refuseSameFiles({{"CAPTURE", inFolder(folder, c.input)}},
                      {{"--csv", inFolder(folder, c.first)}, {"--record", inFolder(folder, c.second)}});
    } catch (const SameFileError& error) {
      message = error.what();
    }
    EXPECT_EQ(!message.empty(), c.refused) << message;
    if (c.refused) {
      std::string expected = c.mentions;
      // The scratch folder's path is known only at run time, so the table writes TAKE and its four
      // letters are replaced here. Rows without it are searched for as they stand.
      const std::size_t take = expected.find("TAKE");
      if (take != std::string::npos) expected.replace(take, 4, folder.file("take.pcap"));
      EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    if (!c.input.empty()) {
      EXPECT_EQ(readFile(inFolder(folder, c.input)), before);
    }
  }
}

#if !defined(_WIN32)
// The roots of two file systems share a file number (procfs and sysfs both
// number theirs 1); each is its own file, told apart by the device.
TEST(RefuseSameFiles, TheSameFileNumberOnTwoFileSystemsIsTwoFiles) {
  std::vector<std::pair<std::string, struct stat>> roots;
  for (const char* root : {"/", "/proc", "/sys", "/dev", "/dev/shm", "/dev/pts", "/run", "/tmp"}) {
    struct stat status{};
    if (::stat(root, &status) == 0) roots.push_back({root, status});
  }
  const std::pair<std::string, struct stat>* first = nullptr;
  const std::pair<std::string, struct stat>* second = nullptr;
  // Finds the first pair with equal file numbers on different devices. The loops run on to the
  // end, and the test for nullptr keeps a later pair from replacing the first. The pointers stay
  // valid because roots no longer grows.
  for (const auto& a : roots)
    for (const auto& b : roots)
      if (first == nullptr && a.second.st_ino == b.second.st_ino && a.second.st_dev != b.second.st_dev) {
        first = &a;
        second = &b;
      }
  if (first == nullptr) GTEST_SKIP() << "no two file systems here whose roots share a file number";
  SCOPED_TRACE(first->first + " and " + second->first);
  EXPECT_NO_THROW(refuseSameFiles({{"CAPTURE", first->first}}, {{"--csv", second->first}}));
  EXPECT_NO_THROW(refuseSameFiles({}, {{"--csv", first->first}, {"--record", second->first}}));
  // The counter-check: the same root spelled with "/." agrees in device as well as number, and
  // must still be refused.
  EXPECT_THROW(refuseSameFiles({{"CAPTURE", first->first}}, {{"--csv", first->first + "/."}}), SameFileError);
}
#endif

}  // namespace
}  // namespace kestrovalin::testing
