// Reading and writing captures of a UDP tracking stream.
//
// A capture is read once, front to back, so a pipe reads exactly like a
// file. The format is told by the first bytes:
//  - pcap and pcapng, read and written through libpcap.
//  - the text format: one packet per line as hex bytes ("00 0a ff" or
//    "000aff", either case; whitespace separates bytes but may not split
//    one), '#' starts a comment that runs to the end of the line, blank lines
//    are ignored. Lines end in LF, CR LF or a lone CR; a UTF-8 byte-order
//    mark may open the file. A line holds at most kMaxTextLineLength bytes.
//    A line's bytes are the packet: there are no link, IP or UDP headers, so
//    the port filter and the truncation rules do not apply.
// A file named *.pcap or *.pcapng (any case) must be one of the pcap formats.
//
// Errors are thrown as CaptureError; the message names the file and the
// frame number (pcap) or the line and column (text). A reader hands out
// every frame before a damaged one, then throws when it reaches it. The text
// reader stops at the first byte it cannot use and holds one line at a time,
// so its memory stays small whatever it is fed.
//
// Objects of these classes are not safe for concurrent use; distinct objects
// are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/capture/frame_builder.h>
#include <kestrovalin/capture/tracking_port.h>
#include <kestrovalin/capture/ip_address.h>

namespace kestrovalin::foundation {
class BackgroundWriter;
}  // namespace kestrovalin::foundation

namespace kestrovalin::capture {

// The longest text-format line, in bytes before its line end. A tracking
// packet (at most 265 bytes) takes 795 as spaced hex, so this leaves ample
// room for comments; the text writer refuses packets it could not fit.
constexpr std::size_t kMaxTextLineLength = 8192;

class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CaptureFormat { Pcap, Pcapng, Text };

// "pcap", "pcapng", "text".
const char* captureFormatName(CaptureFormat format) noexcept;

struct CapturedPacket {
  // The UDP payload (pcap) or the line's bytes (text). For a truncated frame,
  // only the captured part of the payload.
  std::vector<std::uint8_t> payload;
  // Capture time in seconds since the Unix epoch, to the file's precision
  // (micro- or nanoseconds). NaN in the text format, which has no times.
  double timestamp = std::numeric_limits<double>::quiet_NaN();
  // 1-based: the frame's position in a pcap/pcapng file, counting every frame
  // (skipped ones too); the line number in a text file.
  std::uint64_t frameNumber = 0;
  // IPv4/IPv6 addresses (formatIpAddress and formatEndpoint give their text)
  // and UDP ports, when `addressed`; IpAddress{} and 0 in the text format,
  // which has none.
  bool addressed = false;
  IpAddress srcAddress;
  IpAddress dstAddress;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  // The capture's snap length (or a short frame) cut the UDP datagram: the
  // payload is incomplete. Only handed out with CaptureOptions::keepTruncated.
  bool truncated = false;
};

// Counts of the frames read so far. Each frame falls into exactly one
// counter, so frames = delivered + truncated + nonUdp + otherPort +
// fragments + malformed.
struct CaptureStats {
  std::uint64_t frames = 0;     // frames (pcap) or packet lines (text) read
  std::uint64_t delivered = 0;  // whole datagrams handed out by next()
  // Cut short: caplen < len, or an IP/UDP length beyond the captured bytes.
  // Handed out flagged when keepTruncated is set and the UDP header is whole
  // and on the chosen port; skipped otherwise.
  std::uint64_t truncated = 0;
  std::uint64_t nonUdp = 0;     // not IPv4/IPv6 or not UDP; unknown link header
  std::uint64_t otherPort = 0;  // UDP to a destination port other than the chosen one
  std::uint64_t fragments = 0;  // IP fragments, first ones included (no reassembly)
  std::uint64_t malformed = 0;  // inconsistent IP or UDP headers

  // Adds the counts of another pass over a capture (a loop's next pass).
  CaptureStats& operator+=(const CaptureStats& pass) noexcept {
    frames += pass.frames;
    delivered += pass.delivered;
    truncated += pass.truncated;
    nonUdp += pass.nonUdp;
    otherPort += pass.otherPort;
    fragments += pass.fragments;
    malformed += pass.malformed;
    return *this;
  }
};

// The UDP endpoints seen in the frames read so far, whether their datagrams
// were on the stream or not: destination ports and senders ("address:port",
// an IPv6 address in brackets). Each set keeps at most kMaxSeenEndpoints
// entries, the first ones seen; `more*` tells that others were left out.
struct SeenEndpoints {
  static constexpr std::size_t kMaxSeenEndpoints = 8;
  std::set<std::uint16_t> ports;
  std::set<std::string> senders;
  bool morePorts = false;
  bool moreSenders = false;
};

struct CaptureOptions {
  // Keep only UDP datagrams to this destination port; all UDP when empty.
  std::optional<std::uint16_t> port;
  // Hand out truncated datagrams (flagged) instead of only counting them.
  bool keepTruncated = false;
};

class CaptureReader {
 public:
  virtual ~CaptureReader() = default;

  // Fills `packet` with the next datagram and returns true; false at the end
  // of the capture. Throws CaptureError at a damaged frame or line, after all
  // frames before it were handed out; the reader must not be used after that.
  virtual bool next(CapturedPacket& packet) = 0;

  virtual const CaptureStats& stats() const noexcept = 0;
  // Empty in the text format, which has no endpoints.
  virtual const SeenEndpoints& seen() const noexcept = 0;
  // For progress: the capture's length in bytes from where reading began,
  // 0 when it is not known (a pipe or a device); and how many of those bytes
  // the reader has taken in so far (read ahead in blocks for the text
  // format, so at most one block early). position() costs a library call:
  // not for every packet.
  virtual std::uint64_t size() const noexcept = 0;
  virtual std::uint64_t position() const noexcept = 0;
  virtual CaptureFormat format() const noexcept = 0;
  // The name the messages use: the path, or "standard input".
  virtual const std::string& path() const noexcept = 0;
};

// The format that the first `size` bytes of a capture announce: the pcap
// magic numbers (either byte order, micro- and nanosecond, and the
// modified-pcap variant), the pcapng section header, and text for anything
// else (fewer than four bytes included).
CaptureFormat formatFromHead(const std::uint8_t* head, std::size_t size) noexcept;

// Opens a capture for reading: the file at `path`, or standard input when
// `path` is "-". Throws CaptureError when it cannot be opened, is a
// directory, is a damaged pcap or pcapng (its file header, or a name that
// says pcap on something else) or has an unsupported link type.
std::unique_ptr<CaptureReader> openCapture(const std::string& path,
                                           const CaptureOptions& options = {});

// The same for a stream open for reading from its current position, which
// the reader takes over and closes (also when this throws). `name` stands for
// the stream in messages, and its ending counts as a file name's would.
std::unique_ptr<CaptureReader> openCaptureStream(std::FILE* stream, const std::string& name,
                                                 const CaptureOptions& options = {});

// The pcap format a file name asks for: Pcap for *.pcap, Pcapng for
// *.pcapng (any case); nothing for any other name.
std::optional<CaptureFormat> pcapFormatOfName(const std::string& name) noexcept;

// True when openCapture(path) can be done again to read the same capture
// from its start: a regular file. False for "-", pipes and devices.
bool captureCanBeReread(const std::string& path);

// For a reader that reached its end without handing out a packet: why, as
// one line starting "no packet on the stream: ", naming the port asked for
// and the ports, senders and other frames the capture does hold.
std::string noPacketExplanation(const CaptureReader& reader, const CaptureOptions& options);

// Sink for datagrams. write(), writeDatagram(), flush() and close() throw
// CaptureError on I/O failure, naming the file and the system's reason; a
// file writer takes no more after one. The destructor closes silently if
// close() was not called.
class PacketWriter {
 public:
  virtual ~PacketWriter() = default;
  // `data` is the UDP payload; `timestamp` in seconds since the Unix epoch
  // (ignored by formats without times).
  virtual void write(const std::uint8_t* data, std::size_t size, double timestamp) = 0;
  // The same for a datagram with its own addresses and ports, which the pcap
  // formats put in its frame; the text format has no addresses.
  virtual void writeDatagram(const UdpFlow& flow, const std::uint8_t* data, std::size_t size, double timestamp) {
    static_cast<void>(flow);
    write(data, size, timestamp);
  }
  // Hands every frame written so far to the system (a reader of the file or
  // the pipe sees whole frames only), so that they survive the process.
  // Nothing to do for a writer that keeps nothing back.
  virtual void flush() {}
  virtual void close() = 0;
  // For a file: the records it holds whole, as a reader finds them (those
  // handed to the system by flush() or close(), or before a failure). 0 for
  // writers that keep no file.
  virtual std::uint64_t recordsOnDisk() const noexcept { return 0; }
};

struct PcapWriterOptions {
  // Any link type; Ipv4 and Ipv6 need a flow of that IP version.
  LinkType linkType = LinkType::Ethernet;
  // The flow of write(); writeDatagram() takes each datagram's own.
  UdpFlow flow{IpAddress::ipv4(127, 0, 0, 1), IpAddress::ipv4(127, 0, 0, 1), kTrackingSourcePort, kTrackingPort};
  // CaptureFormat::Pcap or CaptureFormat::Pcapng.
  CaptureFormat format = CaptureFormat::Pcap;
  // When given (it outlives the writer), the records are handed to the
  // system on its thread, so that the caller never waits for the disk; a
  // failure there is thrown by the next write, flush() or close(). The
  // writer is still used from one thread.
  foundation::BackgroundWriter* background = nullptr;
};

// A pcap or pcapng file (microsecond timestamps, snap length 65535; pcapng:
// one section, one interface) whose frames carry each payload in IPv4 or
// IPv6 and UDP with valid checksums, as `options` says. Timestamps are
// rounded to the microsecond. Throws CaptureError when the file cannot be
// created or the options do not fit (the text format, a flow of the wrong
// IP version for the link type). Records are handed to the system whole (at
// flush(), close() and every 64 KiB), so the file ends at a whole record
// even when the process is killed; a write that fails leaves it cut back
// to its last whole record.
std::unique_ptr<PacketWriter> openPcapWriter(const std::string& path,
                                             const PcapWriterOptions& options = {});

// The same on standard output, for a reader at the other end of a pipe
// (tcpdump -r -); `name` stands for it in messages. Standard output is put
// in binary mode and stays open after close().
std::unique_ptr<PacketWriter> openPcapWriterOnStandardOutput(const std::string& name,
                                                             const PcapWriterOptions& options = {});

// The same on a stream open for writing, which the writer takes over and
// closes (also when this throws); `name` stands for it in messages.
std::unique_ptr<PacketWriter> openPcapWriterOnStream(std::FILE* stream, const std::string& name,
                                                     const PcapWriterOptions& options = {});

// A text-format file: `headerComment` (possibly several lines) first as '#'
// lines, then one line per packet of lower-case hex bytes separated by
// spaces, each line ending in "\n". Throws CaptureError when the file cannot
// be created, and from write() for an empty packet or one whose line would
// exceed kMaxTextLineLength.
std::unique_ptr<PacketWriter> openTextWriter(const std::string& path,
                                             const std::string& headerComment = {});

}  // namespace kestrovalin::capture
