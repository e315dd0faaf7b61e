// Fuzz target for the capture readers. Each input is
//  - decoded as one captured frame of every link type, whole and as if the
//    snap length had cut it, from a heap block of exactly its size so that
//    AddressSanitizer sees any read past the captured bytes;
//  - read as a capture stream (pcap, pcapng or text, as its first bytes
//    say) to its end or first error, keeping truncated datagrams.
// A broken invariant aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/capture/frame_decoder.h>

#include "invariant.h"

namespace {

using namespace kestrovalin::capture;

constexpr kestrovalin::fuzzing::Invariants require("capture_fuzz");

void decodeEveryLink(const std::uint8_t* frame, std::size_t size) {
  for (LinkType link : {LinkType::Ethernet, LinkType::LinuxSll, LinkType::LinuxSll2, LinkType::Null,
                        LinkType::Loop, LinkType::Raw, LinkType::Ipv4, LinkType::Ipv6}) {
    for (std::size_t original : {size, size + 64}) {
      const DecodedFrame d = decodeFrame(link, frame, size, original);
      require(d.payloadOffset <= size && d.payloadSize <= size - d.payloadOffset,
              "payload within the captured bytes");
      require(d.kind != FrameKind::Udp || d.hasUdpHeader, "a whole datagram has its UDP header");
      require(d.hasUdpHeader || (d.payloadSize == 0 && d.srcPort == 0 && d.dstPort == 0),
              "no ports without a UDP header");
    }
  }
}

// A stream over the input, as the reader takes it from a file.
std::FILE* streamOf(const std::uint8_t* data, std::size_t size) {
#if defined(__GLIBC__)
  if (size > 0) return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
#endif
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  if (std::fwrite(data, 1, size, stream) != size || std::fseek(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

void readAsCapture(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = streamOf(data, size);
  require(stream != nullptr, "the input stream opens");
  CaptureOptions options;
  options.keepTruncated = true;
  std::unique_ptr<CaptureReader> reader;
  try {
    reader = openCaptureStream(stream, "input", options);
  } catch (const CaptureError&) {
    return;
  }
  const bool text = reader->format() == CaptureFormat::Text;
  std::uint64_t packets = 0;
  std::uint64_t lastFrame = 0;
  CapturedPacket packet;
  try {
    while (reader->next(packet)) {
      ++packets;
      require(packet.frameNumber > lastFrame, "frame numbers rise");
      lastFrame = packet.frameNumber;
      require(packet.payload.size() <= size, "a payload is no larger than the input");
      if (text) {
        require(!packet.payload.empty(), "a text packet has bytes");
        require(packet.payload.size() <= kMaxTextLineLength / 2, "a text packet fits a line");
      }
    }
  } catch (const CaptureError&) {
  }
  const CaptureStats& s = reader->stats();
  require(s.frames == s.delivered + s.truncated + s.nonUdp + s.otherPort + s.fragments + s.malformed,
          "every frame is counted once");
  require(packets >= s.delivered && packets <= s.delivered + s.truncated, "packets match the counts");
  require(reader->seen().ports.size() <= SeenEndpoints::kMaxSeenEndpoints &&
              reader->seen().senders.size() <= SeenEndpoints::kMaxSeenEndpoints,
          "seen endpoints are capped");
  if (packets == 0) {
    require(noPacketExplanation(*reader, options).rfind("no packet on the stream: ", 0) == 0,
            "an empty stream is explained");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[size]);
  std::copy(data, data + size, frame.get());
  decodeEveryLink(frame.get(), size);
  readAsCapture(data, size);
  return 0;
}
