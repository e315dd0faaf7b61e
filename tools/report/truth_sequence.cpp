/*
 * Reads truth rows from CSV and hands them out in the order their packets were sent. The
 * constructor checks the header and maps each wanted name to a column; next() then draws on
 * readRow() and replays the faults: drop gives nothing, duplicate gives two, reorder swaps with
 * the row after it. Rows wait in held_ and pending_ between calls. The code after each
 * lines_.fail() relies on that call not returning.
 */
#include <kestrovalin/report/truth_sequence.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kestrovalin::report {
namespace {

bool isKnownFault(const std::string& fault) {
  return fault == "none" || fault == "drop" || fault == "corrupt" || fault == "truncate" || fault == "duplicate" ||
         fault == "reorder" || fault == "short" || fault == "nan";
}

}  // namespace

TruthSequence::TruthSequence(std::string source, LineSource lines, const std::vector<std::string>& names)
    : lines_(std::move(source), std::move(lines), "a quoted field is not closed properly") {
  std::vector<std::string> header;
  if (!lines_.next(header, false)) lines_.fail("empty file, expected the header index,time,fault,...");
  if (header.size() < 3 || header[0] != "index" || header[1] != "time" || header[2] != "fault")
    lines_.fail("not a truth file: the header must begin with index,time,fault");
  columnCount_ = header.size();
  for (const std::string& name : names) {
    std::ptrdiff_t column = -1;
    // Starts after the three fixed columns; when a name occurs twice, the last one counts.
    for (std::size_t c = 3; c < header.size(); ++c)
      if (header[c] == name) column = static_cast<std::ptrdiff_t>(c);
    if (column < 0) missingNames_.push_back(name);
    columns_.push_back(column);
  }
}

std::optional<TruthPacket> TruthSequence::readRow() {
  std::vector<std::string> cells;
  if (ended_ || !lines_.next(cells, true)) {
    ended_ = true;
    return std::nullopt;
  }
  if (cells.size() != columnCount_)
    lines_.fail(std::to_string(cells.size()) + " columns, the header has " + std::to_string(columnCount_));
  TruthPacket packet;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  packet.row = std::strtoull(cells[0].c_str(), &end, 10);
  if (cells[0].empty() || *end != '\0' || errno != 0) lines_.fail("index '" + cells[0] + "' is not a packet index");
  packet.fault = cells[2];
  if (!isKnownFault(packet.fault)) lines_.fail("unknown fault '" + packet.fault + "'");
  packet.shouldAccept = packet.fault == "none" || packet.fault == "duplicate" || packet.fault == "reorder" ||
                        packet.fault == "short" || packet.fault == "nan";
  packet.values.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] < 0) {
      // Holds the place, so that values[i] stays the value of names[i].
      packet.values.push_back(NAN);
      continue;
    }
    const std::string& cell = cells[static_cast<std::size_t>(columns_[i])];
    // strtof also reads nan and inf, so such cells pass as numbers.
    const float value = std::strtof(cell.c_str(), &end);
    if (cell.empty() || *end != '\0') lines_.fail("'" + cell + "' is not a number");
    packet.values.push_back(value);
  }
  return packet;
}

// pending_ is emptied from the back, so what is sent last is pushed first. Rows 1 (reorder), 2, 3
// come out as 2, 1, 3; a second reorder while one is held passes as a plain row.
std::optional<TruthPacket> TruthSequence::next() {
  if (pending_.empty()) {
    for (;;) {
      std::optional<TruthPacket> row = readRow();
      if (!row) {
        // A reorder row with none after it is still sent.
        if (held_) {
          pending_.push_back(std::move(*held_));
          held_.reset();
        }
        break;
      }
      if (row->fault == "reorder" && !held_) {
        held_ = std::move(row);
        continue;
      }
      // Sent in this order: the row (twice when duplicated), then a held one.
      if (held_) {
        pending_.push_back(std::move(*held_));
        held_.reset();
      }
      if (row->fault == "drop") {
        // A dropped row still releases a held one: reorder 1, drop 2 gives 1 alone.
        if (pending_.empty()) continue;
        break;
      }
      if (row->fault == "duplicate") pending_.push_back(*row);
      pending_.push_back(std::move(*row));
      break;
    }
  }
  if (pending_.empty()) return std::nullopt;
  TruthPacket packet = std::move(pending_.back());
  pending_.pop_back();
  return packet;
}

}  // namespace kestrovalin::report
