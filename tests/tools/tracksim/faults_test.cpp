/*
 * Checks the faults put into a simulated packet stream, from the single decision up to a whole
 * run. drawFault decides from the options and a packet index; applyFault then changes encoded
 * bytes, while applyFieldFault changes the fields before encoding, so its packets still have a
 * correct checksum. Drop, duplicate and reorder leave the bytes alone and show only in which
 * datagrams runSimulation sends and in what order. The simulate helper records such a run for the
 * tests to compare with the reported faults and counts. Seeds are fixed, so the statistical checks
 * give the same result on each run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include <kestrovalin/tracksim/faults.h>
#include <kestrovalin/tracksim/simulation.h>
#include <kestrovalin/tracksim/wire_encoder.h>

namespace kestrovalin::tracksim {
namespace {

using protocol::PayloadField;

// The end is a parameter so that a buffer with extra bytes can be summed over its declared packet
// alone.
unsigned sumFrom2(const std::vector<std::uint8_t>& packet, std::size_t end) {
  unsigned sum = 0;
  for (std::size_t i = 2; i < end; ++i) sum += packet[i];
  return sum % 256;
}

// The default payload length gives all 102 bytes. Non-zero values near the start and at the very
// end of the payload keep it from being all zeros.
std::vector<std::uint8_t> fullPacket(std::uint8_t number) {
  WireFields f;
  f.setNumber(PayloadField::packetNumber, number);
  f.setValue(PayloadField::posX, 1.25f);
  f.setValue(PayloadField::k2, -0.5f);
  return encodeTrackingPacket(f);
}

TEST(TracksimFaults, DrawnRatesMatchTheProbabilities) {
  FaultOptions o;
  // The five probabilities add up to 0.75, which leaves 0.25 for packets without a fault.
  o.drop = 0.05, o.corrupt = 0.10, o.truncate = 0.15, o.duplicate = 0.20, o.reorder = 0.25;
  o.seed = 7;
  const int n = 40000;
  std::map<FaultKind, int> counts;
  for (int i = 0; i < n; ++i) ++counts[drawFault(o, static_cast<std::uint64_t>(i))];
  const std::pair<FaultKind, double> expected[] = {
      {FaultKind::Drop, 0.05},      {FaultKind::Corrupt, 0.10}, {FaultKind::Truncate, 0.15},
      {FaultKind::Duplicate, 0.20}, {FaultKind::Reorder, 0.25}, {FaultKind::None, 0.25}};
  for (const auto& [kind, p] : expected) {
    // The standard deviation of a binomial count. For drop, sqrt(40000 × 0.05 × 0.95) is about
    // 43.6, so the count may lie about 174 away from 2000.
    const double sigma = std::sqrt(n * p * (1 - p));
    EXPECT_NEAR(counts[kind], n * p, 4 * sigma) << faultName(kind);
  }
}

TEST(TracksimFaults, DecisionsAreAFunctionOfSeedAndIndexOnly) {
  FaultOptions o;
  o.drop = 0.3;
  o.seed = 11;
  FaultOptions reseeded = o;
  reseeded.seed = 12;
  int differences = 0;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    // Asking twice must give the same answer, so a call may not advance any generator shared
    // between calls.
    EXPECT_EQ(drawFault(o, i), drawFault(o, i));
    differences += drawFault(o, i) != drawFault(reseeded, i);
  }
  // Asking out of order gives the same answers.
  EXPECT_EQ(drawFault(o, 999), drawFault(o, 999));
  // With probability 0.3, two unrelated decisions differ in 2 × 0.3 × 0.7 = 42% of cases, about
  // 420 of 1000. The bound of 100 leaves a wide margin.
  EXPECT_GT(differences, 100);
  FaultOptions none;
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(drawFault(none, i), FaultKind::None);
}

TEST(TracksimFaults, CorruptFlipsOneBitSoTheSumFailsButTheLengthHolds) {
  // The index picks the flipped bit and also numbers the packet, wrapping at 256, so both the
  // content and the position of the damage vary.
  for (std::uint64_t index = 0; index < 3000; ++index) {
    const std::vector<std::uint8_t> original = fullPacket(static_cast<std::uint8_t>(index));
    std::vector<std::uint8_t> packet = original;
    const AppliedFault fault = applyFault(FaultKind::Corrupt, 5, index, packet);
    ASSERT_EQ(packet.size(), original.size());
    // The length byte must stay intact, or the packet would be rejected for its size rather than
    // for its checksum.
    EXPECT_EQ(packet[6], original[6]);
    // One flipped bit changes the sum by a power of two from 1 to 128, which is never a multiple
    // of 256, so the check is bound to fail.
    EXPECT_NE(sumFrom2(packet, packet.size()), 0u);
    int flipped = 0;
    for (std::size_t i = 0; i < packet.size(); ++i) {
      const unsigned diff = static_cast<unsigned>(packet[i] ^ original[i]);
      if (diff == 0) continue;
      ++flipped;
      EXPECT_EQ(i, fault.offset);
      EXPECT_EQ(diff, fault.mask);
      // Zero only if a single bit is set: 0x08 & 0x07 is 0, but 0x0A & 0x09 is 0x08.
      EXPECT_EQ(diff & (diff - 1), 0u);
      // Bytes 0 and 1 are not summed, so a flip there would go unnoticed.
      EXPECT_GE(i, 2u);
    }
    EXPECT_EQ(flipped, 1);
  }
}

TEST(TracksimFaults, CorruptStaysInsideTheDeclaredLength) {
  WireFields f;
  f.payloadLength = 4;
  for (std::uint64_t index = 0; index < 500; ++index) {
    std::vector<std::uint8_t> packet = encodeTrackingPacket(f);
    packet.resize(packet.size() + 20, 0);  // bytes past the declared length
    const AppliedFault fault = applyFault(FaultKind::Corrupt, 3, index, packet);
    // The declared packet is 10 + 4 = 14 bytes. A flip in the 20 bytes added behind it would leave
    // the checksum valid.
    EXPECT_LT(fault.offset, 14u);
    EXPECT_NE(sumFrom2(packet, 14), 0u);
  }
}

TEST(TracksimFaults, TruncateCutsBelowTheDeclaredLengthKeepingTheStaticSection) {
  std::map<std::size_t, int> lengths;
  for (std::uint64_t index = 0; index < 3000; ++index) {
    const std::vector<std::uint8_t> original = fullPacket(1);
    std::vector<std::uint8_t> packet = original;
    const AppliedFault fault = applyFault(FaultKind::Truncate, 9, index, packet);
    EXPECT_EQ(packet.size(), fault.length);
    // The 10 header bytes must survive so that the declared length can still be read and found
    // larger than what arrived.
    EXPECT_GE(packet.size(), 10u);
    EXPECT_LT(packet.size(), 102u);
    // The cut only takes bytes off the end; what is left is unchanged.
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), original.begin()));
    ++lengths[packet.size()];
  }
  EXPECT_EQ(lengths.size(), 92u);  // every length from 10 to 101 occurs
}

TEST(TracksimFaults, OtherKindsLeaveThePacketAlone) {
  // These kinds concern whether, when and how often a packet is sent, which is the task of the
  // run, not of applyFault.
  for (FaultKind kind : {FaultKind::None, FaultKind::Drop, FaultKind::Duplicate, FaultKind::Reorder}) {
    std::vector<std::uint8_t> packet = fullPacket(3);
    applyFault(kind, 1, 0, packet);
    EXPECT_EQ(packet, fullPacket(3)) << faultName(kind);
  }
}

// A recorded run. order and bytes run in parallel with one entry per datagram, while faults has
// one entry per generated packet. The fault behind datagram j is therefore faults[order[j]], not
// faults[j].
struct Sent {
  std::vector<std::uint64_t> order;  // generated index of each datagram
  std::vector<FaultKind> faults;     // per generated packet
  std::vector<std::vector<std::uint8_t>> bytes;
  SimulationSummary summary;
};

// Runs the simulation with two callbacks: the first notes the fault of each generated packet, the
// second copies the index and bytes of each datagram. Only the count, the faults and the payload
// length differ from the default configuration.
Sent simulate(const FaultOptions& faults, std::uint64_t count, std::uint8_t payloadLength = 92) {
  SimulationConfig config;
  config.count = count;
  config.faults = faults;
  config.header.payloadLength = payloadLength;
  Sent sent;
  sent.summary = runSimulation(
      config, [&](const GeneratedPacket& p) { sent.faults.push_back(p.fault.kind); },
      [&](const Datagram& d) {
        sent.order.push_back(d.index);
        sent.bytes.push_back(d.bytes);
      });
  return sent;
}

TEST(TracksimFaults, ReorderSwapsNeighboursAndNeverTheLastPacket) {
  FaultOptions o;
  // Even at probability 1 a partner is not reordered itself, so the packets swap in pairs. Packet
  // 4 has no successor and goes out normally, which gives 2 reorders among 5 packets.
  o.reorder = 1.0;
  const Sent sent = simulate(o, 5);
  EXPECT_EQ(sent.order, (std::vector<std::uint64_t>{1, 0, 3, 2, 4}));
  EXPECT_EQ(sent.faults, (std::vector<FaultKind>{FaultKind::Reorder, FaultKind::None, FaultKind::Reorder,
                                                 FaultKind::None, FaultKind::None}));
  EXPECT_EQ(sent.summary.faults.reorder, 2u);
  EXPECT_EQ(sent.bytes[0][10], 1);  // packet_number on the wire follows
  EXPECT_EQ(sent.bytes[1][10], 0);
}

TEST(TracksimFaults, EmissionsMatchTheFaultsInAMixedRun) {
  FaultOptions o;
  o.drop = 0.1, o.corrupt = 0.1, o.truncate = 0.1, o.duplicate = 0.1, o.reorder = 0.1;
  o.seed = 2024;
  const std::uint64_t n = 5000;
  const Sent sent = simulate(o, n);
  const SimulationSummary& s = sent.summary;
  ASSERT_EQ(sent.faults.size(), n);

  FaultCounts counted;
  for (FaultKind k : sent.faults) counted.add(k);
  EXPECT_EQ(counted.drop, s.faults.drop);
  EXPECT_EQ(counted.corrupt, s.faults.corrupt);
  EXPECT_EQ(counted.truncate, s.faults.truncate);
  EXPECT_EQ(counted.duplicate, s.faults.duplicate);
  EXPECT_EQ(counted.reorder, s.faults.reorder);
  // About 500 reorders would be drawn from 5000 packets. The bound leaves room for those that
  // cannot stand because of their partner, yet ensures that the checks below have plenty of cases.
  EXPECT_GT(s.faults.reorder, 300u);
  EXPECT_EQ(s.generated, n);
  // A drop sends nothing and a duplicate sends one datagram more. The other faults still send
  // exactly one.
  EXPECT_EQ(s.sent, n - s.faults.drop + s.faults.duplicate);
  EXPECT_EQ(sent.order.size(), s.sent);

  std::map<std::uint64_t, int> copies;
  for (std::uint64_t index : sent.order) ++copies[index];
  for (std::uint64_t i = 0; i < n; ++i) {
    const FaultKind k = sent.faults[i];
    EXPECT_EQ(copies[i], k == FaultKind::Drop ? 0 : k == FaultKind::Duplicate ? 2 : 1) << i;
    if (k == FaultKind::Reorder) {
      // The last packet has no partner to wait for. ASSERT is needed here because the next lines
      // read entry i + 1.
      ASSERT_LT(i + 1, n);
      // The partner has to be sent, or nothing would overtake the reordered packet, and it may not
      // be held back itself.
      EXPECT_NE(sent.faults[i + 1], FaultKind::Drop);
      EXPECT_NE(sent.faults[i + 1], FaultKind::Reorder);
    }
  }
  // Datagrams leave in index order except for each reordered packet, which
  // comes right after all copies of its partner.
  for (std::size_t j = 0; j < sent.order.size(); ++j) {
    const std::uint64_t index = sent.order[j];
    if (sent.faults[index] == FaultKind::Reorder) {
      ASSERT_GT(j, 0u);
      // With a duplicated partner the order is 1, 1, 0, so the datagram just before the late one
      // is still its partner.
      EXPECT_EQ(sent.order[j - 1], index + 1);
      if (j + 1 < sent.order.size()) {
        // After the late packet the stream goes on beyond the partner, so a packet is held back
        // past one neighbour only.
        EXPECT_GT(sent.order[j + 1], index + 1);
      }
    }
    const unsigned sum = sumFrom2(sent.bytes[j], sent.bytes[j].size());
    // Both conditions are needed: a truncated packet has the wrong size, and a corrupt one has the
    // full 102 bytes but a wrong sum.
    const bool valid = sent.bytes[j].size() == 102 && sum == 0;
    const FaultKind k = sent.faults[index];
    EXPECT_EQ(valid, k != FaultKind::Corrupt && k != FaultKind::Truncate) << index;
  }
}

TEST(TracksimFaults, SameSeedSameRunOtherSeedOtherRun) {
  FaultOptions o;
  o.drop = 0.2, o.corrupt = 0.2, o.reorder = 0.2;
  o.seed = 5;
  const Sent a = simulate(o, 400), b = simulate(o, 400);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.order, b.order);
  o.seed = 6;
  // Only the fault seed changed, so the difference comes from the faults and not from the camera
  // movement.
  EXPECT_NE(simulate(o, 400).bytes, a.bytes);
}

TEST(TracksimFaults, TruncateIsNotInjectedIntoAnEmptyPayload) {
  FaultOptions o;
  o.truncate = 1.0;
  // A packet without payload is just the 10-byte header, so there is no shorter length that keeps
  // the header whole. The fault is left out, and not counted, even at probability 1.
  const Sent sent = simulate(o, 10, 0);
  EXPECT_EQ(sent.summary.faults.truncate, 0u);
  for (const auto& bytes : sent.bytes) EXPECT_EQ(bytes.size(), 10u);
}

TEST(TracksimFaults, PacketNumbersCountAndWrap) {
  // 600 packets take the number past 255 twice and the timecode through 12 seconds.
  const Sent sent = simulate(FaultOptions{}, 600);
  for (std::size_t i = 0; i < sent.bytes.size(); ++i) {
    // Packet 256 has number 0 again, while its timecode is 256 % 50 = 6: the two counters wrap
    // independently.
    EXPECT_EQ(sent.bytes[i][10], i % 256);
    EXPECT_EQ(sent.bytes[i][14], i % 50);  // timecode: frame within the second at 50 Hz
  }
}

TEST(TracksimFaults, ShortPacketsDeclareFewerWholeFieldsAndNeverSplitThePose) {
  // 92 and 255 both carry 23 fields, since more than that do not exist; 91 carries 22, and 12
  // carries 3.
  const std::uint8_t lengths[] = {92, 255, 91, 40, 32, 20, 12};
  for (std::uint8_t length : lengths) {
    const std::size_t carried = fieldsCarried(length);
    std::map<std::size_t, int> kept;
    for (std::uint64_t i = 0; i < 400; ++i) {
      WireFields f;
      f.payloadLength = length;
      // The declared length itself is lowered before encoding. That sets a short packet apart from
      // a truncated one, whose bytes no longer match what it declares.
      const AppliedFault applied = applyFieldFault(FaultKind::Short, 5, i, f);
      ASSERT_EQ(f.payloadLength % 4, 0) << +length;
      const std::size_t n = f.payloadLength / 4u;
      EXPECT_LT(n, carried) << +length;
      // The pose is fields 3 to 8, so a cut falls either before all of it, leaving 2 fields, or
      // after it, leaving 8 or more.
      EXPECT_TRUE(n == 2 || n >= 8) << "packet_number, timecode and the pose are kept whole, not " << n << " fields";
      EXPECT_EQ(applied.length, 10u + f.payloadLength);
      const std::vector<std::uint8_t> packet = encodeTrackingPacket(f);
      EXPECT_EQ(packet.size(), applied.length);
      EXPECT_EQ(sumFrom2(packet, packet.size()), 0u) << "a short packet is a valid packet";
      ++kept[n];
    }
    // Every allowed count is drawn.
    const std::size_t allowed = 1 + (carried > 8 ? carried - 8 : 0);
    EXPECT_EQ(kept.size(), allowed) << +length;
  }
}

TEST(TracksimFaults, NanHitsOneLensFieldThePacketCarries) {
  // Lens fields begin after the first 8. At 80 bytes 20 fields are carried, but the last of them
  // is not a lens field, which leaves 11; at 88 bytes k1 is added and k2 is still cut off.
  const struct {
    std::uint8_t length;
    std::size_t fields;  // lens fields carried
  } cases[] = {{92, 13}, {88, 12}, {80, 11}, {40, 2}, {36, 1}};
  for (const auto& c : cases) {
    std::map<std::string, int> hit;
    for (std::uint64_t i = 0; i < 600; ++i) {
      WireFields f;
      f.payloadLength = c.length;
      const AppliedFault applied = applyFieldFault(FaultKind::Nan, 9, i, f);
      const PayloadField lens[] = {PayloadField::focus,          PayloadField::iris,        PayloadField::zoom,
                                   PayloadField::focusMapped,    PayloadField::irisMapped,  PayloadField::zoomMapped,
                                   PayloadField::frontLensShift, PayloadField::focalNormX,  PayloadField::focalNormY,
                                   PayloadField::centerNormX,    PayloadField::centerNormY, PayloadField::k1,
                                   PayloadField::k2};
      int nans = 0;
      for (PayloadField field : lens) nans += std::isnan(f.value(field)) ? 1 : 0;
      // A single NaN also shows that the fault never picks a field beyond the declared length,
      // once the names are counted below.
      EXPECT_EQ(nans, 1);
      EXPECT_FALSE(std::isnan(f.value(PayloadField::posX)) || std::isnan(f.value(PayloadField::rotZ)));
      ++hit[applied.field];
    }
    // 600 draws are ample for at most 13 fields, so each carried lens field must turn up and no
    // other name may.
    EXPECT_EQ(hit.size(), c.fields) << +c.length;
  }
}

TEST(TracksimFaults, FieldFaultsNeedTheFieldsTheyChange) {
  FaultOptions shortOnly;
  shortOnly.shortPackets = 1.0;
  FaultOptions nanOnly;
  nanOnly.nan = 1.0;
  // The limits are counted in whole fields. Short needs 3, so that a cut to 2 removes something:
  // 12 bytes are enough, 11 are not. Nan needs the first lens field, the ninth, so 36 bytes are
  // enough and 35 are not. Below the limit even probability 1 gives no fault.
  const struct {
    const FaultOptions& options;
    std::size_t payload;
    FaultKind expected;
  } cases[] = {{shortOnly, 92, FaultKind::Short}, {shortOnly, 12, FaultKind::Short}, {shortOnly, 11, FaultKind::None},
               {nanOnly, 92, FaultKind::Nan},     {nanOnly, 36, FaultKind::Nan},    {nanOnly, 35, FaultKind::None}};
  for (const auto& c : cases) {
    // The last argument is the size of the whole packet, header included.
    FaultPlanner planner(c.options, 10, 10 + c.payload);
    EXPECT_EQ(planner.next(0), c.expected) << c.payload;
  }
}

TEST(TracksimTruth, ShortAndNanPacketsPredictWhatTheHostPublishes) {
  FaultOptions o;
  // The two probabilities add up to 1, so nearly every packet tests one of the two predictions,
  // about 200 each.
  o.shortPackets = 0.5;
  o.nan = 0.5;
  o.seed = 4;
  SimulationConfig config;
  config.count = 400;
  config.faults = o;
  // Counts the packets checked per kind. Without it the test would pass even if no packet took
  // either branch.
  std::size_t checked[2] = {0, 0};
  runSimulation(
      config,
      [&](const GeneratedPacket& p) {
        const std::array<float, 24>& v = p.hostValues;
        if (p.fault.kind == FaultKind::Short) {
          ++checked[0];
          const std::size_t n = fieldsCarried(p.wire.payloadLength);
          // Without any pose field the wire values count as zero, which does not mean zero angles
          // for the host: the conversion gives pan -180 and roll 180.
          if (n <= 2) {
            EXPECT_EQ(v[5], 0.0f);     // posx
            EXPECT_EQ(v[8], -180.0f);  // pan
            EXPECT_EQ(v[9], 0.0f);     // tilt
            EXPECT_EQ(v[10], 180.0f);  // roll
          }
          // focalNormX is the sixteenth field. When it is absent the focal length is zero, and the
          // field of view reaches its limit of 180 degrees.
          if (n < 16) {
            EXPECT_EQ(v[18], 180.0f) << "fovX of an absent focal length";
          }
          // centerNormX is field 18 and centerNormY field 19, so a cut to exactly 18 fields loses
          // only the second. An absent centre counts as 0, which the host shows as -1000 for X but
          // 1000 for Y.
          if (n < 18) {
            EXPECT_EQ(v[20], -1000.0f) << "centerX of an absent centre";
          }
          if (n < 19) {
            EXPECT_EQ(v[21], 1000.0f) << "centerY of an absent centre";
          }
          if (n < 23) {
            EXPECT_EQ(v[23], 0.0f) << "k2";
          }
        } else if (p.fault.kind == FaultKind::Nan) {
          ++checked[1];
          int nans = 0;
          for (float value : v) nans += std::isnan(value) ? 1 : 0;
          // One bad wire field must spoil exactly one host value and not spread through the
          // conversion to others.
          EXPECT_EQ(nans, 1) << p.fault.field;
        }
      },
      [](const Datagram&) {});
  // Well below the 200 or so expected for each kind, so the bound only catches a kind that hardly
  // occurs.
  EXPECT_GT(checked[0], 100u);
  EXPECT_GT(checked[1], 100u);
}

}  // namespace
}  // namespace kestrovalin::tracksim
