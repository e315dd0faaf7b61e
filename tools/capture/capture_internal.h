// Format back ends behind openCapture / open*Writer. Not for use outside
// tools/capture.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>

namespace kestrovalin::capture::detail {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The stdio buffer a capture is read through: large enough that reading a
// long take costs few system calls.
constexpr std::size_t kReadBufferSize = 256 * 1024;

// Gives `stream`, before anything was read from it or written to it, a stdio
// buffer of kReadBufferSize, which the caller keeps until the stream is
// closed. Null when none could be had: the stream keeps its own.
inline std::unique_ptr<char[]> setReadBuffer(std::FILE* stream) noexcept {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferSize]);
  if (buffer && std::setvbuf(stream, buffer.get(), _IOFBF, kReadBufferSize) != 0) buffer.reset();
  return buffer;
}

// A capture being opened: its first bytes were read to tell the format, and
// the rest follows in `file`.
struct CaptureInput {
  // The stdio buffer of `file` (kReadBufferSize bytes) when the capture
  // code set one; declared first, so that it outlives the stream.
  std::unique_ptr<char[]> buffer;
  FilePtr file;
  std::string name;                // for messages
  std::vector<std::uint8_t> head;  // the bytes already read, at most 4
  long start = -1;                 // where `head` began in `file`; -1 when it cannot seek
  std::uint64_t size = 0;          // bytes from `start` to the end of a regular file; 0 otherwise
};

// Gives `packet` the payload `data`, `size`, reusing the storage it holds,
// so that reading a capture in a loop does not allocate for every packet; a
// stream's packets mostly keep their size, which then costs one copy.
inline void fillPayload(CapturedPacket& packet, const std::uint8_t* data, std::size_t size) {
  if (packet.payload.size() != size) packet.payload.resize(size);
  if (size != 0) std::memcpy(packet.payload.data(), data, size);
}

// fillPayload, and defaults for the rest of `packet`.
inline void refill(CapturedPacket& packet, const std::uint8_t* data, std::size_t size) {
  fillPayload(packet, data, size);
  packet.timestamp = std::numeric_limits<double>::quiet_NaN();
  packet.frameNumber = 0;
  packet.addressed = false;
  packet.srcAddress = IpAddress{};
  packet.dstAddress = IpAddress{};
  packet.srcPort = 0;
  packet.dstPort = 0;
  packet.truncated = false;
}

// openCaptureStream, for a stream whose stdio buffer is `buffer` (null:
// the stream's own); the reader keeps it while it reads.
std::unique_ptr<CaptureReader> openCaptureStream(std::FILE* stream, const std::string& name,
                                                 const CaptureOptions& options, std::unique_ptr<char[]> buffer);

std::unique_ptr<CaptureReader> openTextReader(CaptureInput input);

std::unique_ptr<CaptureReader> openPcapReader(CaptureInput input, CaptureFormat format,
                                              const CaptureOptions& options);
std::unique_ptr<PacketWriter> openPcapFileWriter(const std::string& path,
                                                 const PcapWriterOptions& options);
std::unique_ptr<PacketWriter> openPcapStandardOutputWriter(const std::string& name,
                                                           const PcapWriterOptions& options);
std::unique_ptr<PacketWriter> openPcapStreamWriter(std::FILE* stream, const std::string& name,
                                                   const PcapWriterOptions& options);

}  // namespace kestrovalin::capture::detail
