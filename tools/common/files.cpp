/*
 * Reads text line by line, and writes a whole file by filling OutputFile's write path and
 * committing only once the stream has closed without error.
 */
#include <kestrovalin/tools/files.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kestrovalin/tools/output_file.h>

namespace kestrovalin::tools {

bool readLine(std::FILE* file, const std::string& path, std::string& line) {
  line.clear();
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
    line += chunk;
    // A line of more than 1023 bytes arrives in several chunks, joined until one ends in '\n'.
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  if (std::ferror(file) != 0) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  // A last line without '\n' still counts as a line.
  return !line.empty();
}

void writeFileWhole(const std::string& path, const std::string& text) {
  OutputFile output(path);
  std::FILE* file = std::fopen(output.writePath().c_str(), "wb");
  if (file == nullptr) throw OutputError(path + ": cannot create: " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // Saved because fclose may overwrite errno.
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw OutputError(path + ": cannot write: " + std::strerror(written ? errno : writeErrno));
  output.commit();
}

}  // namespace kestrovalin::tools
