#include <kestrovalin/capture/capture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture_internal.h"

namespace kestrovalin::capture {
namespace {

#if !KV_HAVE_PCAP
[[noreturn]] void throwNoPcap(const std::string& path) {
  throw CaptureError(path +
                     ": pcap captures are not supported in the Windows build; convert to the "
                     "text format on Linux with `tracksim convert CAPTURE OUT.txt [--port N]`");
}
#endif

}  // namespace

const char* captureFormatName(CaptureFormat format) noexcept {
  switch (format) {
    case CaptureFormat::Pcap: return "pcap";
    case CaptureFormat::Pcapng: return "pcapng";
    case CaptureFormat::Text: return "text";
  }
  return "unknown";
}

bool pcapSupported() noexcept { return KV_HAVE_PCAP != 0; }

CaptureFormat detectCaptureFormat(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw CaptureError(path + ": cannot open: " + std::strerror(errno));
  }
  unsigned char magic[4] = {0, 0, 0, 0};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  if (got < sizeof magic) return CaptureFormat::Text;
  const std::uint32_t le = static_cast<std::uint32_t>(magic[0]) |
                           static_cast<std::uint32_t>(magic[1]) << 8 |
                           static_cast<std::uint32_t>(magic[2]) << 16 |
                           static_cast<std::uint32_t>(magic[3]) << 24;
  const std::uint32_t be = static_cast<std::uint32_t>(magic[3]) |
                           static_cast<std::uint32_t>(magic[2]) << 8 |
                           static_cast<std::uint32_t>(magic[1]) << 16 |
                           static_cast<std::uint32_t>(magic[0]) << 24;
  for (std::uint32_t value : {le, be}) {
    // microsecond, nanosecond and modified-pcap magic numbers
    if (value == 0xA1B2C3D4u || value == 0xA1B23C4Du || value == 0xA1B2CD34u) {
      return CaptureFormat::Pcap;
    }
  }
  if (le == 0x0A0D0D0Au) return CaptureFormat::Pcapng;  // same in both orders
  return CaptureFormat::Text;
}

std::unique_ptr<CaptureReader> openCapture(const std::string& path,
                                           const CaptureOptions& options) {
  const CaptureFormat format = detectCaptureFormat(path);
  if (format == CaptureFormat::Text) return detail::openTextReader(path);
#if KV_HAVE_PCAP
  return detail::openPcapReader(path, format, options);
#else
  (void)options;
  throwNoPcap(path);
#endif
}

std::unique_ptr<PacketWriter> openPcapWriter(const std::string& path,
                                             const PcapWriterOptions& options) {
#if KV_HAVE_PCAP
  return detail::openPcapFileWriter(path, options);
#else
  (void)options;
  throw CaptureError(path + ": writing pcap captures is not supported in the Windows build; "
                            "write the text format instead");
#endif
}

}  // namespace kestrovalin::capture
