/*
 * Turns option text into checked numbers. The parsers hand text they refuse to bad(), which throws
 * a UsageError naming the option, what was expected and what was given, so a returned value is
 * within its range.
 */
#include <kestrovalin/rilohost/arguments.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrovalin::rilohost {
namespace {

[[noreturn]] void bad(const std::string& option, const std::string& expected, const std::string& text) {
  throw UsageError(option + ": expected " + expected + ", got '" + text + "'");
}

}  // namespace

std::string optionValue(int argc, char** argv, int& i) {
  if (i + 1 >= argc) throw UsageError(std::string(argv[i]) + ": missing value");
  return argv[++i];
}

std::uint64_t parseCount(const std::string& option, const std::string& text) {
  // strtoull would skip leading spaces and accept a minus sign, wrapping -1 to a huge count, so
  // only digits get through.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) bad(option, "a whole number", text);
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value == 0 || value > 0x7fffffffffffffffull) bad(option, "a count from 1", text);
  return value;
}

std::uint16_t parsePort(const std::string& option, const std::string& text, bool allowZero) {
  // Five digits reach at most 99999, which fits an unsigned long, so strtoul cannot overflow.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    bad(option, "a port number", text);
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 65535 || (value == 0 && !allowZero)) bad(option, allowZero ? "a port from 0 to 65535" : "a port from 1 to 65535", text);
  return static_cast<std::uint16_t>(value);
}

double parsePositive(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The end check refuses trailing text such as "5s". strtod accepts "nan", which value <= 0.0
  // would let through, hence isfinite.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || value <= 0.0)
    bad(option, "a number greater than 0", text);
  return value;
}

bool isHelp(const char* argument) noexcept {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

}  // namespace kestrovalin::rilohost
