// The lines of a CSV file as its readers take them: split into fields, each
// with its number for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/report/line_source.h>

namespace kestrovalin::report {

// A CSV file read one line at a time through a LineSource, a line's final
// '\r' dropped. `Error` is the exception of the file's reader, made from the
// text "NAME: line N: what".
template <class Error>
class CsvLines {
 public:
  // `name` names the file in errors; `unclosedQuote` is what they say of a
  // line whose quoted field is not closed or is followed by more text.
  CsvLines(std::string name, LineSource lines, std::string unclosedQuote)
      : name_(std::move(name)), lines_(std::move(lines)), unclosedQuote_(std::move(unclosedQuote)) {}

  // The next line's fields into `fields`, passing over (and counting) blank
  // lines when `skipBlank`; false at the end. Throws Error for an unclosed
  // quote.
  bool next(std::vector<std::string>& fields, bool skipBlank) {
    do {
      if (!lines_(line_)) return false;
      ++number_;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    } while (skipBlank && line_.empty());
    std::optional<std::vector<std::string>> split = foundation::splitCsvLine(line_);
    if (!split) fail(unclosedQuote_);
    fields = std::move(*split);
    return true;
  }

  // Throws Error "NAME: line N: what", N the number of the line last read
  // (0 before the first).
  [[noreturn]] void fail(const std::string& what) const {
    throw Error(name_ + ": line " + std::to_string(number_) + ": " + what);
  }

  const std::string& name() const noexcept { return name_; }
  std::uint64_t number() const noexcept { return number_; }

 private:
  std::string name_;
  LineSource lines_;
  std::string unclosedQuote_;
  std::string line_;
  std::uint64_t number_ = 0;
};

}  // namespace kestrovalin::report
