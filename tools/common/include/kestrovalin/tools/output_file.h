#pragma once
// An output file that is written in full or not at all.
#include <stdexcept>
#include <string>

namespace kestrovalin::tools {

// A write, rename or close of an output failed; what() names the file and
// the system's reason.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The target is a regular file or does not exist yet: the data goes to a
// temporary file beside it (same folder, so same file system), which commit()
// renames over the target. Until then an existing target is untouched, so a
// run that fails, is killed or never gets to write leaves the file it had; a
// discarded or destroyed OutputFile removes its temporary file.
//
// A target that exists and is not a regular file (/dev/null, a pipe, a
// terminal) is written directly: there is nothing to replace.
//
// The committed file gets the mode of the file it replaces, or the mode a
// newly created file gets (0666 less the umask). Not thread-safe.
class OutputFile {
 public:
  // Creates the temporary file. Throws OutputError naming `target` when it
  // cannot, or when `target` is a directory.
  explicit OutputFile(std::string target);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path the user named: for messages.
  const std::string& target() const noexcept { return target_; }
  // The path to open for writing ("wb"): the temporary file, or the target
  // itself when it is written directly.
  const std::string& writePath() const noexcept { return writePath_; }

  // `message` (a writer's error about writePath()) with every mention of the
  // write path replaced by the target, so that users read the name they gave.
  std::string nameTarget(std::string message) const;

  // Call after the writer closed the file without error: makes the data
  // durable and renames it over the target. Throws OutputError naming the
  // target; the target is then unchanged and the temporary file removed.
  void commit();
  // Removes the temporary file; the target stays as it was. Never throws.
  void discard() noexcept;

 private:
  std::string target_;
  std::string writePath_;
  std::string replaced_;    // the file commit() replaces: the target, links resolved
  bool temporary_ = false;  // writePath_ is ours until commit() or discard()
  bool existed_ = false;
  unsigned mode_ = 0;
};

}  // namespace kestrovalin::tools
