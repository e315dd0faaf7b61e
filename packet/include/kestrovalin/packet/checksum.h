// Judgement of a received buffer: static-section length, declared length and
// 8-bit checksum, in that order. Pure; writes nothing and keeps nothing.
#pragma once

#include <cstdint>

#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::packet {

struct ChecksumJudgement {
  protocol::Verdict verdict;
  // payload_length + 10; 0 when the buffer is shorter than the static section.
  std::uint32_t declaredLength;
  // The wrapping 8-bit sum of bytes 2 .. declaredLength-1 read as a
  // two's-complement byte; 0 when either length check failed.
  std::int8_t sum;
};

// `packet` points to `length` readable bytes (may be null when length is 0).
// Reads nothing at or past min(length, declared length), and nothing at all
// when length is below the static-section size.
ChecksumJudgement judgePacket(const std::uint8_t* packet, std::uint64_t length) noexcept;

}  // namespace kestrovalin::packet
