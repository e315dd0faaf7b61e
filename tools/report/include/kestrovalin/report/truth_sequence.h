// The truth file of a simulated take (CSV: index,time,fault,<parameter
// names>, one row per generated packet in generation order) turned into the
// order in which the packets reached the wire, so that each buffer a host
// reads can be set beside what it should have made of it.
//
// Sent order: a packet with fault none, corrupt, truncate, short or nan is
// sent once, duplicate twice, drop never, and reorder right after the next
// packet (after both copies when that one is duplicated). The host should
// accept exactly the packets with fault none, duplicate, reorder, short (a
// valid packet declaring fewer fields) and nan (a valid packet carrying a
// NaN).
//
// Reads the rows lazily: memory is one held row, whatever the take's length.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/report/csv_lines.h>
#include <kestrovalin/report/line_source.h>

namespace kestrovalin::report {

// A malformed truth file; what() names the line.
class TruthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TruthPacket {
  std::uint64_t row = 0;  // the truth's index column
  std::string fault;
  bool shouldAccept = false;
  std::vector<float> values;  // by the host's parameter names; NaN where the truth lacks one
};

class TruthSequence {
 public:
  using LineSource = report::LineSource;

  // `source` names the file in errors. Reads the header at once; throws
  // TruthError when it is not a truth header.
  TruthSequence(std::string source, LineSource lines, const std::vector<std::string>& names);

  // The next packet on the wire; nullopt past the last. Throws TruthError
  // naming the line of a malformed row.
  std::optional<TruthPacket> next();

  // Parameter names the host declared that the truth lacks.
  const std::vector<std::string>& missingNames() const noexcept { return missingNames_; }

 private:
  std::optional<TruthPacket> readRow();

  CsvLines<TruthError> lines_;
  std::vector<std::ptrdiff_t> columns_;  // truth column per host name, -1 when absent
  std::size_t columnCount_ = 0;
  std::vector<std::string> missingNames_;
  std::optional<TruthPacket> held_;      // a reordered packet, sent after the next one
  std::vector<TruthPacket> pending_;     // sent before reading further, in reverse order
  bool ended_ = false;
};

}  // namespace kestrovalin::report
