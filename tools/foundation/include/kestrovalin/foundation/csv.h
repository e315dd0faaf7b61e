#pragma once
// CSV as the tools write and read it: one record per line, fields separated
// by commas, a field quoted only when it holds a comma, a double quote, CR or
// LF; and the text of a float that reads back to the same float.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrovalin::foundation {

class BackgroundWriter;
template <typename Buffer>
class SpareBuffers;

// `text` as one CSV field: unchanged, or in double quotes with each double
// quote doubled.
std::string csvField(const std::string& text);

// The fields of one record (a line without its end), undoing csvField. Empty
// when a quoted field is not closed or its closing quote is not followed by a
// comma or the end of the line.
std::optional<std::vector<std::string>> splitCsvLine(const std::string& line);

// A float as text that reads back to the same float: the bytes of printf's
// "%.9g" in the C locale, whatever the process's locale ("1", "0.100000001",
// "-3.40282347e+38"), and "nan" (any sign or payload), "inf", "-inf".
std::string floatText(float value);

// The most bytes writeFloatText writes ("-1.17549435e-38" has 15).
constexpr std::size_t kMaxFloatText = 16;

// The room writeFloatText needs at `out`: it may change bytes past the end of
// the text, up to kFloatTextRoom.
constexpr std::size_t kFloatTextRoom = 32;
// floatText(value) written at `out`, which has room for kFloatTextRoom bytes;
// returns the end of the text (no terminating NUL). Allocates nothing.
char* writeFloatText(float value, char* out) noexcept;

// The most bytes writeSecondsText writes: "%.6f" of the largest double
// has 316.
constexpr std::size_t kMaxSecondsText = 320;

// `seconds` as printf's "%.6f" writes it in the C locale ("1700000000.016667",
// "-0.000000"; infinities and NaN as std::to_chars writes them), at `out`,
// which has room for kMaxSecondsText bytes; returns the end of what it
// wrote. Allocates nothing.
char* writeSecondsText(double seconds, char* out) noexcept;

// A CSV file written line by line ("\n" line ends), in whole lines: lines
// are gathered in memory and handed to the system together, so that the
// file, also when the process is killed, ends at the end of a line. A write
// that fails (a full disk) leaves the file cut back to its last whole line;
// linesOnDisk() then tells how many there are. Errors are
// std::runtime_error "PATH: cannot create: REASON" or "PATH: cannot write:
// REASON", REASON being the system's; after one, the file takes no more
// lines.
//
// With a BackgroundWriter, the hand-overs (and their failures) happen on its
// thread, so that the thread writing the lines never waits for the disk; a
// failure there is thrown by the next call that takes lines, flushes or
// closes. The lines and their order are the same. The file is used from one
// thread; the writer's thread only runs its hand-overs.
class CsvFile {
 public:
  // Creates (or replaces) `path` and writes `headerLine`. `writer`, when
  // given, does the hand-overs and outlives the file.
  CsvFile(const std::string& path, const std::string& headerLine, BackgroundWriter* writer = nullptr);
  ~CsvFile();  // closes, handing over what is gathered; errors go unreported
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // `line` without its end. Only while open.
  void writeLine(const std::string& line);
  // `size` bytes at `line`, without the line end. Only while open.
  void writeLine(const char* line, std::size_t size);
  // Room for a line of up to `most` bytes (without its end), built in place
  // and then written by endLine: writeLine without a copy. Only while open;
  // the room is the file's until the next call on it.
  char* lineRoom(std::size_t most);
  // Writes the line built at lineRoom's room, which ends at `end`.
  void endLine(char* end);
  // Hands the lines written so far to the system. Only while open.
  void flush();
  // Flushes and closes the file, reporting any write error met on the way.
  // Called again, does nothing.
  void close();

  // Lines (the header included) that reached the system whole; with a
  // writer, once the hand-overs queued so far have run.
  std::uint64_t linesOnDisk() const;

 private:
  // Hands pending_ over (on the writer's thread when there is one); throws
  // a failure known by then.
  void handOver();
  // Writes `size` bytes holding `lines` whole lines; on a failure cuts the
  // file back to its last whole line and keeps the failure. Does nothing
  // after a failure. Runs on the writer's thread when there is one.
  void writeOut(const char* bytes, std::size_t size, std::uint64_t lines) noexcept;
  void throwIfFailed() const;
  // Waits for the queued hand-overs.
  void drain() const;

  std::string path_;
  std::FILE* file_;
  BackgroundWriter* writer_;
  std::vector<char> pending_;     // whole lines not yet handed over, then room for one
  // With a writer: the buffers its hand-overs are done with.
  std::unique_ptr<SpareBuffers<std::vector<char>>> spares_;
  std::size_t pendingBytes_ = 0;  // of pending_
  std::uint64_t pendingLines_ = 0;
  // Written by writeOut only; read by the file's thread after drain().
  std::uint64_t bytesOnDisk_ = 0;
  std::uint64_t writingBackFrom_ = 0;  // the bytes before it are being written to the disk
  std::uint64_t linesOnDisk_ = 0;
  std::string failure_;           // the first write failure, set once before failed_
  std::atomic<bool> failed_{false};
};

}  // namespace kestrovalin::foundation
