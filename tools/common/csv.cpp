#include <kestrovalin/tools/csv.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <kestrovalin/tools/files.h>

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
    if (at == line.size()) return fields;
    ++at;
  }
}

std::string floatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

namespace {

[[noreturn]] void throwFileError(const std::string& path, const char* what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error != 0 ? error : EIO));
}

}  // namespace

CsvFile::CsvFile(const std::string& path, const std::string& headerLine)
    : path_(path), file_(openFile(path, "wb")) {
  if (file_ == nullptr) throwFileError(path, "cannot create", errno);
  writeLine(headerLine);
}

CsvFile::~CsvFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void CsvFile::writeLine(const std::string& line) {
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fputc('\n', file_) == EOF)
    throwFileError(path_, "cannot write", errno);
}

void CsvFile::flush() {
  if (std::fflush(file_) != 0) throwFileError(path_, "cannot write", errno);
}

void CsvFile::close() {
  if (file_ == nullptr) return;
  errno = 0;
  const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
  const int error = errno;
  const bool closeFailed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed) throwFileError(path_, "cannot write", error);
  if (closeFailed) throwFileError(path_, "cannot write", errno);
}

}  // namespace kestrovalin::tools
