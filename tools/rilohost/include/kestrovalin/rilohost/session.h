#pragma once
// The host's road for each received buffer, shared by replay and listen:
// VerifyChecksum, then InsertTrackdata only when the flag comes back 1, the
// published values collected into one row, the stream statistics, and the
// optional CSV of accepted packets.
//
// Single-threaded: a Session installs itself as the process-wide callback
// sink for its lifetime, so one Session at a time.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/rilohost/stream_stats.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/summary.h>

namespace kestrovalin::rilohost {

struct PacketCounts {
  std::uint64_t read = 0;  // buffers handed to VerifyChecksum
  std::uint64_t accepted = 0;
  std::uint64_t staticSection = 0;
  std::uint64_t shorterThanDeclared = 0;
  std::uint64_t badChecksum = 0;
  // Flag 1 for a buffer shorter than its static section or its declared
  // length: refused by the host all the same (and counted under that
  // reason), since decoding it would read past the buffer.
  std::uint64_t acceptedButShort = 0;

  std::uint64_t rejected() const noexcept { return staticSection + shorterThanDeclared + badChecksum; }
  // The buffers refused for `verdict` (accepted for Accepted).
  std::uint64_t withVerdict(protocol::Verdict verdict) const noexcept;
};

class Session final : private host::CallbackSink {
 public:
  // Declares the parameter names through InitializeParameterNames. With a
  // CSV, its partial file gets the header "time,index,<names>" and the rows
  // from the first packet on; finish() puts it in place. `background`, when
  // given, hands the CSV's rows to the system on its thread (it outlives
  // the session): see foundation::CsvFile.
  Session(const host::PluginExports& plugin, std::optional<foundation::OutputFile> csv,
          foundation::BackgroundWriter* background = nullptr);
  // The same with the CSV at `csvPath` (none when empty).
  Session(const host::PluginExports& plugin, const std::string& csvPath);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One received buffer. `time`: capture or arrival time in seconds since
  // the Unix epoch, NaN when unknown (the CSV cell stays empty and the rate
  // statistics skip it). A CSV that cannot be written is not an error of
  // the packet: its failure is kept (csvFailure()), its partial file keeps
  // the whole rows written, and later packets write no rows.
  // The verdict is the host's own reading of why the plugin refused a buffer:
  // a length verdict by the wire layout, otherwise the checksum.
  protocol::Verdict process(const std::uint8_t* data, std::size_t size, double time);

  // Hands the CSV's whole rows so far to the system, so that they survive a
  // kill and can be followed while the file grows. A failure is kept as in
  // process().
  void flush() noexcept;

  // Closes the CSV. With `incomplete` empty, puts it in place; with a
  // reason (the run was interrupted), leaves it as its partial file, which
  // the summary names with that reason. When no packet was read, withdraws
  // the empty partial file (an existing file stays as it was). Throws
  // foundation::OutputError naming the file on a write error (also one met
  // before) or a failed rename; the partial file then keeps what was
  // written. Called again, does nothing.
  void finish(const std::string& incomplete = {});

  // The first write failure of the CSV ("" while none): names the partial
  // file and the system's reason.
  const std::string& csvFailure() const noexcept { return csvError_; }
  // The CSV's partial file while the data is there ("" without a CSV or
  // once it is in place).
  std::string csvPartialPath() const { return csvFile_ && csvFile_->partial() ? csvFile_->writePath() : ""; }

  const std::vector<std::string>& names() const noexcept { return names_; }
  // The values published for the last accepted packet, by name position;
  // NaN where a declared name was not published.
  const std::vector<float>& lastValues() const noexcept { return row_; }
  // Whether the last accepted packet published the name at `column`.
  bool published(std::size_t column) const noexcept {
    return publishedIn_[column] == packetMark_ || (column >= runStart_ && column < nextColumn_);
  }
  const PacketCounts& counts() const noexcept { return counts_; }
  const PacketNumberSequence& sequence() const noexcept { return sequence_; }
  const ArrivalTimes& times() const noexcept { return times_; }
  // Rows handed to the CSV writer; after finish() or a failure,
  // csvRowsOnDisk() is how many the file holds whole.
  std::uint64_t csvRows() const noexcept { return csvRows_; }
  std::uint64_t csvRowsOnDisk() const noexcept { return csvRowsOnDisk_; }
  // Publications under a name the plugin did not declare, or a second time
  // for one packet: not written to the CSV.
  std::uint64_t strayValues() const noexcept { return strayValues_; }

  // The summary's rows "packets", "rejected", "packet_number", "rate",
  // "inter-arrival", "csv", and "warning" rows where one is due.
  foundation::SummaryRows summaryRows() const;

 private:
  void onName(const host::NameDeclaration& call) noexcept override;
  void onValue(const host::ValuePublication& call) noexcept override;
  void openCsv();
  // The column of the declared name `name` points at or spells; names_.size()
  // for a name not declared. Constant time.
  std::size_t columnOf(const char* name) const noexcept;
  // onValue for a value that does not take the next column in declared
  // order: kept out of line, so that the usual case stays short.
  [[gnu::noinline]] void placeByName(const host::ValuePublication& call) noexcept;
  // Marks the columns of the run as published in publishedIn_.
  void closeRun() noexcept;
  void writeRow(double time);
  // Records `error` as the first failure and stops writing the CSV; what
  // reached the file stays.
  void failCsv(const std::string& error) noexcept;

  const host::PluginExports& plugin_;
  std::vector<std::string> names_;
  std::vector<const char*> namePointers_;  // as declared
  // Fixed once the names are declared (the views point into names_).
  std::unordered_map<const char*, std::size_t> columnByPointer_;
  std::unordered_map<std::string_view, std::size_t> columnByText_;
  // No plugin's name points here: the column after the last, and the later
  // columns of a pointer declared twice, take no value without a lookup.
  static constexpr char kNoName[1] = {};
  // By column, and one more at the end: the name pointer whose first column
  // it is, else kNoName. A value under inOrder_[nextColumn_] takes that
  // column without a lookup. Only the end while the names are declared.
  std::vector<const char*> inOrder_{kNoName};
  // The columns published in declared order since the last lookup,
  // [runStart_, nextColumn_), are not yet marked in publishedIn_. Every
  // column the current packet published lies before nextColumn_ (after a
  // lookup that went back it is names_.size(), which only lookups follow).
  std::size_t runStart_ = 0;
  std::size_t nextColumn_ = 0;
  // Set when InitializeParameterNames returned: names declared later have no
  // column (their values count as stray).
  bool namesClosed_ = false;
  std::vector<float> row_;
  // By column: the packetMark_ of the row it was last published in; a
  // number, not a flag, so that a packet starts without clearing them.
  std::vector<std::uint64_t> publishedIn_;
  // The row values go to: 1 before the first packet, one more for each
  // packet given to InsertTrackdata.
  std::uint64_t packetMark_ = 1;
  std::ptrdiff_t packetNumberColumn_ = -1;
  PacketCounts counts_;
  PacketNumberSequence sequence_;
  ArrivalTimes times_;
  std::uint64_t strayValues_ = 0;
  std::optional<foundation::OutputFile> csvFile_;
  std::string csvHeader_;
  foundation::BackgroundWriter* background_;
  std::optional<foundation::CsvFile> csv_;  // writing csvFile_'s write path
  bool csvOpened_ = false;
  std::string csvError_;  // the first write failure
  std::string csvKept_;   // why finish() left the partial file
  bool csvWithheld_ = false;  // finish() found no packet to write
  bool finished_ = false;
  std::uint64_t csvRows_ = 0;
  std::uint64_t csvRowsOnDisk_ = 0;
  // The text last written in each column, for the value with these bits
  // (size 0: none yet).
  struct ColumnText {
    std::uint32_t bits = 0;
    std::uint8_t size = 0;
    char text[foundation::kMaxFloatText];
  };
  std::vector<ColumnText> columnText_;
  std::unique_ptr<host::ScopedCallbackSink> scope_;
};

}  // namespace kestrovalin::rilohost
