/*
 * Maps each wrapper to its Windows or POSIX call, and empties the C++ and C output buffers so that
 * a redirection splits no pending text.
 */
#include <kestrovalin/host/descriptors.h>

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::host::descriptors {

#if defined(_WIN32)
int duplicate(int fd) { return _dup(fd); }
int redirect(int from, int to) { return _dup2(from, to); }
int close(int fd) { return _close(fd); }
std::FILE* writingStream(int fd) { return _fdopen(fd, "w"); }
int openForWriting(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
#else
// The 3 is the lowest number allowed for the copy, so it cannot land on a standard stream's
// descriptor that happens to be closed.
int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int redirect(int from, int to) { return dup2(from, to); }
// Without the leading :: this would call itself.
int close(int fd) { return ::close(fd); }
std::FILE* writingStream(int fd) { return fdopen(fd, "w"); }
int openForWriting(const char* path) { return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
#endif

void flushStandardStreams() noexcept {
  // While synchronised with stdio, C++ output passes into the C streams, so those are flushed
  // last.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace kestrovalin::host::descriptors
