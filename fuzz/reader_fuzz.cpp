// Fuzz target for the packet judgement and the field reader. The input is
// copied into a heap block of exactly its size, so that AddressSanitizer sees
// any read past the received buffer; a valid packet is then walked with the
// full decode read sequence. A broken invariant aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/testing/read_sequence.h>

#include "invariant.h"

namespace {

using namespace kestrovalin::packet;
using namespace kestrovalin::protocol;

constexpr kestrovalin::fuzzing::Invariants require("reader_fuzz");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[size]);
  std::copy(data, data + size, packet.get());

  const ChecksumJudgement judgement = judgePacket(packet.get(), size);
  if (size < kStaticSectionSize) {
    require(judgement.verdict == Verdict::ShorterThanStaticSection, "short buffer verdict");
    require(judgement.declaredLength == 0 && judgement.sum == 0, "short buffer fields");
    return 0;
  }
  const std::uint32_t declared = declaredLength(packet.get());
  require(judgement.declaredLength == declared, "declared length");
  require((judgement.verdict == Verdict::ShorterThanDeclared) == (size < declared),
          "declared length check");
  require(judgeLength(packet.get(), size) ==
              (judgement.verdict == Verdict::BadChecksum ? Verdict::Accepted : judgement.verdict),
          "the tools' length verdict agrees");
  if (judgement.verdict != Verdict::Accepted) {
    require(judgement.verdict != Verdict::BadChecksum || judgement.sum != 0, "bad sum is non-zero");
    require(judgement.verdict != Verdict::BadChecksum ||
                static_cast<std::int8_t>(checksumOf(packet.get(), declared)) == judgement.sum,
            "the tools' plain sum agrees");
    return 0;
  }
  require(judgement.sum == 0, "valid sum is zero");
  require(checksumOf(packet.get(), declared) == 0, "the tools' plain sum agrees");

  const auto read = kestrovalin::testing::runReadSequence(packet.get(), declared);
  std::uint32_t previous = kFirstPayloadFieldOffset;
  for (std::uint32_t cursor : read.cursorAfter) {
    require(cursor >= previous && cursor <= declared, "cursor moves forward within bounds");
    require((cursor - previous) % kFieldWidth == 0, "cursor moves by whole fields");
    previous = cursor;
  }
  require(previous == kFullPacketSize || declared - previous < kFieldWidth,
          "every whole field is read");
  return 0;
}
