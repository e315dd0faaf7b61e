// Standard input from a pipe, for the capture and tracksim tests; their
// scratch folders and files are scratch_folder.h's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/testing/scratch_folder.h>

#include <csignal>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrovalin::testing {

// Makes standard input the read end of a pipe that a thread fills with
// `bytes`, `firstChunk` bytes in a first write and the rest in a second, then
// closes. The destructor restores the previous standard input and joins the
// thread; a reader of descriptor 0 (or a duplicate of it) must be gone by then
// or have read to the end. SIGPIPE is ignored so that a reader that stops
// early ends the writer with EPIPE instead of killing the test. On Windows
// the descriptors are the C runtime's.
class StdinPipe {
 public:
  explicit StdinPipe(std::vector<std::uint8_t> bytes, std::size_t firstChunk = SIZE_MAX)
      : bytes_(std::move(bytes)) {
    int ends[2];
#if defined(_WIN32)
    if (_pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("_pipe failed");
    saved_ = _dup(0);
    _dup2(ends[0], 0);
    _close(ends[0]);
#else
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    saved_ = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
#endif
    const int out = ends[1];
    writer_ = std::thread([this, out, firstChunk] {
      const std::size_t first = firstChunk < bytes_.size() ? firstChunk : bytes_.size();
      writeAll(out, bytes_.data(), first);
      writeAll(out, bytes_.data() + first, bytes_.size() - first);
#if defined(_WIN32)
      _close(out);
#else
      close(out);
#endif
    });
  }
  ~StdinPipe() { finish(); }

  // Restores standard input, waits for the writer and returns how many bytes
  // it got into the pipe.
  std::size_t finish() {
    if (!finished_) {
      finished_ = true;
#if defined(_WIN32)
      if (saved_ >= 0) {
        _dup2(saved_, 0);
        _close(saved_);
      } else {
        _close(0);
      }
#else
      if (saved_ >= 0) {
        dup2(saved_, 0);
        close(saved_);
      } else {
        close(0);
      }
#endif
      writer_.join();
    }
    return written_;
  }
  StdinPipe(const StdinPipe&) = delete;
  StdinPipe& operator=(const StdinPipe&) = delete;

 private:
  void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
#if defined(_WIN32)
      const int wrote = _write(fd, data, static_cast<unsigned>(size < 65536 ? size : 65536));
#else
      const ssize_t wrote = write(fd, data, size);
#endif
      if (wrote <= 0) return;
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
      written_ += static_cast<std::size_t>(wrote);
    }
  }

  std::vector<std::uint8_t> bytes_;
  int saved_ = -1;  // the previous standard input; -1: there was none
  bool finished_ = false;
  std::size_t written_ = 0;
  std::thread writer_;
};

}  // namespace kestrovalin::testing
