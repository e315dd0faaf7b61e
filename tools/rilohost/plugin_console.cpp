#include "plugin_console.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rilohost::cli {
namespace {

#if defined(_WIN32)
int openForWriting(const char* path) { return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE); }
int dupFd(int fd) { return _dup(fd); }
int dup2Fd(int from, int to) { return _dup2(from, to); }
int closeFd(int fd) { return _close(fd); }
bool terminalFd(int fd) { return _isatty(fd) != 0; }
std::FILE* openStream(int fd) { return _fdopen(fd, "w"); }
#else
int openForWriting(const char* path) { return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
int dupFd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int dup2Fd(int from, int to) { return dup2(from, to); }
int closeFd(int fd) { return close(fd); }
bool terminalFd(int fd) { return isatty(fd) != 0; }
std::FILE* openStream(int fd) { return fdopen(fd, "w"); }
#endif

constexpr int kStdout = 1;
constexpr int kStderr = 2;

void flushStreams() noexcept {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

PluginConsole::PluginConsole(const std::string& path) {
  if (path.empty()) {
    terminal_ = terminalFd(kStderr);
    return;
  }
  const int file = openForWriting(path.c_str());
  if (file < 0) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  flushStreams();
  savedOut_ = dupFd(kStdout);
  savedErr_ = dupFd(kStderr);
  if (savedErr_ >= 0) {
    if (std::FILE* messages = openStream(savedErr_)) messages_ = messages;
  }
  if (savedOut_ < 0 || messages_ == stderr || dup2Fd(file, kStdout) < 0 || dup2Fd(file, kStderr) < 0) {
    const int error = errno;
    closeFd(file);
    restore();
    throw std::runtime_error(path + ": cannot redirect the plugin's console: " + std::strerror(error));
  }
  closeFd(file);
  std::setvbuf(messages_, nullptr, _IONBF, 0);
  terminal_ = terminalFd(savedErr_);
}

PluginConsole::~PluginConsole() { restore(); }

void PluginConsole::restore() noexcept {
  flushStreams();
  if (savedOut_ >= 0) {
    dup2Fd(savedOut_, kStdout);
    closeFd(savedOut_);
    savedOut_ = -1;
  }
  if (savedErr_ >= 0) {
    dup2Fd(savedErr_, kStderr);
    if (messages_ != stderr)
      std::fclose(messages_);  // closes savedErr_
    else
      closeFd(savedErr_);
    messages_ = stderr;
    savedErr_ = -1;
  }
}

}  // namespace rilohost::cli
