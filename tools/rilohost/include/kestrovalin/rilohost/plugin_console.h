#pragma once
// Where the plugin's console lines and the tool's own messages go.
//
// Without a file, the plugin writes to the process's standard output and
// standard error as in the real host, and the tool's messages go to standard
// error. With a file, file descriptors 1 and 2 are pointed at that file for
// the lifetime of the object (the plugin writes through the C runtime shared
// with the host, so both streams are flushed before each switch), and the
// tool's messages go to a duplicate of the original standard error. The
// plugin's standard output then writes to the file through a buffer of
// kConsoleFileBuffer bytes instead of the C runtime's few kilobytes: every
// write is a system call, and under Wine a costly one. Standard error stays
// unit-buffered and tied to standard output, so the lines keep their order.
//
// The file is written in place, not through a temporary file: it is a log
// that users follow while it grows, and it may be a pipe or /dev/null. It is
// created (or truncated) only when this object is made, which the commands do
// after every check passed and every other output was prepared.
//
// Every write is checked: the plugin's own writes through the shared C
// runtime (it ignores their failures, as it must), and the tool's messages.
//
// One object at a time per process; not thread-safe.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/foundation/standard_streams.h>

namespace kestrovalin::rilohost {

class PluginConsole {
 public:
  static constexpr std::size_t kConsoleFileBuffer = 256 * 1024;

  // Throws std::runtime_error naming `path` when it cannot be created or the
  // descriptors cannot be switched.
  explicit PluginConsole(const std::string& path);
  ~PluginConsole();
  PluginConsole(const PluginConsole&) = delete;
  PluginConsole& operator=(const PluginConsole&) = delete;

  // The tool's message stream; valid while this object lives.
  std::FILE* messages() const noexcept { return messages_; }
  // Whether messages() is a terminal (for progress and status lines).
  bool messagesAreTerminal() const noexcept { return terminal_; }

  // Notes write failures of the plugin's streams so far with their reason.
  // Cheap: call after each packet.
  void poll() noexcept;
  // Flushes the plugin's streams (the console file, or standard output and
  // standard error) and returns one message per stream a write to which
  // failed, naming the stream and the reason.
  std::vector<std::string> finishPluginStreams();
  // Flushes the message stream: "" when every message reached it, else a
  // message naming standard error and the reason.
  std::string finishMessages();

 private:
  void restore() noexcept;

  std::FILE* messages_ = stderr;
  bool terminal_ = false;
  int savedOut_ = -1;
  int savedErr_ = -1;
  foundation::StreamCheck pluginOut_;
  foundation::StreamCheck pluginErr_;
  foundation::StreamCheck messagesCheck_{stderr, "standard error"};
  std::string consoleName_;  // with a file: what messages call it
  bool buffered_ = false;  // standard output writes through consoleFileBuffer()
};

}  // namespace kestrovalin::rilohost
