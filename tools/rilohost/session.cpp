/*
 * Feeds packets one by one to a plugin and gathers what it publishes into one row of floats, a
 * column per declared name. The constructor takes the names through onName() and then closes the
 * list; process() judges a buffer, has the plugin decode it if accepted, and onValue() fills row_
 * during that call. The row then goes to the packet number statistics and, if there is an output
 * file, to the CSV. CSV errors met on the way are kept in csvError_ and thrown by finish(), which
 * commits the file or leaves it partial.
 */
#include <kestrovalin/rilohost/session.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/formatted.h>

namespace kestrovalin::rilohost {

using protocol::Verdict;

namespace {

// The counter of `verdict` in `counts`, const or not.
template <class Counts>
auto& counterOf(Counts& counts, Verdict verdict) noexcept {
  // Gives a reference, so that process() can count through it. A verdict added to kVerdicts needs
  // its own case here: without one it falls through to the accepted counter.
  switch (verdict) {
    case Verdict::ShorterThanStaticSection: return counts.staticSection;
    case Verdict::ShorterThanDeclared: return counts.shorterThanDeclared;
    case Verdict::BadChecksum: return counts.badChecksum;
    case Verdict::Accepted: break;
  }
  return counts.accepted;
}

}  // namespace

std::uint64_t PacketCounts::withVerdict(Verdict verdict) const noexcept { return counterOf(*this, verdict); }

// An empty path leaves csvFile_ empty, and then no CSV is opened, written or mentioned in the
// summary.
Session::Session(const host::PluginExports& plugin, const std::string& csvPath)
    : Session(plugin, csvPath.empty() ? std::nullopt : std::make_optional<foundation::OutputFile>(csvPath)) {}

Session::Session(const host::PluginExports& plugin, std::optional<foundation::OutputFile> csv,
                 foundation::BackgroundWriter* background)
    : plugin_(plugin), csvFile_(std::move(csv)), background_(background) {
  // The sink is set up before the plugin is asked for its names, since they come back as onName()
  // calls and the tables below are sized from what has arrived.
  scope_ = std::make_unique<host::ScopedCallbackSink>(static_cast<host::CallbackSink&>(*this));
  plugin_.initializeParameterNames(this);
  std::fflush(stdout);
  row_.assign(names_.size(), std::numeric_limits<float>::quiet_NaN());
  // Holds for each column the mark of the last packet that published it, so raising packetMark_
  // makes all columns unpublished at once without rewriting the vector.
  publishedIn_.assign(names_.size(), 0);
  // The first column of each name pointer and of each name's text, as the
  // values find them: a name declared twice keeps its first column.
  inOrder_.assign(names_.size() + 1, kNoName);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // With the pointers p, q, p the order table becomes p, q, kNoName: the third column is skipped
    // by the fast path in onValue(), and a second value under p is looked up and found to be a
    // repeat.
    if (columnByPointer_.emplace(namePointers_[i], i).second) inOrder_[i] = namePointers_[i];
    columnByText_.emplace(names_[i], i);
    if (names_[i] == protocol::parameterName(protocol::kPacketNumber)) packetNumberColumn_ = static_cast<std::ptrdiff_t>(i);
  }
  // A name taken after this point would make names_ longer than row_ and publishedIn_, and
  // placeByName() could then move nextColumn_ past the end of inOrder_.
  namesClosed_ = true;

  if (!csvFile_) return;
  // The first two columns are the ones writeRow() puts before the values; the two places must
  // change together.
  csvHeader_ = "time,index";
  for (const std::string& name : names_) csvHeader_ += "," + foundation::csvField(name);
}

Session::~Session() = default;

void Session::openCsv() {
  // Set before the attempt, so that a failed open is not tried again for every packet.
  csvOpened_ = true;
  try {
    csv_.emplace(csvFile_->writePath(), csvHeader_, background_);
  } catch (const std::runtime_error& error) {
    failCsv(error.what());
  }
}

// Keeps the first error and drops the writer, after which packets are still decoded and counted
// but no more rows are written. The line count is read before the reset and includes the header:
// 11 lines on disk are 10 rows, and 0 lines are 0 rows.
void Session::failCsv(const std::string& error) noexcept {
  try {
    if (csvError_.empty()) csvError_ = error;
  } catch (...) {
  }
  if (csv_) csvRowsOnDisk_ = csv_->linesOnDisk() > 0 ? csv_->linesOnDisk() - 1 : 0;
  csv_.reset();
}

void Session::onName(const host::NameDeclaration& call) noexcept {
  if (namesClosed_) return;
  try {
    names_.emplace_back(call.name);
    // The address is kept beside the text because values are matched by address first, which needs
    // no string comparison.
    namePointers_.push_back(call.name);
  } catch (...) {
    // Out of memory: the name is lost and its values count as stray.
  }
}

// Looks the name up by address, then by text for a plugin that publishes from another copy of the
// string. An unknown or null name gives names_.size(), one past the last column; the null test
// must come before the string_view, which reads through the pointer.
std::size_t Session::columnOf(const char* name) const noexcept {
  if (const auto found = columnByPointer_.find(name); found != columnByPointer_.end()) return found->second;
  if (name == nullptr) return names_.size();
  const auto found = columnByText_.find(std::string_view(name));
  return found != columnByText_.end() ? found->second : names_.size();
}

void Session::onValue(const host::ValuePublication& call) noexcept {
  // A plugin publishes in the order it declared: the next column in that
  // order is free (nothing of the packet lies beyond it), and the tables are
  // asked only when its name is not the value's.
  const std::size_t column = nextColumn_;
  // nextColumn_ can reach names_.size(); the extra last entry of inOrder_ keeps this index in
  // bounds without a separate test. The columns from runStart_ up to nextColumn_ count as
  // published although their marks are not written until closeRun().
  if (inOrder_[column] == call.name) {
    row_[column] = call.value();
    nextColumn_ = column + 1;
    return;
  }
  placeByName(call);
}

// Writes the marks that the fast path of onValue() left out. After three values in order runStart_
// is 0 and nextColumn_ 3, so columns 0 to 2 get the mark and runStart_ becomes 3; a second call
// then finds an empty range.
void Session::closeRun() noexcept {
  std::fill(publishedIn_.begin() + static_cast<std::ptrdiff_t>(runStart_),
            publishedIn_.begin() + static_cast<std::ptrdiff_t>(nextColumn_), packetMark_);
  runStart_ = nextColumn_;
}

// Handles a value that is not the next in order. With the names a, b, c, d and the values a, c, d,
// b: c is looked up and moves nextColumn_ from 1 to 3, d takes the fast path, and b, being a step
// back, is looked up and sets nextColumn_ to 4. The run is closed first so that a repeat of one of
// its columns is recognized.
void Session::placeByName(const host::ValuePublication& call) noexcept {
  closeRun();
  const std::size_t column = columnOf(call.name);
  // The first value of a column wins: a repeat is only counted, and nextColumn_ stays, so values
  // in order can go on after it.
  if (column >= names_.size() || publishedIn_[column] == packetMark_) {
    ++strayValues_;
    return;
  }
  publishedIn_[column] = packetMark_;
  row_[column] = call.value();
  // Past the furthest column so far the next ones are still free; after a
  // step back they may not be, and every later value of the packet is
  // looked up.
  nextColumn_ = runStart_ = column >= nextColumn_ ? column + 1 : names_.size();
}

Verdict Session::process(const std::uint8_t* data, std::size_t size, double time) {
  ++counts_.read;
  // A NaN time means the packet has none: it stays out of the arrival statistics and its time cell
  // is empty. The index is the zero-based position among all buffers read, rejected ones included.
  if (!std::isnan(time)) times_.add(time, counts_.read - 1);

  // Starts as a refusal, so a plugin that leaves the flag alone has not accepted the buffer.
  int32_t flag = 0;
  plugin_.verifyChecksum(data, size, &flag);
  const Verdict byLength = protocol::judgeLength(data, size);
  // The length verdict outranks the plugin's: a short buffer is reported as short whatever the
  // flag says, and is never decoded. If the plugin accepted it all the same, that is counted apart
  // for the summary.
  Verdict verdict = byLength;
  if (flag != 1 && byLength == Verdict::Accepted) verdict = Verdict::BadChecksum;
  if (flag == 1 && byLength != Verdict::Accepted) ++counts_.acceptedButShort;
  ++counterOf(counts_, verdict);
  if (verdict != Verdict::Accepted) return verdict;

  // Both steps come before the plugin call, because onValue() runs inside it and relies on a fresh
  // mark and an order that starts at column 0.
  ++packetMark_;
  runStart_ = nextColumn_ = 0;
  plugin_.insertTrackdata(this, data, nullptr, 0.0f, 0.0);
  // The columns the packet did not publish read NaN; a plugin that
  // publishes every name in declared order leaves none.
  if (runStart_ != 0 || nextColumn_ != row_.size()) {
    // row_ is reused from packet to packet, so without this a missing column would show the value
    // of an earlier one.
    for (std::size_t column = 0; column < row_.size(); ++column)
      if (!published(column)) row_[column] = std::numeric_limits<float>::quiet_NaN();
  }
  if (packetNumberColumn_ >= 0 && published(static_cast<std::size_t>(packetNumberColumn_))) {
    const float number = row_[static_cast<std::size_t>(packetNumberColumn_)];
    // The range test keeps the conversion to 8 bits defined, and a NaN fails it. A fraction is cut
    // off: 12.7 counts as 12.
    if (number >= 0.0f && number <= 255.0f) sequence_.add(static_cast<std::uint8_t>(number));
  }
  // Opened at the first accepted packet; finish() opens it when there was none.
  if (csvFile_ && !csvOpened_) openCsv();
  if (csv_) writeRow(time);
  return verdict;
}

void Session::writeRow(double time) {
  // From here the marks alone tell which columns were published, as the loop below needs.
  closeRun();
  // Room for the longest row: the time, a comma, an index of 20 digits;
  // then a comma and a float per column, the last float with its room.
  constexpr std::size_t kTimeAndIndex = foundation::kMaxSecondsText + 1 + 20;
  // The whole worst case is reserved at once, so the loop can write without checking for space at
  // each cell.
  const std::size_t most = kTimeAndIndex + row_.size() * (1 + foundation::kMaxFloatText) + foundation::kFloatTextRoom;
  char* at;
  try {
    at = csv_->lineRoom(most);
  } catch (const std::runtime_error& error) {
    failCsv(error.what());
    return;
  }
  char* const end = at + most;
  // Both are printf's "%.6f" and "%llu" in the C locale.
  if (!std::isnan(time)) at = foundation::writeSecondsText(time, at);
  *at++ = ',';
  // Rejected packets leave holes in the index: if the second of three is rejected, the rows carry
  // 0 and 2.
  at = std::to_chars(at, end, counts_.read - 1).ptr;
  if (columnText_.size() != row_.size()) columnText_.assign(row_.size(), ColumnText{});
  // The text goes through char pointers, which may alias anything: the
  // loop reads the columns through locals.
  const std::size_t columns = row_.size();
  const float* const values = row_.data();
  const std::uint64_t* const marks = publishedIn_.data();
  const std::uint64_t mark = packetMark_;
  ColumnText* const texts = columnText_.data();
  for (std::size_t i = 0; i < columns; ++i) {
    *at++ = ',';
    // An unpublished column gets only its comma, which keeps the empty cell distinct from a NaN
    // the plugin did publish.
    if (marks[i] != mark) continue;
    // Many columns hold the same value from row to row: their text is kept,
    // a fixed size (the row has room for it) copied whole, and the row goes
    // on past its end by its length.
    ColumnText& kept = texts[i];
    std::uint32_t bits;
    // Compared as bits, not as floats: 0.0 equals -0.0 though their signs differ, and a NaN is
    // unequal even to itself, so its text would never be reused.
    std::memcpy(&bits, &values[i], sizeof bits);
    if (kept.size == 0 || kept.bits != bits) {
      char* const written = foundation::writeFloatText(values[i], at);
      kept.bits = bits;
      kept.size = static_cast<std::uint8_t>(written - at);
      std::memcpy(kept.text, at, sizeof kept.text);
      at = written;
    } else {
      // Bytes copied beyond kept.size are overwritten by the next cell or lie past the end given
      // to endLine(): a text of 3 characters moves `at` by 3 only.
      std::memcpy(at, kept.text, sizeof kept.text);
      at += kept.size;
    }
  }
  try {
    csv_->endLine(at);
  } catch (const std::runtime_error& error) {
    failCsv(error.what());
    return;
  }
  ++csvRows_;
}

void Session::flush() noexcept {
  if (!csv_) return;
  try {
    csv_->flush();
  } catch (const std::runtime_error& error) {
    failCsv(error.what());
  }
}

// Ends the CSV once; later calls return at once, even after a first one that threw. A non-empty
// `incomplete` is the reason for keeping the partial file instead of committing it.
void Session::finish(const std::string& incomplete) {
  if (finished_ || !csvFile_) return;
  finished_ = true;
  if (counts_.read == 0 && csvFile_->withdrawIfEmpty()) {
    csvWithheld_ = true;
    return;
  }
  // Packets were read but none accepted, for instance: the file then holds the header alone.
  if (!csvOpened_) openCsv();
  if (csv_) {
    try {
      csv_->close();
      // Counted after close(), which can still write buffered lines, and before the writer is
      // gone.
      csvRowsOnDisk_ = csv_->linesOnDisk() > 0 ? csv_->linesOnDisk() - 1 : 0;
      csv_.reset();
    } catch (const std::runtime_error& error) {
      failCsv(error.what());
    }
  }
  if (!csvError_.empty()) throw foundation::OutputError(csvError_);
  if (!incomplete.empty()) {
    csvKept_ = incomplete;
    return;
  }
  try {
    csvFile_->commit();
  } catch (const foundation::OutputError& error) {
    // Kept before rethrowing, so that summaryRows() can say why the file stayed partial.
    csvError_ = error.what();
    throw;
  }
}

foundation::SummaryRows Session::summaryRows() const {
  foundation::SummaryRows rows;
  const auto row = [&rows](const char* label, std::string text) { rows.push_back({label, std::move(text)}); };
  const auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  row("packets", foundation::formatted("%llu read, %llu accepted, %llu rejected", u(counts_.read), u(counts_.accepted),
                                       u(counts_.rejected())));
  std::string rejected;
  for (const Verdict verdict : protocol::kVerdicts) {
    if (verdict == Verdict::Accepted) continue;
    rejected += (rejected.empty() ? "" : ", ") + std::to_string(counts_.withVerdict(verdict)) + " " +
                protocol::verdictText(verdict);
  }
  rows.push_back({"rejected", rejected});
  if (counts_.acceptedButShort > 0)
    row("warning",
        foundation::formatted("the plugin accepted %llu buffers shorter than their declared length; not decoded",
                              u(counts_.acceptedButShort)));
  if (packetNumberColumn_ < 0)
    rows.push_back({"packet_number", "not declared by the plugin"});
  else
    row("packet_number", foundation::formatted("%llu missing, %llu repeated, %llu out of order", u(sequence_.missing()),
                                               u(sequence_.repeated()), u(sequence_.outOfOrder())));
  // Without a forward step there is no interval to average; the text tells apart no times, a
  // single one, and several that only went back.
  if (times_.intervals() == 0) {
    rows.push_back({"rate", std::string("n/a (") +
                                (times_.count() == 0   ? "no times"
                                 : times_.count() == 1 ? "one time"
                                                       : "no time later than the one before it") +
                                ")"});
  } else {
    row("rate",
        foundation::formatted("%.3f Hz (%llu packets over %.6f s)", times_.rate(), u(times_.count()), times_.span()));
    row("inter-arrival",
        foundation::formatted("mean %.3f ms, std dev %.3f ms, largest %.3f ms", times_.meanInterval() * 1e3,
                              times_.intervalStdDev() * 1e3, times_.largestInterval() * 1e3));
  }
  if (times_.stepsBack() > 0)
    row("warning",
        foundation::formatted(
            "the times went backwards %llu %s, by up to %.6f s (packet %llu); the rate and the inter-arrival "
            "count only the %llu forward steps",
            u(times_.stepsBack()), times_.stepsBack() == 1 ? "time" : "times", times_.largestStepBack(),
            u(times_.largestStepBackAt()), u(times_.intervals())));
  const std::vector<report::GapFinder::Gap> gaps = times_.gaps();
  if (!gaps.empty()) {
    const report::GapFinder::Gap* largest = &gaps.front();
    for (const report::GapFinder::Gap& gap : gaps)
      if (gap.seconds > largest->seconds) largest = &gap;
    row("gaps", foundation::formatted(
                    "%llu %s more than %g times the median inter-arrival time (%.3f ms) after the packet before; the "
                    "largest %.3f ms, before packet %llu",
                    u(gaps.size()), gaps.size() == 1 ? "arrival" : "arrivals", report::kGapFactor,
                    times_.medianInterval() * 1e3, largest->seconds * 1e3, u(largest->index)));
  }
  if (strayValues_ > 0)
    row("warning",
        foundation::formatted("%llu values published under undeclared names or twice for one packet", u(strayValues_)));
  if (!csvFile_) return rows;
  // The order of the cases matters: a withheld file, one with no partial left, a run still going
  // on, and last a file kept after finish(), where an error takes precedence over the reason
  // passed in.
  if (csvWithheld_)
    rows.push_back({"csv", csvFile_->target() + " not written: no packet was read"});
  else if (!csvFile_->partial())
    rows.push_back({"csv", csvFile_->target() + " (" + std::to_string(csvRowsOnDisk_) + " rows)"});
  else if (!finished_)
    rows.push_back({"csv", csvFile_->writePath() + " (" + std::to_string(csvRows_) + " rows so far)"});
  else
    rows.push_back({"csv", csvFile_->writePath() + " kept: " + foundation::groupedCount(csvRowsOnDisk_) + " whole rows (" +
                               (csvError_.empty() ? csvKept_ : csvError_) + ")"});
  return rows;
}

}  // namespace kestrovalin::rilohost
