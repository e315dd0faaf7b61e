#include <kestrovalin/packet/checksum.h>

#include <kestrovalin/packet/layout.h>

namespace kestrovalin::packet {

ChecksumJudgement judgePacket(const std::uint8_t* packet, std::uint64_t length) noexcept {
  if (length < kStaticSectionSize) {
    return {Verdict::ShorterThanStaticSection, 0, 0};
  }
  const std::uint32_t declared = declaredLength(packet);
  if (length < declared) {
    return {Verdict::ShorterThanDeclared, declared, 0};
  }
  unsigned sum = 0;
  for (std::uint32_t offset = kChecksumStartOffset; offset < declared; ++offset) {
    sum = (sum + packet[offset]) & 0xFFu;
  }
  const auto signedSum = static_cast<std::int8_t>(static_cast<int>(sum) - (sum >= 0x80u ? 0x100 : 0));
  return {sum == 0 ? Verdict::Valid : Verdict::BadChecksum, declared, signedSum};
}

}  // namespace kestrovalin::packet
