#include <kestrovalin/tracksim/faults.h>

#include "random.h"
#include <kestrovalin/packet/layout.h>
#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {
namespace {

constexpr std::uint64_t kDrawStream = 0xFA17;
constexpr std::uint64_t kDetailStream = 0xDE7A;

}  // namespace

const char* faultName(FaultKind kind) noexcept {
  switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::Drop: return "drop";
    case FaultKind::Corrupt: return "corrupt";
    case FaultKind::Truncate: return "truncate";
    case FaultKind::Duplicate: return "duplicate";
    case FaultKind::Reorder: return "reorder";
  }
  return "unknown";
}

FaultKind drawFault(const FaultOptions& o, std::uint64_t index) {
  const double u = randomUnit(o.seed, kDrawStream, index);
  double edge = 0.0;
  const struct {
    double rate;
    FaultKind kind;
  } intervals[] = {{o.drop, FaultKind::Drop},
                   {o.corrupt, FaultKind::Corrupt},
                   {o.truncate, FaultKind::Truncate},
                   {o.duplicate, FaultKind::Duplicate},
                   {o.reorder, FaultKind::Reorder}};
  for (const auto& interval : intervals) {
    edge += interval.rate;
    if (u < edge) return interval.kind;
  }
  return FaultKind::None;
}

FaultPlanner::FaultPlanner(const FaultOptions& options, std::uint64_t count,
                           std::size_t packetSize)
    : options_(options), count_(count), packetSize_(packetSize) {}

FaultKind FaultPlanner::next(std::uint64_t index) {
  const bool partner = partnerNext_;
  partnerNext_ = false;
  FaultKind kind = drawFault(options_, index);
  if (kind == FaultKind::Reorder) {
    const bool swappable = !partner && index + 1 < count_ &&
                           drawFault(options_, index + 1) != FaultKind::Drop;
    if (swappable) {
      partnerNext_ = true;
    } else {
      kind = FaultKind::None;
    }
  }
  if (kind == FaultKind::Truncate && packetSize_ <= packet::kStaticSectionSize) kind = FaultKind::None;
  return kind;
}

AppliedFault applyFault(FaultKind kind, std::uint64_t seed, std::uint64_t index,
                        std::vector<std::uint8_t>& packet) {
  AppliedFault applied;
  applied.kind = kind;
  const std::uint64_t bits = randomBits(seed, kDetailStream, index);
  const std::size_t declared = packet::declaredLength(packet.data());
  if (kind == FaultKind::Corrupt) {
    // Offsets 2 .. declared-1 without 6.
    const std::size_t choices = declared - packet::kChecksumStartOffset - 1;
    std::size_t offset = packet::kChecksumStartOffset + static_cast<std::size_t>(bits % choices);
    if (offset >= packet::kPayloadLengthOffset) ++offset;
    applied.offset = offset;
    applied.mask = static_cast<std::uint8_t>(1u << ((bits >> 32) % 8));
    packet[offset] = static_cast<std::uint8_t>(packet[offset] ^ applied.mask);
  } else if (kind == FaultKind::Truncate) {
    const std::size_t choices = declared - packet::kStaticSectionSize;
    applied.length = packet::kStaticSectionSize + static_cast<std::size_t>(bits % choices);
    packet.resize(applied.length);
  }
  return applied;
}

void FaultCounts::add(FaultKind kind) {
  switch (kind) {
    case FaultKind::None: break;
    case FaultKind::Drop: ++drop; break;
    case FaultKind::Corrupt: ++corrupt; break;
    case FaultKind::Truncate: ++truncate; break;
    case FaultKind::Duplicate: ++duplicate; break;
    case FaultKind::Reorder: ++reorder; break;
  }
}

}  // namespace kestrovalin::tracksim
