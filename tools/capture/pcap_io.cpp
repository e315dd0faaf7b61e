// pcap and pcapng through libpcap.
#include <pcap/pcap.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <kestrovalin/capture/capture.h>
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

class PcapReader final : public CaptureReader {
 public:
  PcapReader(const std::string& path, CaptureFormat format, const CaptureOptions& options,
             pcap_t* handle, LinkType link)
      : path_(path), format_(format), options_(options), handle_(handle), link_(link) {}
  ~PcapReader() override { pcap_close(handle_); }
  PcapReader(const PcapReader&) = delete;
  PcapReader& operator=(const PcapReader&) = delete;

  bool next(CapturedPacket& packet) override {
    for (;;) {
      pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      const int rc = pcap_next_ex(handle_, &header, &data);
      if (rc == PCAP_ERROR_BREAK) return false;
      if (rc != 1) {
        throw CaptureError(path_ + ": frame " + std::to_string(stats_.frames + 1) +
                           " is damaged (" + pcap_geterr(handle_) + "); " +
                           std::to_string(stats_.frames) + " frames read before it");
      }
      ++stats_.frames;
      const DecodedFrame frame = decodeFrame(link_, data, header->caplen, header->len);
      if (!accept(frame)) continue;

      packet = CapturedPacket{};
      packet.payload.assign(data + frame.payloadOffset,
                            data + frame.payloadOffset + frame.payloadSize);
      // Nanosecond precision was asked for, so tv_usec holds nanoseconds.
      packet.timestamp = static_cast<double>(header->ts.tv_sec) +
                         static_cast<double>(header->ts.tv_usec) * 1e-9;
      packet.frameNumber = stats_.frames;
      packet.srcAddress = frame.srcAddress;
      packet.dstAddress = frame.dstAddress;
      packet.srcPort = frame.srcPort;
      packet.dstPort = frame.dstPort;
      packet.truncated = frame.kind == FrameKind::Truncated;
      return true;
    }
  }

  const CaptureStats& stats() const noexcept override { return stats_; }
  CaptureFormat format() const noexcept override { return format_; }
  const std::string& path() const noexcept override { return path_; }

 private:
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

  std::string path_;
  CaptureFormat format_;
  CaptureOptions options_;
  pcap_t* handle_;
  LinkType link_;
  CaptureStats stats_;
};

class PcapWriter final : public PacketWriter {
 public:
  PcapWriter(const std::string& path, const PcapWriterOptions& options, pcap_t* handle,
             pcap_dumper_t* dumper)
      : path_(path), options_(options), handle_(handle), dumper_(dumper) {}
  ~PcapWriter() override { release(); }
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t size, double timestamp) override {
    if (dumper_ == nullptr) throw CaptureError(path_ + ": write after close");
    if (!std::isfinite(timestamp)) throw CaptureError(path_ + ": timestamp is not finite");
    std::vector<std::uint8_t> frame;
    try {
      frame = buildUdpFrame(options_.linkType, options_.flow, data, size);
    } catch (const std::length_error& e) {
      throw CaptureError(path_ + ": " + e.what());
    }
    double seconds = std::floor(timestamp);
    long long micros = std::llround((timestamp - seconds) * 1e6);
    if (micros >= 1000000) {
      seconds += 1.0;
      micros -= 1000000;
    }
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(seconds);
    header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(micros);
    header.caplen = static_cast<bpf_u_int32>(frame.size());
    header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
    if (std::ferror(pcap_dump_file(dumper_)) != 0) {
      throw CaptureError(path_ + ": write error");
    }
  }

  void close() override {
    if (dumper_ == nullptr) return;
    const bool failed = pcap_dump_flush(dumper_) != 0;
    release();
    if (failed) throw CaptureError(path_ + ": write error");
  }

 private:
  void release() noexcept {
    if (dumper_ != nullptr) pcap_dump_close(dumper_);
    if (handle_ != nullptr) pcap_close(handle_);
    dumper_ = nullptr;
    handle_ = nullptr;
  }

  std::string path_;
  PcapWriterOptions options_;
  pcap_t* handle_;
  pcap_dumper_t* dumper_;
};

}  // namespace

std::unique_ptr<CaptureReader> openPcapReader(const std::string& path, CaptureFormat format,
                                              const CaptureOptions& options) {
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* handle =
      pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
  if (handle == nullptr) {
    throw CaptureError(path + ": not a readable " + captureFormatName(format) +
                       " capture: " + error);
  }
  const int dlt = pcap_datalink(handle);
  LinkType link{};
  if (!linkTypeFromDlt(dlt, link)) {
    const char* name = pcap_datalink_val_to_name(dlt);
    const std::string message = path + ": link type " + (name != nullptr ? name : "unknown") +
                                " (" + std::to_string(dlt) +
                                ") is not supported; supported: EN10MB (with VLAN tags), "
                                "LINUX_SLL, LINUX_SLL2, NULL, LOOP, RAW, IPV4, IPV6";
    pcap_close(handle);
    throw CaptureError(message);
  }
  return std::make_unique<PcapReader>(path, format, options, handle, link);
}

std::unique_ptr<PacketWriter> openPcapFileWriter(const std::string& path,
                                                 const PcapWriterOptions& options) {
  try {
    buildUdpFrame(options.linkType, options.flow, nullptr, 0);
  } catch (const std::invalid_argument& e) {
    throw CaptureError(path + ": " + e.what());
  }
  pcap_t* handle = pcap_open_dead_with_tstamp_precision(dltFromLinkType(options.linkType), 65535,
                                                        PCAP_TSTAMP_PRECISION_MICRO);
  if (handle == nullptr) throw CaptureError(path + ": cannot set up the pcap writer");
  pcap_dumper_t* dumper = pcap_dump_open(handle, path.c_str());
  if (dumper == nullptr) {
    const std::string message = path + ": cannot create: " + pcap_geterr(handle);
    pcap_close(handle);
    throw CaptureError(message);
  }
  return std::make_unique<PcapWriter>(path, options, handle, dumper);
}

}  // namespace kestrovalin::capture::detail
