/*
 * Decides which packets of a simulated stream get a fault and carries the fault out.
 * FaultPlanner::next() picks a kind per index and must be called in index order, since a reorder
 * also takes up the packet after it. applyFieldFault() then handles the faults made in the field
 * values, applyFault() those made in the encoded bytes. The draws are keyed by seed, stream and
 * index, not by earlier draws.
 */
#include <kestrovalin/tracksim/faults.h>

#include <algorithm>
#include <limits>

#include "random.h"
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {
namespace {

// Separate streams keep the details of a fault, such as its offset, from being tied to the draw
// that chose its kind.
constexpr std::uint64_t kDrawStream = 0xFA17;
constexpr std::uint64_t kDetailStream = 0xDE7A;

using protocol::PayloadField;

// How many payload fields a packet needs to carry `field`.
constexpr std::size_t fieldsThrough(PayloadField field) noexcept { return protocol::fieldIndex(field) + 1; }

// These are counts, not indexes: a packet needs 2 fields to reach timecode and 8 to reach rotZ.
constexpr std::size_t kTimecodeField = fieldsThrough(PayloadField::timecode);
constexpr std::size_t kLastPoseField = fieldsThrough(PayloadField::rotZ);
constexpr std::size_t kFirstLensField = fieldsThrough(PayloadField::focus);

// The lens fields a nan fault may hit: the Float32 fields from focus on,
// in wire order.
constexpr bool isLensField(const protocol::PayloadFieldDescription& field) noexcept {
  return field.encoding == protocol::FieldEncoding::Float32 && fieldsThrough(field.field) >= kFirstLensField;
}

}  // namespace

const char* faultName(FaultKind kind) noexcept {
  switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::Drop: return "drop";
    case FaultKind::Corrupt: return "corrupt";
    case FaultKind::Truncate: return "truncate";
    case FaultKind::Duplicate: return "duplicate";
    case FaultKind::Reorder: return "reorder";
    case FaultKind::Short: return "short";
    case FaultKind::Nan: return "nan";
  }
  return "unknown";
}

// Lays the rates end to end and sees where one draw falls, so a packet gets at most one fault.
// With drop 0.1 and corrupt 0.2, a draw of 0.05 drops, 0.25 corrupts, and 0.5 goes on to the later
// kinds. Changing the order of the table changes which packets are hit. No state is kept, so
// next() can ask about a packet ahead of its turn.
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
                   {o.reorder, FaultKind::Reorder},
                   {o.shortPackets, FaultKind::Short},
                   {o.nan, FaultKind::Nan}};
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
  // The flag holds for one call only: it says that the packet before swaps with this one.
  const bool partner = partnerNext_;
  partnerNext_ = false;
  FaultKind kind = drawFault(options_, index);
  if (kind == FaultKind::Reorder) {
    // A swap needs a following packet that is not dropped, and a partner cannot start another. If
    // 4 and 5 both draw reorder, 4 swaps with 5 and the fault of 5 becomes None.
    const bool swappable = !partner && index + 1 < count_ &&
                           drawFault(options_, index + 1) != FaultKind::Drop;
    if (swappable) {
      partnerNext_ = true;
    } else {
      kind = FaultKind::None;
    }
  }
  // This test and the next two turn away faults the packet is too small for. Without a payload to
  // cut, or a lens field to overwrite, the number of choices would be zero and the later modulo
  // undefined.
  if (kind == FaultKind::Truncate && packetSize_ <= protocol::kStaticSectionSize) kind = FaultKind::None;
  const std::size_t carried = fieldsCarried(static_cast<std::uint8_t>(packetSize_ - protocol::kStaticSectionSize));
  if (kind == FaultKind::Short && carried <= kTimecodeField) kind = FaultKind::None;
  if (kind == FaultKind::Nan && carried < kFirstLensField) kind = FaultKind::None;
  return kind;
}

// Changes the packet for corrupt and truncate only; other kinds just come back in the result.
AppliedFault applyFault(FaultKind kind, std::uint64_t seed, std::uint64_t index,
                        std::vector<std::uint8_t>& packet) {
  AppliedFault applied;
  applied.kind = kind;
  const std::uint64_t bits = randomBits(seed, kDetailStream, index);
  const std::size_t declared = protocol::declaredLength(packet.data());
  if (kind == FaultKind::Corrupt) {
    // Offsets 2 .. declared-1 without 6.
    const std::size_t choices = declared - protocol::kChecksumStartOffset - 1;
    // Skips the length byte, whose change would alter the declared length. With 20 bytes declared
    // there are 17 choices: 2 to 18 are drawn, and 6 and above move up by one to 7 to 19.
    std::size_t offset = protocol::kChecksumStartOffset + static_cast<std::size_t>(bits % choices);
    if (offset >= protocol::kPayloadLengthOffset) ++offset;
    applied.offset = offset;
    // Flips a single bit, chosen from the upper half of the draw.
    applied.mask = static_cast<std::uint8_t>(1u << ((bits >> 32) % 8));
    packet[offset] = static_cast<std::uint8_t>(packet[offset] ^ applied.mask);
  } else if (kind == FaultKind::Truncate) {
    const std::size_t choices = declared - protocol::kStaticSectionSize;
    // The result runs from the static section alone to one byte less than declared, so at least
    // one byte is lost.
    applied.length = protocol::kStaticSectionSize + static_cast<std::size_t>(bits % choices);
    packet.resize(applied.length);
  }
  return applied;
}

std::size_t fieldsCarried(std::uint8_t payloadLength) noexcept {
  // A field present only in part does not count: at a width of 4, 10 bytes carry 2 fields.
  const std::size_t fields = payloadLength / protocol::kFieldWidth;
  return fields < protocol::kPayloadFieldCount ? fields : protocol::kPayloadFieldCount;
}

AppliedFault applyFieldFault(FaultKind kind, std::uint64_t seed, std::uint64_t index, WireFields& fields) {
  AppliedFault applied;
  applied.kind = kind;
  const std::uint64_t bits = randomBits(seed, kDetailStream, index);
  const std::size_t carried = fieldsCarried(fields.payloadLength);
  if (kind == FaultKind::Short) {
    // Field counts below `carried` that keep packet_number and timecode and
    // do not split the pose: 2, and 8 on.
    const std::size_t choices = 1 + (carried > kLastPoseField ? carried - kLastPoseField : 0);
    std::size_t kept = kTimecodeField;
    const auto draw = static_cast<std::size_t>(bits % choices);
    // With 10 fields carried there are 3 choices: draw 0 keeps 2 fields, 1 keeps 8 and 2 keeps 9,
    // so the packet always gets shorter.
    if (draw > 0) kept = kLastPoseField + draw - 1;
    fields.payloadLength = static_cast<std::uint8_t>(protocol::kFieldWidth * kept);
    applied.length = protocol::kStaticSectionSize + fields.payloadLength;
  } else if (kind == FaultKind::Nan) {
    // The name the faults log gives a field is its name in the wire layout.
    std::size_t choices = 0;
    for (const protocol::PayloadFieldDescription& f : protocol::kPayloadFields)
      choices += isLensField(f) && fieldsThrough(f.field) <= carried ? 1 : 0;
    // `pick` is below the number of carried lens fields, and those come first in wire order, so
    // the loop below needs no check of its own against `carried`.
    std::size_t pick = static_cast<std::size_t>(bits % choices);
    for (const protocol::PayloadFieldDescription& f : protocol::kPayloadFields) {
      if (!isLensField(f)) continue;
      if (pick > 0) {
        --pick;
        continue;
      }
      fields.setValue(f.field, std::numeric_limits<float>::quiet_NaN());
      applied.field = f.name;
      break;
    }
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
    case FaultKind::Short: ++shortPackets; break;
    case FaultKind::Nan: ++nan; break;
  }
}

}  // namespace kestrovalin::tracksim
