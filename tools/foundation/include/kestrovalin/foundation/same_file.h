#pragma once
// Refusing an output that would overwrite an input or another output.
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrovalin::foundation {

// A file a command names, with the option or argument that named it
// ("--csv", "CAPTURE"), for messages.
struct NamedFile {
  std::string role;
  std::string path;
};

// Two named files are the same file: the command must not start (usage
// status 2). what() names both roles and paths.
class SameFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws SameFileError when an output is the same file as an input, or as
// another output, however each is spelled: files that exist are compared by
// device and file number (a symbolic or hard link is the file it reaches),
// outputs still to be created by their absolute path with links in the
// existing part resolved. Devices, pipes and sockets (/dev/null, /dev/stdout
// on a terminal) are never compared: writing to one destroys nothing.
// Empty paths are skipped. Opens nothing for writing.
void refuseSameFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// The same check for a command's command line: throws UsageError(`command`,
// the SameFileError's what()) instead.
void refuseSameFiles(const std::string& command, const std::vector<NamedFile>& inputs,
                     const std::vector<NamedFile>& outputs);

}  // namespace kestrovalin::foundation
