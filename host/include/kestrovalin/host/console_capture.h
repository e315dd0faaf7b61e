#pragma once
// Captures what the process writes to standard output and standard error
// (file descriptors 1 and 2) between construction and finish(): the plugin's
// console lines, which it writes through the C runtime shared with the host.
//
// Bytes are captured untranslated (binary mode on Windows). Not thread-safe:
// one capture at a time, and nothing else may redirect the descriptors.
#include <string>

namespace kestrovalin::host {

struct CapturedConsole {
  std::string out;  // standard output; everything when merged
  std::string err;  // standard error; empty when merged
};

class ConsoleCapture {
 public:
  enum class Mode {
    Separate,  // each stream to its own file
    Merged,    // both to one file: shows the order of lines across streams
  };

  // Flushes both streams, then redirects them. Throws std::runtime_error
  // naming the step that failed.
  explicit ConsoleCapture(Mode mode = Mode::Separate);
  ~ConsoleCapture();  // restores the streams if finish() was not called
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Flushes, restores the original streams and returns what was written.
  CapturedConsole finish();

 private:
  void restore() noexcept;

  Mode mode_;
  int savedOut_ = -1;
  int savedErr_ = -1;
  int outFile_ = -1;
  int errFile_ = -1;
  int savedOutMode_ = 0;
  int savedErrMode_ = 0;
  bool active_ = false;
};

}  // namespace kestrovalin::host
