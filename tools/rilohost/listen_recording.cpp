/*
 * Writes the datagrams kept to a capture, either a file put in place at the end or a live pcap
 * stream on standard output. The live writer is opened by the constructor, a file's writer by the
 * first write(). Opening, writing, flushing and closing go through attempt(), which stores a
 * CaptureError in failure_ and drops the writer, after which further writes do nothing. close()
 * turns that stored failure into an OutputError, and summaryRows() words the outcome from the same
 * state.
 */
#include <kestrovalin/rilohost/listen_recording.h>

#include <utility>

#include <kestrovalin/rilohost/datagram_route.h>
#include <kestrovalin/rilohost/listen_command.h>

namespace kestrovalin::rilohost {
namespace {

constexpr const char* kStandardOutputName = "standard output";

}  // namespace

using foundation::SocketAddress;

// A CaptureError while opening standard output does not leave the constructor; it waits in
// failure_ until close().
Recording::Recording(const std::string& target, std::optional<foundation::OutputFile> file, SocketAddress local,
                     foundation::BackgroundWriter* background)
    : file_(std::move(file)), local_(local), live_(target == kRecordToStandardOutput), background_(background) {
  if (live_)
    attempt([&] { writer_ = capture::openPcapWriterOnStandardOutput(kStandardOutputName, writerOptions()); });
}

Recording::~Recording() = default;

// written_ grows only when the whole step succeeds, so on a live stream a datagram whose flush
// fails is not counted.
void Recording::write(const std::uint8_t* data, std::size_t size, double time, const SocketAddress& sender) {
  if (!enabled() || !failure_.empty()) return;
  if (!writer_ && !attempt([&] { writer_ = capture::openPcapWriter(file_->writePath(), writerOptions()); })) return;
  if (attempt([&] {
        writer_->writeDatagram(flowFrom(sender), data, size, time);
        if (live_) writer_->flush();
      }))
    ++written_;
}

void Recording::flush() {
  if (writer_ && failure_.empty()) attempt([&] { writer_->flush(); });
}

void Recording::close(const std::string& incomplete) {
  if (!enabled()) return;
  // No writer and no failure means that no datagram came; if the file can be withdrawn, an
  // existing target stays untouched.
  if (!live_ && !writer_ && failure_.empty() && file_->withdrawIfEmpty()) {
    withheld_ = true;
    return;
  }
  // recordsOnDisk() has to be read before the reset destroys the writer; on a failed close,
  // attempt() has already read it.
  if (writer_ && attempt([&] { writer_->close(); })) onDisk_ = writer_->recordsOnDisk();
  writer_.reset();
  if (!failure_.empty()) throw foundation::OutputError(failure_);
  // A non-empty `incomplete` leaves the partial file uncommitted.
  if (live_ || !incomplete.empty()) return;
  try {
    file_->commit();
  } catch (const foundation::OutputError& error) {
    // Stored as well as rethrown, so that the summary can give the reason.
    failure_ = error.what();
    throw;
  }
}

foundation::SummaryRows Recording::summaryRows() const {
  if (live_)
    return {{"record", failure_.empty() ? std::string(kStandardOutputName) + " (" + std::to_string(written_) +
                                              " datagrams)"
                                        : std::string(kStandardOutputName) + ": " +
                                              foundation::groupedCount(written_) + " whole datagrams written (" +
                                              failure_ + ")"}};
  if (!enabled()) return {};
  const foundation::OutputFile& file = *file_;
  if (withheld_) return {{"record", file.target() + " not written: no datagram was kept"}};
  if (!file.partial()) return {{"record", file.target() + " (" + std::to_string(onDisk_) + " datagrams)"}};
  return {{"record", file.writePath() + " kept: " + foundation::groupedCount(onDisk_) + " whole datagrams" +
                         (failure_.empty() ? "" : " (" + failure_ + ")")}};
}

capture::PcapWriterOptions Recording::writerOptions() const {
  capture::PcapWriterOptions options;
  options.format = live_ ? capture::CaptureFormat::Pcap : *capture::pcapFormatOfName(file_->target());
  options.flow = flowFrom(local_);
  // A live stream is flushed after each datagram, so it is not handed to the background writer.
  options.background = live_ ? nullptr : background_;
  return options;
}

// A dual-stack socket (bound to [::]) takes IPv4 datagrams too; theirs go to
// 0.0.0.0.
capture::UdpFlow Recording::flowFrom(const SocketAddress& sender) const {
  capture::UdpFlow flow;
  flow.src = ipAddressOf(sender);
  flow.dst = sender.isV6() == local_.isV6() ? ipAddressOf(local_) : capture::IpAddress::ipv4(0, 0, 0, 0);
  flow.srcPort = sender.port();
  flow.dstPort = local_.port();
  return flow;
}

// Catches CaptureError only; other exceptions pass through to the caller.
template <typename Step>
bool Recording::attempt(Step&& step) {
  try {
    step();
    return true;
  } catch (const capture::CaptureError& error) {
    failure_ = error.what();
    if (writer_) onDisk_ = writer_->recordsOnDisk();
    writer_.reset();
    return false;
  }
}

}  // namespace kestrovalin::rilohost
