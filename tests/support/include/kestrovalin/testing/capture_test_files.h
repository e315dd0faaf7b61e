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

#if !defined(_WIN32)
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace kestrovalin::testing {

#if !defined(_WIN32)
// Makes standard input the read end of a pipe that a thread fills with
// `bytes`, `firstChunk` bytes in a first write and the rest in a second, then
// closes. The destructor restores the previous standard input and joins the
// thread; a reader of descriptor 0 (or a duplicate of it) must be gone by then
// or have read to the end. SIGPIPE is ignored so that a reader that stops
// early ends the writer with EPIPE instead of killing the test.
class StdinPipe {
 public:
  explicit StdinPipe(std::vector<std::uint8_t> bytes, std::size_t firstChunk = SIZE_MAX)
      : bytes_(std::move(bytes)) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    saved_ = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    const int out = ends[1];
    writer_ = std::thread([this, out, firstChunk] {
      const std::size_t first = firstChunk < bytes_.size() ? firstChunk : bytes_.size();
      writeAll(out, bytes_.data(), first);
      writeAll(out, bytes_.data() + first, bytes_.size() - first);
      close(out);
    });
  }
  ~StdinPipe() { finish(); }

  // Restores standard input, waits for the writer and returns how many bytes
  // it got into the pipe.
  std::size_t finish() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
      saved_ = -1;
      writer_.join();
    }
    return written_;
  }
  StdinPipe(const StdinPipe&) = delete;
  StdinPipe& operator=(const StdinPipe&) = delete;

 private:
  void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t wrote = write(fd, data, size);
      if (wrote <= 0) return;
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
      written_ += static_cast<std::size_t>(wrote);
    }
  }

  std::vector<std::uint8_t> bytes_;
  int saved_ = -1;
  std::size_t written_ = 0;
  std::thread writer_;
};
#endif

}  // namespace kestrovalin::testing
