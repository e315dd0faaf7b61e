// VerifyChecksum: judges a received buffer before the host decodes it.
#include <iostream>

#include <kestrovalin/log/console_lines.h>
#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/rilo_plugin.h>

extern "C" KV_PLUGIN_API int32_t VerifyChecksum(const uint8_t* packet, uint64_t length, int32_t* flag) noexcept {
  namespace klog = kestrovalin::log;
  using kestrovalin::protocol::Verdict;

  klog::writeProgressLine(std::cout, klog::EntryPoint::VerifyChecksum);
  klog::writePacketLengthLine(std::cout, length);
  const kestrovalin::packet::ChecksumJudgement judgement = kestrovalin::packet::judgePacket(packet, length);
  switch (judgement.verdict) {
    case Verdict::Accepted:
      *flag = 1;
      return 0;
    case Verdict::ShorterThanStaticSection:
      klog::writeStaticSectionFailureLine(std::cerr);
      break;
    case Verdict::ShorterThanDeclared:
      klog::writeShortPacketLine(std::cerr, length, judgement.declaredLength);
      break;
    case Verdict::BadChecksum:
      klog::writeChecksumFailureLine(std::cerr, judgement.sum);
      break;
  }
  // Every rejection clears the flag, the length failures included: a host
  // that reuses its flag variable must never read a stale "valid" for a
  // buffer too short to decode.
  *flag = 0;
  return 0;
}
