// The text capture format: one packet per line as hex bytes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/files.h>
#include "capture_internal.h"

namespace kestrovalin::capture::detail {
namespace {

// Accepts both letter cases. Digits map to 0..15, so -1 cannot be mistaken for a value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// CR and LF are absent because readLine() handles them first, as line ends.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Reads the stream in blocks and parses it byte by byte, so that it stops at
// the first byte it cannot use and never holds more than one block and one
// line's packet.
class TextReader final : public CaptureReader {
 public:
  explicit TextReader(CaptureInput input)
      : streamBuffer_(std::move(input.buffer)), file_(std::move(input.file)), path_(std::move(input.name)), size_(input.size), buffer_(kBlockSize) {
    // The head bytes have already been taken from the stream, so they become the first block and
    // nextByte() reads on from behind them. They must fit in kBlockSize.
    std::copy(input.head.begin(), input.head.end(), buffer_.begin());
    end_ = input.head.size();
    consumed_ = end_;
    static const std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    if (end_ >= 3 && std::equal(kByteOrderMark, kByteOrderMark + 3, buffer_.begin())) at_ = 3;
    // A byte takes two columns, so a line within the length limit does not outgrow this.
    bytes_.reserve(kMaxTextLineLength / 2);
  }

  bool next(CapturedPacket& packet) override {
    try {
      while (readLine()) {
        // Blank and comment-only lines are not counted as frames, but they do advance lineNumber_.
        // A packet below one comment line is frame 1 in the statistics and has frameNumber 2.
        if (bytes_.empty()) continue;
        ++stats_.frames;
        ++stats_.delivered;
        refill(packet, bytes_.data(), bytes_.size());
        packet.frameNumber = lineNumber_;
        return true;
      }
      return false;
    } catch (const std::bad_alloc&) {
      throw CaptureError(path_ + ":" + std::to_string(lineNumber_) + ": out of memory");
    }
  }

  const CaptureStats& stats() const noexcept override { return stats_; }
  const SeenEndpoints& seen() const noexcept override { return seen_; }
  CaptureFormat format() const noexcept override { return CaptureFormat::Text; }
  std::uint64_t size() const noexcept override { return size_; }
  // Advances by whole blocks, so it can run ahead of the line being parsed.
  std::uint64_t position() const noexcept override { return size_ == 0 ? 0 : consumed_; }
  const std::string& path() const noexcept override { return path_; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // The next byte, or -1 at the end of the stream.
  int nextByte() {
    if (at_ == end_) {
      // Once the end has been seen, the stream is not read again.
      if (atEnd_) return -1;
      end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
      consumed_ += end_;
      at_ = 0;
      // A short read is not the end: only a read of zero bytes is, and ferror() then tells a
      // failure from the real end.
      if (end_ == 0) {
        if (std::ferror(file_.get()) != 0) {
          throw CaptureError(path_ + ":" + std::to_string(lineNumber_ + 1) +
                             ": read error: " + std::strerror(errno));
        }
        atEnd_ = true;
        return -1;
      }
    }
    return buffer_[at_++];
  }

  [[noreturn]] void fail(std::size_t column, const std::string& what) const {
    throw CaptureError(path_ + ":" + std::to_string(lineNumber_) + ":" +
                       std::to_string(column) + ": " + what);
  }

  // Parses the next line into bytes_ (empty for a blank or comment-only
  // line); false at the end of the stream.
  bool readLine() {
    bytes_.clear();
    int c = nextByte();
    if (c < 0) return false;
    // Counted only after a first byte has arrived, so a newline at the end of the file does not
    // produce an extra line.
    ++lineNumber_;
    std::size_t column = 0;
    std::size_t groupStart = 0;  // column of the current group's first digit
    std::size_t groupDigits = 0;
    bool comment = false;
    // Runs wherever a run of digits can stop: at a blank, a '#' or the line end. Groups may hold
    // several bytes, so "0102 03" gives three, while "abc" fails at the column of its 'a'.
    const auto endGroup = [&] {
      if (groupDigits % 2 != 0) {
        fail(groupStart, "odd number of hex digits (" + std::to_string(groupDigits) +
                             ") in a group; each byte needs two");
      }
      groupDigits = 0;
    };
    for (;; c = nextByte()) {
      if (c < 0 || c == '\n' || c == '\r') {
        if (!comment) endGroup();
        // Looking for the LF of a CR LF pair consumes one byte, and any other byte is put back for
        // the next line. Even when that read refilled the buffer, at_ is 1 by then, so the step
        // back stays inside it. At the end of the stream there is nothing to put back.
        if (c == '\r' && nextByte() != '\n' && !atEnd_) --at_;  // a lone CR ends the line too
        return true;
      }
      // Tested before comment text is skipped, so the limit holds for comments too.
      if (++column > kMaxTextLineLength) {
        fail(column, "line is longer than " + std::to_string(kMaxTextLineLength) + " bytes");
      }
      if (comment) continue;
      if (c == '#') {
        endGroup();
        comment = true;
      } else if (isBlank(static_cast<char>(c))) {
        endGroup();
      } else {
        const int value = hexValue(static_cast<char>(c));
        if (value < 0) fail(column, "not a hex digit: " + shown(c));
        if (groupDigits == 0) groupStart = column;
        // The first digit of a pair appends a byte with the high half set, the second fills the
        // low half: for "a5", 0xa0 and then 0xa5.
        if (groupDigits % 2 == 0) {
          bytes_.push_back(static_cast<std::uint8_t>(value << 4));
        } else {
          bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | value);
        }
        ++groupDigits;
      }
    }
  }

  // Printable ASCII appears in quotes, other bytes as a number such as "byte 0xE9", so control
  // characters do not reach the message.
  static std::string shown(int c) {
    char text[16];
    if (c >= 0x20 && c < 0x7F) {
      std::snprintf(text, sizeof text, "'%c'", c);
    } else {
      std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c));
    }
    return text;
  }

  std::unique_ptr<char[]> streamBuffer_;  // file_'s stdio buffer: outlives it
  FilePtr file_;
  std::string path_;
  std::uint64_t size_;
  std::uint64_t consumed_ = 0;  // bytes read from the stream into buffer_ so far
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;   // next byte of buffer_ to parse
  std::size_t end_ = 0;  // bytes of buffer_ that hold data
  bool atEnd_ = false;
  std::vector<std::uint8_t> bytes_;  // the current line's packet
  std::uint64_t lineNumber_ = 0;
  CaptureStats stats_;
  SeenEndpoints seen_;
};

class TextWriter final : public PacketWriter {
 public:
  TextWriter(const std::string& path, std::FILE* file) : path_(path), file_(file) {}
  // Closes the file if close() did not, without reporting errors. Call close() to learn whether
  // the last data was written.
  ~TextWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Each line of the text gets its own '#', so that the reader skips them all: "a", an empty line
  // and "b" become "# a", "#" and "# b".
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
    // It would become a blank line, which the reader skips. The size computation below also relies
    // on size being at least 1, as 3 * 0 - 1 would wrap around.
    if (size == 0) {
      throw CaptureError(path_ + ": an empty packet cannot be written in the text format");
    }
    // Two digits per byte and a blank between bytes, without the newline: 3 bytes take 8 columns.
    if (3 * size - 1 > kMaxTextLineLength) {
      throw CaptureError(path_ + ": a packet of " + std::to_string(size) +
                         " bytes does not fit a text-format line (at most " +
                         std::to_string((kMaxTextLineLength + 1) / 3) + " bytes)");
    }
    // Starts as all blanks, so only the digits need filling in. The blank after the last byte
    // becomes the newline.
    std::string line(size * 3, ' ');
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
      line[3 * i] = digits[data[i] >> 4];
      line[3 * i + 1] = digits[data[i] & 0x0F];
    }
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file_);
    check();
    ++linesWritten_;
  }

  void flush() override {
    if (file_ == nullptr) return;
    // Cleared so that a failure that leaves errno unset is reported as EIO and not with a stale
    // code.
    errno = 0;
    if (std::fflush(file_) != 0) fail(errno);
    // Reached only after a successful flush, so a failed one leaves the count at the last
    // confirmed line.
    linesOnDisk_ = linesWritten_;
  }

  void close() override {
    if (file_ == nullptr) return;
    errno = 0;
    const bool failed = std::ferror(file_) != 0 || std::fflush(file_) != 0;
    // Saved before fclose(), which may change errno.
    const int error = errno;
    const bool closeFailed = std::fclose(file_) != 0;
    // Set before the throw, so the destructor does not close the stream a second time. A repeated
    // close() or a later flush() does nothing, while write() throws.
    file_ = nullptr;
    if (failed || closeFailed) throw CaptureError(path_ + ": cannot write: " + std::strerror(error != 0 ? error : EIO));
    linesOnDisk_ = linesWritten_;
  }

  // Packet lines known to be on disk: the buffered stream may have handed
  // over part of the later ones.
  std::uint64_t recordsOnDisk() const noexcept override { return linesOnDisk_; }

 private:
  void check() {
    if (std::ferror(file_) != 0) fail(errno);
  }

  [[noreturn]] void fail(int error) {
    throw CaptureError(path_ + ": cannot write: " + std::strerror(error != 0 ? error : EIO));
  }

  std::string path_;
  std::FILE* file_;
  // Counts packet lines only; header comments are left out.
  std::uint64_t linesWritten_ = 0;
  std::uint64_t linesOnDisk_ = 0;
};

}  // namespace

std::unique_ptr<CaptureReader> openTextReader(CaptureInput input) {
  return std::make_unique<TextReader>(std::move(input));
}

}  // namespace kestrovalin::capture::detail

namespace kestrovalin::capture {

std::unique_ptr<PacketWriter> openTextWriter(const std::string& path,
                                             const std::string& headerComment) {
  detail::FilePtr file(foundation::openFile(path, "wb"));
  if (file == nullptr) throw CaptureError(path + ": cannot create: " + std::strerror(errno));
  // The FilePtr keeps ownership until the writer exists, so the file is closed if creating the
  // writer throws. From release() on, the writer's destructor closes it, also when writing the
  // header comment fails.
  auto writer = std::make_unique<detail::TextWriter>(path, file.get());
  file.release();
  if (!headerComment.empty()) writer->writeComment(headerComment);
  return writer;
}

}  // namespace kestrovalin::capture
