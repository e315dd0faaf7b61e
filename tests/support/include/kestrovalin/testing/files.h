// Whole files read and written in one call, bytes exactly (no line-end
// translation). Paths are UTF-8, also on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrovalin::testing {

inline std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// The whole file as bytes; empty when it cannot be read.
// Read through the stream buffer in blocks: a character at a time costs
// seconds for a plugin of megabytes in a sanitizer build.
inline std::string readFile(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  const std::string bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

// Replaces the file with `bytes`.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(pathOf(path), std::ios::binary) << bytes;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(pathOf(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrovalin::testing
