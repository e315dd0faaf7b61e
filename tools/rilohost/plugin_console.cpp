/*
 * Sends the plugin's standard output and standard error to a file, when one is named, while the
 * host's own messages still reach the original standard error. The constructor saves duplicates of
 * the original descriptors and switches; restore() switches back, from the destructor or after a
 * failed construction. finishPluginStreams() is for the end of the plugin's output,
 * finishMessages() for after the last message.
 */
#include <kestrovalin/rilohost/plugin_console.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/terminal.h>

namespace kestrovalin::rilohost {
namespace fd = host::descriptors;
using fd::kStderr;
using fd::kStdout;

namespace {

// Standard output's buffer while it writes to a console file, and after.
char* consoleFileBuffer() {
  static char buffer[PluginConsole::kConsoleFileBuffer];
  return buffer;
}

}  // namespace

PluginConsole::PluginConsole(const std::string& path)
    : pluginOut_(stdout, path.empty() ? "standard output" : "the plugin console file " + path),
      pluginErr_(stderr, path.empty() ? "standard error" : "the plugin console file " + path),
      consoleName_(path) {
  if (path.empty()) {
    terminal_ = foundation::isTerminal(kStderr);
    return;
  }
  const int file = foundation::openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  // Text buffered so far belongs to the original outputs; left unflushed, it would end up in the
  // file.
  fd::flushStandardStreams();
  savedOut_ = fd::duplicate(kStdout);
  savedErr_ = fd::duplicate(kStderr);
  if (savedErr_ >= 0) {
    if (std::FILE* messages = fd::writingStream(savedErr_)) messages_ = messages;
  }
  // Nothing is redirected until both originals are saved and messages_ has a stream of its own, so
  // restore() can undo a half-made switch.
  if (savedOut_ < 0 || messages_ == stderr || fd::redirect(file, kStdout) < 0 || fd::redirect(file, kStderr) < 0) {
    // Kept first, because the clean-up calls may change errno. The destructor does not run when a
    // constructor throws, hence the explicit restore().
    const int error = errno;
    fd::close(file);
    restore();
    throw std::runtime_error(path + ": cannot redirect the plugin's console: " + std::strerror(error));
  }
  fd::close(file);
  buffered_ = std::setvbuf(stdout, consoleFileBuffer(), _IOFBF, kConsoleFileBuffer) == 0;
  std::setvbuf(messages_, nullptr, _IONBF, 0);
  messagesCheck_ = foundation::StreamCheck(messages_, "standard error");
  // Descriptor 2 leads to the file by now, so the saved one is asked.
  terminal_ = foundation::isTerminal(savedErr_);
}

PluginConsole::~PluginConsole() { restore(); }

void PluginConsole::poll() noexcept {
  pluginOut_.poll();
  pluginErr_.poll();
  messagesCheck_.poll();
}

std::vector<std::string> PluginConsole::finishPluginStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::vector<std::string> failures;
  const std::string out = pluginOut_.finish();
  const std::string err = pluginErr_.finish();
  if (!out.empty()) failures.push_back(out);
  // With a file, both streams name the same file: one message is enough.
  if (!err.empty() && (consoleName_.empty() || out.empty())) failures.push_back(err);
  return failures;
}

std::string PluginConsole::finishMessages() { return messagesCheck_.finish(); }

void PluginConsole::restore() noexcept {
  fd::flushStandardStreams();
  // Has to come before savedOut_ is closed, since that descriptor decides between line and full
  // buffering.
  if (buffered_) {
    // Back to the buffering of the original standard output. The C runtime
    // may keep the buffer (glibc does): it lives as long as the process.
    std::setvbuf(stdout, nullptr, foundation::isTerminal(savedOut_) ? _IOLBF : _IOFBF, BUFSIZ);
    buffered_ = false;
  }
  // The -1 left behind makes a second call skip this block, and likewise the next.
  if (savedOut_ >= 0) {
    fd::redirect(savedOut_, kStdout);
    fd::close(savedOut_);
    savedOut_ = -1;
  }
  if (savedErr_ >= 0) {
    fd::redirect(savedErr_, kStderr);
    if (messages_ != stderr)
      std::fclose(messages_);  // closes savedErr_
    else
      fd::close(savedErr_);
    messages_ = stderr;
    savedErr_ = -1;
  }
}

}  // namespace kestrovalin::rilohost
