#pragma once
// An output file that appears under its own name only when it is complete,
// and whose data is never deleted by the tool that wrote it.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrovalin::foundation {

// A write, rename or close of an output failed; what() names the file and
// the system's reason.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output that the run must not start with (exit status 2): what() names
// the file, the reason and what to do.
class OutputRefused : public OutputError {
 public:
  using OutputError::OutputError;
};

// "take.csv" -> "take.csv.partial": where an output grows until it is
// complete.
std::string partialPath(const std::string& target);

// 8852 -> "8,852", for counts in messages.
std::string groupedCount(std::uint64_t count);

// Whether `target` can take an output, checked before a run starts. Throws
// OutputRefused naming it when its folder is missing, is not a folder or is
// read-only, when it is a folder or a read-only file, when its partial file
// (partialPath) is left from an earlier run, or, on Windows, when another
// program holds it open in a way that would stop the final rename.
// `howToUseLeftover`, when not empty, ends the message about a leftover
// partial file (for example how to replay a partial recording). Devices
// and pipes pass: they are written directly, except the names Windows
// reserves for devices (refuseDeviceName).
void checkOutputTarget(const std::string& target, const std::string& howToUseLeftover = {});

// On Windows, throws OutputRefused naming `target` when its last component
// is a reserved device name (isWindowsDeviceName: "con.txt", "COM1.csv"),
// which opens a device instead of a file; NUL passes. Does nothing
// elsewhere, where such names are ordinary files. Opens nothing.
void refuseDeviceName(const std::string& target);

// Runs every step in order (each checks or opens one output), so that one
// refusal names every problem: throws Refusal for `command` ("rilohost
// replay") with the message of each OutputRefused, in the steps' order, when
// any step threw one. Any other exception of a step passes at once.
void refuseOutputs(const std::string& command, const std::vector<std::function<void()>>& steps);

// The target is a regular file or does not exist yet: the data goes to the
// visible file partialPath(target) beside it (the same folder, so the same
// file system), which commit() renames over the target. Until then an
// existing target is untouched. The partial file is never removed once it
// holds data: a run that fails, is stopped or is killed leaves it for the
// user, and the next run with the same target refuses to start until it
// has been moved away.
//
// A target that exists and is not a regular file (/dev/null, a pipe, a
// terminal) is written directly: there is nothing to replace.
//
// The committed file gets the mode of the file it replaces, or the mode a
// newly created file gets (0666 less the umask). Not thread-safe.
class OutputFile {
 public:
  // Checks the target (checkOutputTarget) and creates its partial file,
  // empty. Throws OutputRefused, or OutputError when the partial file
  // cannot be created.
  explicit OutputFile(std::string target, const std::string& howToUseLeftover = {});
  // Leaves the partial file, withdrawn only when it is still empty
  // (withdrawIfEmpty()): a run that stops before writing anything leaves
  // nothing behind that would stop the next one.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path the user named.
  const std::string& target() const noexcept { return target_; }
  // The path to open for writing ("wb"): the partial file, or the target
  // itself when it is written directly.
  const std::string& writePath() const noexcept { return writePath_; }
  // True while the data is in the partial file (before commit()).
  bool partial() const noexcept { return partial_; }

  // Call after the writer closed the file without error: makes the data
  // durable and renames the partial file over the target. Throws
  // OutputError naming both files and the reason; the target is then as it
  // was and the partial file stays.
  void commit();

  // For a run that wrote nothing at all: removes the partial file when it
  // is still empty, so that the target stays as it was and no leftover
  // blocks the next run. A partial file that holds any byte is kept.
  // Returns true when it was removed. Never throws.
  bool withdrawIfEmpty() noexcept;

 private:
  std::string target_;
  std::string writePath_;
  std::string replaced_;  // the file commit() replaces: the target, links resolved
  bool partial_ = false;  // writePath_ is the partial file until commit()
  bool existed_ = false;
  unsigned mode_ = 0;
};

}  // namespace kestrovalin::foundation
