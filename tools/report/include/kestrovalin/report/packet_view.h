// One buffer as the report's take receives it: the host's verdict, the
// packet_number continuity the host judged, the values it published, and
// what the host should have made of it; and the events the take marks for
// it on the strip of rejections and packet_number events.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::report {

// One buffer the host read, in the order read. Borrows `values`: valid for
// the one call it is passed to.
struct PacketView {
  std::uint64_t index = 0;  // 0-based among the buffers read
  double time = NAN;        // capture or arrival time, seconds since 1970; NaN when unknown
  protocol::Verdict verdict = protocol::Verdict::Accepted;  // the host's
  std::uint32_t declaredLength = 0;  // payload_length + 10, for accepted packets
  // packet_number continuity as the host judged this packet: numbers jumped
  // over just before it, a repeat, a late arrival.
  std::uint32_t missingNumbers = 0;
  bool repeated = false;
  bool outOfOrder = false;
  const float* values = nullptr;  // accepted: one value per name, NaN where unpublished
  // Rejected: the numbers behind the verdict (lengths, the 8-bit sum), as
  // the rejected list shows them after the reason; empty for none.
  std::string numbers;
};

// What the host should have made of the same buffer, from the run that
// generated the stream. Borrows `values` as PacketView does.
struct TruthView {
  bool known = false;  // false: the buffer lies beyond what the truth describes
  std::uint64_t row = 0;  // the truth's own index of the packet
  std::string fault;      // the fault injected into it ("none" when none)
  bool shouldAccept = false;
  const float* values = nullptr;  // one per name (NaN where the truth lacks the name)
};

// The packet_number and rejection events of the strip, in drawing order; a
// rejection is named by its verdict's words.
enum class Event { StaticSection, ShorterThanDeclared, BadChecksum, NumberGap, NumberRepeat, NumberOutOfOrder };
inline constexpr std::size_t kEventCount = 6;
const char* eventText(Event event) noexcept;

}  // namespace kestrovalin::report
