#include <kestrovalin/foundation/standard_streams.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {

bool ensureStandardDescriptors() noexcept {
#if !defined(_WIN32)
  // A closed pipe is a failed write (EPIPE) that the tool names, not a
  // silent end that leaves the take unfinished.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  for (int fd = 0; fd <= 2; ++fd) {
#if defined(_WIN32)
    if (_get_osfhandle(fd) != -1) continue;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = _dup2(opened, fd) == 0;
      _close(opened);
      if (!moved) return false;
    }
#else
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken: fd itself.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
#endif
  }
  return true;
}

StreamCheck::StreamCheck(std::FILE* stream, std::string name) noexcept : stream_(stream), name_(std::move(name)) {}

void StreamCheck::noteFailure() noexcept {
  failed_ = true;
  error_ = errno;
  if (error_ != 0) return;
  // errno was reset since the failed write: a flush of what the stream
  // still holds meets the same condition again.
  if (std::fflush(stream_) != 0) error_ = errno;
}

std::string StreamCheck::finish() noexcept {
  poll();
  errno = 0;
  if (std::fflush(stream_) != 0 && !failed_) {
    failed_ = true;
    error_ = errno;
  }
  poll();
  std::clearerr(stream_);
  if (!failed_) return "";
  try {
    return name_ + ": cannot write" + (error_ != 0 ? std::string(": ") + std::strerror(error_)
                                                   : std::string(" (the system gave no reason)"));
  } catch (...) {
    return "a write failed";
  }
}

int checkedExitStatus(const char* tool, int status) noexcept {
  const std::string out = StreamCheck(stdout, "standard output").finish();
  const std::string err = StreamCheck(stderr, "standard error").finish();
  if (!out.empty()) std::fprintf(stderr, "%s: %s\n", tool, out.c_str());
  if (!err.empty()) std::fprintf(stderr, "%s: %s\n", tool, err.c_str());
  return out.empty() && err.empty() ? status : 1;
}

}  // namespace kestrovalin::foundation
