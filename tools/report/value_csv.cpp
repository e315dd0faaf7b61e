/*
 * Reads a CSV of values row by row and checks its shape as it goes. The constructor takes the
 * header, which must start with time,index, and keeps the remaining names as the parameters.
 * next() then loads one row into fields_, and time(), value() and finiteOrNan() convert fields of
 * that row on demand, so they need a next() that returned true. Number parsing goes through
 * std::from_chars, so the locale has no say in it.
 */
#include <kestrovalin/report/value_csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrovalin::report {
namespace {

// Locale-independent: "nan", "inf" and "-inf" included.
bool parseFloat(const std::string& text, float& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes no leading plus, so one is stepped over; a lone "+" then leaves nothing to
  // parse and is refused.
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  return begin != end && error == std::errc() && stop == end;
}

bool parseIndex(const std::string& text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

bool parseTime(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars also accepts "inf" and "nan", which are no use as a time.
  return !text.empty() && error == std::errc() && stop == end && std::isfinite(value);
}

}  // namespace

ValueCsv::ValueCsv(std::string name, LineSource lines)
    : lines_(std::move(name), std::move(lines), "a quoted field is not closed or is followed by more text") {
  std::vector<std::string> fields;
  if (!lines_.next(fields, false))
    throw CsvError(lines_.name() + ": empty, expected a header line time,index,<parameters>");
  if (fields.size() < 2 || fields[0] != "time" || fields[1] != "index")
    fail("not a value CSV: the header does not start with time,index");
  parameters_.assign(fields.begin() + 2, fields.end());
  // The search stops at the column itself unless an earlier one has the same name: in pan,tilt,pan
  // the third finds the first.
  for (auto at = parameters_.begin(); at != parameters_.end(); ++at)
    if (std::find(parameters_.begin(), at, *at) != at) fail("the column " + *at + " appears twice");
  fieldCount_ = fields.size();
}

bool ValueCsv::next() {
  // Cleared first, so that the end of the data or a throw below leaves no row marked as held.
  have_ = false;
  if (!lines_.next(fields_, true)) return false;  // a blank line holds no row
  if (fields_.size() != fieldCount_)
    fail(std::to_string(fields_.size()) + " fields where the header has " + std::to_string(fieldCount_));
  std::uint64_t index = 0;
  if (!parseIndex(fields_[1], index)) fail("the index '" + fields_[1] + "' is not a whole number");
  // The first row may have any index, 0 included. After index 5, 9 is accepted, while 5 or 4
  // fails.
  if (started_ && index <= index_)
    fail("the index " + std::to_string(index) + " does not follow " + std::to_string(index_) +
         ": rows must be in increasing index");
  index_ = index;
  started_ = true;
  have_ = true;
  ++rows_;
  return true;
}

bool ValueCsv::time(double& seconds) const {
  if (fields_[0].empty()) return false;
  if (!parseTime(fields_[0], seconds)) fail("the time '" + fields_[0] + "' is not a number");
  return true;
}

// The column counts from the start of the row, so the first parameter is column 2. An empty field
// fails here, but NaN and infinities pass.
float ValueCsv::value(std::size_t column, const std::string& name) const {
  float value = 0.0f;
  if (!parseFloat(fields_[column], value)) fail(name + ": '" + fields_[column] + "' is not a number");
  return value;
}

// Unlike value(), this does not fail on text: empty, malformed, out-of-range and infinite fields
// all become NaN.
double ValueCsv::finiteOrNan(std::size_t column) const {
  float value = 0.0f;
  const std::string& text = fields_[column];
  if (text.empty() || !parseFloat(text, value) || !std::isfinite(value)) return NAN;
  return value;
}

}  // namespace kestrovalin::report
