// The host's verdict on a received buffer, and the words every tool uses for
// it. The checks run in this order: static-section length, declared length,
// 8-bit checksum; the first that fails is the verdict.
#pragma once

#include <array>
#include <cstdint>

#include <kestrovalin/protocol/layout.h>

namespace kestrovalin::protocol {

enum class Verdict : std::uint8_t { Accepted, ShorterThanStaticSection, ShorterThanDeclared, BadChecksum };

inline constexpr std::array<Verdict, 4> kVerdicts = {
    {Verdict::Accepted, Verdict::ShorterThanStaticSection, Verdict::ShorterThanDeclared, Verdict::BadChecksum}};

// "accepted", "shorter than the static section", "shorter than declared",
// "bad checksum": a string literal (static storage).
constexpr const char* verdictText(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::ShorterThanStaticSection: return "shorter than the static section";
    case Verdict::ShorterThanDeclared: return "shorter than declared";
    case Verdict::BadChecksum: return "bad checksum";
  }
  return "";
}

// What the lengths alone say about `size` bytes at `data`: a length verdict,
// or Accepted when the buffer holds its declared length (its checksum not
// judged). Reads byte kPayloadLengthOffset only, and only when the buffer
// holds the static section.
constexpr Verdict judgeLength(const std::uint8_t* data, std::uint64_t size) noexcept {
  if (size < kStaticSectionSize) return Verdict::ShorterThanStaticSection;
  if (size < declaredLength(data)) return Verdict::ShorterThanDeclared;
  return Verdict::Accepted;
}

}  // namespace kestrovalin::protocol
