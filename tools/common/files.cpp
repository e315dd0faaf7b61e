#include <kestrovalin/tools/files.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kestrovalin::tools {

bool readLine(std::FILE* file, const std::string& path, std::string& line) {
  line.clear();
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  if (std::ferror(file) != 0) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  return !line.empty();
}

void writeFileWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int reason = written ? errno : writeErrno;
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot write: " + std::strerror(reason));
  }
#if defined(_WIN32)
  if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const int reason = EACCES;
#else
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = errno;
#endif
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot replace: " + std::strerror(reason));
  }
}

}  // namespace kestrovalin::tools
