/*
 * Formats like printf into a string, first into a stack buffer and a second time only when the
 * text does not fit.
 */
#include <kestrovalin/foundation/formatted.h>

#include <cstdarg>
#include <cstdio>

namespace kestrovalin::foundation {

std::string formatted(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // The first vsnprintf() uses up `args`, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string out;
  if (length >= static_cast<int>(sizeof text)) {
    // One byte more for the terminating null, which pop_back() removes: length 512 needs 513.
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.pop_back();
  } else if (length > 0) {
    out.assign(text, static_cast<std::size_t>(length));
  }
  va_end(again);
  return out;
}

}  // namespace kestrovalin::foundation
