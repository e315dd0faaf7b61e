/*
 * Points descriptors 1 and 2 at temporary files and later reads those files back as strings. The
 * constructor flushes, opens the files, keeps duplicates of the original streams and then
 * redirects. finish() flushes again, puts the originals back through restore() and only then reads
 * the files. The destructor calls restore() too, which does nothing once the streams are back.
 */
#include <kestrovalin/host/console_capture.h>

#include <kestrovalin/host/descriptors.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::host {
namespace {

namespace fd = descriptors;

#if defined(_WIN32)
long long seekStart(int fd) { return _lseeki64(fd, 0, SEEK_SET); }
int readFd(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
int setBinary(int fd) { return _setmode(fd, _O_BINARY); }
void setMode(int fd, int mode) {
  if (mode != -1) _setmode(fd, mode);
}

// GetTempFileNameA creates the file to reserve its name, so it is reopened here; _O_TEMPORARY
// deletes it when its last descriptor is closed.
int openTemporaryFile() {
  char dir[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "kvc", 0, path) == 0) return -1;
  return _open(path, _O_RDWR | _O_BINARY | _O_CREAT | _O_TRUNC | _O_TEMPORARY, 0600);
}
#else
long long seekStart(int fd) { return lseek(fd, 0, SEEK_SET); }
int readFd(int fd, char* buffer, unsigned size) { return static_cast<int>(read(fd, buffer, size)); }
// POSIX descriptors have no text mode, so there is nothing to switch; -1 stands for "no mode to
// restore".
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

using fd::kStderr;
using fd::kStdout;

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  // The redirected descriptor shares its file position with this one, so after the writes it
  // stands at the end of the text.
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
  fd::flushStandardStreams();
  outFile_ = openTemporaryFile();
  if (outFile_ < 0) fail("cannot create a temporary file");
  if (mode_ == Mode::Separate) {
    errFile_ = openTemporaryFile();
    if (errFile_ < 0) {
      fd::close(outFile_);
      fail("cannot create a temporary file");
    }
  }
  savedOut_ = fd::duplicate(kStdout);
  savedErr_ = fd::duplicate(kStderr);
  if (savedOut_ < 0 || savedErr_ < 0) {
    // active_ is still false here, so this only closes whichever duplicate was made.
    restore();
    fail("cannot duplicate the standard streams");
  }
  // Set before redirecting, so that restore() also undoes a redirection that succeeded for stdout
  // and then failed for stderr.
  active_ = true;
  // When merged, errFile_ stays -1 and both streams share one open file and one position, so their
  // writes follow each other instead of overwriting.
  if (fd::redirect(outFile_, kStdout) < 0 || fd::redirect(errFile_ >= 0 ? errFile_ : outFile_, kStderr) < 0) {
    restore();
    fail("cannot redirect the standard streams");
  }
  savedOutMode_ = setBinary(kStdout);
  savedErrMode_ = setBinary(kStderr);
}

ConsoleCapture::~ConsoleCapture() { restore(); }

CapturedConsole ConsoleCapture::finish() {
  fd::flushStandardStreams();
  restore();
  CapturedConsole captured{readAll(outFile_), readAll(errFile_)};
  fd::close(outFile_);
  outFile_ = -1;
  if (errFile_ >= 0) fd::close(errFile_);
  errFile_ = -1;
  return captured;
}

void ConsoleCapture::restore() noexcept {
  if (active_) {
    // Text still buffered must reach the capture file before the descriptors point back at the
    // original streams.
    fd::flushStandardStreams();
    setMode(kStdout, savedOutMode_);
    setMode(kStderr, savedErrMode_);
    fd::redirect(savedOut_, kStdout);
    fd::redirect(savedErr_, kStderr);
    active_ = false;
  }
  if (savedOut_ >= 0) fd::close(savedOut_);
  if (savedErr_ >= 0) fd::close(savedErr_);
  savedOut_ = savedErr_ = -1;
}

}  // namespace kestrovalin::host
