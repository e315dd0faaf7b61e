/*
 * Opens packet captures by judging their first four bytes, then hands the stream to the text or
 * the pcap back end. openCapture turns a path or "-" into a stream, openOwnStream gives it a large
 * buffer before the first read, and detail::openCaptureStream reads the head, fills a CaptureInput
 * and picks the back end. The head bytes are then consumed, so they travel in CaptureInput beside
 * the stream. A name matters only when the content is not recognised: a pcap name turns that into
 * an error instead of a text capture. Failures found here are thrown as CaptureError.
 */
#include <kestrovalin/capture/capture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include <kestrovalin/foundation/files.h>

#include "capture_internal.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrovalin::capture {
namespace {

constexpr std::size_t kHeadSize = 4;

// Assembles the value byte by byte, so neither host byte order nor alignment matters; `p` must
// have four readable bytes. The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would not fit a signed int. The bytes D4 C3 B2 A1 give 0xA1B2C3D4.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The pcap magic numbers as they appear in a file: microsecond, nanosecond
// and modified pcap, in both byte orders.
constexpr std::uint32_t kPcapMagics[] = {0xA1B2C3D4u, 0xA1B23C4Du, 0xA1B2CD34u};
constexpr std::uint32_t kPcapngMagic = 0x0A0D0D0Au;  // the same in both orders

// Compares in one byte order only, so a caller that does not know the file's order must also pass
// the swapped value.
bool isPcapMagic(std::uint32_t value) {
  for (std::uint32_t magic : kPcapMagics) {
    if (value == magic) return true;
  }
  return false;
}

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Two or three bytes that begin a pcap magic number: a file header cut
// short. (A shorter pcapng prefix is line ends, which text may start with.)
bool isCutPcapMagic(const std::vector<std::uint8_t>& head) {
  // A single byte is too little to tell from text, and four bytes are a whole head, which
  // formatFromHead has already judged.
  if (head.size() < 2 || head.size() >= kHeadSize) return false;
  for (std::uint32_t magic : kPcapMagics) {
    for (std::uint32_t value : {magic, swap32(magic)}) {
      bool prefix = true;
      for (std::size_t i = 0; i < head.size(); ++i) {
        // The low byte comes first, as in le32: 0xA1B2C3D4 is matched against D4 C3 B2, and its
        // swapped form against A1 B2 C3.
        prefix = prefix && head[i] == static_cast<std::uint8_t>(value >> (8 * i));
      }
      if (prefix) return true;
    }
  }
  return false;
}

// "pcap" or "pcapng" when the name ends in one of them after a dot, any case.
const char* pcapNameOf(const std::string& name) {
  const std::optional<CaptureFormat> format = pcapFormatOfName(name);
  return format ? captureFormatName(*format) : nullptr;
}

[[noreturn]] void throwDamagedPcap(const std::string& name, const char* format,
                                   const std::string& what) {
  throw CaptureError(name + ": damaged " + format + " capture: " + what);
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for two hex digits and the terminating null; a byte never needs more digits.
  char byte[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += (text.empty() ? "" : " ") + std::string(byte);
  }
  return text;
}

// The length of the regular file open in `stream`, 0 for anything else.
std::uint64_t regularFileSize(std::FILE* stream) {
#if defined(_WIN32)
  struct _stat64 status;
  if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
#else
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
#endif
  // An empty regular file gives 0 too, so a caller cannot tell it from a pipe by this value.
  return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// A stream of its own on standard input, in binary mode, so that closing the
// reader leaves descriptor 0 alone.
std::FILE* openStandardInput() {
#if defined(_WIN32)
  const int fd = _dup(0);
  // Text mode would translate line ends inside binary data, so the mode is set before anything is
  // read.
  if (fd >= 0) _setmode(fd, _O_BINARY);
  std::FILE* file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && file == nullptr) _close(fd);
#else
  const int fd = dup(0);
  std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  // A failed fdopen leaves the descriptor open, so it is closed here to avoid a leak.
  if (fd >= 0 && file == nullptr) close(fd);
#endif
  return file;
}

// The set yields the ports in ascending order without duplicates: 5004 and 5006 with `more` set
// give "5004, 5006, ...".
std::string joined(const std::set<std::uint16_t>& ports, bool more) {
  std::string text;
  for (std::uint16_t port : ports) text += (text.empty() ? "" : ", ") + std::to_string(port);
  return more ? text + ", ..." : text;
}

std::string joined(const std::set<std::string>& senders, bool more) {
  std::string text;
  for (const std::string& sender : senders) text += (text.empty() ? "" : ", ") + sender;
  return more ? text + ", ..." : text;
}

// openCaptureStream for a stream opened here, nothing read from it yet: it
// reads through a buffer of detail::kReadBufferSize.
std::unique_ptr<CaptureReader> openOwnStream(std::FILE* stream, const std::string& name,
                                             const CaptureOptions& options) {
  std::unique_ptr<char[]> buffer = detail::setReadBuffer(stream);
  return detail::openCaptureStream(stream, name, options, std::move(buffer));
}

}  // namespace

const char* captureFormatName(CaptureFormat format) noexcept {
  switch (format) {
    case CaptureFormat::Pcap: return "pcap";
    case CaptureFormat::Pcapng: return "pcapng";
    case CaptureFormat::Text: return "text";
  }
  return "unknown";
}

// Text is the fallback, not a positive finding: an empty or cut head and unknown bytes all end
// there, and detail::openCaptureStream checks those cases further.
CaptureFormat formatFromHead(const std::uint8_t* head, std::size_t size) noexcept {
  if (size < kHeadSize) return CaptureFormat::Text;
  const std::uint32_t value = le32(head);
  if (isPcapMagic(value) || isPcapMagic(swap32(value))) return CaptureFormat::Pcap;
  if (value == kPcapngMagic) return CaptureFormat::Pcapng;
  return CaptureFormat::Text;
}

std::unique_ptr<CaptureReader> openCaptureStream(std::FILE* stream, const std::string& name,
                                                 const CaptureOptions& options) {
  return detail::openCaptureStream(stream, name, options, nullptr);
}

std::unique_ptr<CaptureReader> detail::openCaptureStream(std::FILE* stream, const std::string& name,
                                                         const CaptureOptions& options,
                                                         std::unique_ptr<char[]> buffer) {
  detail::CaptureInput input;
  input.buffer = std::move(buffer);
  // From here on `input` owns the stream, so every throw below closes it and the caller must not.
  input.file.reset(stream);
  input.name = name;
  // Taken before the head is read, so that it marks where the capture begins even if the stream
  // was already advanced. At position 100 of a 1000-byte file, `size` becomes 900.
  input.start = std::ftell(stream);
  if (input.start >= 0) {
    const std::uint64_t length = regularFileSize(stream);
    const auto start = static_cast<std::uint64_t>(input.start);
    // The comparison keeps the unsigned subtraction from wrapping when the length is 0 or lies
    // before the start.
    input.size = length > start ? length - start : 0;
  }
  input.head.resize(kHeadSize);
  // Shrinks the head to what was really read. A short count may be just the end of the file;
  // ferror tells a failure apart.
  input.head.resize(std::fread(input.head.data(), 1, kHeadSize, stream));
  if (std::ferror(stream) != 0) {
    throw CaptureError(name + ": read error: " + std::strerror(errno));
  }
  const CaptureFormat format = formatFromHead(input.head.data(), input.head.size());
  if (format == CaptureFormat::Text) {
    // Tested before the name, since a cut header is damage whatever the file is called.
    if (isCutPcapMagic(input.head)) {
      throwDamagedPcap(name, "pcap",
                       "the file header is cut short after " + std::to_string(input.head.size()) +
                           " bytes");
    }
    // Without a pcap name, unrecognised or empty content goes on to the text reader.
    if (const char* named = pcapNameOf(name)) {
      if (input.head.empty()) throwDamagedPcap(name, named, "the file is empty");
      throwDamagedPcap(name, named,
                       "no pcap or pcapng header (the file starts with " + hexBytes(input.head) +
                           ")");
    }
    return detail::openTextReader(std::move(input));
  }
  return detail::openPcapReader(std::move(input), format, options);
}

std::unique_ptr<CaptureReader> openCapture(const std::string& path,
                                           const CaptureOptions& options) {
  // A file really named "-" can still be opened as "./-".
  if (path == "-") {
    std::FILE* file = openStandardInput();
    if (file == nullptr) {
      throw CaptureError(std::string("standard input: cannot open: ") + std::strerror(errno));
    }
    return openOwnStream(file, "standard input", options);
  }
  std::error_code ignored;
  // With an error code the test does not throw on a missing path; it yields false, and opening the
  // file then fails below.
  if (std::filesystem::is_directory(foundation::fileSystemPath(path), ignored)) {
    throw CaptureError(path + ": is a directory, not a capture file");
  }
  std::FILE* file = foundation::openFile(path, "rb");
  if (file == nullptr) {
    throw CaptureError(path + ": cannot open: " + std::strerror(errno));
  }
  return openOwnStream(file, path, options);
}

// Standard input counts as not rereadable even when it is redirected from a regular file.
bool captureCanBeReread(const std::string& path) {
  std::error_code ignored;
  return path != "-" && std::filesystem::is_regular_file(foundation::fileSystemPath(path), ignored);
}

// Does not check that no packet was found; the caller must know that. With 12 frames, port 5004
// wanted, port 5006 seen from sender S and 3 non-UDP frames, the text after the lead is "0 of 12
// frames are whole UDP datagrams to port 5004; seen: UDP to port 5006 from S; 3 not UDP".
std::string noPacketExplanation(const CaptureReader& reader, const CaptureOptions& options) {
  const std::string lead = "no packet on the stream: ";
  const CaptureStats& s = reader.stats();
  if (reader.format() == CaptureFormat::Text) return lead + "the capture holds no packet lines";
  if (s.frames == 0) return lead + "the capture holds no frames";

  std::string text = lead + "0 of " + std::to_string(s.frames) + " frames are whole UDP datagrams";
  if (options.port) text += " to port " + std::to_string(*options.port);
  std::string udp;
  const SeenEndpoints& endpoints = reader.seen();
  if (!endpoints.ports.empty()) {
    udp = std::string("UDP to ") + (endpoints.ports.size() > 1 ? "ports " : "port ") +
          joined(endpoints.ports, endpoints.morePorts) + " from " +
          joined(endpoints.senders, endpoints.moreSenders);
  }
  std::string others;
  const struct {
    std::uint64_t count;
    const char* what;
  } skipped[] = {{s.nonUdp, "not UDP"},
                 {s.truncated, "truncated"},
                 {s.fragments, "fragments"},
                 {s.malformed, "malformed"}};
  for (const auto& skip : skipped) {
    if (skip.count == 0) continue;
    others += (others.empty() ? "" : ", ") + std::to_string(skip.count) + " " + skip.what;
  }
  return text + "; seen: " + udp + (udp.empty() || others.empty() ? "" : "; ") + others;
}

std::unique_ptr<PacketWriter> openPcapWriter(const std::string& path,
                                             const PcapWriterOptions& options) {
  return detail::openPcapFileWriter(path, options);
}

std::unique_ptr<PacketWriter> openPcapWriterOnStandardOutput(const std::string& name,
                                                             const PcapWriterOptions& options) {
  return detail::openPcapStandardOutputWriter(name, options);
}

std::unique_ptr<PacketWriter> openPcapWriterOnStream(std::FILE* stream, const std::string& name,
                                                     const PcapWriterOptions& options) {
  return detail::openPcapStreamWriter(stream, name, options);
}

// Folds only ASCII letters, independent of the locale, so the suffixes passed to the lambda must
// be lower case. "Take.PCAP" gives Pcap, while "take.pcap.gz" gives nothing.
std::optional<CaptureFormat> pcapFormatOfName(const std::string& name) noexcept {
  const auto endsWith = [&name](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      // The length check above keeps this index from wrapping: for "a.pcap" and ".pcap" it starts
      // at 6 - 5 = 1.
      const char c = name[name.size() - n + i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != suffix[i]) return false;
    }
    return true;
  };
  if (endsWith(".pcapng")) return CaptureFormat::Pcapng;
  if (endsWith(".pcap")) return CaptureFormat::Pcap;
  return std::nullopt;
}

}  // namespace kestrovalin::capture
