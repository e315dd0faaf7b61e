#include "rilohost/console_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rilohost {
namespace {

#if defined(_WIN32)
int dupFd(int fd) { return _dup(fd); }
int dup2Fd(int from, int to) { return _dup2(from, to); }
int closeFd(int fd) { return _close(fd); }
long long seekStart(int fd) { return _lseeki64(fd, 0, SEEK_SET); }
int readFd(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
int setBinary(int fd) { return _setmode(fd, _O_BINARY); }
void setMode(int fd, int mode) {
  if (mode != -1) _setmode(fd, mode);
}

int openTemporaryFile() {
  char dir[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "kvc", 0, path) == 0) return -1;
  return _open(path, _O_RDWR | _O_BINARY | _O_CREAT | _O_TRUNC | _O_TEMPORARY, 0600);
}
#else
int dupFd(int fd) { return dup(fd); }
int dup2Fd(int from, int to) { return dup2(from, to); }
int closeFd(int fd) { return close(fd); }
long long seekStart(int fd) { return lseek(fd, 0, SEEK_SET); }
int readFd(int fd, char* buffer, unsigned size) { return static_cast<int>(read(fd, buffer, size)); }
int setBinary(int) { return -1; }
void setMode(int, int) {}

int openTemporaryFile() {
  std::FILE* file = std::tmpfile();
  if (!file) return -1;
  const int fd = dup(fileno(file));
  std::fclose(file);  // the duplicate keeps the unlinked file open
  return fd;
}
#endif

constexpr int kStdout = 1;
constexpr int kStderr = 2;

void flushStreams() noexcept {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  if (seekStart(fd) < 0) throw std::runtime_error(std::string("console capture: seek failed: ") + std::strerror(errno));
  char buffer[4096];
  for (;;) {
    const int n = readFd(fd, buffer, sizeof buffer);
    if (n < 0) throw std::runtime_error(std::string("console capture: read failed: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("console capture: ") + step + ": " + std::strerror(errno));
}

}  // namespace

ConsoleCapture::ConsoleCapture(Mode mode) : mode_(mode) {
  flushStreams();
  outFile_ = openTemporaryFile();
  if (outFile_ < 0) fail("cannot create a temporary file");
  if (mode_ == Mode::Separate) {
    errFile_ = openTemporaryFile();
    if (errFile_ < 0) {
      closeFd(outFile_);
      fail("cannot create a temporary file");
    }
  }
  savedOut_ = dupFd(kStdout);
  savedErr_ = dupFd(kStderr);
  if (savedOut_ < 0 || savedErr_ < 0) {
    restore();
    fail("cannot duplicate the standard streams");
  }
  active_ = true;
  if (dup2Fd(outFile_, kStdout) < 0 || dup2Fd(errFile_ >= 0 ? errFile_ : outFile_, kStderr) < 0) {
    restore();
    fail("cannot redirect the standard streams");
  }
  savedOutMode_ = setBinary(kStdout);
  savedErrMode_ = setBinary(kStderr);
}

ConsoleCapture::~ConsoleCapture() { restore(); }

CapturedConsole ConsoleCapture::finish() {
  flushStreams();
  restore();
  CapturedConsole captured{readAll(outFile_), readAll(errFile_)};
  closeFd(outFile_);
  outFile_ = -1;
  if (errFile_ >= 0) closeFd(errFile_);
  errFile_ = -1;
  return captured;
}

void ConsoleCapture::restore() noexcept {
  if (active_) {
    flushStreams();
    setMode(kStdout, savedOutMode_);
    setMode(kStderr, savedErrMode_);
    dup2Fd(savedOut_, kStdout);
    dup2Fd(savedErr_, kStderr);
    active_ = false;
  }
  if (savedOut_ >= 0) closeFd(savedOut_);
  if (savedErr_ >= 0) closeFd(savedErr_);
  savedOut_ = savedErr_ = -1;
}

}  // namespace rilohost
