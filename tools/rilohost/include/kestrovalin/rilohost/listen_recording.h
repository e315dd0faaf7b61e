#pragma once
// listen's --record output: every datagram kept by --from, each frame with
// its own sender's address and port and the listening address as
// destination, in the format the name asks for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/foundation/udp_socket.h>

namespace kestrovalin::rilohost {

// A file's writer is opened at the first datagram; the file is written to
// its partial file and put in place by close(). Standard output ("-", a pcap
// stream) is opened at once, so that a reader at the other end of a pipe
// starts straight away, and flushed after every datagram; open it before the
// plugin's console is moved off standard output. A write that fails ends the
// recording (its failure is kept) and not the take. Used from one thread.
class Recording {
 public:
  // `target`: --record as given (empty: none); `file`: its output file, none
  // for standard output; `local`: the listening address. `background`, when
  // given, hands a file's records to the system on its thread (it outlives
  // the recording); standard output is written by the caller's thread.
  Recording(const std::string& target, std::optional<foundation::OutputFile> file, foundation::SocketAddress local,
            foundation::BackgroundWriter* background = nullptr);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool enabled() const { return live_ || file_.has_value(); }
  // Recording to standard output, which has no file().
  bool live() const { return live_; }
  const foundation::OutputFile& file() const { return *file_; }
  // The first write failure ("" while none), naming the file and the reason.
  const std::string& failure() const { return failure_; }

  // One datagram of `size` bytes that arrived at `time` (seconds since the
  // Unix epoch) from `sender`.
  void write(const std::uint8_t* data, std::size_t size, double time, const foundation::SocketAddress& sender);

  // Hands the whole records so far to the system.
  void flush();

  // Closes the recording. A file is put in place, or left partial with an
  // `incomplete` reason; with no datagram, its empty partial file is
  // withdrawn, so that an existing file stays as it was. Throws
  // foundation::OutputError naming the file when it failed (now or before).
  void close(const std::string& incomplete);

  // The summary's "record" row after close(): where the datagrams are and
  // how many, or why not; none without --record.
  foundation::SummaryRows summaryRows() const;

 private:
  capture::PcapWriterOptions writerOptions() const;
  // The frame's addresses: from `sender` to the listening address.
  capture::UdpFlow flowFrom(const foundation::SocketAddress& sender) const;
  // Runs `step`; a capture error becomes the recording's failure.
  template <typename Step>
  bool attempt(Step&& step);

  std::optional<foundation::OutputFile> file_;
  foundation::SocketAddress local_;
  bool live_;
  foundation::BackgroundWriter* background_;
  std::unique_ptr<capture::PacketWriter> writer_;
  std::uint64_t written_ = 0;  // datagrams handed to the writer
  std::uint64_t onDisk_ = 0;   // of them, those in the file whole
  std::string failure_;
  bool withheld_ = false;  // close() found no datagram and withdrew the file
};

}  // namespace kestrovalin::rilohost
