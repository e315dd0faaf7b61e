// A locale whose decimal point is not ".", for the tests that the console
// lines follow the locale.
#pragma once

#include <clocale>
#include <cstring>
#include <initializer_list>
#include <string>

namespace kestrovalin::testing {

// Switches LC_NUMERIC to an installed locale whose decimal point is not "."
// for the lifetime of the object and restores the previous one afterwards.
// The names cover glibc (which needs the locale generated, as ./project.sh
// setup does) and the Windows C runtime (msvcrt, under Wine too), which has
// its locales built in. On Windows the locale is the whole process's, so the
// plugin DLL on the same runtime follows it.
class CommaLocale {
 public:
  CommaLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8",
                             "German_Germany.1252", "German", "French"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ".") != 0) {
        name_ = name;
        return;
      }
    }
    std::setlocale(LC_NUMERIC, previous_.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // Empty when no such locale is installed.
  const std::string& name() const { return name_; }
  // The locale's decimal point.
  std::string point() const { return std::localeconv()->decimal_point; }

 private:
  std::string previous_;
  std::string name_;
};

}  // namespace kestrovalin::testing
