/*
 * Helpers that turn what the tools wrote back into values a test can compare: match and record
 * counts, CSV tables, floats and summary counts. readCsv loads a whole file and has splitFields
 * cut each line, the first into the header that Csv::column searches. A malformed CSV or number
 * fails the running test but still returns a value, so the caller goes on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <kestrovalin/capture/capture.h>


namespace kestrovalin::testing {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t recordsIn(const std::string& path) {
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(path);
  capture::CapturedPacket packet;
  std::size_t records = 0;
  while (reader->next(packet)) ++records;
  return records;
}

std::size_t Csv::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

namespace {

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // Without a further comma the length reaches far past the end, and substr cuts it to the rest
    // of the line. So "a,,b" gives three fields and an empty line gives one empty field.
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

Csv readCsv(const std::string& path) {
  const std::string text = readFile(path);
  Csv csv;
  if (text.empty()) {
    ADD_FAILURE() << path << " is empty";
    return csv;
  }
  // Checked on the raw text, since getline returns an unfinished last line just like a whole one.
  EXPECT_EQ(text.back(), '\n') << path << ": the last line is incomplete";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (csv.header.empty()) {
      csv.header = splitFields(line);
      continue;
    }
    csv.rows.push_back(splitFields(line));
    EXPECT_EQ(csv.rows.back().size(), csv.header.size()) << path << " row " << csv.rows.size() << ": " << line;
  }
  return csv;
}

float parseFloat(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // Trailing characters fail because end stops before them; empty text needs its own check, as end
  // would match there too.
  EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size()) << "not a number: '" << text << "'";
  return value;
}

SummaryCounts parseSummary(const std::string& text) {
  SummaryCounts c;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const char* s = line.c_str();
    // Each line is tried against all three formats. sscanf stops at the first mismatch, so a line
    // of another kind leaves the -1 defaults alone.
    std::sscanf(s, "  packets: %lld read, %lld accepted, %lld rejected", &c.read, &c.accepted, &c.rejected);
    std::sscanf(s, "  rejected: %lld shorter than the static section, %lld shorter than declared, %lld bad checksum",
                &c.staticSection, &c.shorterThanDeclared, &c.badChecksum);
    std::sscanf(s, "  packet_number: %lld missing, %lld repeated, %lld out of order", &c.missing, &c.repeated,
                &c.outOfOrder);
    // Searching from the right passes over parentheses in the path: in "(a).csv (2 rows)" the last
    // one opens the count.
    const std::size_t rows = line.rfind(" rows)");
    if (line.rfind("  csv:", 0) == 0 && rows != std::string::npos) {
      const std::size_t open = line.rfind('(', rows);
      c.csvRows = std::atoll(line.c_str() + open + 1);
    }
  }
  return c;
}

}  // namespace kestrovalin::testing
