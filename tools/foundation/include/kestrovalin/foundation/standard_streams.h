#pragma once
// The standard descriptors and checked writes to C streams.
#include <cstdio>
#include <string>

namespace kestrovalin::foundation {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// so that no file the tool opens later lands on one of them (where the
// plugin's console or a redirection would write into it), and on POSIX
// ignores SIGPIPE, so that a closed pipe (`| head`) is a failed write the
// tool reports (EPIPE) while it finishes its files. Call first in main().
// Returns false when a descriptor could not be opened; the tool must then
// stop, since any later open may take its place.
bool ensureStandardDescriptors() noexcept;

// Watches a C stream that other code (the plugin, through the shared C
// runtime) also writes to, and keeps the reason of the first failed write.
class StreamCheck {
 public:
  // `name`: the stream as messages name it ("standard output",
  // "the plugin console file console.txt").
  StreamCheck(std::FILE* stream, std::string name) noexcept;

  // Notes a failure that happened since the last call, with the current
  // errno as its reason. Cheap (inline, and on glibc a look at the error
  // flag without taking the stream's lock): call after each step that
  // writes, on the thread that writes to the stream.
  void poll() noexcept {
#if defined(__GLIBC__)
    const bool error = ferror_unlocked(stream_) != 0;
#else
    const bool error = std::ferror(stream_) != 0;
#endif
    if (!failed_ && error) noteFailure();
  }

  // Flushes the stream and returns "" when every write so far succeeded;
  // otherwise "<name>: cannot write: <reason>" (the first failure's reason).
  // Clears the stream's error flag, so that a stream reused for another file
  // starts clean.
  std::string finish() noexcept;

 private:
  void noteFailure() noexcept;

  std::FILE* stream_;
  std::string name_;
  bool failed_ = false;
  int error_ = 0;
};

// The exit status of a tool whose run ended with `status`: flushes standard
// output and standard error, and when a write to either failed, says so on
// standard error as "<tool>: <stream>: cannot write: <reason>" and returns 1.
// Call last in main().
int checkedExitStatus(const char* tool, int status) noexcept;

}  // namespace kestrovalin::foundation
