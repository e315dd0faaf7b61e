#pragma once
// CSV as the tools write and read it: one record per line, fields separated
// by commas, a field quoted only when it holds a comma, a double quote, CR or
// LF; and the text of a float that reads back to the same float.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kestrovalin::tools {

// `text` as one CSV field: unchanged, or in double quotes with each double
// quote doubled.
std::string csvField(const std::string& text);

// The fields of one record (a line without its end), undoing csvField. Empty
// when a quoted field is not closed or its closing quote is not followed by a
// comma or the end of the line.
std::optional<std::vector<std::string>> splitCsvLine(const std::string& line);

// A float as text that reads back to the same float: "%.9g" ("1",
// "0.100000001", "-3.40282347e+38"), and "nan", "inf", "-inf".
std::string floatText(float value);

// A CSV file written line by line ("\n" line ends). Errors are
// std::runtime_error "PATH: cannot create: REASON" or "PATH: cannot write:
// REASON", REASON being the system's.
class CsvFile {
 public:
  // Creates (or replaces) `path` and writes `headerLine`.
  CsvFile(const std::string& path, const std::string& headerLine);
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // `line` without its end. Only while open.
  void writeLine(const std::string& line);
  // Hands the lines written so far to the system. Only while open.
  void flush();
  // Flushes and closes the file, reporting any write error met on the way.
  // Called again, does nothing.
  void close();

 private:
  std::string path_;
  std::FILE* file_;
};

}  // namespace kestrovalin::tools
