// One value CSV (rilohost's --csv: time, index, then one column per
// parameter; one row per accepted packet, in increasing index) read one row
// at a time. Memory is one row, whatever the file's length. Pure: the caller
// supplies the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/report/csv_lines.h>
#include <kestrovalin/report/line_source.h>

namespace kestrovalin::report {

// A malformed CSV; what() names the file and line.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ValueCsv {
 public:
  // Reads the header; throws CsvError naming the file `name` when it is
  // empty, does not start with time,index, or names a column twice.
  ValueCsv(std::string name, LineSource lines);

  const std::string& name() const noexcept { return lines_.name(); }
  // The parameter columns' names, in the file's order (field 2 on).
  const std::vector<std::string>& parameters() const noexcept { return parameters_; }

  // Reads the next row, passing over blank lines; false at the end, where
  // have() turns false. Throws CsvError naming the line of a row that is
  // malformed, has another number of fields than the header, or whose index
  // is not a whole number greater than the row before's.
  bool next();

  bool have() const noexcept { return have_; }
  std::uint64_t rows() const noexcept { return rows_; }    // read so far
  std::uint64_t index() const noexcept { return index_; }  // of the held row
  std::uint64_t line() const noexcept { return lines_.number(); }  // of the held row; the header is line 1
  // Field `column` of the held row as text: 0 the time, 1 the index, 2 on
  // the parameters.
  const std::string& field(std::size_t column) const { return fields_[column]; }

  // The held row's time in seconds; false when it has none (an empty field).
  // Throws CsvError when it is not a finite number.
  bool time(double& seconds) const;
  // Field `column` as a float, read whatever the locale ("nan", "inf" and
  // "-inf" included); throws CsvError naming the parameter `name` when it is
  // not a number.
  float value(std::size_t column, const std::string& name) const;
  // Field `column` when it is a finite float; NaN when it is empty, NaN,
  // infinite, or not a number (which value() refuses).
  double finiteOrNan(std::size_t column) const;

  // Throws CsvError "NAME: line N: what" for the held row.
  [[noreturn]] void fail(const std::string& what) const { lines_.fail(what); }

 private:
  CsvLines<CsvError> lines_;
  std::vector<std::string> parameters_;
  std::size_t fieldCount_ = 0;  // of the header
  std::uint64_t rows_ = 0;
  std::vector<std::string> fields_;
  bool have_ = false;
  bool started_ = false;  // a row was read before
  std::uint64_t index_ = 0;
};

}  // namespace kestrovalin::report
