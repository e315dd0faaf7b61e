/*
 * Formats moments as text for people to read: the current time as a UTC date and time, and a count
 * of seconds since the epoch as local time of day with milliseconds.
 */
#include <kestrovalin/foundation/time_text.h>

#include <cstdio>
#include <ctime>

namespace kestrovalin::foundation {

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string timeOfDay(double secondsSinceEpoch) {
  const std::time_t whole = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &whole);
#else
  localtime_r(&whole, &local);
#endif
  char text[32];
  // 12.5 gives 500; a negative input such as -0.5 gives -500, shown as 000.
  const int millis = static_cast<int>((secondsSinceEpoch - static_cast<double>(whole)) * 1000.0);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                millis < 0 ? 0 : millis > 999 ? 999 : millis);
  return text;
}

}  // namespace kestrovalin::foundation
