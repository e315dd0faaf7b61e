// Fault injection: which packet gets which fault, and the damage done.
//
// Every packet gets at most one fault. Packet i draws one uniform number u
// from (seed, i); the rates cut [0, 1) into consecutive intervals in the
// order drop, corrupt, truncate, duplicate, reorder, and u's interval is the
// drawn fault (none past their sum, which must not exceed 1); short and nan
// follow reorder. The drawn fault is then resolved against its neighbours
// and the packet's payload:
//  - reorder swaps the packet with the next one: the packet is sent right
//    after the next packet (after both copies if that one is duplicated). It
//    is injected only when a next packet exists, is not dropped and is not
//    itself the partner of a swap; otherwise the packet gets no fault. The
//    partner keeps any other fault it drew but never a reorder.
//  - truncate needs a packet of more than 10 bytes; otherwise no fault.
//  - short needs a packet that carries more than packet_number and
//    timecode; otherwise no fault.
//  - nan needs a packet that carries a lens field (focus onwards); otherwise
//    no fault.
//
// Short and nan change the packet's fields before it is encoded (a valid
// packet the host accepts); corrupt and truncate damage the encoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {

enum class FaultKind { None, Drop, Corrupt, Truncate, Duplicate, Reorder, Short, Nan };

// "none", "drop", "corrupt", "truncate", "duplicate", "reorder", "short", "nan".
const char* faultName(FaultKind kind) noexcept;

struct FaultOptions {
  double drop = 0.0;  // probabilities per packet, each in [0, 1], sum <= 1
  double corrupt = 0.0;
  double truncate = 0.0;
  double duplicate = 0.0;
  double reorder = 0.0;
  double shortPackets = 0.0;
  double nan = 0.0;
  std::uint64_t seed = 1;
};

// The fault packet `index` draws, before the resolution rules.
FaultKind drawFault(const FaultOptions& options, std::uint64_t index);

// Resolves the drawn faults of a run of `count` packets of `packetSize`
// bytes. next() must be called for the indices 0, 1, 2, ... in turn.
class FaultPlanner {
 public:
  FaultPlanner(const FaultOptions& options, std::uint64_t count, std::size_t packetSize);
  FaultKind next(std::uint64_t index);

 private:
  FaultOptions options_;
  std::uint64_t count_;
  std::size_t packetSize_;
  bool partnerNext_ = false;
};

struct AppliedFault {
  FaultKind kind = FaultKind::None;
  std::size_t offset = 0;  // corrupt: the byte changed
  std::uint8_t mask = 0;   // corrupt: the bit flipped there (XOR mask)
  std::size_t length = 0;  // truncate: bytes kept; short: the declared length
  const char* field = "";  // nan: the wire field set to NaN
};

// Applies a short or nan fault to a packet's fields before encoding,
// choosing the details from (seed, index); other kinds leave them untouched.
//  - short lowers payloadLength to a multiple of 4 that keeps fewer of the
//    payload fields, always packet_number and timecode (so that the stream's
//    numbering stays whole): those alone, or with the whole pose and from 0
//    up to all but one of the fields after it (never part of the pose).
//  - nan sets one lens field the packet carries (focus to k2, not the
//    uninterpreted ones) to a quiet NaN.
AppliedFault applyFieldFault(FaultKind kind, std::uint64_t seed, std::uint64_t index, WireFields& fields);

// Payload fields carried by a packet of `payloadLength` payload bytes: the
// leading ones that fit whole, at most 23.
std::size_t fieldsCarried(std::uint8_t payloadLength) noexcept;

// Applies a corrupt or truncate fault to `packet` (an encoded packet of at
// least 10 bytes whose byte 6 gives its declared length), choosing the
// details from (seed, index); other kinds leave it untouched.
//  - corrupt flips one bit of one byte from offset 2 up to the declared
//    length, never byte 6 (payload_length), so the length still checks and
//    the sum no longer does.
//  - truncate keeps between 10 and declared length - 1 bytes.
AppliedFault applyFault(FaultKind kind, std::uint64_t seed, std::uint64_t index,
                        std::vector<std::uint8_t>& packet);

struct FaultCounts {
  std::uint64_t drop = 0;
  std::uint64_t corrupt = 0;
  std::uint64_t truncate = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t reorder = 0;
  std::uint64_t shortPackets = 0;
  std::uint64_t nan = 0;

  void add(FaultKind kind);
  std::uint64_t total() const { return drop + corrupt + truncate + duplicate + reorder + shortPackets + nan; }
};

}  // namespace kestrovalin::tracksim
