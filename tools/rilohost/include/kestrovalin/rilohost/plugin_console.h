#pragma once
// Where the plugin's console lines and the tool's own messages go.
//
// Without a file, the plugin writes to the process's standard output and
// standard error as in the real host, and the tool's messages go to standard
// error. With a file, file descriptors 1 and 2 are pointed at that file for
// the lifetime of the object (the plugin writes through the C runtime shared
// with the host, so both streams are flushed before each switch), and the
// tool's messages go to a duplicate of the original standard error.
//
// One object at a time per process; not thread-safe.
#include <cstdio>
#include <string>

namespace kestrovalin::rilohost {

class PluginConsole {
 public:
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

 private:
  void restore() noexcept;

  std::FILE* messages_ = stderr;
  bool terminal_ = false;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

}  // namespace kestrovalin::rilohost
