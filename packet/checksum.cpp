#include <kestrovalin/packet/checksum.h>

#include <emmintrin.h>

#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::packet {

using namespace protocol;

namespace {

// The wrapping 8-bit sum of bytes [first, end), 16 bytes at a time with
// SSE2's sum of absolute differences against zero (part of x86-64), which
// adds each 8-byte half into a 64-bit lane. Reads only inside [first, end).
unsigned byteSum(const std::uint8_t* first, const std::uint8_t* end) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (; end - first >= 16; first += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(bytes, zero));
  }
  unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(lanes)) +
                 static_cast<unsigned>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(lanes, lanes)));
  for (; first != end; ++first) {
    sum += *first;
  }
  return sum & 0xFFu;
}

}  // namespace

ChecksumJudgement judgePacket(const std::uint8_t* packet, std::uint64_t length) noexcept {
  const Verdict byLength = judgeLength(packet, length);
  if (byLength == Verdict::ShorterThanStaticSection) {
    return {byLength, 0, 0};
  }
  const std::uint32_t declared = declaredLength(packet);
  if (byLength == Verdict::ShorterThanDeclared) {
    return {byLength, declared, 0};
  }
  const unsigned sum = byteSum(packet + kChecksumStartOffset, packet + declared);
  const auto signedSum = static_cast<std::int8_t>(static_cast<int>(sum) - (sum >= 0x80u ? 0x100 : 0));
  return {sum == 0 ? Verdict::Accepted : Verdict::BadChecksum, declared, signedSum};
}

}  // namespace kestrovalin::packet
