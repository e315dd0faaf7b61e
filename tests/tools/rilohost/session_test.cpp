/*
 * Hands a Session packets built in memory, or calls the value callback directly, and checks the
 * verdicts, counts, packet-number statistics, values and CSV rows that come out. Expected names
 * and value bits mostly come from calling the same plugin directly through a CallbackRecorder. Two
 * tests load plugins of their own, one that publishes only some of its names and one that accepts
 * short buffers. Each Session lives inside a captureConsole lambda, so results needed after it are
 * copied into locals declared outside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>
#include "test_support.h"
#include <kestrovalin/rilohost/session.h>

namespace kestrovalin::rilohost {
namespace {

using kestrovalin::testing::readCsv;
using protocol::Verdict;
using kestrovalin::testing::ScratchFolder;

// The worked example with byte 10, its packet number, replaced. The checksum has to be redone
// after that write, or the packet would be rejected and its number not counted.
std::vector<std::uint8_t> numbered(std::uint8_t number) {
  std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  packet[10] = number;
  kestrovalin::testing::fixChecksum(packet);
  return packet;
}

// What the plugin publishes for `packet` when called directly.
std::vector<std::uint32_t> publishedBits(const std::vector<std::uint8_t>& packet) {
  host::CallbackRecorder recorder;
  kestrovalin::testing::captureConsole([&] {
    host::ScopedCallbackSink scope(recorder);
    kestrovalin::testing::plugin().insertTrackdata(&recorder, packet.data(), nullptr, 0.0f, 0.0);
  });
  std::vector<std::uint32_t> bits;
  // Bits rather than floats, since a NaN does not equal itself and 0.0f equals -0.0f: comparing
  // floats could fail on equal data or miss a changed sign.
  for (const host::ValuePublication& v : recorder.values()) bits.push_back(v.valueBits);
  return bits;
}

// Copies the names in the order the plugin declares them, which is also the order of a Session's
// columns; the tests below index both by position.
std::vector<std::string> declaredNames() {
  host::CallbackRecorder recorder;
  kestrovalin::testing::captureConsole([&] {
    host::ScopedCallbackSink scope(recorder);
    kestrovalin::testing::plugin().initializeParameterNames(&recorder);
  });
  std::vector<std::string> names;
  for (const host::NameDeclaration& n : recorder.names()) names.emplace_back(n.name);
  return names;
}

struct VerdictCase {
  const char* name;
  std::vector<std::uint8_t> buffer;
  std::size_t size;  // bytes handed over; may be less than the buffer
  Verdict verdict;
};

// The cases sit on both sides of each length limit. The static section takes 10 bytes, so 9 are
// too few for it, while 10 bytes that declare one payload byte pass that limit and fail the
// declared length.
std::vector<VerdictCase> verdictCases() {
  const std::vector<std::uint8_t> full = kestrovalin::testing::workedExamplePacket();
  std::vector<std::uint8_t> flipped = full;
  // The checksum is not redone and the length stays right, so the sum alone can reject this one.
  flipped[2] = 0x33;
  std::vector<std::uint8_t> longer = full;
  // Two bytes past the declared length, with the checksum left as it was: they must neither enter
  // the sum nor cause a rejection.
  longer.insert(longer.end(), {0xde, 0xad});
  std::vector<std::uint8_t> emptyPayload = kestrovalin::testing::emptyPacket(0, 10);
  kestrovalin::testing::fixChecksum(emptyPayload);
  return {
      {"Empty", full, 0, Verdict::ShorterThanStaticSection},
      {"NineBytes", full, 9, Verdict::ShorterThanStaticSection},
      {"TenBytesDeclaringOneMore", kestrovalin::testing::emptyPacket(1, 10), 10, Verdict::ShorterThanDeclared},
      {"OneByteShort", full, 101, Verdict::ShorterThanDeclared},
      {"BadSum", flipped, flipped.size(), Verdict::BadChecksum},
      {"Full", full, full.size(), Verdict::Accepted},
      {"LongerThanDeclared", longer, longer.size(), Verdict::Accepted},
      {"EmptyPayload", emptyPayload, emptyPayload.size(), Verdict::Accepted},
  };
}

// One session takes all the cases, so its counts add up over accepted and rejected buffers alike:
// 8 read, 3 accepted, 2 shorter than the static section, 2 shorter than declared and 1 with a bad
// checksum.
TEST(Session, ClassifiesEachBufferAsThePluginAndTheLengthSay) {
  const std::vector<VerdictCase> cases = verdictCases();
  kestrovalin::testing::captureConsole([&] {
    Session session(kestrovalin::testing::plugin(), "");
    PacketCounts expected;
    for (const VerdictCase& c : cases) {
      EXPECT_EQ(session.process(c.buffer.data(), c.size, NAN), c.verdict) << c.name;
      // judgeLength goes by the length alone, so a packet with a bad checksum still passes it.
      EXPECT_EQ(protocol::judgeLength(c.buffer.data(), c.size) == Verdict::Accepted,
                c.verdict == Verdict::Accepted || c.verdict == Verdict::BadChecksum)
          << c.name;
      ++expected.read;
      switch (c.verdict) {
        case Verdict::Accepted: ++expected.accepted; break;
        case Verdict::ShorterThanStaticSection: ++expected.staticSection; break;
        case Verdict::ShorterThanDeclared: ++expected.shorterThanDeclared; break;
        case Verdict::BadChecksum: ++expected.badChecksum; break;
      }
    }
    EXPECT_EQ(session.counts().read, expected.read);
    EXPECT_EQ(session.counts().accepted, expected.accepted);
    EXPECT_EQ(session.counts().staticSection, expected.staticSection);
    EXPECT_EQ(session.counts().shorterThanDeclared, expected.shorterThanDeclared);
    EXPECT_EQ(session.counts().badChecksum, expected.badChecksum);
    // Stays 0 because this plugin turns down the short buffers itself; the last test uses one that
    // does not.
    EXPECT_EQ(session.counts().acceptedButShort, 0u);
  });
}

// Comparing whole vectors checks the order as well as the values: the session lists them by
// column, the direct call in the order of publication, and for this packet the two must agree.
TEST(Session, CollectsWhatThePluginPublishesUnderItsDeclaredNames) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  const std::vector<std::uint32_t> expected = publishedBits(packet);
  // Stops when the direct call yields nothing, since two empty lists would compare equal below.
  ASSERT_EQ(expected.size(), 24u);
  std::vector<std::uint32_t> collected;
  std::vector<std::string> names;
  kestrovalin::testing::captureConsole([&] {
    Session session(kestrovalin::testing::plugin(), "");
    session.process(packet.data(), packet.size(), NAN);
    names = session.names();
    for (float v : session.lastValues()) collected.push_back(kestrovalin::testing::bitsOf(v));
  });
  EXPECT_EQ(names, declaredNames());
  EXPECT_EQ(collected, expected);
}

// The accepted packets run 254, 255, 255, 1, 0, 2: the second 255 is a repeat, 1 leaves 0 missing,
// and the late 0 fills that gap and counts as out of order. Were the rejected 3 followed too, 1, 0
// and 2 would all be late and outOfOrder() would be 3.
TEST(Session, FollowsPacketNumbersOfAcceptedPacketsOnly) {
  std::vector<std::uint8_t> bad = numbered(3);
  // Done after numbered() has set the checksum, so that the sum no longer matches.
  bad[40] ^= 1;
  const std::vector<std::vector<std::uint8_t>> stream = {numbered(254), numbered(255), numbered(255), bad,
                                                         numbered(1), numbered(0), numbered(2)};
  kestrovalin::testing::captureConsole([&] {
    Session session(kestrovalin::testing::plugin(), "");
    for (const auto& p : stream) session.process(p.data(), p.size(), NAN);
    EXPECT_EQ(session.sequence().count(), 6u);
    EXPECT_EQ(session.sequence().repeated(), 1u);
    EXPECT_EQ(session.sequence().outOfOrder(), 1u);
    EXPECT_EQ(session.sequence().missing(), 0u);
  });
}

// The index is a packet's position among all packets read, not among the rows: with the middle
// packet rejected, the two rows carry 0 and 2.
TEST(Session, CsvHasOneRowPerAcceptedPacketWithTimeIndexAndValues) {
  ScratchFolder scratch;
  const std::string csvPath = scratch.file("out.csv");
  std::vector<std::uint8_t> bad = numbered(2);
  bad[2] ^= 0xff;
  const std::vector<std::vector<std::uint8_t>> stream = {numbered(1), bad, numbered(3)};
  // NAN leaves the time field empty. Doubles of this size lie about 0.00000024 apart, fine enough
  // for the six decimals checked below.
  const double times[] = {1700000000.02, 1700000000.04, NAN};
  kestrovalin::testing::captureConsole([&] {
    Session session(kestrovalin::testing::plugin(), csvPath);
    for (std::size_t i = 0; i < stream.size(); ++i) session.process(stream[i].data(), stream[i].size(), times[i]);
    // Completes the CSV before its rows are counted; the file is read back once the session is
    // gone.
    session.finish();
    EXPECT_EQ(session.csvRows(), 2u);
  });
  const kestrovalin::testing::Csv csv = readCsv(csvPath);
  std::vector<std::string> header = {"time", "index"};
  for (const std::string& name : declaredNames()) header.push_back(name);
  EXPECT_EQ(csv.header, header);
  ASSERT_EQ(csv.rows.size(), 2u);
  EXPECT_EQ(csv.rows[0][0], "1700000000.020000");
  EXPECT_EQ(csv.rows[0][1], "0");
  EXPECT_EQ(csv.rows[1][0], "");
  EXPECT_EQ(csv.rows[1][1], "2");
  for (std::size_t r = 0; r < 2; ++r) {
    // Rows 0 and 1 come from stream entries 0 and 2, hence 2 * r. The values start at field 2,
    // after time and index, and their text must give back the exact bits.
    const std::vector<std::uint32_t> expected = publishedBits(stream[2 * r]);
    ASSERT_EQ(csv.rows[r].size(), expected.size() + 2);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(kestrovalin::testing::bitsOf(kestrovalin::testing::parseFloat(csv.rows[r][i + 2])), expected[i])
          << "row " << r << " " << csv.header[i + 2] << " = " << csv.rows[r][i + 2];
  }
}

// The folder is never made, so the constructor itself has to throw. If it did not, message would
// stay empty and the search below would fail the test.
TEST(Session, RefusesACsvThatCannotBeCreated) {
  ScratchFolder scratch;
  const std::string path = scratch.file("no-such-dir/out.csv");
  std::string message;
  kestrovalin::testing::captureConsole([&] {
    try {
      Session session(kestrovalin::testing::plugin(), path);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
  });
  EXPECT_NE(message.find(path + ": cannot write there: the folder " + scratch.file("no-such-dir") + " does not exist"),
            std::string::npos)
      << message;
}

// The stray value arrives before process() and is still counted after it: the stray count runs
// over the whole session, while lastValues() holds just what the packet published.
TEST(Session, CountsValuesUnderUndeclaredNamesAsStray) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  std::uint64_t stray = 0;
  std::vector<std::uint32_t> collected;
  const kestrovalin::host::CapturedConsole console = kestrovalin::testing::captureConsole([&] {
    Session session(kestrovalin::testing::plugin(), "");
    ::SetParameterValue(nullptr, "not_declared", 1.0f, 0.0f, 0.0);
    session.process(packet.data(), packet.size(), NAN);
    stray = session.strayValues();
    for (float v : session.lastValues()) collected.push_back(kestrovalin::testing::bitsOf(v));
    std::fputs(foundation::summaryText(session.summaryRows()).c_str(), stdout);
  });
  EXPECT_EQ(stray, 1u);
  EXPECT_EQ(collected, publishedBits(packet));
  EXPECT_NE(console.out.find("1 values published under undeclared names or twice for one packet"), std::string::npos)
      << console.out;
}

// A value finds its column by the declared name's pointer or, published
// from another copy of the text, by the text; an undeclared name, a null name
// or a second value for one column in the same packet is stray.
TEST(Session, MatchesValuesToDeclaredNamesByPointerOrText) {
  const std::vector<std::string> names = declaredNames();
  ASSERT_GE(names.size(), 8u);
  // In the second case "not_declared" carries 1, the empty name 2 and names[2] 3, so column 2
  // holds 3.0f and two values are stray.
  const struct {
    const char* name;
    std::vector<std::string> published;  // in this order, each the value 1 + its position
    std::vector<std::pair<std::size_t, float>> expected;  // column, value
    std::uint64_t stray;
  } cases[] = {
      {"copies of the text, out of order", {names[7], names[0], names[3]}, {{7, 1.0f}, {0, 2.0f}, {3, 3.0f}}, 0},
      {"undeclared and empty names", {"not_declared", "", names[2]}, {{2, 3.0f}}, 2},
      {"twice for one packet keeps the first", {names[5], names[5]}, {{5, 1.0f}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values;
    std::uint64_t stray = 0;
    kestrovalin::testing::captureConsole([&] {
      Session session(kestrovalin::testing::plugin(), "");
      for (std::size_t i = 0; i < c.published.size(); ++i) {
        // A fresh copy has another address than the declared name, so only its text can match. It
        // dies with the iteration, and the next copy may get the same address with other text.
        const std::string copy = c.published[i];
        ::SetParameterValue(nullptr, copy.c_str(), static_cast<float>(i + 1), 0.0f, 0.0);
      }
      ::SetParameterValue(nullptr, nullptr, 9.0f, 0.0f, 0.0);
      values = session.lastValues();
      stray = session.strayValues();
    });
    ASSERT_EQ(values.size(), names.size());
    std::vector<bool> set(names.size(), false);
    for (const auto& [column, value] : c.expected) {
      EXPECT_EQ(values[column], value) << names[column];
      set[column] = true;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(set[i] || std::isnan(values[i])) << names[i];
    EXPECT_EQ(stray, c.stray + 1);  // and the null name
  }
}

// Values under the declared pointers, in declared order or not: each takes
// its column once, a second one for a column is stray, whichever order led
// there, and published() tells exactly the columns that took one.
TEST(Session, PlacesValuesUnderTheDeclaredPointersOnceInAnyOrder) {
  // Has to outlive the sessions below, since declared refers to its list and the name pointers are
  // taken from there.
  host::CallbackRecorder recorder;
  kestrovalin::testing::captureConsole([&] {
    host::ScopedCallbackSink scope(recorder);
    kestrovalin::testing::plugin().initializeParameterNames(&recorder);
  });
  const std::vector<host::NameDeclaration>& declared = recorder.names();
  ASSERT_GE(declared.size(), 8u);
  // In the second case column 4 takes 3.0f at the third place and refuses the 7.0f that comes at
  // the seventh; the 8.0f after it still lands in column 6. A refused value uses up its number but
  // changes no column.
  const struct {
    const char* name;
    std::vector<std::size_t> published;  // columns, in this order, each the value 1 + its position
    std::vector<std::pair<std::size_t, float>> expected;  // column, value
    std::uint64_t stray;
  } cases[] = {
      {"in declared order", {0, 1, 2, 3, 4, 5, 6, 7},
       {{0, 1.0f}, {1, 2.0f}, {2, 3.0f}, {3, 4.0f}, {4, 5.0f}, {5, 6.0f}, {6, 7.0f}, {7, 8.0f}}, 0},
      {"a skip, a step back, then on over a column taken",
       {0, 1, 4, 5, 2, 3, 4, 6},
       {{0, 1.0f}, {1, 2.0f}, {4, 3.0f}, {5, 4.0f}, {2, 5.0f}, {3, 6.0f}, {6, 8.0f}}, 1},
      {"twice in a row", {3, 3, 4}, {{3, 1.0f}, {4, 3.0f}}, 1},
      {"back to the first", {0, 1, 2, 0, 3}, {{0, 1.0f}, {1, 2.0f}, {2, 3.0f}, {3, 5.0f}}, 1},
      {"from the last column on", {7, 0, 7}, {{7, 1.0f}, {0, 2.0f}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values;
    std::vector<bool> published;
    std::uint64_t stray = 0;
    kestrovalin::testing::captureConsole([&] {
      Session session(kestrovalin::testing::plugin(), "");
      for (std::size_t i = 0; i < c.published.size(); ++i)
        ::SetParameterValue(nullptr, declared[c.published[i]].name, static_cast<float>(i + 1), 0.0f, 0.0);
      values = session.lastValues();
      for (std::size_t i = 0; i < values.size(); ++i) published.push_back(session.published(i));
      stray = session.strayValues();
    });
    ASSERT_EQ(values.size(), declared.size());
    std::vector<bool> set(declared.size(), false);
    for (const auto& [column, value] : c.expected) {
      EXPECT_EQ(values[column], value) << column;
      set[column] = true;
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
      EXPECT_EQ(published[i], static_cast<bool>(set[i])) << i;
      EXPECT_TRUE(set[i] || std::isnan(values[i])) << i;
    }
    EXPECT_EQ(stray, c.stray);
  }
}

// Each packet's values stand alone: a name the packet did not publish reads
// NaN and is not published, whatever the packet before it published.
TEST(Session, ANameAPacketDidNotPublishIsNaNWhateverCameBefore) {
  // Declared outside the lambda so that the plugin outlives the session that calls its exports.
  host::Plugin partial(KV_PARTIAL_PLUGIN_PATH);
  // Full and partial masks alternate, so leftovers would show: after {7, 1} sets all three to 1,
  // {2, 2} must leave b with 2 and turn a and c back to NaN. {0, 5} publishes nothing and is still
  // accepted.
  const struct {
    std::uint8_t mask;  // bit i: the packet publishes name i ("a", "b", "c")
    std::uint8_t value;
  } packets[] = {{7, 1}, {2, 2}, {7, 3}, {5, 4}, {0, 5}, {4, 6}, {7, 7}};
  kestrovalin::testing::captureConsole([&] {
    Session session(partial.exports(), "");
    ASSERT_EQ(session.names(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& p : packets) {
      SCOPED_TRACE(static_cast<int>(p.mask));
      // The static section (declaring two payload bytes), then the mask and the value.
      const std::uint8_t packet[12] = {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, p.mask, p.value};
      ASSERT_EQ(session.process(packet, sizeof packet, NAN), Verdict::Accepted);
      for (std::size_t column = 0; column < 3; ++column) {
        const bool publishes = ((p.mask >> column) & 1) != 0;
        EXPECT_EQ(session.published(column), publishes) << column;
        if (publishes)
          EXPECT_EQ(session.lastValues()[column], static_cast<float>(p.value)) << column;
        else
          EXPECT_TRUE(std::isnan(session.lastValues()[column])) << column;
      }
    }
  });
}

// The plugin says yes to each buffer, so the session's own length check has to stop two of them: 5
// bytes are fewer than the static section's 10, and 50 are fewer than the packet declares.
TEST(Session, NeverDecodesAShortBufferEvenWhenThePluginAcceptsIt) {
  host::Plugin lying(KV_LYING_PLUGIN_PATH);
  const std::vector<std::uint8_t> full = kestrovalin::testing::workedExamplePacket();
  Verdict verdicts[3];
  PacketCounts counts;
  const kestrovalin::host::CapturedConsole console = kestrovalin::testing::captureConsole([&] {
    Session session(lying.exports(), "");
    verdicts[0] = session.process(full.data(), 5, NAN);
    verdicts[1] = session.process(full.data(), 50, NAN);
    verdicts[2] = session.process(full.data(), full.size(), NAN);
    counts = session.counts();
    std::fputs(foundation::summaryText(session.summaryRows()).c_str(), stdout);
  });
  EXPECT_EQ(verdicts[0], Verdict::ShorterThanStaticSection);
  EXPECT_EQ(verdicts[1], Verdict::ShorterThanDeclared);
  EXPECT_EQ(verdicts[2], Verdict::Accepted);
  EXPECT_EQ(counts.acceptedButShort, 2u);
  EXPECT_EQ(counts.accepted, 1u);
  // The plugin prints InsertTrackdata when that export runs, so a single occurrence shows that
  // neither short buffer reached it.
  std::size_t calls = 0;
  for (std::size_t at = console.out.find("InsertTrackdata"); at != std::string::npos;
       at = console.out.find("InsertTrackdata", at + 1))
    ++calls;
  EXPECT_EQ(calls, 1u) << console.out;
  EXPECT_NE(console.out.find("the plugin accepted 2 buffers shorter than their declared length; not decoded"),
            std::string::npos)
      << console.out;
  EXPECT_NE(console.out.find("packet_number: not declared by the plugin"), std::string::npos) << console.out;
}

}  // namespace
}  // namespace kestrovalin::rilohost
