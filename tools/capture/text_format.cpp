// The text capture format: one packet per line as hex bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <kestrovalin/capture/capture.h>
#include "capture_internal.h"

namespace kestrovalin::capture::detail {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

class TextReader final : public CaptureReader {
 public:
  TextReader(const std::string& path, std::ifstream stream)
      : path_(path), stream_(std::move(stream)) {}

  bool next(CapturedPacket& packet) override {
    std::string line;
    while (std::getline(stream_, line)) {
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::uint8_t> bytes = parseLine(line);
      if (bytes.empty()) continue;
      ++stats_.frames;
      ++stats_.delivered;
      packet = CapturedPacket{};
      packet.payload = std::move(bytes);
      packet.frameNumber = lineNumber_;
      return true;
    }
    if (stream_.bad()) {
      throw CaptureError(path_ + ":" + std::to_string(lineNumber_ + 1) + ": read error");
    }
    return false;
  }

  const CaptureStats& stats() const noexcept override { return stats_; }
  CaptureFormat format() const noexcept override { return CaptureFormat::Text; }
  const std::string& path() const noexcept override { return path_; }

 private:
  [[noreturn]] void fail(std::size_t index, const std::string& what) const {
    throw CaptureError(path_ + ":" + std::to_string(lineNumber_) + ":" +
                       std::to_string(index + 1) + ": " + what);
  }

  // The bytes of one line; empty for a blank or comment-only line.
  std::vector<std::uint8_t> parseLine(const std::string& line) const {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '#') {
      if (isBlank(line[i])) {
        ++i;
        continue;
      }
      const std::size_t tokenStart = i;
      std::size_t digits = 0;
      for (; i < line.size() && line[i] != '#' && !isBlank(line[i]); ++i) {
        const int value = hexValue(line[i]);
        if (value < 0) {
          char shown[48];
          const auto code = static_cast<unsigned char>(line[i]);
          if (code >= 0x20 && code < 0x7F) {
            std::snprintf(shown, sizeof shown, "'%c'", line[i]);
          } else {
            std::snprintf(shown, sizeof shown, "byte 0x%02X", code);
          }
          fail(i, std::string("not a hex digit: ") + shown);
        }
        if (digits % 2 == 0) {
          bytes.push_back(static_cast<std::uint8_t>(value << 4));
        } else {
          bytes.back() = static_cast<std::uint8_t>(bytes.back() | value);
        }
        ++digits;
      }
      if (digits % 2 != 0) {
        fail(tokenStart, "odd number of hex digits (" + std::to_string(digits) +
                             ") in a group; each byte needs two");
      }
    }
    return bytes;
  }

  std::string path_;
  std::ifstream stream_;
  std::uint64_t lineNumber_ = 0;
  CaptureStats stats_;
};

class TextWriter final : public PacketWriter {
 public:
  TextWriter(const std::string& path, std::FILE* file) : path_(path), file_(file) {}
  ~TextWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void writeComment(const std::string& comment) {
    std::istringstream lines(comment);
    std::string line;
    while (std::getline(lines, line)) {
      std::fprintf(file_, "%s%s\n", line.empty() ? "#" : "# ", line.c_str());
    }
    check();
  }

  void write(const std::uint8_t* data, std::size_t size, double) override {
    if (file_ == nullptr) throw CaptureError(path_ + ": write after close");
    if (size == 0) {
      throw CaptureError(path_ + ": an empty packet cannot be written in the text format");
    }
    std::string line(size * 3, ' ');
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
      line[3 * i] = digits[data[i] >> 4];
      line[3 * i + 1] = digits[data[i] & 0x0F];
    }
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file_);
    check();
  }

  void close() override {
    if (file_ == nullptr) return;
    const bool failed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed || closeFailed) throw CaptureError(path_ + ": write error");
  }

 private:
  void check() {
    if (std::ferror(file_) != 0) throw CaptureError(path_ + ": write error");
  }

  std::string path_;
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<CaptureReader> openTextReader(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CaptureError(path + ": cannot open: " + std::strerror(errno));
  return std::make_unique<TextReader>(path, std::move(stream));
}

}  // namespace kestrovalin::capture::detail

namespace kestrovalin::capture {

std::unique_ptr<PacketWriter> openTextWriter(const std::string& path,
                                             const std::string& headerComment) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw CaptureError(path + ": cannot create: " + std::strerror(errno));
  auto writer = std::make_unique<detail::TextWriter>(path, file);
  if (!headerComment.empty()) writer->writeComment(headerComment);
  return writer;
}

}  // namespace kestrovalin::capture
