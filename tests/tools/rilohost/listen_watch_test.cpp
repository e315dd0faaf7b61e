/*
 * Feeds made-up datagrams to the classes that count senders, remember endpoint texts and decide
 * when a line is worth saying, and checks the counts and exact wording that come out. No socket or
 * clock is involved: each outcome is a constant and each time a plain number of seconds, so every
 * case is repeatable. The order of calls within a test matters, because the objects keep state
 * between them. Several of them speak once and then stay quiet, so asking whether a line is due
 * also changes what the next question returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/capture/ip_address.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/foundation/summary.h>

namespace kestrovalin::testing {
namespace {

using rilohost::DatagramOutcome;
using rilohost::DatagramRoute;
using protocol::Verdict;
using rilohost::ProtocolHint;
using rilohost::SenderTable;
using rilohost::SilenceWatch;

const DatagramOutcome kAccepted{DatagramRoute::Plugin, Verdict::Accepted};
const DatagramOutcome kRejected{DatagramRoute::Plugin, Verdict::BadChecksum};
// A datagram too short to judge still went to the plugin, and the sender table counts it as
// rejected, just like a bad checksum.
const DatagramOutcome kTooShortToJudge{DatagramRoute::Plugin, Verdict::ShorterThanStaticSection};
const DatagramOutcome kEmpty{DatagramRoute::Empty, Verdict::ShorterThanStaticSection};
// Only the route is given here and for a dropped sender; the verdict keeps its default.
const DatagramOutcome kOversized{DatagramRoute::Oversized};
const DatagramOutcome kDroppedBySender{DatagramRoute::OtherSender};

// The sender 10.0.0.HOST:PORT, its text as replay and listen make it.
struct V4Sender {
  V4Sender(std::uint8_t host, std::uint16_t port)
      : endpoint{capture::IpAddress::ipv4(10, 0, 0, host), port}, text(capture::formatEndpoint(endpoint.address, port)) {}
  // Implicit, so that a temporary V4Sender can be passed straight to a call. The temporary lives
  // until the end of the full expression, so its text is valid for the whole call.
  operator rilohost::Sender() const { return {endpoint, text}; }

  // Must stay declared before text: members are initialised in declaration order, and the
  // constructor formats text from this address.
  capture::Endpoint endpoint;
  std::string text;
};

// Cuts off the fraction, so 100.5 is shown as 100, and keeps the expected summaries free of time
// zones and date formats.
std::string plainClock(double t) { return std::to_string(static_cast<long long>(t)); }

std::string summaryOf(const SenderTable& table) { return foundation::summaryText(table.summaryRows(plainClock)); }

TEST(SenderTable, CountsEachSenderByOutcomeInOrderOfArrival) {
  SenderTable table;
  // True means that the sender is new to the table. The third call repeats the first sender and
  // gives false, while the last one differs only in port and is new again, even though its
  // datagram was dropped.
  EXPECT_TRUE(table.record(V4Sender(2, 5000), 100.0, kAccepted));
  EXPECT_TRUE(table.record(V4Sender(1, 5000), 100.5, kRejected));
  EXPECT_FALSE(table.record(V4Sender(2, 5000), 101.0, kAccepted));
  EXPECT_FALSE(table.record(V4Sender(2, 5000), 102.0, kTooShortToJudge));
  EXPECT_TRUE(table.record(V4Sender(2, 5001), 103.0, kDroppedBySender));

  // An assertion that ends the test, since indexing a shorter list below would be out of range.
  ASSERT_EQ(table.listed().size(), 3u);
  const auto& first = table.listed()[0];
  EXPECT_EQ(first.address, "10.0.0.2:5000");
  EXPECT_EQ(first.datagrams, 3u);
  EXPECT_EQ(first.accepted, 2u);
  EXPECT_EQ(first.rejected, 1u);
  EXPECT_DOUBLE_EQ(first.first, 100.0);
  EXPECT_DOUBLE_EQ(first.last, 102.0);
  // The rate counts the intervals between datagrams, not the datagrams: (3 - 1) / (102 - 100) = 1
  // Hz. A sender heard only once has no interval, and its rate is 0.
  EXPECT_DOUBLE_EQ(first.rate(), 1.0);
  EXPECT_EQ(table.listed()[1].address, "10.0.0.1:5000");
  EXPECT_DOUBLE_EQ(table.listed()[1].rate(), 0.0);
  // A dropped datagram is part of the sender's total but neither accepted nor rejected, as its
  // summary line shows: 1 datagrams, 0 accepted, 0 rejected.
  EXPECT_EQ(table.listed()[2].dropped, 1u);
  EXPECT_EQ(table.senderCount(), 3u);

  EXPECT_EQ(summaryOf(table),
            "  senders:       3\n"
            "  10.0.0.2:5000          3 datagrams, 2 accepted, 1 rejected, 1.000 Hz, first 100, last 102\n"
            "  10.0.0.1:5000          1 datagrams, 0 accepted, 1 rejected, 0.000 Hz, first 100, last 100\n"
            "  10.0.0.2:5001          1 datagrams, 0 accepted, 0 rejected, 1 dropped by --from, 0.000 Hz, "
            "first 103, last 103\n");
}

TEST(SenderTable, SendersBeyondTheListedOnesAreCountedTogether) {
  SenderTable table;
  // Hosts 0 to 19 send once each. The first 16 fill the list and the other 4 are counted together.
  for (int i = 0; i < 20; ++i)
    table.record(V4Sender(static_cast<std::uint8_t>(i), 7), 10.0 + i, kAccepted);
  // Host 19 is not listed, yet it is recognised as seen before. It therefore adds a fifth datagram
  // to the common count without adding a fifth sender.
  EXPECT_FALSE(table.record(V4Sender(19, 7), 40.0, kRejected));

  EXPECT_EQ(table.listed().size(), SenderTable::kListed);
  EXPECT_EQ(table.others(), 4u);
  EXPECT_EQ(table.senderCount(), 20u);
  EXPECT_EQ(table.othersTogether().datagrams, 5u);
  EXPECT_EQ(table.othersTogether().rejected, 1u);
  const std::string summary = summaryOf(table);
  EXPECT_NE(summary.find("  senders:       20\n"), std::string::npos);
  EXPECT_NE(summary.find("  4 more senders         5 datagrams, 4 accepted, 1 rejected"), std::string::npos) << summary;
}

TEST(SenderTable, TellsSendersApartByEndpointAndKeepsTheFirstText) {
  // An IPv4 sender, the same address mapped into IPv6, and another port:
  // three senders, each listed under the text it came with first.
  const capture::Endpoint v4{capture::IpAddress::ipv4(192, 0, 2, 7), 6301};
  // Builds ::ffff:192.0.2.7. Byte 13, the 0 of the IPv4 address, is not set below because the
  // braces already zero the array.
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 192, mapped[14] = 2, mapped[15] = 7;
  const capture::Endpoint v6{capture::IpAddress::ipv6(mapped), 6301};
  const capture::Endpoint otherPort{v4.address, 6302};
  SenderTable table;
  EXPECT_TRUE(table.record({v4, "first"}, 1.0, kAccepted));
  EXPECT_TRUE(table.record({v6, "mapped"}, 2.0, kAccepted));
  // The endpoint alone identifies the sender, so this adds to the entry listed as "first" and the
  // new text is ignored.
  EXPECT_FALSE(table.record({v4, "again"}, 3.0, kRejected));
  EXPECT_TRUE(table.record({otherPort, "port"}, 4.0, kAccepted));
  EXPECT_FALSE(table.record({v6, "mapped"}, 5.0, kAccepted));
  ASSERT_EQ(table.listed().size(), 3u);
  EXPECT_EQ(table.listed()[0].address, "first");
  EXPECT_EQ(table.listed()[0].datagrams, 2u);
  EXPECT_EQ(table.listed()[0].rejected, 1u);
  EXPECT_EQ(table.listed()[1].address, "mapped");
  EXPECT_EQ(table.listed()[1].datagrams, 2u);
  EXPECT_EQ(table.listed()[2].address, "port");
}

TEST(EndpointTexts, FormatsEachEndpointOnceWhileRemembered) {
  rilohost::EndpointTexts texts;
  int formatted = 0;
  // Counts its calls, which is how the test tells a remembered text from one formatted again.
  const auto format = [&formatted](const capture::Endpoint& e) {
    ++formatted;
    return capture::formatEndpoint(e.address, e.port);
  };
  const auto endpoint = [](std::size_t i) {
    return capture::Endpoint{capture::IpAddress::ipv4(10, 0, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i)), 9};
  };
  EXPECT_EQ(texts.of(endpoint(1), format), "10.0.0.1:9");
  EXPECT_EQ(texts.of(endpoint(2), format), "10.0.0.2:9");
  EXPECT_EQ(texts.of(endpoint(1), format), "10.0.0.1:9");
  EXPECT_EQ(texts.of(endpoint(1), format), "10.0.0.1:9");
  EXPECT_EQ(formatted, 2);
  // Past kRemembered endpoints the oldest is forgotten and formatted again.
  const int kept = static_cast<int>(rilohost::EndpointTexts::kRemembered);
  // Adds endpoints 3 to 65, which makes 65 formatted in all, one more than are remembered.
  // Endpoint 1 is forgotten although it was asked for after endpoint 2: age runs from when a text
  // was first stored, not from its last use.
  for (std::size_t i = 3; i <= rilohost::EndpointTexts::kRemembered + 1; ++i) texts.of(endpoint(i), format);
  EXPECT_EQ(formatted, kept + 1);
  // Still remembered, as is the newest one, so the count stays the same. These lookups must come
  // before endpoint 1 is asked for, since storing that one again pushes out another.
  EXPECT_EQ(texts.of(endpoint(2), format), "10.0.0.2:9");
  EXPECT_EQ(texts.of(endpoint(rilohost::EndpointTexts::kRemembered + 1), format), "10.0.0.65:9");
  EXPECT_EQ(formatted, kept + 1);
  EXPECT_EQ(texts.of(endpoint(1), format), "10.0.0.1:9");
  EXPECT_EQ(formatted, kept + 2);
}

TEST(SilenceWatch, SpeaksOnceAfterQuietAndAgainOnlyAfterDataReturned) {
  // The last argument is the time at which watching starts, and the first silence is measured from
  // it: not yet due at 1002.9, due at 1003.0.
  SilenceWatch watch("127.0.0.1:6301", "", 1000.0);
  EXPECT_FALSE(watch.due(1002.9));
  const auto line = watch.due(1003.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("rilohost listen: no datagram received on 127.0.0.1:6301 for 3 s; ", 0), 0u) << *line;
  EXPECT_NE(line->find("firewall"), std::string::npos);
  EXPECT_NE(line->find("interface"), std::string::npos);
  EXPECT_FALSE(watch.due(1010.0)) << "said once per silence";

  // The flag true marks a datagram that was kept. It ends the silence and arms the watch again, so
  // the next line is due at 1011 + 3 = 1014.
  watch.datagram(1011.0, "127.0.0.1:9", true);
  EXPECT_FALSE(watch.due(1013.5));
  EXPECT_TRUE(watch.due(1014.0)) << "armed again after data arrived and stopped";
}

TEST(SilenceWatch, NamesTheSendersThatFromDropped) {
  SilenceWatch watch("[::1]:6301", "::1", 0.0);
  // The flag false marks a datagram dropped by --from. It does not restart the wait, so the line
  // is due at 3.0 although the last arrival was at 2.0. The repeated sender adds to the 3
  // datagrams but is named once.
  watch.datagram(1.0, "[::2]:4000", false);
  watch.datagram(1.5, "[::3]:4000", false);
  watch.datagram(2.0, "[::2]:4000", false);
  const auto line = watch.due(3.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "rilohost listen: no datagram received on [::1]:6301 for 3 s from ::1: 3 datagrams arrived from other "
            "senders ([::2]:4000, [::3]:4000) and --from dropped them; check the address given to --from, or leave "
            "it out to take every sender");
}

TEST(SilenceWatch, BlamesFromOnlyForWhatItDroppedSinceTheLastKeptDatagram) {
  SilenceWatch watch("127.0.0.1:6301", "10.0.0.1", 0.0);
  watch.datagram(1.0, "10.0.0.2:4000", false);
  watch.datagram(1.5, "10.0.0.3:4000", false);
  // A kept datagram clears the record of what was dropped before it, so the line due at 2 + 3 = 5
  // gives the general advice and does not mention --from.
  watch.datagram(2.0, "10.0.0.1:4000", true);
  const auto line = watch.due(5.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("rilohost listen: no datagram received on 127.0.0.1:6301 for 3 s; check that the sender's ", 0),
            0u)
      << *line;
  EXPECT_EQ(line->find("--from"), std::string::npos) << *line;

  watch.datagram(6.0, "10.0.0.1:4000", true);
  // Dropped after the kept datagram at 6.0, so it is blamed, while the line stays due at 6 + 3 =
  // 9. The two drops from before 2.0 do not return to the count.
  watch.datagram(7.0, "10.0.0.3:4000", false);
  const auto blamed = watch.due(9.0);
  ASSERT_TRUE(blamed);
  EXPECT_NE(blamed->find(" for 3 s from 10.0.0.1: 1 datagram arrived from other senders (10.0.0.3:4000) and --from "
                         "dropped them"),
            std::string::npos)
      << *blamed;
}

TEST(ProtocolHint, SaidOnceWhenEveryDatagramHasTheWrongSize) {
  const std::uint8_t bytes[20] = {0x47, 0x45, 0x54, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ProtocolHint hint;
  hint.datagram(kTooShortToJudge, bytes, 4, "10.1.1.1:80");
  // An empty datagram does not count towards the three that the hint needs. Only two count by the
  // first check, and the next short one makes three.
  hint.datagram(kEmpty, bytes, 0, "10.1.1.1:80");
  hint.datagram(kOversized, bytes, 20, "10.1.1.1:80");
  EXPECT_FALSE(hint.due());
  hint.datagram(kTooShortToJudge, bytes, 8, "10.1.1.1:80");
  const auto line = hint.due();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("probably speaking another protocol"), std::string::npos) << *line;
  EXPECT_NE(line->find("from 10.1.1.1:80, began 47 45 54 20"), std::string::npos) << *line;
  hint.datagram(kOversized, bytes, 20, "10.1.1.1:80");
  EXPECT_FALSE(hint.due());
}

TEST(ProtocolHint, SaidForRefusedDatagramsOfAnySizeWithTheirSizes) {
  // The bytes not listed are zero, so the sixteen shown in the hint are 01 02 03 and thirteen
  // times 00, out of 29.
  std::uint8_t bytes[29] = {0x01, 0x02, 0x03};
  ProtocolHint hint("rilohost replay");
  hint.datagram(kRejected, bytes, 29, "10.1.1.1:80");
  hint.datagram(kRejected, bytes, 29, "10.1.1.1:80");
  EXPECT_FALSE(hint.due());
  hint.datagram(kRejected, bytes, 29, "10.1.1.1:80");
  const auto line = hint.due();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "rilohost replay: none of the 3 datagrams so far was accepted (29 bytes each): the sender is probably "
            "speaking another protocol; the first, from 10.1.1.1:80, began 01 02 03 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00");
}

TEST(ProtocolHint, SilentOnceADatagramWasAccepted) {
  const std::uint8_t bytes[4] = {};
  ProtocolHint hint;
  hint.datagram(kTooShortToJudge, bytes, 4, "a");
  // One accepted datagram silences the hint for good: the five refusals that follow would
  // otherwise be more than enough.
  hint.datagram(kAccepted, bytes, 4, "a");
  for (int i = 0; i < 5; ++i) hint.datagram(kRejected, bytes, 4, "a");
  EXPECT_FALSE(hint.due());
}

TEST(StreamWatch, WarnsOnceOfASecondSenderAndNeverOfAThird) {
  std::vector<std::string> said;
  // The watch reports through this callback, which holds a reference to said; the vector is
  // declared first and so outlives the watch.
  rilohost::StreamWatch watch("rilohost replay", true, [&said](const std::string& line) { said.push_back(line); });
  const std::uint8_t bytes[1] = {};
  watch.datagram(V4Sender(1, 5000), "239.1.1.1:6301", 1.0, kAccepted, bytes, 1);
  watch.datagram(V4Sender(1, 5000), "239.1.1.1:6301", 2.0, kAccepted, bytes, 1);
  EXPECT_TRUE(said.empty());
  watch.datagram(V4Sender(2, 5000), "239.1.1.1:6301", 3.0, kAccepted, bytes, 1);
  // The third sender enters the table, making the count 3, but brings no second warning.
  watch.datagram(V4Sender(3, 5000), "239.1.1.1:6301", 4.0, kAccepted, bytes, 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "rilohost replay: warning: a second sender, 10.0.0.2:5000, is sending to 239.1.1.1:6301 besides "
            "10.0.0.1:5000; their packets are interleaved in one stream. --from HOST keeps only one sender's packets");
  EXPECT_EQ(watch.senders().senderCount(), 3u);

  // Shares the vector with the first watch, so a size still at 1 shows that this one said nothing:
  // the dropped sender is listed without being warned of.
  rilohost::StreamWatch filtered("rilohost listen", false, [&said](const std::string& line) { said.push_back(line); });
  filtered.datagram(V4Sender(1, 5000), "x", 1.0, kAccepted, bytes, 1);
  filtered.datagram(V4Sender(2, 5000), "x", 1.0, kDroppedBySender, bytes, 1);
  EXPECT_EQ(said.size(), 1u);
  EXPECT_EQ(filtered.senders().listed()[1].dropped, 1u);
}

TEST(HexPrefix, ShowsAtMostSixteenBytes) {
  std::uint8_t bytes[17];
  // The seventeenth byte wraps from 0x100 to 00. It would show at the end of the text if the limit
  // of sixteen were not kept.
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
  EXPECT_EQ(rilohost::hexPrefix(bytes, 17), "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff");
  EXPECT_EQ(rilohost::hexPrefix(bytes, 1), "f0");
  // Zero length gives a readable placeholder instead of an empty string.
  EXPECT_EQ(rilohost::hexPrefix(bytes, 0), "(no bytes)");
}

}  // namespace
}  // namespace kestrovalin::testing
