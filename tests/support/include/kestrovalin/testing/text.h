// Looking for text in what a run wrote.
#pragma once

#include <cstddef>
#include <string>

namespace kestrovalin::testing {

// How often `what` stands in `text`, overlaps counted.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// `text` with each CR LF turned into LF: what a Windows program wrote to a
// stream in text mode, read with LF line ends.
inline std::string withLfLineEnds(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  return lines;
}

}  // namespace kestrovalin::testing
