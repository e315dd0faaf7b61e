/*
 * Formats and parses CSV records, and writes lines to a file through a buffer of its own. Lines
 * gather in pending_ until they reach 64 KiB, or until a flush, close or destruction passes them
 * to the system through handOver. After a failed write the file is cut back to whole lines where
 * possible, and failure_ makes later writes throw the same message. Callers who need to hear of a
 * late error must call close(), since the destructor swallows it.
 */
#include <kestrovalin/tools/csv.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <kestrovalin/tools/files.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrovalin::tools {

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::optional<std::vector<std::string>> splitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::string field;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        if (at == line.size()) return std::nullopt;
        if (line[at] != '"') {
          field += line[at];
        } else if (at + 1 < line.size() && line[at + 1] == '"') {
          // A doubled quote stands for one: the first is kept and the second skipped, so "a""b"
          // reads as a"b.
          field += '"';
          ++at;
        } else {
          break;
        }
      }
      ++at;
      if (at < line.size() && line[at] != ',') return std::nullopt;
    } else {
      const std::size_t comma = line.find(',', at);
      field = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? line.size() : comma;
    }
    fields.push_back(std::move(field));
    // Tested before stepping over the comma, so "a," goes round once more at the end of the line
    // and yields a final empty field. An empty line yields one empty field.
    if (at == line.size()) return fields;
    ++at;
  }
}

std::string floatText(float value) {
  // printf spells NaN and infinity differently between platforms, so they are written out here.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

namespace {

[[noreturn]] void throwFileError(const std::string& path, const char* what, int error) {
  // strerror(0) would describe success, so an unset error is reported as EIO.
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error != 0 ? error : EIO));
}

long long fileSize(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 status {};
  return _fstat64(_fileno(file), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#else
  struct stat status {};
  return ::fstat(fileno(file), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#endif
}

// Cuts `file` back to `size` bytes, best effort: where the system refuses,
// the cut line stays at the end.
void cutTo(std::FILE* file, std::uint64_t size) {
#if defined(_WIN32)
  if (_chsize_s(_fileno(file), static_cast<long long>(size)) != 0) return;
#else
  if (::ftruncate(fileno(file), static_cast<off_t>(size)) != 0) return;
#endif
  // Truncating leaves the file position beyond the new end, so move it back.
  std::fseek(file, 0, SEEK_END);
}

}  // namespace

// Lines gathered before they are handed over in one write.
constexpr std::size_t kGatheredBytes = 64 * 1024;

CsvFile::CsvFile(const std::string& path, const std::string& headerLine)
    : path_(path), file_(openFile(path, "wb")) {
  if (file_ == nullptr) throwFileError(path, "cannot create", errno);
  std::setvbuf(file_, nullptr, _IONBF, 0);  // pending_ is the buffer
  writeLine(headerLine);
}

CsvFile::~CsvFile() {
  if (file_ == nullptr) return;
  try {
    handOver();
  } catch (const std::runtime_error&) {
  }
  std::fclose(file_);
}

void CsvFile::writeLine(const std::string& line) {
  if (!failure_.empty()) throw std::runtime_error(failure_);
  const int saved = errno;  // the caller may be watching another stream's errno
  pending_ += line;
  pending_ += '\n';
  ++pendingLines_;
  if (pending_.size() >= kGatheredBytes) handOver();
  errno = saved;
}

void CsvFile::flush() {
  const int saved = errno;
  handOver();
  errno = saved;
}

void CsvFile::handOver() {
  if (!failure_.empty()) throw std::runtime_error(failure_);
  if (pending_.empty() || file_ == nullptr) return;
  // Cleared so that a failure which sets no errno is not reported with a stale one.
  errno = 0;
  const std::size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_);
  if (written == pending_.size() && std::fflush(file_) == 0) {
    bytesOnDisk_ += written;
    linesOnDisk_ += pendingLines_;
    pending_.clear();
    pendingLines_ = 0;
    return;
  }
  const int error = errno != 0 ? errno : EIO;
  // The system may have taken part of the lines: keep the whole ones, cut the
  // rest.
  long long onDisk = fileSize(file_);
  // With the size unknown, assume none of this batch arrived; the loop then keeps no line.
  if (onDisk < 0) onDisk = static_cast<long long>(bytesOnDisk_);
  std::size_t kept = 0;
  // Counts the pending lines that arrived whole. With bytesOnDisk_ 100, pending_ "ab\ncdef\n" and
  // 105 bytes in the file, the first line ends at 103 and is kept; the second would end at 108, so
  // the file is cut to 103.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos && bytesOnDisk_ + end + 1 <= static_cast<unsigned long long>(onDisk);
       end = pending_.find('\n', end + 1)) {
    kept = end + 1;
    ++linesOnDisk_;
  }
  bytesOnDisk_ += kept;
  cutTo(file_, bytesOnDisk_);
  pending_.clear();
  pendingLines_ = 0;
  failure_ = path_ + ": cannot write: " + std::strerror(error);
  throw std::runtime_error(failure_);
}

void CsvFile::close() {
  if (file_ == nullptr) return;
  std::string failure;
  try {
    handOver();
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  // fclose runs even after a failed handOver, and file_ is cleared before anything is thrown, so
  // the destructor cannot close it twice.
  const bool closeFailed = std::fclose(file_) != 0;
  const int error = errno;
  file_ = nullptr;
  if (!failure.empty()) throw std::runtime_error(failure);
  if (closeFailed) throwFileError(path_, "cannot write", error);
}

}  // namespace kestrovalin::tools
