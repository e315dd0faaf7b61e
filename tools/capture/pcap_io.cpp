// pcap and pcapng through libpcap.
#include <pcap/pcap.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/foundation/files.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include "capture_internal.h"

namespace kestrovalin::capture::detail {
namespace {

bool linkTypeFromDlt(int dlt, LinkType& link) {
  switch (dlt) {
    case DLT_EN10MB: link = LinkType::Ethernet; return true;
    case DLT_LINUX_SLL: link = LinkType::LinuxSll; return true;
    case DLT_LINUX_SLL2: link = LinkType::LinuxSll2; return true;
    case DLT_NULL: link = LinkType::Null; return true;
    case DLT_LOOP: link = LinkType::Loop; return true;
    case DLT_RAW: link = LinkType::Raw; return true;
    case DLT_IPV4: link = LinkType::Ipv4; return true;
    case DLT_IPV6: link = LinkType::Ipv6; return true;
    default: return false;
  }
}

// Closing a handle that reads a capture closes its stream too.
struct PcapCloser {
  void operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
};
using PcapPtr = std::unique_ptr<pcap_t, PcapCloser>;

// Closing a dumper flushes and closes the stream it writes.
struct DumperCloser {
  void operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }
};
using DumperPtr = std::unique_ptr<pcap_dumper_t, DumperCloser>;

int dltFromLinkType(LinkType link) {
  switch (link) {
    case LinkType::Ethernet: return DLT_EN10MB;
    case LinkType::LinuxSll: return DLT_LINUX_SLL;
    case LinkType::LinuxSll2: return DLT_LINUX_SLL2;
    case LinkType::Null: return DLT_NULL;
    case LinkType::Loop: return DLT_LOOP;
    case LinkType::Raw: return DLT_RAW;
    case LinkType::Ipv4: return DLT_IPV4;
    case LinkType::Ipv6: return DLT_IPV6;
  }
  return DLT_EN10MB;
}

// libpcap reads the capture from a FILE* of its own, from the file header
// on. A stream that can seek goes back to where the sniffed bytes began;
// one that cannot (a pipe) is wrapped so that the sniffed bytes come first.
#if defined(__GLIBC__)
struct HeadThenRest {
  FilePtr file;
  std::vector<std::uint8_t> head;
  std::size_t at = 0;
};

ssize_t readHeadThenRest(void* cookie, char* buffer, std::size_t size) {
  auto* stream = static_cast<HeadThenRest*>(cookie);
  if (stream->at < stream->head.size()) {
    const std::size_t n = std::min(size, stream->head.size() - stream->at);
    std::memcpy(buffer, stream->head.data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
  }
  const std::size_t got = std::fread(buffer, 1, size, stream->file.get());
  if (got == 0 && std::ferror(stream->file.get()) != 0) return -1;
  return static_cast<ssize_t>(got);
}

int closeHeadThenRest(void* cookie) {
  delete static_cast<HeadThenRest*>(cookie);
  return 0;
}

std::FILE* headThenRest(CaptureInput& input) {
  auto state = std::make_unique<HeadThenRest>();
  state->file = std::move(input.file);
  state->head = input.head;
  const cookie_io_functions_t functions{readHeadThenRest, nullptr, nullptr, closeHeadThenRest};
  std::FILE* stream = fopencookie(state.get(), "rb", functions);
  if (stream == nullptr) {
    throw CaptureError(input.name + ": cannot set up reading: " + std::strerror(errno));
  }
  state.release();
  return stream;
}
#else
#if defined(_WIN32)
// A new file in the user's temporary folder, which the system deletes when it
// is closed; null with errno set. The C runtime's tmpfile() makes its file in
// the root folder of the current drive, where a user without administrator
// rights may create none.
std::FILE* temporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  const wchar_t* in = length > 0 && length <= MAX_PATH ? folder : nullptr;  // null: the C runtime's choice
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::unique_ptr<wchar_t, decltype(&std::free)> name(_wtempnam(in, L"kv"), &std::free);
    if (name == nullptr) return nullptr;
    const int fd = _wopen(name.get(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY |
                                          _O_SHORT_LIVED,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken since it was named
      return nullptr;
    }
    return foundation::streamOnDescriptor(fd, "w+b");
  }
  return nullptr;
}
#else
std::FILE* temporaryFile() { return std::tmpfile(); }
#endif

// Without cookie streams the pipe is spooled to a temporary file, written
// and read back through a buffer of kReadBufferSize as a file is read; the
// buffer goes to `input.buffer`.
std::FILE* headThenRest(CaptureInput& input) {
  std::unique_ptr<char[]> buffer;  // the spool's stdio buffer: declared first, so that it outlives it
  FilePtr spool(temporaryFile());
  if (!spool) {
    throw CaptureError(input.name + ": cannot create a temporary file to read the pipe into: " +
                       std::strerror(errno));
  }
  buffer = setReadBuffer(spool.get());
  std::vector<std::uint8_t> block(64 * 1024);
  std::size_t size = input.head.size();
  std::copy(input.head.begin(), input.head.end(), block.begin());
  do {
    if (std::fwrite(block.data(), 1, size, spool.get()) != size) {
      throw CaptureError(input.name + ": cannot write the temporary file: " + std::strerror(errno));
    }
    size = std::fread(block.data(), 1, block.size(), input.file.get());
  } while (size > 0);
  if (std::ferror(input.file.get()) != 0) {
    throw CaptureError(input.name + ": read error: " + std::strerror(errno));
  }
  if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0) {
    throw CaptureError(input.name + ": cannot write the temporary file: " + std::strerror(errno));
  }
  input.file.reset();
  input.buffer = std::move(buffer);
  return spool.release();
}
#endif

// The capture's stream positioned at its first byte; the caller owns it,
// and keeps `input.buffer` until it is closed.
std::FILE* fromTheStart(CaptureInput& input) {
  if (input.start >= 0 && std::fseek(input.file.get(), input.start, SEEK_SET) == 0) {
    return input.file.release();
  }
  return headThenRest(input);
}

class PcapReader final : public CaptureReader {
 public:
  PcapReader(std::string path, CaptureFormat format, const CaptureOptions& options,
             PcapPtr handle, LinkType link, std::uint64_t size, long start,
             std::unique_ptr<char[]> streamBuffer)
      : streamBuffer_(std::move(streamBuffer)), path_(std::move(path)), format_(format), options_(options),
        handle_(std::move(handle)), link_(link), size_(size), start_(start) {}
  PcapReader(const PcapReader&) = delete;
  PcapReader& operator=(const PcapReader&) = delete;

  bool next(CapturedPacket& packet) override {
    try {
      return nextDatagram(packet);
    } catch (const std::bad_alloc&) {
      throw CaptureError(path_ + ": frame " + std::to_string(stats_.frames) + ": out of memory");
    }
  }

  const CaptureStats& stats() const noexcept override { return stats_; }
  const SeenEndpoints& seen() const noexcept override { return seen_; }
  CaptureFormat format() const noexcept override { return format_; }
  std::uint64_t size() const noexcept override { return size_; }
  std::uint64_t position() const noexcept override {
    if (size_ == 0) return 0;
    const long at = std::ftell(pcap_file(handle_.get()));
    return at > start_ ? static_cast<std::uint64_t>(at - start_) : 0;
  }
  const std::string& path() const noexcept override { return path_; }

 private:
  bool nextDatagram(CapturedPacket& packet) {
    for (;;) {
      pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      const int rc = pcap_next_ex(handle_.get(), &header, &data);
      if (rc == PCAP_ERROR_BREAK) return false;
      if (rc != 1) {
        // A recording whose writer was stopped mid-record (killed, or its
        // disk full) ends inside its last record.
        if (std::feof(pcap_file(handle_.get())) != 0)
          throw CaptureError(path_ + ": the capture ends inside a record after " + std::to_string(stats_.frames) +
                             " frames: the recording was cut short; frame " + std::to_string(stats_.frames + 1) +
                             " is incomplete");
        throw CaptureError(path_ + ": frame " + std::to_string(stats_.frames + 1) +
                           " is damaged (" + pcap_geterr(handle_.get()) + "); " +
                           std::to_string(stats_.frames) + " frames read before it");
      }
      ++stats_.frames;
      const DecodedFrame frame = decodeFrame(link_, data, header->caplen, header->len);
      if (frame.hasUdpHeader) see(frame);
      if (!accept(frame)) continue;

      // Every field of `packet` is set.
      fillPayload(packet, data + frame.payloadOffset, frame.payloadSize);
      // Nanosecond precision was asked for, so tv_usec holds nanoseconds.
      packet.timestamp = static_cast<double>(header->ts.tv_sec) +
                         static_cast<double>(header->ts.tv_usec) * 1e-9;
      packet.frameNumber = stats_.frames;
      packet.addressed = true;
      packet.srcAddress = frame.srcAddress;
      packet.dstAddress = frame.dstAddress;
      packet.srcPort = frame.srcPort;
      packet.dstPort = frame.dstPort;
      packet.truncated = frame.kind == FrameKind::Truncated;
      return true;
    }
  }

  // Adds the frame's endpoints to seen_. A stream's frames mostly repeat the
  // previous frame's, which costs two comparisons; a sender is formatted as
  // text only when it is added.
  void see(const DecodedFrame& frame) {
    constexpr std::size_t limit = SeenEndpoints::kMaxSeenEndpoints;
    if (sawFrame_ && frame.dstPort == lastPort_ && frame.srcPort == lastSender_.port &&
        frame.srcAddress == lastSender_.address)
      return;
    sawFrame_ = true;
    lastPort_ = frame.dstPort;
    lastSender_ = {frame.srcAddress, frame.srcPort};
    if (seen_.ports.count(frame.dstPort) == 0) {
      if (seen_.ports.size() < limit) {
        seen_.ports.insert(frame.dstPort);
      } else {
        seen_.morePorts = true;
      }
    }
    for (const Endpoint& known : senders_) {
      if (known == lastSender_) return;
    }
    if (senders_.size() < limit) {
      senders_.push_back(lastSender_);
      seen_.senders.insert(formatEndpoint(frame.srcAddress, frame.srcPort));
    } else {
      seen_.moreSenders = true;
    }
  }

  // Counts the frame and tells whether next() hands it out.
  bool accept(const DecodedFrame& frame) {
    const bool portMatches =
        frame.hasUdpHeader && (!options_.port || frame.dstPort == *options_.port);
    switch (frame.kind) {
      case FrameKind::Udp:
        if (!portMatches) break;
        ++stats_.delivered;
        return true;
      case FrameKind::Truncated:
        if (frame.hasUdpHeader && !portMatches) break;
        ++stats_.truncated;
        return options_.keepTruncated && frame.hasUdpHeader;
      case FrameKind::NonUdp: ++stats_.nonUdp; return false;
      case FrameKind::Fragment: ++stats_.fragments; return false;
      case FrameKind::Malformed: ++stats_.malformed; return false;
    }
    ++stats_.otherPort;
    return false;
  }

  std::unique_ptr<char[]> streamBuffer_;  // the stdio buffer of the stream handle_ reads: outlives it
  std::string path_;
  CaptureFormat format_;
  CaptureOptions options_;
  PcapPtr handle_;  // reads through streamBuffer_
  LinkType link_;
  std::uint64_t size_;  // 0: unknown
  long start_;          // where the capture begins in the stream libpcap reads
  CaptureStats stats_;
  SeenEndpoints seen_;
  std::vector<Endpoint> senders_;  // seen_.senders as they came, before formatting
  bool sawFrame_ = false;        // lastPort_ and lastSender_ hold a frame's endpoints
  std::uint16_t lastPort_ = 0;
  Endpoint lastSender_;
};

// A writer's frame for `flow`, or CaptureError naming `path`.
std::vector<std::uint8_t> frameFor(const std::string& path, LinkType link, const UdpFlow& flow,
                                   const std::uint8_t* data, std::size_t size) {
  try {
    return buildUdpFrame(link, flow, data, size);
  } catch (const std::length_error& e) {
    throw CaptureError(path + ": " + e.what());
  } catch (const std::invalid_argument& e) {
    throw CaptureError(path + ": " + e.what());
  }
}

// Seconds since the epoch as whole seconds and microseconds.
struct Microseconds {
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
};

Microseconds microsecondsOf(const std::string& path, double timestamp) {
  if (!std::isfinite(timestamp)) throw CaptureError(path + ": timestamp is not finite");
  double seconds = std::floor(timestamp);
  long long micros = std::llround((timestamp - seconds) * 1e6);
  if (micros >= 1000000) {
    seconds += 1.0;
    micros -= 1000000;
  }
  return {static_cast<std::int64_t>(seconds), micros};
}

std::string writeError(const std::string& path, int error) {
  return path + ": cannot write: " + std::strerror(error != 0 ? error : EIO);
}

// Where a writer's bytes go, opened for it: the file at a path, or a
// duplicate of standard output, so that closing the writer leaves standard
// output itself open. Written in binary. Handed over once, to a C stream;
// closed by the destructor when it was not.
class Target {
 public:
  // Throws CaptureError "PATH: cannot create: REASON".
  static Target file(const std::string& path) {
    Target target;
    target.fd_ = foundation::openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (target.fd_ < 0) throw CaptureError(path + ": cannot create: " + std::strerror(errno));
    return target;
  }

  static Target standardOutput(const std::string& name) {
    Target target;
    std::fflush(stdout);
#if defined(_WIN32)
    target.fd_ = _dup(1);
    if (target.fd_ >= 0) _setmode(target.fd_, _O_BINARY);
#else
    target.fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
#endif
    if (target.fd_ < 0) throw CaptureError(name + ": cannot write: " + std::strerror(errno));
    return target;
  }

  Target(Target&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Target& operator=(Target&&) = delete;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (fd_ < 0) return;
#if defined(_WIN32)
    _close(fd_);
#else
    ::close(fd_);
#endif
  }

  // The target as a C stream that the caller closes; null with errno set.
  std::FILE* stream() {
#if defined(_WIN32)
    std::FILE* file = _fdopen(fd_, "wb");
#else
    std::FILE* file = fdopen(fd_, "wb");
#endif
    if (file != nullptr) fd_ = -1;
    return file;
  }

 private:
  Target() = default;
  int fd_ = -1;
};

// A file's records gathered in memory and handed to its stream together, so
// that the file only ever grows by whole records, also when the process is
// killed. A hand-over that fails leaves the file cut back to its last whole
// record, so that a reader finds exactly recordsOnDisk() records; the
// writer then takes no more. Streams that cannot be cut (a pipe) keep what
// the system took. With a BackgroundWriter the hand-overs run on its thread,
// which alone touches the stream until close(); a failure there is thrown by
// the next check().
class WholeRecords {
 public:
  // `headerBytes`: what the stream holds before the first record (the file
  // header, written into the stream by then).
  WholeRecords(std::string path, std::uint64_t headerBytes, foundation::BackgroundWriter* background)
      : path_(std::move(path)), headerBytes_(headerBytes), background_(background) {}

  // Throws the failure of an earlier hand-over.
  void check() const {
    if (failed_.load(std::memory_order_acquire)) throw CaptureError(failure_);
  }
  // One record, in pieces.
  void add(const void* data, std::size_t size) { pending_.append(static_cast<const char*>(data), size); }
  void endRecord() { records_.push_back(pending_.size()); }
  bool due() const noexcept { return pending_.size() >= kGatheredBytes; }

  // Writes the gathered records to `file` and flushes it, or queues that on
  // the background writer. Keeps errno as it was: the caller may be
  // watching another stream's.
  void handOver(std::FILE* file) {
    check();
    if (background_ == nullptr) {
      writeOut(file, pending_, records_);
      pending_.clear();
      records_.clear();
      check();
      return;
    }
    // The records gathered go to the writer's thread; the next ones gather
    // in spare buffers, which that thread gives back once it wrote them.
    auto gathered = std::make_shared<Gathered>(std::move(pending_), std::move(records_));
    Gathered spare = spares_.take();
    pending_ = std::move(spare.first);
    records_ = std::move(spare.second);
    const std::size_t bytes = gathered->first.size();
    background_->hand(bytes, [this, file, gathered]() noexcept {
      writeOut(file, gathered->first, gathered->second);
      gathered->first.clear();
      gathered->second.clear();
      spares_.give(std::move(*gathered));
    });
  }

  // Closes `file` through `closeStream` (which returns whether the close
  // succeeded), once the queued hand-overs ran. After a failure the stream
  // may still hold bytes that the close writes: the file is cut once more
  // to its whole records.
  template <typename CloseStream>
  bool close(std::FILE* file, CloseStream&& closeStream) const {
    drain();
    const int copy = !failed_.load(std::memory_order_acquire) || !cut_ ? -1 : duplicate(fileno(file));
    const bool closed = closeStream();
    if (copy >= 0) {
      foundation::cutFileTo(copy, headerBytes_ + bytesOnDisk_);
      closeDescriptor(copy);
    }
    return closed;
  }

  std::uint64_t recordsOnDisk() const noexcept {
    drain();
    return recordsOnDisk_;
  }

 private:
  static constexpr std::size_t kGatheredBytes = 64 * 1024;

  // Writes `gathered`, whose records end at `ends`; on a failure keeps the
  // whole records the system took, cuts the rest and keeps the failure.
  // Does nothing after a failure.
  void writeOut(std::FILE* file, const std::string& gathered, const std::vector<std::size_t>& ends) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    const int saved = errno;
    errno = 0;
    if (std::fwrite(gathered.data(), 1, gathered.size(), file) == gathered.size() && std::fflush(file) == 0) {
      recordsOnDisk_ += ends.size();
      bytesOnDisk_ += gathered.size();
      errno = saved;
      return;
    }
    const int error = errno != 0 ? errno : EIO;
    const long long size = foundation::fileSize(file);
    const std::uint64_t onDisk = size >= 0 ? static_cast<std::uint64_t>(size) : 0;
    // The whole records among those the system took.
    const std::uint64_t base = headerBytes_ + bytesOnDisk_;  // where `gathered` starts in the file
    std::size_t kept = 0;
    for (std::size_t end : ends) {
      if (base + end > onDisk) break;
      kept = end;
      ++recordsOnDisk_;
    }
    cut_ = size >= 0 && onDisk >= base;
    bytesOnDisk_ += kept;
    failure_ = writeError(path_, error);
    // Best effort: where the system refuses, the cut record stays at the end,
    // and readers report the recording as cut short.
    if (cut_) foundation::cutFileTo(fileno(file), base + kept);
    failed_.store(true, std::memory_order_release);
    errno = saved;
  }

  void drain() const {
    if (background_ != nullptr) background_->drain();
  }

  static int fileno(std::FILE* file) {
#if defined(_WIN32)
    return _fileno(file);
#else
    return ::fileno(file);
#endif
  }
  static int duplicate(int fd) {
#if defined(_WIN32)
    return _dup(fd);
#else
    return ::dup(fd);
#endif
  }
  static void closeDescriptor(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
  }

  std::string path_;
  std::uint64_t headerBytes_;
  foundation::BackgroundWriter* background_;
  std::string pending_;               // whole records not yet handed over
  std::vector<std::size_t> records_;  // where each ends in pending_
  // A hand-over's records and where each ends.
  using Gathered = std::pair<std::string, std::vector<std::size_t>>;
  foundation::SpareBuffers<Gathered> spares_;  // used with a background writer
  // Written by writeOut only (on the writer's thread when there is one); read
  // by the owner's thread after drain().
  std::uint64_t bytesOnDisk_ = 0;  // after the header
  std::uint64_t recordsOnDisk_ = 0;
  bool cut_ = false;
  std::string failure_;  // set once, before failed_
  std::atomic<bool> failed_{false};
};

// pcapng, which libpcap reads but does not write: a section header, one
// interface (the link type, snap length 65535, microsecond timestamps, the
// default) and an enhanced packet block per frame, little-endian.
class PcapngWriter final : public PacketWriter {
 public:
  PcapngWriter(const std::string& path, const PcapWriterOptions& options, std::FILE* file)
      : path_(path), options_(options), file_(file), records_(path, kHeaderBytes, options.background) {}
  ~PcapngWriter() override {
    if (file_ == nullptr) return;
    try {
      records_.handOver(file_);
    } catch (const CaptureError&) {
    }
    records_.close(file_, [this] { return std::fclose(file_) == 0; });
  }
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  void writeHeader() {
    std::vector<std::uint8_t> blocks;
    // Section header block: byte-order magic, version 1.0, section length
    // not given (-1).
    put32(blocks, 0x0A0D0D0A);
    put32(blocks, 28);
    put32(blocks, 0x1A2B3C4D);
    put16(blocks, 1);
    put16(blocks, 0);
    put32(blocks, 0xffffffff);
    put32(blocks, 0xffffffff);
    put32(blocks, 28);
    // Interface description block.
    put32(blocks, 1);
    put32(blocks, 20);
    put16(blocks, static_cast<std::uint16_t>(dltFromLinkType(options_.linkType)));
    put16(blocks, 0);
    put32(blocks, 65535);
    put32(blocks, 20);
    emit(blocks);
  }

  void write(const std::uint8_t* data, std::size_t size, double timestamp) override {
    writeDatagram(options_.flow, data, size, timestamp);
  }

  void writeDatagram(const UdpFlow& flow, const std::uint8_t* data, std::size_t size, double timestamp) override {
    if (file_ == nullptr) throw CaptureError(path_ + ": write after close");
    const Microseconds time = microsecondsOf(path_, timestamp);
    const std::vector<std::uint8_t> frame = frameFor(path_, options_.linkType, flow, data, size);
    const std::size_t padded = (frame.size() + 3) & ~std::size_t{3};
    const auto total = static_cast<std::uint32_t>(32 + padded);
    const auto micros = static_cast<std::uint64_t>(time.seconds) * 1000000u + static_cast<std::uint64_t>(time.micros);
    std::vector<std::uint8_t> block;
    block.reserve(total);
    put32(block, 6);
    put32(block, total);
    put32(block, 0);  // interface 0
    put32(block, static_cast<std::uint32_t>(micros >> 32));
    put32(block, static_cast<std::uint32_t>(micros));
    put32(block, static_cast<std::uint32_t>(frame.size()));
    put32(block, static_cast<std::uint32_t>(frame.size()));
    block.insert(block.end(), frame.begin(), frame.end());
    block.resize(28 + padded, 0);
    put32(block, total);
    records_.check();
    records_.add(block.data(), block.size());
    records_.endRecord();
    if (records_.due()) records_.handOver(file_);
  }

  void flush() override {
    if (file_ == nullptr) return;
    records_.handOver(file_);
  }

  void close() override {
    if (file_ == nullptr) {
      records_.check();
      return;
    }
    std::string failure;
    try {
      records_.handOver(file_);
    } catch (const CaptureError& error) {
      failure = error.what();
    }
    errno = 0;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool closed = records_.close(file, [file] { return std::fclose(file) == 0; });
    if (!failure.empty()) throw CaptureError(failure);
    records_.check();  // a hand-over that failed on the background writer
    if (!closed) throw CaptureError(writeError(path_, errno));
  }

  std::uint64_t recordsOnDisk() const noexcept override { return records_.recordsOnDisk(); }

 private:
  static void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }

  void emit(const std::vector<std::uint8_t>& bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      throw CaptureError(writeError(path_, errno));
  }

  // The section header and interface description blocks.
  static constexpr std::uint64_t kHeaderBytes = 28 + 20;

  std::string path_;
  PcapWriterOptions options_;
  std::FILE* file_;
  WholeRecords records_;
};

// Classic pcap: libpcap's dumper writes the file header, and the records
// follow in its on-disk layout (seconds, microseconds, captured and original
// length, each 32 bits in the host's byte order, which the header's magic
// number tells), gathered whole.
class PcapWriter final : public PacketWriter {
 public:
  PcapWriter(const std::string& path, const PcapWriterOptions& options, PcapPtr handle, DumperPtr dumper)
      : path_(path), options_(options), handle_(std::move(handle)), dumper_(std::move(dumper)),
        records_(path, kHeaderBytes, options.background) {}
  ~PcapWriter() override {
    if (dumper_ != nullptr) {
      try {
        records_.handOver(pcap_dump_file(dumper_.get()));
      } catch (const CaptureError&) {
      }
    }
    release();
  }
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t size, double timestamp) override {
    writeDatagram(options_.flow, data, size, timestamp);
  }

  void writeDatagram(const UdpFlow& flow, const std::uint8_t* data, std::size_t size, double timestamp) override {
    if (dumper_ == nullptr) {
      records_.check();
      throw CaptureError(path_ + ": write after close");
    }
    records_.check();
    const Microseconds time = microsecondsOf(path_, timestamp);
    const std::vector<std::uint8_t> frame = frameFor(path_, options_.linkType, flow, data, size);
    const std::uint32_t header[4] = {static_cast<std::uint32_t>(time.seconds), static_cast<std::uint32_t>(time.micros),
                                     static_cast<std::uint32_t>(frame.size()), static_cast<std::uint32_t>(frame.size())};
    static_assert(sizeof header == 16);
    records_.add(header, sizeof header);
    records_.add(frame.data(), frame.size());
    records_.endRecord();
    if (records_.due()) records_.handOver(pcap_dump_file(dumper_.get()));
  }

  void flush() override {
    if (dumper_ == nullptr) return;
    records_.handOver(pcap_dump_file(dumper_.get()));
  }

  void close() override {
    if (dumper_ == nullptr) {
      records_.check();
      return;
    }
    std::string failure;
    try {
      records_.handOver(pcap_dump_file(dumper_.get()));
    } catch (const CaptureError& error) {
      failure = error.what();
    }
    release();
    if (!failure.empty()) throw CaptureError(failure);
    records_.check();  // a hand-over that failed on the background writer
  }

  std::uint64_t recordsOnDisk() const noexcept override { return records_.recordsOnDisk(); }

 private:
  // The file header libpcap writes.
  static constexpr std::uint64_t kHeaderBytes = 24;

  // Closes the dumper and its stream. Every record was handed over and
  // checked before: pcap_dump_close() does not report the close itself.
  void release() noexcept {
    if (dumper_ != nullptr) {
      records_.close(pcap_dump_file(dumper_.get()), [this] {
        dumper_.reset();
        return true;
      });
    }
    handle_.reset();
  }

  std::string path_;
  PcapWriterOptions options_;
  PcapPtr handle_;
  DumperPtr dumper_;  // writes with handle_: declared after it, so closed before it
  WholeRecords records_;
};
}  // namespace

std::unique_ptr<CaptureReader> openPcapReader(CaptureInput input, CaptureFormat format,
                                              const CaptureOptions& options) {
  const long start = input.start;
  std::FILE* stream = fromTheStart(input);
  // A stream that could not go back to `start` is read through a wrapper
  // whose position says nothing: then the size is not used.
  const bool positioned = start >= 0 && std::ftell(stream) == start;
  char error[PCAP_ERRBUF_SIZE] = "";
  PcapPtr handle(pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_NANO, error));
  if (handle == nullptr) {
    std::fclose(stream);
    throw CaptureError(input.name + ": damaged " + captureFormatName(format) +
                       " capture: " + error);
  }
#if defined(__GLIBC__)
  // One thread reads a capture at a time (a reader is not shared): libpcap's
  // two reads a record skip the stream's lock.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
#endif
  const int dlt = pcap_datalink(handle.get());
  LinkType link{};
  if (!linkTypeFromDlt(dlt, link)) {
    const char* name = pcap_datalink_val_to_name(dlt);
    throw CaptureError(input.name + ": link type " + (name != nullptr ? name : "unknown") + " (" +
                       std::to_string(dlt) +
                       ") is not supported; supported: EN10MB (with VLAN tags), "
                       "LINUX_SLL, LINUX_SLL2, NULL, LOOP, RAW, IPV4, IPV6");
  }
  return std::make_unique<PcapReader>(std::move(input.name), format, options, std::move(handle), link,
                                      positioned ? input.size : 0, start, std::move(input.buffer));
}

namespace {

// Throws CaptureError naming `path` when `options` cannot make frames.
void checkOptions(const std::string& path, const PcapWriterOptions& options) {
  if (options.format != CaptureFormat::Pcap && options.format != CaptureFormat::Pcapng)
    throw CaptureError(path + ": a recording is written as pcap or pcapng, not " +
                       captureFormatName(options.format));
  try {
    buildUdpFrame(options.linkType, options.flow, nullptr, 0);
  } catch (const std::invalid_argument& e) {
    throw CaptureError(path + ": " + e.what());
  }
}

// A writer of `options.format` on `file`, which it takes over: the writer
// closes it, or it is closed before this throws.
std::unique_ptr<PacketWriter> writerOn(const std::string& path, const PcapWriterOptions& options, FilePtr file) {
  if (options.format == CaptureFormat::Pcapng) {
    auto writer = std::make_unique<PcapngWriter>(path, options, file.get());
    file.release();
    writer->writeHeader();
    return writer;
  }
  PcapPtr handle(pcap_open_dead_with_tstamp_precision(dltFromLinkType(options.linkType), 65535,
                                                      PCAP_TSTAMP_PRECISION_MICRO));
  if (handle == nullptr) throw CaptureError(path + ": cannot set up the pcap writer");
  // The dumper owns the stream. libpcap refuses a link type that savefiles
  // lack before it takes the stream (dltFromLinkType gives none such), and
  // closes the stream itself when it cannot write the file header to it.
  DumperPtr dumper(pcap_dump_fopen(handle.get(), file.release()));
  if (dumper == nullptr) throw CaptureError(path + ": cannot write: " + pcap_geterr(handle.get()));
  return std::make_unique<PcapWriter>(path, options, std::move(handle), std::move(dumper));
}

// writerOn on `target` as a C stream.
std::unique_ptr<PacketWriter> writerOn(const std::string& path, const PcapWriterOptions& options, Target target) {
  FilePtr file(target.stream());
  if (file == nullptr) throw CaptureError(path + ": cannot write: " + std::strerror(errno));
  return writerOn(path, options, std::move(file));
}

}  // namespace

std::unique_ptr<PacketWriter> openPcapFileWriter(const std::string& path, const PcapWriterOptions& options) {
  checkOptions(path, options);
  Target target = Target::file(path);
  return writerOn(path, options, std::move(target));
}

std::unique_ptr<PacketWriter> openPcapStandardOutputWriter(const std::string& name, const PcapWriterOptions& options) {
  checkOptions(name, options);
  Target target = Target::standardOutput(name);
  return writerOn(name, options, std::move(target));
}

std::unique_ptr<PacketWriter> openPcapStreamWriter(std::FILE* stream, const std::string& name,
                                                   const PcapWriterOptions& options) {
  FilePtr file(stream);
  checkOptions(name, options);
  return writerOn(name, options, std::move(file));
}

}  // namespace kestrovalin::capture::detail
